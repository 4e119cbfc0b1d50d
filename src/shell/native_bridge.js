// window.nativeBridge: the page's side of the command bridge. Served as the first
// element of every document's head, inside a closure that also holds
// qwebchannel.js, so it runs before any script of the page and the bridge exists
// synchronously from the page's first line. Calls made before the channel is up
// are queued. Replies and event payloads
// arrive as JSON data (the channel's messages are JSON.parse'd, results are
// JSON.parse'd again); nothing from the native side is ever evaluated.
// `runtimeSettings` (the installation's signaling server and TURN relay, a JSON
// object literal) is defined by the native side just in front of this script.
'use strict';

const OWN_ORIGIN = 'orvanta://localhost';
const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;
const TRANSPORT_WAIT_MS = 5000;

if (window.location.origin !== OWN_ORIGIN || Object.prototype.hasOwnProperty.call(window, 'nativeBridge')) {
  return;
}

// Zoom stays at 100 %: Ctrl + wheel (and touchpad pinch, which arrives as one) would
// otherwise zoom the whole interface. Cancelling the default leaves the event
// itself to the page's own listeners.
window.addEventListener('wheel', (event) => {
  if (event.ctrlKey) event.preventDefault();
}, { passive: false, capture: true });

const transportOf = () => (window.qt && window.qt.webChannelTransport) || null;
const listeners = new Map();  // event name -> Set of handler records
const waiting = [];           // [onReady, onFailure] while the channel is coming up
let native = null;
let failure = null;

function withNative(onReady, onFailure) {
  if (native) onReady(native);
  else if (failure) onFailure(failure);
  else waiting.push([onReady, onFailure]);
}

function deliver(name, payload) {
  const handlers = listeners.get(name);
  if (!handlers || handlers.size === 0) return;
  for (const record of Array.from(handlers)) {
    if (!handlers.has(record)) continue;  // removed by an earlier handler of this event
    try {
      record.handler(payload);
    } catch (error) {
      // One failing handler must not keep the others from the event; the error
      // still surfaces as an uncaught error of the page.
      setTimeout(() => { throw error; });
    }
  }
}

function connect(startedAt) {
  const transport = transportOf();
  if (!transport) {
    if (Date.now() - startedAt < TRANSPORT_WAIT_MS) {
      setTimeout(() => connect(startedAt), 5);
      return;
    }
    failure = 'the native bridge is not available';
    for (const [, onFailure] of waiting.splice(0)) onFailure(failure);
    return;
  }
  new QWebChannel(transport, (channel) => {
    const object = channel.objects.nativeBridge;
    if (!object) {
      failure = 'the native bridge is not available';
      for (const [, onFailure] of waiting.splice(0)) onFailure(failure);
      return;
    }
    object.emitted.connect(deliver);
    native = object;
    for (const [onReady] of waiting.splice(0)) onReady(native);
  });
}

function settle(reply, resolve, reject) {
  if (reply && reply.ok === true) {
    if (typeof reply.json !== 'string') {
      resolve(undefined);
      return;
    }
    let value;
    try {
      value = JSON.parse(reply.json);
    } catch (error) {
      reject('the native side sent a malformed reply');
      return;
    }
    resolve(value);
    return;
  }
  reject(reply && typeof reply.error === 'string' ? reply.error : 'the native side sent no reply');
}

function invoke(command, args) {
  return new Promise((resolve, reject) => {
    if (typeof command !== 'string') {
      reject('the command name must be a string');
      return;
    }
    let argsJson;
    try {
      argsJson = args === undefined ? '{}' : JSON.stringify(args);
    } catch (error) {
      reject('invalid arguments for command `' + command + '`: ' + String(error && error.message));
      return;
    }
    if (argsJson === undefined) argsJson = 'null';  // a function or symbol: refused natively
    withNative((object) => object.invoke(command, argsJson, (reply) => settle(reply, resolve, reject)), reject);
  });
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
  const unlisten = () => {
    handlers.delete(record);
  };
  return Promise.resolve(unlisten);
}

function windowOperation(method) {
  return () => new Promise((resolve, reject) => {
    withNative((object) => object[method](() => resolve()), reject);
  });
}

function openUrl(url) {
  return new Promise((resolve, reject) => {
    if (typeof url !== 'string') {
      reject('the address must be a string');
      return;
    }
    withNative((object) => object.openUrl(url, (reply) => {
      if (reply && reply.ok === true) resolve();
      else reject(reply && typeof reply.error === 'string' ? reply.error : 'the native side sent no reply');
    }), reject);
  });
}

const given = typeof runtimeSettings === 'object' && runtimeSettings !== null ? runtimeSettings : {};
const settings = Object.freeze({
  ...given,
  ...(given.turn ? { turn: Object.freeze({ ...given.turn }) } : {}),
});

const api = Object.freeze({
  settings,
  invoke,
  listen,
  openUrl,
  window: Object.freeze({
    minimize: windowOperation('minimize'),
    toggleMaximize: windowOperation('toggleMaximize'),
    close: windowOperation('close'),
    // Called from the title bar's mousedown handler: the event's click count
    // tells a double click apart however late the call reaches the native side.
    startDragging: () => new Promise((resolve, reject) => {
      const event = window.event;
      const clicks = event && event.type === 'mousedown' && Number.isInteger(event.detail) ? event.detail : 0;
      withNative((object) => object.startDragging(clicks, () => resolve()), reject);
    }),
  }),
});
Object.defineProperty(window, 'nativeBridge', { value: api, enumerable: true, configurable: false, writable: false });

connect(Date.now());
