// Local videos in the media element through the web-process source: a cache
// file played, sought to exact frames and its pixels read back; refusals of
// files the page may not play and of ids nobody registered; then a large
// file sought to its end while the test watches the web process's memory.
// The paths come in the query; results go out through test_report.
const host = window.__QUORVEX__;
const params = new URLSearchParams(location.search);
const report = (obj) => host.invoke('test_report', { text: JSON.stringify(obj) });
const within = (p, ms, what) => Promise.race([p, new Promise((_, reject) => setTimeout(() => reject(what + ': timeout'), ms))]);
const state = document.body.appendChild(document.createElement('h1'));
state.textContent = 'running';
const video = document.body.appendChild(document.createElement('video'));
video.muted = true;
video.playsInline = true;
const canvas = document.body.appendChild(document.createElement('canvas'));
canvas.width = 320;
canvas.height = 180;
const ctx = canvas.getContext('2d', { willReadFrequently: true });

const event = (name) => new Promise((resolve, reject) => {
  const ok = () => { video.removeEventListener('error', bad); resolve(); };
  const bad = () => { video.removeEventListener(name, ok); reject(name + ': media error ' + (video.error && video.error.code)); };
  video.addEventListener(name, ok, { once: true });
  video.addEventListener('error', bad, { once: true });
});

async function refused(path) {
  try {
    return { url: await host.media.url(path) };
  } catch (e) {
    return { refused: String(e) };
  }
}

async function open(url) {
  video.src = url;
  await within(event('loadeddata'), 30000, 'loadeddata');
}

// Seeks to the middle of frame n (25 fps) and reads the picture: the frame
// number from the stripes of the top half, the colour of the bottom half.
async function frameAt(n) {
  video.currentTime = (n + 0.5) / 25;
  await within(event('seeked'), 30000, 'seeked');
  ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
  const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const at = (x, y) => Array.from(px.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 3));
  let frame = 0;
  for (let s = 0; s < 8; s += 1) {
    if (at(Math.floor(((s * 2 + 1) * canvas.width) / 16), Math.floor(canvas.height / 4))[0] > 128) frame |= 1 << s;
  }
  return { frame, colour: at(canvas.width >> 1, Math.floor((canvas.height * 3) / 4)) };
}

// The test reads the web process's memory after a report and lets the page
// go on by putting the named file into the cache folder.
async function waitFor(key) {
  for (let i = 0; i < 600; i += 1) {
    if ((await fetch('/__video/' + encodeURIComponent(params.get(key)))).status === 200) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw key + ': the test never answered';
}

(async () => {
  const r = { case: 'media' };
  try {
    r.notAllowed = await refused(params.get('other'));
    r.control = await refused(params.get('small') + '\n');
    r.nul = await refused(params.get('small') + '\u0000');
    const url = await host.media.url(params.get('small'));
    r.url = url;
    r.again = await host.media.url(params.get('small'));
    await open(url);
    r.width = video.videoWidth;
    r.duration = video.duration;
    r.frames = [];
    for (const n of [73, 12, 99, 50]) r.frames.push(Object.assign({ asked: n }, await frameAt(n)));
    try {
      await open('quorvex-media://localhost/' + '0123456789abcdef'.repeat(2));
      r.forged = 'played';
    } catch (e) {
      r.forged = String(e);
    }
    video.removeAttribute('src');
    video.load();
    await report({ case: 'media', event: 'small', result: r });
    await waitFor('go');
    await open(await host.media.url(params.get('large')));
    const end = video.duration;
    r.largeDuration = end;
    for (const t of [end - 0.5, end / 2, end - 0.1]) {
      video.currentTime = t;
      await within(event('seeked'), 30000, 'seeked');
      ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    }
    r.largeTime = video.currentTime;
    r.largeRead = ctx.getImageData(0, 0, 4, 4).data.length === 64;
  } catch (e) {
    r.failed = String(e);
  }
  await report({ case: 'media', event: 'large', result: r });
  await waitFor('end').catch(() => {});
  state.textContent = 'done';
  await host.window.destroy();
})();
