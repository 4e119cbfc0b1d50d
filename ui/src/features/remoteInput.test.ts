import { describe, expect, it, vi } from 'vitest';
import {
  buttonName,
  createHostInput,
  createViewerInput,
  gridToScreen,
  heldButtonName,
  mapToGrid,
  pictureBox,
  WheelAccumulator,
  type BoxLike,
  type ScreenGeometry,
} from './remoteInput';

const P = '222333444';

describe('mapping the picture onto the 1920 x 1080 grid', () => {
  const box: BoxLike = { left: 100, top: 50, width: 960, height: 540 };
  it.each([
    ['the middle', box, 580, 320, { x: 960, y: 540 }],
    ['the left top corner', box, 100, 50, { x: 0, y: 0 }],
    ['the right bottom corner', box, 1060, 590, { x: 1920, y: 1080 }],
    ['a half rounds up (1 px of 3840)', { left: 0, top: 0, width: 3840, height: 2160 }, 1, 1, { x: 1, y: 1 }],
    ['just under a half rounds down', { left: 0, top: 0, width: 3841, height: 2161 }, 1, 1, { x: 0, y: 0 }],
    ['fractional box', { left: 10.5, top: 0.25, width: 640.5, height: 360.25 }, 330.75, 180.375, { x: 960, y: 540 }],
    ['a small window', { left: 0, top: 0, width: 320, height: 180 }, 7, 3, { x: 42, y: 18 }],
    ['the last pixel of a small picture is the far edge', { left: 0, top: 0, width: 640, height: 360 }, 639, 359, { x: 1920, y: 1080 }],
    ['the one before it is not', { left: 0, top: 0, width: 640, height: 360 }, 638, 358, { x: 1914, y: 1074 }],
    ['the first pixel of a picture at a fraction is the near edge', { left: 10.4, top: 0.6, width: 640, height: 360 }, 11, 1, { x: 0, y: 0 }],
    ['outside the picture sends nothing', box, 99, 300, null],
    ['below the picture sends nothing', box, 500, 591, null],
  ])('%s', (_name, b, clientX, clientY, expected) => {
    expect(mapToGrid({ clientX, clientY }, b)).toEqual(expected);
  });

  it('holds a drag outside the picture to its edge', () => {
    expect(mapToGrid({ clientX: 99, clientY: 591 }, box, true)).toEqual({ x: 0, y: 1080 });
  });

  it.each([
    ['bars left and right', { left: 0, top: 0, width: 1000, height: 400 }, [1920, 1080], { left: 144.44, top: 0, width: 711.11, height: 400 }],
    ['bars above and below', { left: 10, top: 20, width: 800, height: 800 }, [1920, 1080], { left: 10, top: 195, width: 800, height: 450 }],
    ['no bars', { left: 0, top: 0, width: 960, height: 540 }, [2560, 1440], { left: 0, top: 0, width: 960, height: 540 }],
    ['a portrait picture', { left: 0, top: 0, width: 1000, height: 500 }, [1080, 1920], { left: 359.38, top: 0, width: 281.25, height: 500 }],
  ] as const)('the picture of a letterboxed video: %s', (_name, b, [w, h], expected) => {
    const picture = pictureBox(b, w, h)!;
    for (const key of ['left', 'top', 'width', 'height'] as const) expect(picture[key]).toBeCloseTo(expected[key], 1);
  });

  it('a pointer over a bar maps to nothing, its picture edge to the grid edge', () => {
    const picture = pictureBox({ left: 0, top: 0, width: 1000, height: 1000 }, 1920, 1080)!;
    expect(mapToGrid({ clientX: 500, clientY: 100 }, picture)).toBeNull();
    expect(mapToGrid({ clientX: 1000, clientY: 500 + 281.25 }, picture)).toEqual({ x: 1920, y: 1080 });
  });

  it.each([
    [{ left: 0, top: 0, width: 0, height: 540 }, 1920, 1080],
    [{ left: 0, top: 0, width: 960, height: 0 }, 1920, 1080],
    [{ left: 0, top: 0, width: Number.NaN, height: 540 }, 1920, 1080],
    [{ left: 0, top: 0, width: 960, height: 540 }, 0, 0],
  ])('a box %o with a %ix%i picture has none', (b, w, h) => {
    expect(pictureBox(b, w, h)).toBeNull();
  });

  it.each([
    [0, 'left', 'left'],
    [1, 'middle', 'middle'],
    [2, 'right', 'right'],
    [3, 'middle', 'back'],
    [4, 'middle', 'forward'],
    [5, 'middle', null],
  ] as const)('button %i clicks %s and is held as %s', (button, click, held) => {
    expect(buttonName(button)).toBe(click);
    expect(heldButtonName(button)).toBe(held);
  });
});

describe('mapping the grid onto the shared monitor', () => {
  const qhd: ScreenGeometry = { x: 0, y: 0, width: 2560, height: 1440 };
  const second: ScreenGeometry = { x: 1920, y: 200, width: 1280, height: 1024 };
  it.each([
    ['the right bottom corner of 2560x1440', 1920, 1080, qhd, { x: 2559, y: 1439 }],
    ['the middle', 960, 540, qhd, { x: 1280, y: 720 }],
    ['the left top corner', 0, 0, qhd, { x: 0, y: 0 }],
    ['rounding halves up (1 of 1920 onto 2560 is 1.33, 3 is 4)', 3, 3, qhd, { x: 4, y: 4 }],
    ['a monitor right of another', 0, 0, second, { x: 1920, y: 200 }],
    ['its right bottom corner, held on it', 1920, 1080, second, { x: 3199, y: 1223 }],
    ['its middle', 960, 540, second, { x: 2560, y: 712 }],
    ['without a geometry the grid is used unscaled', 1920, 1080, null, { x: 1920, y: 1080 }],
  ] as const)('%s', (_name, x, y, geometry, expected) => {
    expect(gridToScreen(x, y, geometry)).toEqual(expected);
  });
});

describe('wheel notches', () => {
  it.each([
    ['one mouse notch in pixels', [[0, 100, 0]], [[0, 1]]],
    ['one notch down then up', [[0, 100, 0], [0, -100, 0]], [[0, 1], [0, -1]]],
    ['three lines are a notch', [[0, 3, 1], [0, -6, 1]], [[0, 1], [0, -2]]],
    ['a page is ten notches', [[0, 1, 2]], [[0, 10]]],
    ['a touchpad adds up', [[0, 30, 0], [0, 30, 0], [0, 30, 0], [0, 30, 0]], [[0, 0], [0, 0], [0, 0], [0, 1]]],
    ['horizontal as well', [[-250, 0, 0], [-50, 0, 0]], [[-2, 0], [-1, 0]]],
    ['turning back starts afresh', [[0, 80, 0], [0, -40, 0], [0, -60, 0]], [[0, 0], [0, 0], [0, -1]]],
    ['a huge delta is bounded', [[0, 100000, 0]], [[0, 10]]],
    ['not a number adds nothing', [[Number.NaN, 100, 0]], [[0, 1]]],
  ] as const)('%s', (_name, events, expected) => {
    const wheel = new WheelAccumulator();
    expect(events.map(([dx, dy, mode]) => {
      const n = wheel.add(dx, dy, mode);
      return [n.deltaX, n.deltaY];
    })).toEqual(expected);
  });
});

/** A video element 960 x 540 at (100, 50) showing a 1920 x 1080 picture without bars. */
const video = {
  getBoundingClientRect: () => ({ left: 100, top: 50, width: 960, height: 540 }),
  videoWidth: 1920,
  videoHeight: 1080,
};

function viewer(readyState: RTCDataChannelState = 'open') {
  const channel = { readyState, sent: [] as string[], send(data: string) { this.sent.push(data); } };
  const timers = fakeTimers();
  const input = createViewerInput((partner) => (partner === P ? channel : undefined), timers);
  const event = (clientX: number, clientY: number, button = 0) => ({ clientX, clientY, button, preventDefault: vi.fn() });
  const key = (code: string, keyValue: string) => ({ code, key: keyValue, preventDefault: vi.fn() });
  const sent = () => channel.sent.map((f) => JSON.parse(f)).map((m) => `${m.action}:${m.code ?? m.button ?? ''}:${m.key ?? ''}`);
  return { channel, input, event, timers, key, sent };
}

function fakeTimers() {
  let next = 1;
  const pending = new Map<number, () => void>();
  return {
    setTimeout: (callback: () => void) => {
      pending.set(next, callback);
      return next++;
    },
    clearTimeout: (handle: unknown) => void pending.delete(handle as number),
    fire() {
      for (const [handle, callback] of [...pending]) {
        pending.delete(handle);
        callback();
      }
    },
  };
}

describe('viewer', () => {
  const box = video;

  it('sends the first move at once and then the newest one a frame, repeats included', () => {
    const v = viewer();
    v.input.move(P, v.event(580, 320), box);
    v.input.move(P, v.event(100, 50), box);
    v.input.move(P, v.event(580, 320), box);
    expect(v.channel.sent).toEqual(['{"type":"input","action":"mousemove","x":960,"y":540}']);
    v.timers.fire();
    expect(v.channel.sent).toEqual([
      '{"type":"input","action":"mousemove","x":960,"y":540}',
      '{"type":"input","action":"mousemove","x":960,"y":540}',
    ]);
  });

  it('sends a kept move ahead of a button, a wheel notch or a key', () => {
    const v = viewer();
    const kept = (x: number) => {
      v.input.move(P, v.event(100, 50), box);
      v.input.move(P, v.event(x, 50), box);
    };
    kept(580);
    v.input.buttonDown(P, v.event(580, 50, 0), box);
    kept(1060);
    v.input.buttonUp(P, v.event(1060, 50, 0), box);
    kept(580);
    v.input.wheel(P, { deltaX: 0, deltaY: 100, deltaMode: 0, preventDefault: vi.fn() });
    kept(1060);
    v.input.keyDown(P, v.key('KeyA', 'a'));
    kept(580);
    v.input.keyUp(P, v.key('KeyA', 'a'));
    kept(1060);
    v.input.click(P, v.event(580, 50, 0), box);
    const frames = v.channel.sent.map((f) => JSON.parse(f)).map((m) => `${m.action}${m.x === undefined ? '' : `@${m.x}`}`);
    expect(frames).toEqual([
      'mousemove@0', 'mousemove@960', 'mousedown@960',
      'mousemove@1920', 'mouseup@1920',
      'mousemove@960', 'wheel',
      'mousemove@1920', 'keydown', 'keypress',
      'mousemove@960', 'keyup',
      'mousemove@1920', 'mousemove@960', 'mouseclick',
    ]);
    // Nothing is left for the next frame.
    v.timers.fire();
    expect(v.channel.sent).toHaveLength(frames.length);
  });

  it('sends nothing over a letterbox bar', () => {
    const v = viewer();
    const barred = { ...video, getBoundingClientRect: () => ({ left: 0, top: 0, width: 1000, height: 1000 }) };
    v.input.move(P, v.event(500, 100), barred);
    v.input.click(P, v.event(500, 100), barred);
    v.input.buttonDown(P, v.event(500, 100), barred);
    expect(v.channel.sent).toEqual([]);
  });

  it('sends a left click as a move then the click', () => {
    const v = viewer();
    v.input.click(P, v.event(1060, 590, 0), box);
    expect(v.channel.sent).toEqual([
      '{"type":"input","action":"mousemove","x":1920,"y":1080}',
      '{"type":"input","action":"mouseclick","button":"left"}',
    ]);
  });

  it('sends a drag as down, moves held to the picture, up', () => {
    const v = viewer();
    v.input.buttonDown(P, v.event(100, 50, 0), box);
    v.input.move(P, v.event(580, 320), box);
    v.input.move(P, v.event(2000, 2000), box);
    v.input.buttonUp(P, v.event(2000, 2000, 0), box);
    v.input.buttonUp(P, v.event(2000, 2000, 0), box);
    v.input.move(P, v.event(2000, 2000), box);
    expect(v.channel.sent).toEqual([
      '{"type":"input","action":"mousedown","button":"left","x":0,"y":0}',
      '{"type":"input","action":"mousemove","x":960,"y":540}',
      '{"type":"input","action":"mousemove","x":1920,"y":1080}',
      '{"type":"input","action":"mouseup","button":"left","x":1920,"y":1080}',
    ]);
  });

  it('releases every held button when asked, and the side buttons keep the page where it is', () => {
    const v = viewer();
    const back = v.event(580, 320, 3);
    v.input.buttonDown(P, v.event(580, 320, 2), box);
    v.input.buttonDown(P, back, box);
    v.input.releaseAll(P);
    v.input.releaseAll(P);
    expect(back.preventDefault).toHaveBeenCalled();
    expect(v.channel.sent.map((f) => JSON.parse(f)).map((m) => `${m.action}:${m.button}`)).toEqual([
      'mousedown:right',
      'mousedown:back',
      'mouseup:right',
      'mouseup:back',
    ]);
  });

  it('sends whole wheel notches only and keeps the page from scrolling', () => {
    const v = viewer();
    const small = { deltaX: 0, deltaY: 40, deltaMode: 0, preventDefault: vi.fn() };
    v.input.wheel(P, small);
    v.input.wheel(P, { ...small });
    v.input.wheel(P, { ...small });
    expect(small.preventDefault).toHaveBeenCalled();
    expect(v.channel.sent).toEqual(['{"type":"input","action":"wheel","deltaX":0,"deltaY":1}']);
  });

  it('turns a context menu into a right click and suppresses the local menu', () => {
    const v = viewer();
    const event = v.event(100, 50, 2);
    v.input.contextMenu(P, event, box);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(v.channel.sent).toEqual([
      '{"type":"input","action":"mousemove","x":0,"y":0}',
      '{"type":"input","action":"mouseclick","button":"right"}',
    ]);
  });

  it('sends a chord as key downs and ups with the old keypress beside each down', () => {
    const v = viewer();
    for (const [code, k] of [['ControlLeft', 'Control'], ['ShiftLeft', 'Shift'], ['KeyT', 'T']]) v.input.keyDown(P, v.key(code, k));
    for (const [code, k] of [['KeyT', 'T'], ['ShiftLeft', 'Shift'], ['ControlLeft', 'Control']]) v.input.keyUp(P, v.key(code, k));
    expect(v.sent()).toEqual([
      'keydown:ControlLeft:Control',
      'keypress::Control',
      'keydown:ShiftLeft:Shift',
      'keypress::Shift',
      'keydown:KeyT:T',
      'keypress::T',
      'keyup:KeyT:T',
      'keyup:ShiftLeft:Shift',
      'keyup:ControlLeft:Control',
    ]);
  });

  it.each([
    ['focus leaves the video', (v: ReturnType<typeof viewer>) => v.input.releaseAll(P)],
  ])('releases every held key and button when %s, once', (_name, lose) => {
    const v = viewer();
    v.input.keyDown(P, v.key('AltLeft', 'Alt'));
    v.input.keyDown(P, v.key('Tab', 'Tab'));
    v.input.buttonDown(P, v.event(580, 320, 0), video);
    v.channel.sent.length = 0;
    lose(v);
    lose(v);
    v.input.keyUp(P, v.key('Tab', 'Tab'));
    expect(v.sent()).toEqual(['mouseup:left:', 'keyup:AltLeft:Alt', 'keyup:Tab:Tab']);
  });

  it('sends a short Escape on its release, and a held one gives the keyboard back without reaching the host', () => {
    const v = viewer();
    const leave = vi.fn();
    v.input.keyDown(P, v.key('Escape', 'Escape'), leave);
    v.input.keyDown(P, { ...v.key('Escape', 'Escape'), repeat: true }, leave);
    expect(v.channel.sent).toEqual([]);
    v.input.keyUp(P, v.key('Escape', 'Escape'));
    expect(v.sent()).toEqual(['keydown:Escape:Escape', 'keypress::Escape', 'keyup:Escape:Escape']);

    v.channel.sent.length = 0;
    v.input.keyDown(P, v.key('ControlLeft', 'Control'));
    v.input.keyDown(P, v.key('Escape', 'Escape'), leave);
    v.timers.fire();
    v.input.keyUp(P, v.key('Escape', 'Escape'));
    expect(leave).toHaveBeenCalledTimes(1);
    expect(v.sent()).toEqual(['keydown:ControlLeft:Control', 'keypress::Control', 'keyup:ControlLeft:Control']);
  });

  it('sends the key value unchanged and suppresses its default', () => {
    const v = viewer();
    const keys = ['a', 'A', 'Enter', 'Tab', 'ArrowLeft', ' ', 'ß'];
    const events = keys.map((key) => ({ key, preventDefault: vi.fn() }));
    for (const e of events) v.input.keyDown(P, e);
    expect(events.every((e) => e.preventDefault.mock.calls.length === 1)).toBe(true);
    // Without a physical key only the old form goes out.
    expect(v.channel.sent.map((f) => JSON.parse(f))).toEqual(keys.map((key) => ({ type: 'input', action: 'keypress', key })));
  });

  it.each(['connecting', 'closed'] as const)('sends nothing on a %s channel, but still suppresses defaults', (state) => {
    const v = viewer(state);
    const click = v.event(580, 320, 2);
    const key = { key: 'Tab', preventDefault: vi.fn() };
    v.input.move(P, v.event(580, 320), box);
    v.input.buttonDown(P, v.event(580, 320), box);
    v.input.contextMenu(P, click, box);
    v.input.keyDown(P, key);
    v.input.releaseAll(P);
    expect(v.channel.sent).toEqual([]);
    expect(click.preventDefault).toHaveBeenCalled();
    expect(key.preventDefault).toHaveBeenCalled();
  });

  it('sends nothing for a partner without a channel', () => {
    const v = viewer();
    expect(() => v.input.click('999888777', v.event(1, 1), box)).not.toThrow();
    expect(v.channel.sent).toEqual([]);
  });
});

describe('host dispatch', () => {
  function host(sharing = true) {
    const calls: [string, unknown][] = [];
    const state = { sharing, bridge: true as boolean };
    const bridge = {
      invoke: vi.fn((command: string, args: Record<string, unknown>) => {
        calls.push([command, args]);
        return new Promise<unknown>(() => undefined);
      }),
    };
    const dispatch = createHostInput({
      isSharingScreenWith: (partner) => state.sharing && partner === P,
      bridge: () => (state.bridge ? bridge : undefined),
    });
    return { calls, state, bridge, dispatch: dispatch.dispatch, hostInput: dispatch };
  }

  it('drops a numbered move that an applied newer one overtook, until the numbering starts afresh', () => {
    const h = host();
    for (const seq of [2, 1, 3]) h.dispatch(P, { action: 'mousemove', x: seq, y: seq, seq });
    h.dispatch(P, { action: 'mousemove', x: 9, y: 9 });
    h.hostInput.forgetMoves(P);
    h.dispatch(P, { action: 'mousemove', x: 1, y: 1, seq: 1 });
    expect(h.calls.map(([, args]) => (args as { x: number }).x)).toEqual([2, 3, 9, 1]);
  });

  it.each([
    [{ action: 'mousemove', x: 960, y: 540 }, ['mouse_move', { x: 960, y: 540 }]],
    [{ action: 'mouseclick', button: 'right' }, ['mouse_click', { button: 'right' }]],
    [{ action: 'keypress', key: 'Enter' }, ['key_press', { keyStr: 'Enter' }]],
    [{ action: 'keypress', key: 'é' }, ['key_press', { keyStr: 'é' }]],
    // Passed on exactly as received; the bridge refuses what it cannot decode.
    [{ action: 'mousemove', x: '1', y: null }, ['mouse_move', { x: '1', y: null }]],
    [{ action: 'mouseclick', button: 'fourth' }, ['mouse_click', { button: 'fourth' }]],
  ] as const)('%o invokes %o', (message, expected) => {
    const h = host();
    h.dispatch(P, message as never);
    expect(h.calls).toEqual([expected]);
  });

  it('issues every command in arrival order without waiting for the earlier ones', () => {
    const h = host();
    for (let x = 0; x < 5; x++) h.dispatch(P, { action: 'mousemove', x, y: 0 });
    h.dispatch(P, { action: 'mouseclick', button: 'left' });
    expect(h.calls.map(([c, a]) => `${c}:${JSON.stringify(a)}`)).toEqual([
      'mouse_move:{"x":0,"y":0}',
      'mouse_move:{"x":1,"y":0}',
      'mouse_move:{"x":2,"y":0}',
      'mouse_move:{"x":3,"y":0}',
      'mouse_move:{"x":4,"y":0}',
      'mouse_click:{"button":"left"}',
    ]);
  });

  it('drops input from a partner this side does not send its screen to', () => {
    const h = host(false);
    h.dispatch(P, { action: 'mouseclick', button: 'left' });
    h.dispatch('999888777', { action: 'keypress', key: 'a' });
    expect(h.calls).toEqual([]);
  });

  it('ignores failures of the bridge, at once or later, and a missing bridge', () => {
    const h = host();
    // A pending invocation that fails later: its failure must be handled (and dropped).
    const handlers: unknown[] = [];
    const later = { then: (...args: unknown[]) => void handlers.push(...args) };
    h.bridge.invoke.mockImplementationOnce(() => later as unknown as Promise<unknown>);
    h.bridge.invoke.mockImplementationOnce(() => {
      throw new Error('at once');
    });
    h.dispatch(P, { action: 'mousemove', x: 1.5, y: 2 });
    h.dispatch(P, { action: 'keypress', key: 'a' });
    h.state.bridge = false;
    h.dispatch(P, { action: 'keypress', key: 'b' });
    h.state.bridge = true;
    h.dispatch(P, { action: 'keypress', key: 'c' });
    expect(handlers).toHaveLength(2);
    const onFailure = handlers[1] as (error: unknown) => unknown;
    expect(() => onFailure(new Error('bad args'))).not.toThrow();
    expect(h.bridge.invoke).toHaveBeenCalledTimes(3);
    expect(h.bridge.invoke).toHaveBeenLastCalledWith('key_press', { keyStr: 'c' });
  });

  /** A host whose bridge answers per command: a value, or a refusal like an older native side's. */
  function nativeHost(answers: Record<string, unknown>) {
    const calls: string[] = [];
    const bridge = {
      invoke: (command: string, args: Record<string, unknown>) => {
        calls.push(`${command}:${JSON.stringify(args)}`);
        if (command in answers) return Promise.resolve(answers[command]);
        return Promise.reject(new Error(`command ${command} not found`));
      },
    };
    const input = createHostInput({ isSharingScreenWith: () => true, bridge: () => bridge });
    return { calls, input };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const current = { mouse_move: null, mouse_down: null, mouse_up: null, mouse_click: null, mouse_wheel: null, release_input: null };

  it('maps onto the shared monitor, asked for once when sharing starts; input waits for the answer in order', async () => {
    const h = nativeHost({ ...current, screen_geometry: { x: 0, y: 0, width: 2560, height: 1440 } });
    h.input.sharingStarted();
    h.input.dispatch(P, { action: 'mousemove', x: 1920, y: 1080 });
    h.input.dispatch(P, { action: 'mouseclick', button: 'left' });
    expect(h.calls).toEqual(['screen_geometry:{}']);
    await settle();
    h.input.dispatch(P, { action: 'mousemove', x: 960, y: 540 });
    expect(h.calls).toEqual([
      'screen_geometry:{}',
      'mouse_move:{"x":2559,"y":1439}',
      'mouse_click:{"button":"left"}',
      'mouse_move:{"x":1280,"y":720}',
    ]);
  });

  it.each([
    ['refused', {}],
    ['malformed', { screen_geometry: { x: 0, y: 0, width: 0, height: 1440 } }],
  ])('uses the grid unscaled when the geometry is %s', async (_name, answers) => {
    const h = nativeHost({ ...current, ...answers });
    h.input.sharingStarted();
    h.input.dispatch(P, { action: 'mousemove', x: 1920, y: 1080 });
    await settle();
    expect(h.calls.slice(1)).toEqual(['mouse_move:{"x":1920,"y":1080}']);
  });

  it('presses and releases with move first, and ignores the click that follows from the same partner', async () => {
    const h = nativeHost(current);
    h.input.dispatch(P, { action: 'mousedown', button: 'left', x: 10, y: 20 });
    await settle();
    h.input.dispatch(P, { action: 'mousemove', x: 30, y: 40 });
    h.input.dispatch(P, { action: 'mouseup', button: 'left', x: 30, y: 40 });
    h.input.dispatch(P, { action: 'mousemove', x: 30, y: 40 });
    h.input.dispatch(P, { action: 'mouseclick', button: 'left' });
    h.input.dispatch(P, { action: 'wheel', deltaX: -1, deltaY: 2 });
    h.input.dispatch(P, { action: 'mousedown', button: 'fourth', x: 1, y: 1 });
    h.input.dispatch(P, { action: 'wheel', deltaX: 0.5, deltaY: 2 });
    h.input.releaseAll();
    expect(h.calls).toEqual([
      'mouse_move:{"x":10,"y":20}',
      'mouse_down:{"button":"left"}',
      'mouse_move:{"x":30,"y":40}',
      'mouse_move:{"x":30,"y":40}',
      'mouse_up:{"button":"left"}',
      'mouse_move:{"x":30,"y":40}',
      'mouse_wheel:{"deltaX":-1,"deltaY":2}',
      'release_input:{}',
    ]);
  });

  it('clicks on release when the native side has no button commands', async () => {
    const h = nativeHost({ mouse_move: null, mouse_click: null });
    // The release arrives before the refusal of the press.
    h.input.dispatch(P, { action: 'mousedown', button: 'right', x: 5, y: 5 });
    h.input.dispatch(P, { action: 'mouseup', button: 'right', x: 5, y: 5 });
    h.input.dispatch(P, { action: 'mouseclick', button: 'right' });
    await settle();
    h.input.dispatch(P, { action: 'mousedown', button: 'left', x: 6, y: 6 });
    h.input.dispatch(P, { action: 'mouseup', button: 'left', x: 6, y: 6 });
    expect(h.calls).toEqual([
      'mouse_move:{"x":5,"y":5}',
      'mouse_down:{"button":"right"}',
      'mouse_move:{"x":5,"y":5}',
      'mouse_click:{"button":"right"}',
      'mouse_move:{"x":6,"y":6}',
      'mouse_move:{"x":6,"y":6}',
      'mouse_click:{"button":"left"}',
    ]);
  });

  const keyCommands = { ...current, key_down: null, key_up: null, type_text: null };
  const press = (h: ReturnType<typeof nativeHost>, keys: [string, string, string][]) => {
    for (const [action, code, key] of keys) {
      h.input.dispatch(P, { action: action as 'keydown', code, key });
      if (action === 'keydown') h.input.dispatch(P, { action: 'keypress', key });
    }
  };
  it.each([
    ['Ctrl+Shift+T is a chord by position', [['keydown', 'ControlLeft', 'Control'], ['keydown', 'ShiftLeft', 'Shift'], ['keydown', 'KeyT', 'T'], ['keyup', 'KeyT', 'T'], ['keyup', 'ShiftLeft', 'Shift'], ['keyup', 'ControlLeft', 'Control']],
      ['key_down:{"code":"ControlLeft"}', 'key_down:{"code":"ShiftLeft"}', 'key_down:{"code":"KeyT"}', 'key_up:{"code":"KeyT"}', 'key_up:{"code":"ShiftLeft"}', 'key_up:{"code":"ControlLeft"}']],
    ['Alt+Tab', [['keydown', 'AltLeft', 'Alt'], ['keydown', 'Tab', 'Tab'], ['keyup', 'Tab', 'Tab'], ['keyup', 'AltLeft', 'Alt']],
      ['key_down:{"code":"AltLeft"}', 'key_down:{"code":"Tab"}', 'key_up:{"code":"Tab"}', 'key_up:{"code":"AltLeft"}']],
    ['characters are typed by what they are', [['keydown', 'KeyE', 'é'], ['keyup', 'KeyE', 'é'], ['keydown', 'Space', ' '], ['keyup', 'Space', ' ']],
      ['type_text:{"text":"é"}', 'type_text:{"text":" "}']],
    ['Shift is held, the capital typed', [['keydown', 'ShiftLeft', 'Shift'], ['keydown', 'KeyA', 'A'], ['keyup', 'KeyA', 'A'], ['keyup', 'ShiftLeft', 'Shift']],
      ['key_down:{"code":"ShiftLeft"}', 'type_text:{"text":"A"}', 'key_up:{"code":"ShiftLeft"}']],
    ['AltGr composes on the viewer, the character is typed', [['keydown', 'AltRight', 'AltGraph'], ['keydown', 'KeyE', '€'], ['keyup', 'KeyE', '€'], ['keyup', 'AltRight', 'AltGraph']],
      ['type_text:{"text":"€"}']],
    ['non-printables by position', [['keydown', 'F5', 'F5'], ['keyup', 'F5', 'F5'], ['keydown', 'Numpad7', 'Home'], ['keyup', 'Numpad7', 'Home']],
      ['key_down:{"code":"F5"}', 'key_up:{"code":"F5"}', 'key_down:{"code":"Numpad7"}', 'key_up:{"code":"Numpad7"}']],
  ] as const)('%s', async (_name, keys, expected) => {
    const h = nativeHost(keyCommands);
    press(h, keys as unknown as [string, string, string][]);
    await settle();
    expect(h.calls).toEqual(expected);
  });

  it('presses keys with key_press where the native side has no key commands', async () => {
    const h = nativeHost({ key_press: null });
    press(h, [['keydown', 'ControlLeft', 'Control'], ['keydown', 'KeyC', 'c']]);
    await settle();
    press(h, [['keyup', 'KeyC', 'c'], ['keyup', 'ControlLeft', 'Control'], ['keydown', 'KeyX', 'x']]);
    await settle();
    expect(h.calls).toEqual([
      'key_down:{"code":"ControlLeft"}',
      'key_press:{"keyStr":"Control"}',
      'key_press:{"keyStr":"c"}',
      'type_text:{"text":"x"}',
      'key_press:{"keyStr":"x"}',
    ]);
  });

  it('types a character that comes without a key, and skips only the keypress that repeats a keydown', async () => {
    const h = nativeHost(keyCommands);
    press(h, [['keydown', 'KeyA', 'a'], ['keyup', 'KeyA', 'a']]);
    h.input.dispatch(P, { action: 'keypress', key: '中' });
    h.input.dispatch(P, { action: 'keypress', key: 'Process' });
    press(h, [['keydown', 'KeyB', 'b']]);
    await settle();
    expect(h.calls).toEqual(['type_text:{"text":"a"}', 'type_text:{"text":"中"}', 'type_text:{"text":"b"}']);
  });

  it('releases everything the native side holds when sharing stops, and forgets the held keys', async () => {
    const h = nativeHost(keyCommands);
    press(h, [['keydown', 'ControlLeft', 'Control']]);
    await settle();
    h.input.releaseAll();
    press(h, [['keyup', 'ControlLeft', 'Control'], ['keydown', 'KeyC', 'c']]);
    await settle();
    expect(h.calls).toEqual(['key_down:{"code":"ControlLeft"}', 'release_input:{}', 'type_text:{"text":"c"}']);
  });

  it('stops at once: commands waiting for the geometry or for a first answer are dropped, everything held released', async () => {
    const h = nativeHost({ ...keyCommands, screen_geometry: { x: 0, y: 0, width: 2560, height: 1440 } });
    press(h, [['keydown', 'ControlLeft', 'Control'], ['keydown', 'KeyC', 'c']]);
    h.input.sharingStarted();
    h.input.dispatch(P, { action: 'mousemove', x: 960, y: 540 });
    h.input.stop();
    await settle();
    expect(h.calls).toEqual(['key_down:{"code":"ControlLeft"}', 'screen_geometry:{}', 'release_input:{}']);
  });
});
