// The input and capture commands, invoked from the page through
// window.nativeBridge in the running application, act on the real X display:
// the pointer is read back with xdotool (XQueryPointer), clicks and keys reach
// the page itself, and start_capture streams frame_captured events whose
// payloads are JPEGs of the whole screen.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { run, sleep, startApp, startXvfb, waitFor } from './harness.mjs';

const WIDTH = 2560;
const HEIGHT = 1440;

/** The pointer position on the display, from XQueryPointer. */
async function pointer(display) {
  const { code, stdout, stderr } = await run('xdotool', ['getmouselocation', '--shell'], {
    env: { ...process.env, DISPLAY: display },
  });
  assert.equal(code, 0, stderr);
  const fields = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return { x: Number(fields.X), y: Number(fields.Y) };
}

/** Width and height from a baseline JPEG's SOF0 segment (null if there is none). */
function jpegSize(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker === 0xc0) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  return null;
}

describe('native commands on X11', () => {
  let xvfb;
  let app;

  before(async () => {
    xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
    // The real XTest injector, not the harness's do-nothing default.
    app = await startApp({ display: xvfb.display, env: { ORVANTA_INPUT_BACKEND: 'x11' } });
  });

  after(async () => {
    if (app) await app.stop();
    if (xvfb) await xvfb.stop();
  });

  test('mouse_move puts the pointer on the absolute pixel, unscaled', async () => {
    for (const [x, y] of [[0, 0], [WIDTH - 1, HEIGHT - 1], [1920, 1080], [640, 360]]) {
      assert.deepEqual(await app.invoke('mouse_move', { x, y }), { ok: true, value: null });
      assert.deepEqual(await pointer(xvfb.display), { x, y }, `mouse_move(${x}, ${y})`);
    }
  });

  test('a refused mouse_move leaves the pointer where it was', async () => {
    await app.invoke('mouse_move', { x: 700, y: 500 });
    const refused = await app.evaluate(`window.nativeBridge.invoke('mouse_move', { x: 100.5, y: 3 })
      .then(() => 'completed', () => 'refused')`);
    assert.equal(refused, 'refused');
    assert.deepEqual(await pointer(xvfb.display), { x: 700, y: 500 });
  });

  test('clicks and keys reach the page under the pointer', async () => {
    const env = { ...process.env, DISPLAY: xvfb.display };
    const id = await app.windowId();
    const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id], { env });
    const geometry = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
    await app.evaluate(`(() => {
      window.__seen = [];
      const record = (event) => window.__seen.push(event.type + ':' + (event.key ?? event.button));
      for (const type of ['mousedown', 'mouseup', 'keydown', 'keyup']) window.addEventListener(type, record, true);
      // No context menu or middle-button autoscroll in the way of the keys that follow.
      window.addEventListener('contextmenu', (event) => event.preventDefault(), true);
      window.addEventListener('auxclick', (event) => event.preventDefault(), true);
      return true;
    })()`);
    // Into the middle of the window's content; the left click also gives it the focus.
    await app.invoke('mouse_move', { x: geometry.X + Math.floor(geometry.WIDTH / 2), y: geometry.Y + Math.floor(geometry.HEIGHT / 2) });
    for (const button of ['left', 'middle', 'right', 'LEFT', 'back']) {
      assert.deepEqual(await app.invoke('mouse_click', { button }), { ok: true, value: null });
    }
    for (const keyStr of ['a', 'A', '?', 'Delete', 'é', 'Shift']) {
      assert.deepEqual(await app.invoke('key_press', { keyStr }), { ok: true, value: null });
    }
    const keys = [
      'keydown:a', 'keyup:a',
      'keydown:Shift', 'keydown:A', 'keyup:A', 'keyup:Shift',
      'keydown:Shift', 'keydown:?', 'keyup:?', 'keyup:Shift',
      'keydown:Shift', 'keyup:Shift',
    ];
    // Waits for every key event expected: reading earlier could miss the last ones still on their way.
    const seen = await waitFor(async () => {
      const events = await app.evaluate('window.__seen');
      return events.filter((e) => e.startsWith('key')).length >= keys.length ? events : null;
    }, 'the page to see the injected input');
    assert.deepEqual(seen.filter((e) => e.startsWith('mouse')), [
      'mousedown:0', 'mouseup:0', 'mousedown:1', 'mouseup:1', 'mousedown:2', 'mouseup:2',
    ]);
    assert.deepEqual(seen.filter((e) => e.startsWith('key')), keys);
  });

  test('characters the layout lacks reach the page through lent keycodes, given back afterwards', async () => {
    const env = { ...process.env, DISPLAY: xvfb.display };
    const keymap = async () => (await run('xmodmap', ['-pke'], { env })).stdout.split('\n');
    const graveLine = (await keymap()).find((line) => /= grave asciitilde/.test(line));
    assert.ok(graveLine, 'the layout has a key for "`" and "~"');
    const keycode = graveLine.match(/keycode\s+(\d+)/)[1];
    assert.equal((await run('xmodmap', ['-e', `keycode ${keycode} = NoSymbol`], { env })).code, 0);
    try {
      await app.evaluate('window.__seen = []');
      for (const keyStr of ['~', '`', '~']) {
        assert.deepEqual(await app.invoke('key_press', { keyStr }), { ok: true, value: null });
      }
      const seen = await waitFor(async () => {
        const events = await app.evaluate('window.__seen');
        return events.length >= 6 ? events : null;
      }, 'the page to see the characters');
      assert.deepEqual(seen.filter((e) => e.startsWith('keydown')), ['keydown:~', 'keydown:`', 'keydown:~']);
      // The lent keycodes show nothing again once they have gone unused for a while.
      await waitFor(async () => !(await keymap()).some((line) => /asciitilde|grave/.test(line)),
        'the lent keycodes to be given back', 10000, 200);
    } finally {
      await run('xmodmap', ['-e', `keycode ${keycode} = grave asciitilde`], { env });
    }
  });

  test('start_capture streams JPEG frames of the whole screen until stop_capture', async () => {
    await app.evaluate(`(async () => {
      window.__frames = [];
      window.__unlisten = await window.nativeBridge.listen('frame_captured', (payload) => window.__frames.push(payload));
      return true;
    })()`);
    assert.deepEqual(await app.invoke('start_capture'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('start_capture'), { ok: true, value: null });
    await waitFor(() => app.evaluate('window.__frames.length >= 3'), 'three frames', 20000);
    const frames = await app.evaluate('window.__frames.slice(0, 3)');
    for (const text of frames) {
      assert.equal(typeof text, 'string');
      assert.match(text, /^[A-Za-z0-9+/]+={0,2}$/);
      assert.deepEqual(jpegSize(Buffer.from(text, 'base64')), { width: WIDTH, height: HEIGHT });
    }
    assert.deepEqual(await app.invoke('stop_capture'), { ok: true, value: null });
    const atStop = await app.evaluate('window.__frames.length');
    await sleep(600);
    const afterStop = await app.evaluate('window.__frames.length');
    assert.ok(afterStop - atStop <= 1, `${afterStop - atStop} frames after stop_capture`);
    await app.evaluate('window.__unlisten()');
  });
});
