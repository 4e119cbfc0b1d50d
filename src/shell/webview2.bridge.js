// window.nativeBridge on WebView2: the page's side of the command bridge, with the
// same interface as the Qt shell's (native_bridge.js). Added to every document
// before any of its scripts run. Messages travel as JSON text through
// chrome.webview; replies and events arrive as data (the runtime parses them as
// JSON), and nothing from the native side is ever evaluated.
(function () {
  'use strict';

  const OWN_ORIGIN = 'orvanta://localhost';
  const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

  if (window.location.origin !== OWN_ORIGIN || window !== window.top ||
      Object.prototype.hasOwnProperty.call(window, 'nativeBridge')) {
    return;
  }
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;

  // Zoom stays at 100 %: Ctrl + wheel (and touchpad pinch, which arrives as one)
  // would otherwise zoom the whole interface.
  window.addEventListener('wheel', (event) => {
    if (event.ctrlKey) event.preventDefault();
  }, { passive: false, capture: true });

  const listeners = new Map();  // event name -> Set of handler records
  const pending = new Map();    // request id -> [resolve, reject]
  let nextId = 1;

  function deliver(name, payload) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    for (const record of Array.from(handlers)) {
      if (!handlers.has(record)) continue;  // removed by an earlier handler of this event
      try {
        record.handler(payload);
      } catch (error) {
        // One failing handler must not keep the others from the event.
        setTimeout(() => { throw error; });
      }
    }
  }

  webview.addEventListener('message', (message) => {
    const data = message.data;
    if (!data || typeof data !== 'object') return;
    if (typeof data.event === 'string') {
      deliver(data.event, data.payload);
      return;
    }
    const waiting = pending.get(data.reply);
    if (!waiting) return;
    pending.delete(data.reply);
    const [resolve, reject] = waiting;
    if (data.ok !== true) {
      reject(typeof data.error === 'string' ? data.error : 'the native side sent no reply');
      return;
    }
    if (typeof data.json !== 'string') {
      resolve(undefined);
      return;
    }
    let value;
    try {
      value = JSON.parse(data.json);
    } catch (error) {
      reject('the native side sent a malformed reply');
      return;
    }
    resolve(value);
  });

  function request(fields) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, [resolve, reject]);
      try {
        webview.postMessage(JSON.stringify(Object.assign({ id }, fields)));
      } catch (error) {
        pending.delete(id);
        reject('the native bridge is not available');
      }
    });
  }

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('the command name must be a string');
    let argsJson;
    try {
      argsJson = args === undefined ? '{}' : JSON.stringify(args);
    } catch (error) {
      return Promise.reject('invalid arguments for command `' + command + '`: ' + String(error && error.message));
    }
    if (argsJson === undefined) argsJson = 'null';  // a function or symbol: refused natively
    return request({ kind: 'invoke', command, args: argsJson });
  }

  function listen(event, handler) {
    if (typeof event !== 'string' || !EVENT_NAME.test(event)) {
      return Promise.reject('invalid event name: only letters, digits, "-", "/", ":" and "_" are allowed');
    }
    if (typeof handler !== 'function') return Promise.reject('the event handler must be a function');
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    const record = { handler };
    handlers.add(record);
    return Promise.resolve(() => { handlers.delete(record); });
  }

  function windowOperation(operation) {
    return () => request({ kind: 'window', operation }).then(() => undefined);
  }

  function openUrl(url) {
    if (typeof url !== 'string') return Promise.reject('the address must be a string');
    return request({ kind: 'openUrl', url }).then(() => undefined);
  }

  const api = Object.freeze({
    invoke,
    listen,
    openUrl,
    window: Object.freeze({
      minimize: windowOperation('minimize'),
      toggleMaximize: windowOperation('toggleMaximize'),
      close: windowOperation('close'),
      // Called from the title bar's mousedown handler: the event's click count
      // tells a double click apart however late the call reaches the native side.
      startDragging: () => {
        const event = window.event;
        const clicks = event && event.type === 'mousedown' && Number.isInteger(event.detail) ? event.detail : 0;
        return request({ kind: 'window', operation: 'startDragging', clicks }).then(() => undefined);
      },
    }),
  });
  Object.defineProperty(window, 'nativeBridge', { value: api, enumerable: true, configurable: false, writable: false });
})();
