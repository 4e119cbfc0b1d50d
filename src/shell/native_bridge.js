// window.nativeBridge in the Qt shell: a port over Qt WebChannel for the shared bridge
// (bridge_core.js). Served as the first element of every document's head, inside one
// closure with qwebchannel.js and bridge_core.js, so it runs before any script of the
// page and the bridge exists synchronously from the page's first line. Calls made
// before the channel is up are queued. The channel's messages are JSON.parse'd and
// results JSON.parse'd again. `runtimeSettings` (the installation's signaling server
// and TURN relay, a JSON object literal) is defined by the native side in front of
// these scripts.
'use strict';

const OWN_ORIGIN = 'orvanta://localhost';
const TRANSPORT_WAIT_MS = 5000;
const UNAVAILABLE = 'the native bridge is not available';

if (window.location.origin !== OWN_ORIGIN || Object.prototype.hasOwnProperty.call(window, 'nativeBridge')) {
  return;
}
keepZoomAt100();

const transportOf = () => (window.qt && window.qt.webChannelTransport) || null;
const waiting = [];  // [onReady, onFailure] while the channel is coming up
let native = null;
let failure = null;

function withNative(onReady, onFailure) {
  if (native) onReady(native);
  else if (failure) onFailure(failure);
  else waiting.push([onReady, onFailure]);
}

// Calls `method` of the native object with `args` and a callback that resolves.
const call = (method, ...args) =>
  new Promise((resolve, reject) => withNative((object) => object[method](...args, resolve), reject));

const deliver = installBridge({
  invoke: (command, argsJson) => call('invoke', command, argsJson),
  openUrl: (url) => call('openUrl', url),
  // Window operations answer with no reply once done.
  window: (operation, clicks) =>
    (operation === 'startDragging' ? call(operation, clicks) : call(operation)).then(() => ({ ok: true })),
}, typeof runtimeSettings === 'undefined' ? undefined : runtimeSettings);

function fail(reason) {
  failure = reason;
  for (const [, onFailure] of waiting.splice(0)) onFailure(failure);
}

function connect(startedAt) {
  const transport = transportOf();
  if (!transport) {
    if (Date.now() - startedAt < TRANSPORT_WAIT_MS) setTimeout(() => connect(startedAt), 5);
    else fail(UNAVAILABLE);
    return;
  }
  new QWebChannel(transport, (channel) => {
    const object = channel.objects.nativeBridge;
    if (!object) {
      fail(UNAVAILABLE);
      return;
    }
    object.emitted.connect(deliver);
    native = object;
    for (const [onReady] of waiting.splice(0)) onReady(native);
  });
}

connect(Date.now());
