// Window-test cases, chosen by ?case=. Each reports one JSON object through
// the test_report command; the test reads it from the harness's output.
const host = window.__QUORVEX__;
const params = new URLSearchParams(location.search);
const which = params.get('case') || 'bridge';

const report = (obj) => host.invoke('test_report', { text: JSON.stringify(obj) });
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error), type: typeof error }));
const within = (p, ms) => Promise.race([p, new Promise((_, reject) => setTimeout(() => reject('timeout'), ms))]);
const hex = (buf) => Array.from(new Uint8Array(buf)).map((b) => b.toString(16).padStart(2, '0')).join('');

async function assets() {
  const keys = await host.invoke('test_asset_keys');
  const out = {};
  for (const key of keys) {
    const r = await fetch(key);
    const body = await r.arrayBuffer();
    out[key] = { status: r.status, type: r.headers.get('content-type'), size: body.byteLength,
                 sha256: hex(await crypto.subtle.digest('SHA-256', body)) };
  }
  const missing = await fetch('/assets/not-in-the-table.js');
  const other = await settle(fetch('quorvex://elsewhere/index.html').then((r) => r.status));
  return { case: 'assets', assets: out, missing: missing.status, otherHost: other };
}

// A frame of another origin: sees the message handler but not the page
// object or the token.
function foreignFrame() {
  return new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvex;
      const guess = JSON.stringify({ token: '0'.repeat(32), cmd: 'qx_app_dir', args: {} });
      const bare = JSON.stringify({ cmd: 'qx_app_dir', args: {} });
      const send = (m) => h ? h.postMessage(m).then((a) => String(a), (e) => 'rejected ' + e) : Promise.resolve('no handler');
      Promise.all([send(guess), send(bare)]).then((answers) => parent.postMessage({
        origin: String(window.origin), hasApi: typeof window.__QUORVEX__ !== 'undefined', answers }, '*'));
    <\/script>`;
    window.addEventListener('message', (e) => resolve(e.data), { once: true });
    document.body.appendChild(frame);
  });
}

async function bridge() {
  const r = { case: 'bridge' };
  r.secure = window.isSecureContext;
  r.subtle = !!(crypto && crypto.subtle);
  r.uuid = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null;
  r.getUserMedia = !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  r.wasm = (await settle(WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => true))).ok;
  r.origin = location.origin;
  localStorage.setItem('quorvex.test.kept', r.uuid);
  r.stored = localStorage.getItem('quorvex.test.kept');

  r.appDir = await settle(host.invoke('qx_app_dir'));
  r.wrongCase = await settle(host.invoke('QX_APP_DIR'));
  r.missingArg = await settle(host.invoke('qx_write_text', { name: 'a.txt' }));
  r.mistyped = await settle(host.invoke('qx_write_text', { name: 'a.txt', content: 5 }));
  r.written = await settle(host.invoke('qx_write_text', { name: 'from-page.txt', content: '页面 text' }));
  r.config = await settle(host.invoke('qx_read_config'));
  r.later = await settle(host.invoke('qx_list_tracks'));

  r.version = await settle(host.app.getVersion());
  r.maximized = await settle(host.window.isMaximized());
  r.size = await settle(host.window.innerSize());
  r.title = await settle(host.window.title());
  r.setSize = await settle(host.window.setSize(800, 600));
  r.appName = await settle(host.invoke('app.name'));
  r.unknownCall = await settle(host.invoke('window.fly'));

  const ping = new Promise((resolve) => host.event.listen('test://ping', (e) => resolve(e.payload)));
  await host.event.emit('test://ping', { n: 1, text: '门' });
  r.pageEvent = await settle(within(ping, 5000));
  const progress = new Promise((resolve) => host.event.listen('update://progress', (e) => resolve(e.payload)));
  await host.invoke('test_emit_async', { event: 'update://progress', payload: '{"percent":42}' });
  r.nativeEvent = await settle(within(progress, 5000));

  r.foreign = await within(foreignFrame(), 5000).catch((e) => String(e));
  r.openedWindow = window.open('http://127.0.0.1:65000/', '_blank') === null;
  const before = location.href;
  const link = document.createElement('a');
  link.href = 'http://127.0.0.1:65000/away';
  document.body.appendChild(link);
  link.click();
  // What a file dropped on the view would do.
  location.assign('file:///etc/hostname');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  r.stayed = location.href === before;
  return r;
}

async function storage() {
  return { case: 'storage', kept: localStorage.getItem('quorvex.test.kept') };
}

async function closing() {
  let requests = 0;
  await host.window.onCloseRequested(async (e) => {
    requests += 1;
    if (requests === 1) {
      e.preventDefault();
      await report({ case: 'close', event: 'vetoed' });
    }
  });
  await host.window.onResized((e) => report({ case: 'close', event: 'resized', payload: e.payload }));
  return { case: 'close', event: 'ready' };
}

// Native dialogs: the test closes each one like a window manager would.
async function dialogs() {
  await report({ case: 'dialogs', event: 'asking' });
  const answer = await settle(host.dialog.confirm('继续吗？', { title: 'qx confirm test' }));
  await report({ case: 'dialogs', event: 'answered', answer });
  const picked = await settle(host.dialog.open({ title: 'qx open test', directory: true }));
  return { case: 'dialogs', event: 'picked', picked };
}

async function exiting() {
  await report({ case: 'exit', event: 'exiting' });
  await host.invoke('test_exit_async', { status: 5 });
  return { case: 'exit', event: 'answered' };
}

const cases = { assets, bridge, storage, close: closing, dialogs, exit: exiting };

(async () => {
  let result;
  try {
    result = await cases[which]();
  } catch (e) {
    result = { case: which, failed: String(e) };
  }
  await report(result);
  document.getElementById('state').textContent = 'done';
  if (which !== 'close' && which !== 'exit') await host.window.destroy();
})();
