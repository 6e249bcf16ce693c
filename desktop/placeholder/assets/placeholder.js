// Stand-in for the page build: shows the version and the data folder, wires
// the title-bar buttons and lists which web platform services the view gives.
const host = window.__QUORVEX__;

function check(label, ok) {
  const li = document.createElement('li');
  li.textContent = label;
  li.className = ok ? 'ok' : 'bad';
  document.getElementById('checks').appendChild(li);
}

async function wasmWorks() {
  try {
    const bytes = await (await fetch('/assets/qx_core.wasm')).arrayBuffer();
    await WebAssembly.instantiate(bytes, {});
    return true;
  } catch (e) {
    return false;
  }
}

async function start() {
  check('desktop host', !!host);
  check('secure context', window.isSecureContext);
  check('Web Crypto', !!(window.crypto && crypto.subtle));
  check('randomUUID', typeof crypto.randomUUID === 'function');
  let storage = false;
  try {
    localStorage.setItem('quorvex.placeholder', '1');
    storage = localStorage.getItem('quorvex.placeholder') === '1';
  } catch (e) {}
  check('local storage', storage);
  check('media devices', !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia));
  check('WebAssembly', await wasmWorks());
  if (!host) return;
  host.app.getVersion().then((v) => { document.getElementById('version').textContent = v; });
  host.invoke('qx_app_dir').then(
    (dir) => { document.getElementById('dataDir').textContent = dir; },
    (e) => { document.getElementById('dataDir').textContent = String(e); });
  document.getElementById('winMin').onclick = () => host.window.minimize();
  document.getElementById('winMax').onclick = () => host.window.toggleMaximize();
  document.getElementById('winClose').onclick = () => host.window.close();
}

start();
