// Local files on the page's own origin: byte ranges of a cache file, refusals,
// and a video picked in the open dialog, then played, sought and its pixels
// read back. The paths come in the query; the results go out through
// test_report.
const host = window.__QUORVEX__;
const params = new URLSearchParams(location.search);
const report = (obj) => host.invoke('test_report', { text: JSON.stringify(obj) });
const hex = (buf) => Array.from(new Uint8Array(buf)).map((b) => b.toString(16).padStart(2, '0')).join('');
const url = (path) => '/__video/' + encodeURIComponent(path);
const within = (p, ms, what) => Promise.race([p, new Promise((_, reject) => setTimeout(() => reject(what + ': timeout'), ms))]);

async function fetched(path, range) {
  try {
    const r = await fetch(url(path), range ? { headers: { Range: range } } : {});
    const body = await r.arrayBuffer();
    return { status: r.status, range: r.headers.get('content-range'), length: r.headers.get('content-length'),
             accept: r.headers.get('accept-ranges'), type: r.headers.get('content-type'), size: body.byteLength,
             sha256: hex(await crypto.subtle.digest('SHA-256', body)) };
  } catch (e) {
    return { failed: String(e) };
  }
}

// What video preparation answers for a path: its message or its refusal.
async function prepared(path) {
  try {
    return { message: (await host.invoke('qx_prepare_video', { path })).message };
  } catch (e) {
    return { error: String(e && e.message !== undefined ? e.message : e) };
  }
}

const event = (target, name) => new Promise((resolve, reject) => {
  target.addEventListener(name, resolve, { once: true });
  target.addEventListener('error', () => reject(name + ': media error ' + (target.error && target.error.code)), { once: true });
});

// The frame number of an index picture: 8 vertical stripes, stripe s white
// when bit s is set.
function frameIndex(pixels, width, height) {
  const row = Math.floor(height / 2);
  let n = 0;
  for (let s = 0; s < 8; s += 1) {
    const x = Math.floor(((s * 2 + 1) * width) / 16);
    if (pixels[(row * width + x) * 4] > 128) n |= 1 << s;
  }
  return n;
}

// WebKitGTK's media element cannot load a custom scheme itself (GStreamer
// has no source for it); there the page hands it the route's bytes as a
// blob of its own origin. WebView2 plays the route directly.
async function played(path) {
  const video = document.getElementById('video');
  const out = {};
  try {
    const bytes = await (await fetch(url(path))).arrayBuffer();
    video.src = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
    await within(event(video, 'loadeddata'), 30000, 'loadeddata');
    out.width = video.videoWidth;
    out.duration = video.duration;
    video.currentTime = 1.0;
    await within(event(video, 'seeked'), 30000, 'seeked');
    const canvas = document.getElementById('canvas');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
    out.read = true;
    out.frame = frameIndex(image.data, canvas.width, canvas.height);
  } catch (e) {
    out.failed = String(e);
  }
  return out;
}

(async () => {
  const r = { case: 'video' };
  try {
    const cache = params.get('cache');
    r.whole = await fetched(cache);
    r.head = await fetched(cache, 'bytes=0-99');
    r.tail = await fetched(cache, 'bytes=100-');
    r.suffix = await fetched(cache, 'bytes=-7');
    r.beyond = await fetched(cache, 'bytes=999999999-');
    r.secret = await fetched(params.get('secret'));
    r.linked = await fetched(params.get('linked'));
    r.climbing = await fetched(params.get('climbing'));
    r.relative = (await fetch('/__video/secret.mp4')).status;
    r.pickedBefore = await fetched(params.get('pick'));
    r.prepareBefore = await prepared(params.get('pick'));
    r.prepareOther = await prepared(params.get('unpicked'));
    await report({ case: 'video', event: 'picking' });
    r.picked = await host.dialog.open({ title: 'qx pick video', defaultPath: params.get('pick') });
    r.pickedFile = await fetched(params.get('pick'));
    r.pickedRange = await fetched(params.get('pick'), 'bytes=10-19');
    r.sibling = await fetched(params.get('sibling'));
    r.prepareAfter = await prepared(params.get('pick'));
    r.prepareOtherAfter = await prepared(params.get('unpicked'));
    r.video = await played(params.get('pick'));
  } catch (e) {
    r.failed = String(e);
  }
  await report(r);
  document.getElementById('state').textContent = 'done';
  await host.window.destroy();
})();
