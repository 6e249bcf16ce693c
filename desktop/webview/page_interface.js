// The framework's page interface, injected at document start into the main
// frame of the program's own pages only. Its presence (window.__QUORVEX__) is
// how the page knows it runs on the desktop. Every call carries this run's
// token, which only this script knows: other frames and other origins cannot
// make calls even though the message handler is visible to them. Nothing
// global leads to the token: messages are built on objects without a
// prototype (no page-defined toJSON or getter sees them), and events come
// back as answers to a poll that only this script sends.
//
//   __QUORVEX__.invoke(name, args)           desktop command → Promise
//   __QUORVEX__.event.listen(name, handler)  → Promise<unlisten>; once, emit, emitTo
//   __QUORVEX__.window.minimize() / toggleMaximize() / isMaximized() / close()
//     / destroy() / startDragging() / onCloseRequested(h) / onResized(h) ...
//   __QUORVEX__.app.getVersion() ...
//   __QUORVEX__.dialog.open(opts) / save(opts) / message(text, opts) / ask / confirm
//   __QUORVEX__.media.url(path)              → Promise<URL for <video>> (picked or cached files)
//   __QUORVEX__.webview.interruption()       → Promise<{at, reason} | null>, once per web-process end
//
// Rejections are plain texts. Elements with data-qx-drag-region drag the
// window ("deep": their descendants too, except controls); a double click on
// them toggles maximise.
(() => {
  'use strict';
  if (window.top !== window) return;
  if (location.protocol !== 'quorvex:' || location.host !== 'localhost') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.quorvex;
  if (!bridge) return;
  // Bound now, before any page script runs, so later changes to the globals
  // cannot intercept calls.
  const post = bridge.postMessage.bind(bridge);
  const TOKEN = '@QX_TOKEN@';
  const WINDOW_LABEL = '@QX_WINDOW@';
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  const toText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));

  const bare = () => Object.create(null);

  function send(message) {
    let text;
    try {
      text = stringify(message);
    } catch (e) {
      return Promise.reject(toText(e));
    }
    return post(text).then(
      (answer) => {
        const r = parse(answer);
        if (r.ok) return r.value;
        throw r.error;
      },
      (e) => {
        throw toText(e);
      },
    );
  }

  function call(cmd, args) {
    const message = bare();
    message.token = TOKEN;
    message.cmd = String(cmd);
    message.args = args === undefined ? null : args;
    return send(message);
  }

  // Events: handlers live here; the native side only learns which events
  // are listened to (a close request waits for the page only when it
  // listens).
  const listeners = new Map();
  let nextId = 1;

  function dispatch(message) {
    const set = listeners.get(message.event);
    if (!set) return;
    for (const [id, handler] of Array.from(set)) {
      try {
        handler({ event: message.event, id, payload: message.payload, windowLabel: WINDOW_LABEL });
      } catch (e) {
        console.error(e);
      }
    }
  }
  // One poll waits at a time; its answer is the events since the last one.
  // A refusal means the document is going away.
  function poll() {
    const message = bare();
    message.token = TOKEN;
    message.poll = 'events';
    send(message).then((messages) => {
      for (let i = 0; i < messages.length; i += 1) dispatch(messages[i]);
      poll();
    }, () => {});
  }
  poll();

  async function listen(event, handler) {
    event = String(event);
    if (typeof handler !== 'function') throw 'handler must be a function';
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    try {
      await call('event.listen', { event, id });
    } catch (e) {
      set.delete(id);
      throw e;
    }
    let done = false;
    return () => {
      if (done) return Promise.resolve();
      done = true;
      set.delete(id);
      return call('event.unlisten', { event, id });
    };
  }

  async function once(event, handler) {
    let unlisten = null;
    let fired = false;
    unlisten = await listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      handler(e);
    });
    return unlisten;
  }

  const event = Object.freeze({
    listen,
    once,
    emit: (name, payload) => call('event.emit', { event: String(name), payload }),
    emitTo: (target, name, payload) =>
      call('event.emit_to', { target: String(target), event: String(name), payload }),
  });

  const query = (name) => () => call('window.' + name);
  const currentWindow = Object.freeze({
    label: WINDOW_LABEL,
    minimize: query('minimize'),
    toggleMaximize: query('toggle_maximize'),
    close: query('close'),
    destroy: query('destroy'),
    startDragging: query('start_dragging'),
    isMaximized: query('is_maximized'),
    isMinimized: query('is_minimized'),
    isFullscreen: query('is_fullscreen'),
    isFocused: query('is_focused'),
    isDecorated: query('is_decorated'),
    isVisible: query('is_visible'),
    isEnabled: query('is_enabled'),
    isResizable: query('is_resizable'),
    isMaximizable: query('is_maximizable'),
    isMinimizable: query('is_minimizable'),
    isClosable: query('is_closable'),
    isAlwaysOnTop: query('is_always_on_top'),
    innerSize: query('inner_size'),
    outerSize: query('outer_size'),
    innerPosition: query('inner_position'),
    outerPosition: query('outer_position'),
    scaleFactor: query('scale_factor'),
    title: query('title'),
    theme: query('theme'),
    // Present in the framework, refused by this program's permission list.
    setSize: (width, height) => call('window.set_size', { width, height }),
    setTitle: (title) => call('window.set_title', { title }),
    // The handler may call preventDefault() on the event (also after an
    // await) to keep the window open; otherwise the window is destroyed.
    onCloseRequested: (handler) =>
      listen('window://close-requested', async (e) => {
        let prevented = false;
        const request = Object.assign({}, e, { preventDefault: () => { prevented = true; } });
        try {
          await handler(request);
        } catch (err) {
          console.error(err);
        }
        if (!prevented) await call('window.destroy');
      }),
    onResized: (handler) => listen('window://resized', handler),
  });

  const app = Object.freeze({
    getVersion: () => call('app.version'),
    getIdentifier: () => call('app.identifier'),
    getFrameworkVersion: () => call('app.framework_version'),
    getBundleType: () => call('app.bundle_type'),
  });

  const dialog = Object.freeze({
    // {multiple, directory, title, defaultPath, filters: [{name, extensions}]}
    // → a path, a list of paths (multiple), or null when cancelled.
    open: (options) => call('dialog.open', options || {}),
    // {title, defaultPath, filters} → a path or null.
    save: (options) => call('dialog.save', options || {}),
    // {title, kind: 'info'|'warning'|'error'} → true.
    message: (text, options) =>
      call('dialog.message', Object.assign({}, options || {}, { message: String(text), buttons: 'ok' })),
    ask: (text, options) =>
      call('dialog.message', Object.assign({}, options || {}, { message: String(text), buttons: 'yesNo' })),
    confirm: (text, options) =>
      call('dialog.message', Object.assign({}, options || {}, { message: String(text), buttons: 'okCancel' })),
  });

  const media = Object.freeze({
    url: (path) => call('media.url', { path: String(path) }),
  });

  // The end of the previous web process of this window, once: {at, reason} or null.
  const webview = Object.freeze({
    interruption: () => call('webview.interruption'),
  });

  Object.defineProperty(window, '__QUORVEX__', {
    value: Object.freeze({
      invoke: (name, args) => call(name, args === undefined ? {} : args),
      event,
      window: currentWindow,
      app,
      dialog,
      media,
      webview,
    }),
    enumerable: true,
  });

  // Drag regions.
  const CONTROLS = 'button, input, select, textarea, a[href], label, [contenteditable]:not([contenteditable="false"]), [role="button"]';
  function inDragRegion(target) {
    let el = target instanceof Element ? target : target && target.parentElement;
    let first = true;
    for (; el; el = el.parentElement) {
      if (el.matches(CONTROLS)) return false;
      const mode = el.getAttribute('data-qx-drag-region');
      if (mode === 'false') return false;
      if (mode !== null) return first || mode === 'deep';
      first = false;
    }
    return false;
  }
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !inDragRegion(e.target)) return;
    e.preventDefault();
    const action = e.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging';
    call(action).catch((err) => console.error(err));
  });
})();
