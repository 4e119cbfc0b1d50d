// The page's side of the WebView2 shell's bridge, run as the shell runs it (the shared
// bridge script and the WebView2 port in one closure, run-time settings in front) in
// a context with a stand-in for chrome.webview. The Qt shell's side is proven by the
// other files of this tier against the real application; the WebView2 shell cannot
// run here, so this is what keeps its port honest.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const shellDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/shell');
const source = (name) => readFileSync(path.join(shellDir, name), 'utf8');
const script = (settingsJson) =>
  `(function () {\nconst runtimeSettings = ${settingsJson};\n${source('bridge_core.js')}\n;\n${source('webview2.bridge.js')}\n})();\n`;

/** A page at `origin` with a stand-in webview that records what the page posts. */
function page({ origin = 'orvanta://localhost', settings = '{}' } = {}) {
  const posted = [];
  const listeners = [];
  const errors = [];
  const window = {
    location: { origin },
    event: undefined,
    addEventListener() {},
    chrome: {
      webview: {
        postMessage: (text) => posted.push(JSON.parse(text)),
        addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
      },
    },
  };
  window.top = window;
  const context = vm.createContext({
    window,
    setTimeout: (fn) => {
      try {
        fn();
      } catch (error) {
        errors.push(error.message);
      }
    },
  });
  vm.runInContext(script(settings), context);
  const send = (data) => listeners.forEach((listener) => listener({ data }));
  return { bridge: window.nativeBridge, posted, send, errors, window };
}

describe('the WebView2 page bridge', () => {
  it('is not installed outside the own origin', () => {
    assert.equal(page({ origin: 'https://example.com' }).bridge, undefined);
  });

  it('sends commands with ids and settles each by its reply', async () => {
    const { bridge, posted, send } = page();
    const cases = [
      [{ ok: true, json: '{"width":1920}' }, { value: { width: 1920 } }],
      [{ ok: true }, { value: undefined }],
      [{ ok: false, error: 'invalid arguments for command `key_press`' }, { error: 'invalid arguments for command `key_press`' }],
      [{ ok: true, json: '{not json' }, { error: 'the native side sent a malformed reply' }],
      [{}, { error: 'the native side sent no reply' }],
    ];
    const calls = cases.map(() => bridge.invoke('screen_geometry', { monitor: 1 }));
    assert.deepEqual(
      posted.map(({ kind, command, args }) => [kind, command, args]),
      cases.map(() => ['invoke', 'screen_geometry', '{"monitor":1}']),
    );
    assert.equal(new Set(posted.map((p) => p.id)).size, cases.length);
    // Replies in reverse order each settle their own call; an unknown id is dropped.
    send({ reply: 9999, ok: true, json: '1' });
    for (let i = cases.length - 1; i >= 0; i -= 1) send({ reply: posted[i].id, ...cases[i][0] });
    const settled = await Promise.allSettled(calls);
    assert.deepEqual(
      // Values made in the page's realm are cloned into this one to compare them.
      settled.map((s) => (s.status === 'fulfilled' ? { value: structuredClone(s.value) } : { error: s.reason })),
      cases.map(([, expected]) => expected),
    );
  });

  it('refuses what it cannot send without posting anything', async () => {
    const { bridge, posted } = page();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(bridge.invoke(42), (e) => e === 'the command name must be a string');
    await assert.rejects(bridge.invoke('mouse_move', cyclic), (e) => e.startsWith('invalid arguments for command `mouse_move`'));
    await assert.rejects(bridge.openUrl({}), (e) => e === 'the address must be a string');
    await assert.rejects(bridge.listen('bad name!', () => {}), /invalid event name/);
    assert.deepEqual(posted, []);
  });

  it('delivers events to every listener until it stops listening, past one that throws', async () => {
    const { bridge, send, errors } = page();
    const got = [];
    await bridge.listen('capture/frame', () => {
      throw new Error('first listener fails');
    });
    const stop = await bridge.listen('capture/frame', (payload) => got.push(payload));
    send({ event: 'capture/frame', payload: { n: 1 } });
    stop();
    send({ event: 'capture/frame', payload: { n: 2 } });
    assert.deepEqual(structuredClone(got), [{ n: 1 }]);
    assert.deepEqual(errors, ['first listener fails', 'first listener fails']);
  });

  it('carries window operations, the click count of a title-bar press, and frozen settings', async () => {
    const { bridge, posted, send, window } = page({ settings: '{"signalingUrl":"wss://relay.example","turn":{"urls":"turn:t.example"}}' });
    window.event = { type: 'mousedown', detail: 2 };
    const drag = bridge.window.startDragging();
    const close = bridge.window.close();
    assert.deepEqual(
      posted.map(({ kind, operation, clicks }) => [kind, operation, clicks]),
      [
        ['window', 'startDragging', 2],
        ['window', 'close', undefined],
      ],
    );
    send({ reply: posted[0].id, ok: true });
    send({ reply: posted[1].id, ok: false, error: 'no such window' });
    assert.equal(await drag, undefined);
    await assert.rejects(close, (e) => e === 'no such window');
    assert.equal(bridge.settings.signalingUrl, 'wss://relay.example');
    assert.ok(Object.isFrozen(bridge.settings) && Object.isFrozen(bridge.settings.turn));
  });
});
