// Served with the page's content security policy: what it stops, what still
// works under it (wasm, inline styles, the page object and its events), and
// that no frame becomes a document of the local-file route.
const host = window.__QUORVEX__;
const report = (obj) => host.invoke('test_report', { text: JSON.stringify(obj) });
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
const within = (p, ms) => Promise.race([p, new Promise((_, reject) => setTimeout(() => reject('timeout'), ms))]);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// (module (func (export "f") (result i32) i32.const 42))
const kModule = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 127, 3, 2, 1, 0, 7, 5, 1, 1, 102, 0, 0,
  10, 6, 1, 4, 0, 65, 42, 11]);

(async () => {
  const r = { case: 'policy' };
  try {
    r.inlineRan = window.inlineRan === true;
    r.inlineStyle = document.getElementById('styled').getBoundingClientRect().width;
    r.evalRan = (() => { try { return eval('1 + 1') === 2; } catch (e) { return false; } })();
    const wasm = await settle(WebAssembly.instantiate(kModule).then((m) => m.instance.exports.f()));
    r.wasm = wasm.ok ? wasm.value : wasm.error;
    r.policy = (await fetch('/index.html')).headers.get('content-security-policy');
    r.version = await settle(host.app.getVersion());
    const ping = new Promise((resolve) => host.event.listen('test://ping', (e) => resolve(e.payload)));
    await host.event.emit('test://ping', { text: '门' });
    r.pageEvent = await settle(within(ping, 5000));
    const progress = new Promise((resolve) => host.event.listen('update://progress', (e) => resolve(e.payload)));
    await host.invoke('test_emit_async', { event: 'update://progress', payload: '{"percent":7}' });
    r.nativeEvent = await settle(within(progress, 5000));
    r.globals = Object.getOwnPropertyNames(window).filter((name) => name.toLowerCase().includes('qx'));
    // A getter the page puts on every object's prototype must never see a
    // message of the page object.
    let seen = false;
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true,
      get() { if (this && Object.prototype.hasOwnProperty.call(this, 'token')) seen = true; return undefined; },
    });
    r.afterGetter = await settle(host.app.getVersion());
    delete Object.prototype.toJSON;
    r.tokenSeen = seen;

    const video = '/__video/' + encodeURIComponent('/etc/hostname');
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    frame.src = video;
    await pause(1000);
    r.frame = (() => { try { return frame.contentWindow.location.href; } catch (e) { return 'unreadable: ' + e; } })();
    const before = location.href;
    location.assign(video);
    await pause(1000);
    r.stayed = location.href === before;
  } catch (e) {
    r.failed = String(e);
  }
  await report(r);
  document.getElementById('state').textContent = 'done';
  await host.window.destroy();
})();
