// window.nativeBridge in the WebView2 shell: a port over chrome.webview for the shared
// bridge (bridge_core.js). Added to every document, inside one closure with
// bridge_core.js, before any of its scripts run. Requests travel as JSON text with an
// id; replies and events arrive as data (the runtime parses them as JSON).
// `runtimeSettings` is defined by the native side in front of these scripts.
'use strict';

const OWN_ORIGIN = 'orvanta://localhost';
const webview = window.chrome && window.chrome.webview;

if (window.location.origin !== OWN_ORIGIN || window !== window.top || !webview ||
    Object.prototype.hasOwnProperty.call(window, 'nativeBridge')) {
  return;
}
keepZoomAt100();

const pending = new Map();  // request id -> resolve
let nextId = 1;

function request(fields) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, resolve);
    try {
      webview.postMessage(JSON.stringify(Object.assign({ id }, fields)));
    } catch (error) {
      pending.delete(id);
      reject('the native bridge is not available');
    }
  });
}

const deliver = installBridge({
  invoke: (command, argsJson) => request({ kind: 'invoke', command, args: argsJson }),
  openUrl: (url) => request({ kind: 'openUrl', url }),
  window: (operation, clicks) =>
    request(operation === 'startDragging' ? { kind: 'window', operation, clicks } : { kind: 'window', operation }),
}, typeof runtimeSettings === 'undefined' ? undefined : runtimeSettings);

webview.addEventListener('message', (message) => {
  const data = message.data;
  if (!data || typeof data !== 'object') return;
  if (typeof data.event === 'string') {
    deliver(data.event, data.payload);
    return;
  }
  const resolve = pending.get(data.reply);
  if (!resolve) return;
  pending.delete(data.reply);
  resolve(data);
});
