// The page's side of the command bridge as both shells give it: argument checks,
// replies, event listeners and the frozen `window.nativeBridge`. Each shell's own
// script follows this one inside the same closure and hands `installBridge` a port
// to its native side:
//   port.invoke(command, argsJson), port.openUrl(url) and port.window(operation, clicks)
//   resolve with the native reply `{ ok, json?, error? }`, and reject with a text
//   when the native side cannot be reached.
// Replies and event payloads are data: nothing from the native side is ever evaluated.
'use strict';

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;
const NO_REPLY = 'the native side sent no reply';

// Zoom stays at 100 %: Ctrl + wheel (and touchpad pinch, which arrives as one) would
// otherwise zoom the whole interface. Cancelling the default leaves the event itself
// to the page's own listeners.
function keepZoomAt100() {
  window.addEventListener('wheel', (event) => {
    if (event.ctrlKey) event.preventDefault();
  }, { passive: false, capture: true });
}

// The value a reply carries, or a rejection with the native side's text.
function settle(reply) {
  if (!reply || reply.ok !== true) {
    return Promise.reject(reply && typeof reply.error === 'string' ? reply.error : NO_REPLY);
  }
  if (typeof reply.json !== 'string') return Promise.resolve(undefined);
  try {
    return Promise.resolve(JSON.parse(reply.json));
  } catch (error) {
    return Promise.reject('the native side sent a malformed reply');
  }
}

// Defines `window.nativeBridge` over `port`; returns the function through which the
// shell delivers native events to the page's listeners.
function installBridge(port, givenSettings) {
  const listeners = new Map();  // event name -> Set of handler records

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

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('the command name must be a string');
    let argsJson;
    try {
      argsJson = args === undefined ? '{}' : JSON.stringify(args);
    } catch (error) {
      return Promise.reject('invalid arguments for command `' + command + '`: ' + String(error && error.message));
    }
    if (argsJson === undefined) argsJson = 'null';  // a function or symbol: refused natively
    return port.invoke(command, argsJson).then(settle);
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

  function openUrl(url) {
    if (typeof url !== 'string') return Promise.reject('the address must be a string');
    return port.openUrl(url).then(settle).then(() => undefined);
  }

  const windowOperation = (operation, clicks) => port.window(operation, clicks).then(settle).then(() => undefined);

  const given = typeof givenSettings === 'object' && givenSettings !== null ? givenSettings : {};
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
      minimize: () => windowOperation('minimize', 0),
      toggleMaximize: () => windowOperation('toggleMaximize', 0),
      close: () => windowOperation('close', 0),
      // Called from the title bar's mousedown handler: the event's click count
      // tells a double click apart however late the call reaches the native side.
      startDragging: () => {
        const event = window.event;
        const clicks = event && event.type === 'mousedown' && Number.isInteger(event.detail) ? event.detail : 0;
        return windowOperation('startDragging', clicks);
      },
    }),
  });
  Object.defineProperty(window, 'nativeBridge', { value: api, enumerable: true, configurable: false, writable: false });
  return deliver;
}
