import { describe, expect, it, vi } from 'vitest';
import { buttonName, createHostInput, createViewerInput, mapToGrid, type BoxLike } from './remoteInput';

const P = '222333444';

describe('mapping onto the 1920 x 1080 grid', () => {
  const box: BoxLike = { left: 100, top: 50, width: 960, height: 540 };
  it.each([
    ['the middle', box, 580, 320, { x: 960, y: 540 }],
    ['the left top corner', box, 100, 50, { x: 0, y: 0 }],
    ['the right bottom corner', box, 1060, 590, { x: 1920, y: 1080 }],
    ['a half rounds up (1 px of 3840)', { left: 0, top: 0, width: 3840, height: 2160 }, 1, 1, { x: 1, y: 1 }],
    ['just under a half rounds down', { left: 0, top: 0, width: 3841, height: 2161 }, 1, 1, { x: 0, y: 0 }],
    ['fractional box', { left: 10.5, top: 0.25, width: 640.5, height: 360.25 }, 330.75, 180.375, { x: 960, y: 540 }],
    ['letterbox bars count as the box', { left: 0, top: 0, width: 1000, height: 1000 }, 1000, 0, { x: 1920, y: 0 }],
    ['a small window', { left: 0, top: 0, width: 320, height: 180 }, 7, 3, { x: 42, y: 18 }],
    ['outside the box is held to the grid', box, 99, 591, { x: 0, y: 1080 }],
  ])('%s', (_name, b, clientX, clientY, expected) => {
    expect(mapToGrid({ clientX, clientY }, b)).toEqual(expected);
  });

  it.each([
    { left: 0, top: 0, width: 0, height: 540 },
    { left: 0, top: 0, width: 960, height: 0 },
    { left: 0, top: 0, width: Number.NaN, height: 540 },
  ])('a box without area %o maps to nothing', (b) => {
    expect(mapToGrid({ clientX: 10, clientY: 10 }, b)).toBeNull();
  });

  it.each([
    [0, 'left'],
    [1, 'middle'],
    [2, 'right'],
    [3, 'middle'],
    [4, 'middle'],
  ] as const)('button %i is %s', (button, name) => {
    expect(buttonName(button)).toBe(name);
  });
});

function viewer(readyState: RTCDataChannelState = 'open') {
  const channel = { readyState, sent: [] as string[], send(data: string) { this.sent.push(data); } };
  const input = createViewerInput((partner) => (partner === P ? channel : undefined));
  const event = (clientX: number, clientY: number, button = 0) => ({ clientX, clientY, button, preventDefault: vi.fn() });
  return { channel, input, event };
}

describe('viewer', () => {
  const box = { left: 100, top: 50, width: 960, height: 540 };

  it('sends a move for every pointer move, repeats included', () => {
    const v = viewer();
    v.input.move(P, v.event(580, 320), box);
    v.input.move(P, v.event(580, 320), box);
    expect(v.channel.sent).toEqual([
      '{"type":"input","action":"mousemove","x":960,"y":540}',
      '{"type":"input","action":"mousemove","x":960,"y":540}',
    ]);
  });

  it('sends a left click as a move then the click', () => {
    const v = viewer();
    v.input.click(P, v.event(1060, 590, 0), box);
    expect(v.channel.sent).toEqual([
      '{"type":"input","action":"mousemove","x":1920,"y":1080}',
      '{"type":"input","action":"mouseclick","button":"left"}',
    ]);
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

  it('sends the key value unchanged and suppresses its default', () => {
    const v = viewer();
    const keys = ['a', 'A', 'Enter', 'Tab', 'ArrowLeft', ' ', 'ß'];
    const events = keys.map((key) => ({ key, preventDefault: vi.fn() }));
    for (const e of events) v.input.keyDown(P, e);
    expect(events.every((e) => e.preventDefault.mock.calls.length === 1)).toBe(true);
    expect(v.channel.sent.map((f) => JSON.parse(f).key)).toEqual(keys);
  });

  it.each(['connecting', 'closed'] as const)('sends nothing on a %s channel, but still suppresses defaults', (state) => {
    const v = viewer(state);
    const click = v.event(580, 320, 2);
    const key = { key: 'Tab', preventDefault: vi.fn() };
    v.input.move(P, v.event(580, 320), box);
    v.input.contextMenu(P, click, box);
    v.input.keyDown(P, key);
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
    return { calls, state, bridge, dispatch };
  }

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
});
