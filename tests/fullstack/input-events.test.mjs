// What the viewer's mouse and keyboard do on the host's display, event by event: two
// native instances on one 2560 x 1440 Xvfb display with the real signaling server,
// the viewer driven through its devtools (Input.dispatch*), and the host's display
// read by an X recorder of the tests' own that holds the pointer and the keyboard, so
// that the host's XTest input reaches it and nothing else.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { run, sleep, waitFor } from '../integration/harness.mjs';
import { pictureOf } from './pointer.mjs';
import { recorderMissing, startRecorder } from './x-recorder.mjs';
import { missingForPair, openControlSession, startPair, videoBox } from './session.mjs';

const WIDTH = 2560;
const HEIGHT = 1440;

const skip = missingForPair() ?? recorderMissing();

// Chromium's modifier bits of Input.dispatchKeyEvent and dispatchMouseEvent.
const ALT = 1;
const CTRL = 2;
const SHIFT = 8;

// The keys the tests press: key, code and Windows key code as a keyboard gives them.
const KEYS = {
  Control: { key: 'Control', code: 'ControlLeft', windowsVirtualKeyCode: 17 },
  Shift: { key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16 },
  Alt: { key: 'Alt', code: 'AltLeft', windowsVirtualKeyCode: 18 },
  AltGraph: { key: 'AltGraph', code: 'AltRight', windowsVirtualKeyCode: 18 },
  Tab: { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 },
  T: { key: 'T', code: 'KeyT', windowsVirtualKeyCode: 84 },
};

const near = (event, x, y, slack = 2) => Math.abs(event.x - x) <= slack && Math.abs(event.y - y) <= slack;
const ofType = (events, ...types) => events.filter((e) => types.includes(e.type));
/** The key events as "down Control_L" / "up T" lines, in order. */
const keyLines = (events) => ofType(events, 'keydown', 'keyup').map((e) => `${e.type === 'keydown' ? 'down' : 'up'} ${e.name}`);

describe("the viewer's input on the host's display, event by event", { skip: skip ?? false }, () => {
  let pair;
  let recorder;
  let videoId;
  let picture;

  const mouse = (type, x, y, extra = {}) => pair.viewer.session.send('Input.dispatchMouseEvent', { type, x, y, ...extra });
  const key = (type, keyEvent, modifiers = 0, extra = {}) =>
    pair.viewer.session.send('Input.dispatchKeyEvent', { type, modifiers, ...keyEvent, ...extra });
  /** A client position at fractions (fx, fy) of the picture. */
  const at = (fx, fy) => ({ x: Math.round(picture.left + fx * picture.width), y: Math.round(picture.top + fy * picture.height) });
  const focusVideo = () =>
    pair.viewer.evaluate(`(() => { document.getElementById(${JSON.stringify(videoId)}).focus(); return document.activeElement.id; })()`);

  before(async () => {
    pair = await startPair({ width: WIDTH, height: HEIGHT });
    ({ videoId } = await openControlSession(pair));
    const box = await videoBox(pair.viewer, videoId);
    picture = pictureOf(box, box.videoWidth, box.videoHeight);
    recorder = await startRecorder(pair.xvfb.display);
  });

  after(async () => {
    if (recorder) await recorder.stop();
    if (pair) await pair.stop();
  });

  it('pointer: the corner click lands on the last pixel, a drag is press, motion, release, and the wheel is buttons 4 to 7', async () => {
    // The picture's bottom right pixel: the grid's (1920, 1080), the screen's last pixel.
    let mark = recorder.mark();
    const corner = { x: Math.ceil(picture.left + picture.width) - 1, y: Math.ceil(picture.top + picture.height) - 1 };
    await mouse('mouseMoved', corner.x, corner.y);
    await mouse('mousePressed', corner.x, corner.y, { button: 'left', buttons: 1, clickCount: 1 });
    await mouse('mouseReleased', corner.x, corner.y, { button: 'left', buttons: 0, clickCount: 1 });
    let events = await recorder.waitFor(mark, (e) => e.some((r) => r.type === 'release' && r.button === 1), 'the corner click');
    const press = events.find((e) => e.type === 'press');
    assert.equal(press.button, 1);
    assert.ok(near(press, WIDTH - 1, HEIGHT - 1), `the click landed at (${press.x}, ${press.y})`);
    assert.equal(ofType(events, 'press', 'release').length, 2, JSON.stringify(events));

    // A drag from a quarter to three quarters of the picture, in steps.
    mark = recorder.mark();
    const from = at(0.25, 0.25);
    const to = at(0.75, 0.7);
    await mouse('mouseMoved', from.x, from.y);
    await mouse('mousePressed', from.x, from.y, { button: 'left', buttons: 1, clickCount: 1 });
    for (let step = 1; step <= 4; step++) {
      const x = Math.round(from.x + ((to.x - from.x) * step) / 4);
      const y = Math.round(from.y + ((to.y - from.y) * step) / 4);
      await mouse('mouseMoved', x, y, { button: 'left', buttons: 1 });
    }
    await mouse('mouseReleased', to.x, to.y, { button: 'left', buttons: 0, clickCount: 1 });
    events = await recorder.waitFor(mark, (e) => e.some((r) => r.type === 'release'), 'the end of the drag');
    const pressAt = events.findIndex((e) => e.type === 'press');
    const releaseAt = events.findIndex((e) => e.type === 'release');
    assert.ok(pressAt >= 0 && releaseAt > pressAt, `press before release: ${JSON.stringify(events)}`);
    const during = events.slice(pressAt + 1, releaseAt);
    assert.ok(during.length >= 1 && during.every((e) => e.type === 'motion'), `motion between press and release: ${JSON.stringify(events)}`);
    assert.equal(events[pressAt].button, 1);
    assert.equal(events[releaseAt].button, 1);
    const screenOf = (p) => ({
      x: ((p.x - picture.left) / picture.width) * WIDTH,
      y: ((p.y - picture.top) / picture.height) * HEIGHT,
    });
    const start = screenOf(from);
    const end = screenOf(to);
    assert.ok(near(events[pressAt], start.x, start.y, 4), `pressed at (${events[pressAt].x}, ${events[pressAt].y}), not near ${JSON.stringify(start)}`);
    assert.ok(near(events[releaseAt], end.x, end.y, 4), `released at (${events[releaseAt].x}, ${events[releaseAt].y}), not near ${JSON.stringify(end)}`);
    assert.ok(near(during.at(-1), end.x, end.y, 4), 'the last motion reaches the end of the drag');

    // One notch each way: up, down, left, right.
    mark = recorder.mark();
    const middle = at(0.5, 0.5);
    for (const [deltaX, deltaY] of [[0, -100], [0, 100], [-100, 0], [100, 0]]) {
      await mouse('mouseWheel', middle.x, middle.y, { deltaX, deltaY });
    }
    events = await recorder.waitFor(mark, (e) => ofType(e, 'release').length >= 4, 'four wheel notches');
    assert.deepEqual(
      ofType(events, 'press', 'release').map((e) => `${e.type} ${e.button}`),
      ['press 4', 'release 4', 'press 5', 'release 5', 'press 6', 'release 6', 'press 7', 'release 7'],
    );
  });

  it('keyboard: Ctrl+Shift+T and Alt+Tab arrive as chords, and é ß € 中 are typed as what they are', async () => {
    assert.equal(await focusVideo(), videoId);
    let mark = recorder.mark();
    await key('rawKeyDown', KEYS.Control, CTRL);
    await key('rawKeyDown', KEYS.Shift, CTRL | SHIFT);
    await key('rawKeyDown', KEYS.T, CTRL | SHIFT);
    await key('keyUp', KEYS.T, CTRL | SHIFT);
    await key('keyUp', KEYS.Shift, CTRL);
    await key('keyUp', KEYS.Control);
    await key('rawKeyDown', KEYS.Alt, ALT);
    await key('rawKeyDown', KEYS.Tab, ALT);
    await key('keyUp', KEYS.Tab, ALT);
    await key('keyUp', KEYS.Alt);
    let events = await recorder.waitFor(mark, (e) => keyLines(e).includes('up Alt_L'), 'the two chords');
    assert.deepEqual(keyLines(events), [
      'down Control_L',
      'down Shift_L',
      'down T',
      'up T',
      'up Shift_L',
      'up Control_L',
      'down Alt_L',
      'down Tab',
      'up Tab',
      'up Alt_L',
    ]);

    // As the viewer's keyboard gives them: é on a French key, ß on a German one, € with
    // AltGr, and 中 as a character without a key (an input method, a virtual keyboard).
    mark = recorder.mark();
    const type = async (text, code, vk) => {
      await key('keyDown', { key: text, code, windowsVirtualKeyCode: vk, text, unmodifiedText: text });
      await key('keyUp', { key: text, code, windowsVirtualKeyCode: vk });
    };
    await type('é', 'Digit2', 50);
    await type('ß', 'Minus', 189);
    await key('rawKeyDown', KEYS.AltGraph);
    await type('€', 'KeyE', 69);
    await key('keyUp', KEYS.AltGraph);
    await type('中', '', 0);
    events = await recorder.waitFor(mark, (e) => ofType(e, 'keydown').filter((r) => r.char).length >= 4, 'four typed characters');
    assert.deepEqual(ofType(events, 'keydown').map((e) => e.char).filter(Boolean), ['é', 'ß', '€', '中']);
  });

  it('focus loss on the viewer releases every key and button held on the host', async () => {
    const mark = recorder.mark();
    const spot = at(0.4, 0.4);
    await mouse('mouseMoved', spot.x, spot.y);
    await mouse('mousePressed', spot.x, spot.y, { button: 'left', buttons: 1, clickCount: 1 });
    assert.equal(await focusVideo(), videoId);
    await key('rawKeyDown', KEYS.Control, CTRL);
    await key('rawKeyDown', KEYS.Shift, CTRL | SHIFT);
    await recorder.waitFor(
      mark,
      (e) => e.some((r) => r.type === 'press') && keyLines(e).includes('down Shift_L'),
      'the held button and keys on the host',
    );

    await pair.viewer.evaluate(`(() => { document.getElementById(${JSON.stringify(videoId)}).blur(); return true; })()`);
    const held = (events) => {
      const keys = new Set();
      const buttons = new Set();
      for (const e of events) {
        if (e.type === 'keydown') keys.add(e.name);
        if (e.type === 'keyup') keys.delete(e.name);
        if (e.type === 'press') buttons.add(e.button);
        if (e.type === 'release') buttons.delete(e.button);
      }
      return { keys: [...keys], buttons: [...buttons] };
    };
    const events = await recorder.waitFor(
      mark,
      (e) => {
        const h = held(e);
        return h.keys.length === 0 && h.buttons.length === 0;
      },
      'every key and button let go',
    );
    const lines = keyLines(events);
    assert.deepEqual(lines.slice(0, 2), ['down Control_L', 'down Shift_L']);
    assert.deepEqual(lines.slice(2).sort(), ['up Control_L', 'up Shift_L']);
    // Let go once: the page's own release of the mouse button afterwards changes nothing.
    await mouse('mouseReleased', spot.x, spot.y, { button: 'left', buttons: 0, clickCount: 1 });
    await key('keyUp', KEYS.Shift, CTRL);
    await key('keyUp', KEYS.Control);
    await sleep(500);
    assert.equal(ofType(recorder.since(mark), 'release').length, 1, JSON.stringify(recorder.since(mark)));
  });
  it('a burst of 1,000 interleaved moves, clicks and keys: every click and key in order, the pointer where the last move put it', async () => {
    assert.equal(await focusVideo(), videoId);
    // A loaded machine may hold a key down past the X server's repeat delay: its repeats
    // are no events of the viewer's.
    const xset = (...args) => run('xset', args, { env: { ...process.env, DISPLAY: pair.xvfb.display } });
    assert.equal((await xset('r', 'off')).code, 0);
    // Keys that reach the host as keys (not as typed text), with their X names.
    const arrows = [
      { key: 'ArrowLeft', code: 'ArrowLeft', windowsVirtualKeyCode: 37, name: 'Left' },
      { key: 'ArrowUp', code: 'ArrowUp', windowsVirtualKeyCode: 38, name: 'Up' },
      { key: 'ArrowRight', code: 'ArrowRight', windowsVirtualKeyCode: 39, name: 'Right' },
      { key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40, name: 'Down' },
      { key: 'Home', code: 'Home', windowsVirtualKeyCode: 36, name: 'Home' },
      { key: 'End', code: 'End', windowsVirtualKeyCode: 35, name: 'End' },
    ];
    // A fixed pseudo-random walk over the picture, so that a failure can be replayed.
    let seed = 7;
    const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    const screen = (p) => ({
      x: ((p.x - picture.left) / picture.width) * WIDTH,
      y: ((p.y - picture.top) / picture.height) * HEIGHT,
    });
    const expected = [];
    const clicks = [];
    let last = null;
    const mark = recorder.mark();
    // Sent back to back without waiting for each answer: the devtools queue keeps their order.
    const sent = [];
    for (let i = 0; i < 1000; i++) {
      // Ten in a row: seven moves, a click, a key, and a move to end each group.
      const kind = i % 10 === 7 ? 'click' : i % 10 === 8 ? 'key' : 'move';
      if (kind === 'move') {
        last = at(0.05 + 0.9 * random(), 0.05 + 0.9 * random());
        sent.push(mouse('mouseMoved', last.x, last.y));
      } else if (kind === 'click') {
        sent.push(mouse('mousePressed', last.x, last.y, { button: 'left', buttons: 1, clickCount: 1 }));
        sent.push(mouse('mouseReleased', last.x, last.y, { button: 'left', buttons: 0, clickCount: 1 }));
        expected.push('press 1', 'release 1');
        clicks.push(screen(last));
      } else {
        const { name, ...keyEvent } = arrows[(i / 10) % arrows.length | 0];
        sent.push(key('rawKeyDown', keyEvent));
        sent.push(key('keyUp', keyEvent));
        expected.push(`keydown ${name}`, `keyup ${name}`);
      }
    }
    await Promise.all(sent);
    const end = screen(last);
    const lines = (events) =>
      events.filter((e) => e.type !== 'motion').map((e) => (e.button === undefined ? `${e.type} ${e.name}` : `${e.type} ${e.button}`));
    const events = await recorder.waitFor(
      mark,
      (e) => lines(e).length >= expected.length && e.some((r) => r.type === 'motion' && near(r, end.x, end.y, 4)),
      'every click and key of the burst, and the last move',
      60_000,
    );
    assert.deepEqual(lines(events), expected);
    const presses = ofType(events, 'press');
    presses.forEach((press, n) => assert.ok(near(press, clicks[n].x, clicks[n].y, 4), `click ${n} at (${press.x}, ${press.y}), not near ${JSON.stringify(clicks[n])}`));
    await sleep(500);
    const final = ofType(recorder.since(mark), 'motion', 'press', 'release').at(-1);
    assert.ok(near(final, end.x, end.y, 4), `the pointer ended at (${final.x}, ${final.y}), not near ${JSON.stringify(end)}`);
    await xset('r', 'on');
  });
});
