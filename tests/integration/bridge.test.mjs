// The command bridge as the page sees it, in the real application under Xvfb:
// invocations with good and bad arguments, unknown names, replies that stay data,
// the bridge's presence before the page's first script, and native events.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openCdpSession, sleep, startApp, startXvfb, waitFor } from './harness.mjs';

const SCREEN = { width: 1280, height: 800 };

let xvfb;
let app;

before(async () => {
  xvfb = await startXvfb(SCREEN);
  app = await startApp({ display: xvfb.display });
});

after(async () => {
  await app?.stop();
  await xvfb?.stop();
});

describe('invocations', () => {
  // [command, args, expected]: null for success, else a pattern the error text matches.
  const table = [
    ['mouse_move', { x: 100, y: 200 }, null],
    ['mouse_move', { x: -5, y: 0 }, null],
    ['mouse_move', { x: -2147483648, y: 2147483647 }, null],
    ['mouse_move', { x: 100.5, y: 200 }, /`x`.*`mouse_move`.*100\.5/],
    ['mouse_move', { x: 1e21, y: 200 }, /`x`.*`mouse_move`.*exponent/], // JSON.stringify writes 1e+21
    ['mouse_move', { x: '100', y: 200 }, /`x`.*`mouse_move`.*found a string/],
    ['mouse_move', { x: null, y: 200 }, /`x`.*`mouse_move`.*found null/],
    ['mouse_move', { x: Number.NaN, y: 200 }, /`x`.*found null/], // NaN travels as null
    ['mouse_move', { x: true, y: 200 }, /`x`.*found a boolean/],
    ['mouse_move', { x: 100 }, /`y`.*`mouse_move`.*missing required key/],
    ['mouse_move', {}, /`x`.*`mouse_move`.*missing required key/],
    ['mouse_move', { x: 2147483648, y: 0 }, /`x`.*`mouse_move`.*signed 32-bit range/],
    ['mouse_move', { x: 0, y: -2147483649 }, /`y`.*signed 32-bit range/],
    ['mouse_move', [100, 200], /`mouse_move`.*expected a JSON object/],
    ['mouse_move', 'x=1&y=2', /`mouse_move`.*expected a JSON object/],
    ['mouse_move', { x: 1, y: 2, appHandle: { forged: true }, state: { running: true } }, null],
    ['mouse_click', { button: 'left' }, null],
    ['mouse_click', { button: 'LEFT' }, null],
    ['mouse_click', { button: '' }, null],
    ['mouse_click', { button: 1 }, /`button`.*`mouse_click`.*expected a string/],
    ['mouse_click', { btn: 'left' }, /`button`.*`mouse_click`.*missing required key/],
    ['key_press', { keyStr: 'a', key: 'b' }, null],
    ['key_press', { keyStr: 'NoSuchKey' }, null],
    ['key_press', { key: 'a' }, /`keyStr`.*`key_press`.*missing required key/],
    ['key_press', { key_str: 'a' }, /`keyStr`.*`key_press`.*missing required key/],
    ['key_press', { keyStr: ['a'] }, /`keyStr`.*expected a string/],
    ['stop_capture', {}, null],
    ['stop_capture', undefined, null],
    ['stop_capture', { appHandle: 1, state: 'forged' }, null],
  ];

  for (const [command, args, expected] of table) {
    test(`${command} ${JSON.stringify(args)} ${expected ? 'fails' : 'completes with null'}`, async () => {
      const reply = await app.invoke(command, args);
      if (expected === null) {
        assert.deepEqual(reply, { ok: true, value: null });
      } else {
        assert.equal(reply.ok, false, `expected a failure, got ${JSON.stringify(reply)}`);
        assert.equal(typeof reply.error, 'string');
        assert.match(reply.error, expected);
      }
    });
  }

  test('unknown names fail with the not-found text, letter case included', async () => {
    for (const name of ['Mouse_Move', 'MOUSE_MOVE', 'mouseMove', 'mouse_move ', 'Start_Capture', 'set_title', '']) {
      const reply = await app.invoke(name, { x: 1, y: 2 });
      assert.deepEqual(reply, { ok: false, error: `command ${name} not found` }, name);
    }
  });

  test('a command name that is not a string is refused in the page', async () => {
    const reply = await app.evaluate(`window.nativeBridge.invoke(42, {}).then(() => 'resolved', (e) => e)`);
    assert.match(reply, /command name must be a string/);
  });

  test('replies and error texts are data, never executed', async () => {
    await app.evaluate('delete window.__pwned; true');
    const hostile = [
      '"); window.__pwned = true; ("',
      "'); window.__pwned = true; ('",
      '</script><img src=x onerror="window.__pwned = true">',
      '${window.__pwned = true}',
      '`+(window.__pwned = true)+`',
    ];
    for (const name of hostile) {
      const reply = await app.invoke(name, {});
      assert.deepEqual(reply, { ok: false, error: `command ${name} not found` });
      assert.deepEqual(await app.invoke('key_press', { keyStr: name }), { ok: true, value: null });
    }
    await sleep(200);
    assert.equal(await app.evaluate('window.__pwned'), undefined);
  });

  test('invocations in a burst all settle, each with its own reply', async () => {
    const replies = await app.evaluate(`Promise.all(Array.from({ length: 200 }, (_, i) =>
      window.nativeBridge.invoke('mouse_move', i % 2 ? { x: i, y: i } : { x: i + 0.5, y: i })
        .then(() => 'ok', (e) => e)))`);
    replies.forEach((reply, i) => {
      if (i % 2) assert.equal(reply, 'ok');
      else assert.match(reply, new RegExp(`found the number ${i}\\.5`));
    });
  });
});

describe('the bridge object', () => {
  test('offers exactly invoke, listen, openUrl, the run-time settings and four window operations, frozen', async () => {
    const shape = await app.evaluate(`(() => {
      const b = window.nativeBridge;
      b.invoke = null;
      return {
        keys: Object.keys(b).sort(),
        window: Object.keys(b.window).sort(),
        frozen: Object.isFrozen(b) && Object.isFrozen(b.window) && Object.isFrozen(b.settings),
        invokeIntact: typeof b.invoke === 'function',
        replaced: (() => { window.nativeBridge = {}; return typeof window.nativeBridge.invoke; })(),
        qwebchannelHidden: typeof window.QWebChannel,
      };
    })()`);
    assert.deepEqual(shape, {
      keys: ['invoke', 'listen', 'openUrl', 'settings', 'window'],
      window: ['close', 'minimize', 'startDragging', 'toggleMaximize'],
      frozen: true,
      invokeIntact: true,
      replaced: 'function',
      qwebchannelHidden: 'undefined',
    });
  });

  test('exists before the page\'s first script and queues calls until the channel is up', async () => {
    // Pause before every script of a fresh load; at the first of the page's own
    // scripts (after the bridge's), look at the bridge and invoke through it.
    const cdp = await openCdpSession(app);
    let probe = null;
    cdp.onEvent(async (message) => {
      if (message.method !== 'Debugger.paused') return;
      const url = message.params.data?.url ?? '';
      const { scriptId } = message.params.data ?? {};
      // The bridge itself is the document's first (inline) script: skip it.
      const ours = scriptId !== undefined &&
        (await cdp.send('Debugger.getScriptSource', { scriptId })).scriptSource.includes("defineProperty(window, 'nativeBridge'");
      if (probe === null && url.startsWith('orvanta://localhost/') && !ours) {
        probe = cdp.send('Runtime.evaluate', {
          returnByValue: true,
          expression: `window.__early = {
              type: typeof window.nativeBridge,
              call: window.nativeBridge.invoke('mouse_move', { x: 1, y: 2 }).then((v) => 'resolved:' + v, (e) => 'rejected:' + e),
            };
            window.__early.type`,
        });
        await probe;
      }
      cdp.send('Debugger.resume').catch(() => {});
    });
    await cdp.send('Debugger.enable');
    await cdp.send('Debugger.setInstrumentationBreakpoint', { instrumentation: 'beforeScriptExecution' });
    await cdp.send('Page.reload');
    await waitFor(() => probe, 'the first page script', 20000);
    const { result } = await probe;
    assert.equal(result.value, 'object');
    await cdp.send('Debugger.disable');
    cdp.close();
    await waitFor(() => app.evaluate('document.readyState === "complete" && window.__early !== undefined'), 'the reload');
    assert.equal(await app.evaluate('window.__early.call'), 'resolved:null');
  });
});

describe('events', () => {
  test('listen refuses bad event names and non-function handlers', async () => {
    const results = await app.evaluate(`Promise.all([
      window.nativeBridge.listen('frame captured', () => {}),
      window.nativeBridge.listen('frame.captured', () => {}),
      window.nativeBridge.listen('', () => {}),
      window.nativeBridge.listen('frame_captured', 'not a function'),
    ].map((p) => p.then(() => 'resolved', (e) => e)))`);
    assert.match(results[0], /invalid event name/);
    assert.match(results[1], /invalid event name/);
    assert.match(results[2], /invalid event name/);
    assert.match(results[3], /must be a function/);
  });

  test('frame_captured reaches every handler of that name until it unlistens', async () => {
    await app.evaluate(`(async () => {
      window.__frames = { a: [], b: 0, other: 0, throwing: 0 };
      const bridge = window.nativeBridge;
      window.__unlistenA = await bridge.listen('frame_captured', (p) => {
        if (window.__frames.a.length < 2) window.__frames.a.push(p); else window.__frames.a.push(p.length);
      });
      // A handler that throws must not keep the others from the event.
      window.__unlistenT = await bridge.listen('frame_captured', () => { window.__frames.throwing++; throw new Error('handler failure'); });
      window.__unlistenB = await bridge.listen('frame_captured', () => { window.__frames.b++; });
      window.__unlistenO = await bridge.listen('something_else', () => { window.__frames.other++; });
      window.addEventListener('error', (e) => { if (String(e.message).includes('handler failure')) e.preventDefault(); });
      return true;
    })()`);
    assert.deepEqual(await app.invoke('start_capture', {}), { ok: true, value: null });
    assert.deepEqual(await app.invoke('start_capture', {}), { ok: true, value: null }); // no second loop
    await waitFor(() => app.evaluate('window.__frames.a.length >= 3 && window.__frames.b >= 3'), 'frames for both handlers', 20000);

    const first = await app.evaluate(`(async () => {
      const text = window.__frames.a[0];
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
      return { type: typeof text, soi: Array.from(bytes.slice(0, 3)), width: bitmap.width, height: bitmap.height,
               other: window.__frames.other, throwing: window.__frames.throwing };
    })()`);
    assert.equal(first.type, 'string');
    assert.deepEqual(first.soi, [0xff, 0xd8, 0xff]);
    assert.equal(first.width, SCREEN.width);
    assert.equal(first.height, SCREEN.height);
    assert.equal(first.other, 0);
    assert.ok(first.throwing >= 3);

    // After unlisten, B hears nothing more while A still does.
    const bBefore = await app.evaluate('window.__unlistenB(); window.__unlistenB(); window.__frames.b');
    const aBefore = await app.evaluate('window.__frames.a.length');
    await waitFor(() => app.evaluate(`window.__frames.a.length >= ${aBefore + 3}`), 'more frames for A', 20000);
    assert.equal(await app.evaluate('window.__frames.b'), bBefore);

    assert.deepEqual(await app.invoke('stop_capture', {}), { ok: true, value: null });
    await sleep(300); // one loop period and more: at most one frame was in flight
    const settled = await app.evaluate('window.__frames.a.length');
    await sleep(500);
    assert.equal(await app.evaluate('window.__frames.a.length'), settled, 'frames still arrive after stop_capture');
    await app.evaluate('window.__unlistenA(); window.__unlistenT(); window.__unlistenO(); true');
  });
});

describe('the clipboard', () => {
  test('clipboard_write sets the text that clipboard_read gives back, and each change is a clipboard_changed event', async () => {
    await app.evaluate(`(async () => {
      window.__clipboardChanges = 0;
      window.__unlistenClipboard = await window.nativeBridge.listen('clipboard_changed', (payload) => {
        if (payload === null) window.__clipboardChanges++;
      });
      return true;
    })()`);
    for (const text of ['first line\nsecond line', 'café ß € 中 😀', '']) {
      const before = await app.evaluate('window.__clipboardChanges');
      assert.deepEqual(await app.invoke('clipboard_write', { text }), { ok: true, value: null });
      assert.deepEqual(await app.invoke('clipboard_read', {}), { ok: true, value: text });
      await waitFor(async () => (await app.evaluate('window.__clipboardChanges')) > before, `a clipboard_changed event for ${JSON.stringify(text)}`);
    }

    // Refused like every other command's bad arguments: nothing is written.
    await app.invoke('clipboard_write', { text: 'kept' });
    for (const args of [{}, { text: 42 }, { text: 'x'.repeat(256 * 1024 + 1) }]) {
      const answer = await app.invoke('clipboard_write', args);
      assert.equal(answer.ok, false);
      assert.match(answer.error, /`text`.*`clipboard_write`/);
    }
    assert.deepEqual(await app.invoke('clipboard_read', {}), { ok: true, value: 'kept' });
    await app.evaluate('window.__unlistenClipboard(); true');
  });
});
