import { describe, expect, it, vi } from 'vitest';
import {
  CONTROL_RATE_LIMITS,
  MAX_CONTROL_FRAME_CHARS,
  controlMessages,
  createControlHandler,
  encodeControl,
  sendControl,
  type ControlReceivers,
} from './control';
import { createRateGate } from './rateGate';
import { mockReceivers } from './testing/controlReceivers';

const P = '222333444';
const Q = '555666777';

describe('control messages on the wire', () => {
  it.each([
    [controlMessages.mouseMove(960, 540), '{"type":"input","action":"mousemove","x":960,"y":540}'],
    [controlMessages.mouseMove(0, 1080), '{"type":"input","action":"mousemove","x":0,"y":1080}'],
    [controlMessages.mouseClick('left'), '{"type":"input","action":"mouseclick","button":"left"}'],
    [controlMessages.mouseClick('right'), '{"type":"input","action":"mouseclick","button":"right"}'],
    [controlMessages.keyPress('Enter'), '{"type":"input","action":"keypress","key":"Enter"}'],
    [controlMessages.keyPress('"'), '{"type":"input","action":"keypress","key":"\\""}'],
    [controlMessages.chat('  hi there '), '{"type":"chat","text":"  hi there "}'],
    [controlMessages.chat('ü ✓'), '{"type":"chat","text":"ü ✓"}'],
    [controlMessages.requestControl(), '{"type":"system","action":"request-control"}'],
    [controlMessages.stopSharing(), '{"type":"system","action":"stop-sharing"}'],
    [controlMessages.denyControl(), '{"type":"system","action":"deny-control"}'],
    [controlMessages.viewOnly(), '{"type":"system","action":"view-only"}'],
  ])('%o is written as %s', (message, text) => {
    expect(encodeControl(message)).toBe(text);
  });
});

describe('sending', () => {
  const channel = (readyState: RTCDataChannelState) => ({ readyState, send: vi.fn() });

  it('sends one text frame on an open channel', () => {
    const open = channel('open');
    expect(sendControl(() => open, P, controlMessages.chat('x'))).toBe(true);
    expect(open.send).toHaveBeenCalledExactlyOnceWith('{"type":"chat","text":"x"}');
  });

  it.each(['connecting', 'closing', 'closed'] as const)('drops the message on a %s channel', (state) => {
    const ch = channel(state);
    expect(sendControl(() => ch, P, controlMessages.chat('x'))).toBe(false);
    expect(ch.send).not.toHaveBeenCalled();
  });

  it('drops the message without a channel, and when the send throws', () => {
    expect(sendControl(() => undefined, P, controlMessages.requestControl())).toBe(false);
    const failing = {
      readyState: 'open' as const,
      send: () => {
        throw new DOMException('closed', 'InvalidStateError');
      },
    };
    expect(sendControl(() => failing, P, controlMessages.requestControl())).toBe(false);
  });
});

function receivers(known: string[] = [P]) {
  const seen: unknown[][] = [];
  const r: ControlReceivers = {
    knowsPartner: (partner) => known.includes(partner),
    chat: (partner, text) => seen.push(['chat', partner, text]),
    input: (partner, message) => seen.push(['input', partner, message]),
    controlRequest: (partner) => seen.push(['request-control', partner]),
    controlDenied: (partner) => seen.push(['deny-control', partner]),
    partnerStoppedSharing: (partner) => seen.push(['stop-sharing', partner]),
    partnerViewOnly: (partner) => seen.push(['view-only', partner]),
  };
  return { r, seen };
}

describe('receiving', () => {
  it.each([
    ['{"type":"chat","text":" a "}', ['chat', P, ' a ']],
    ['{"type":"chat"}', ['chat', P, '']],
    ['{"type":"chat","text":""}', ['chat', P, '']],
    ['{"type":"input","action":"mousemove","x":1,"y":2}', ['input', P, { type: 'input', action: 'mousemove', x: 1, y: 2 }]],
    ['{"type":"input","action":"mouseclick","button":"left"}', ['input', P, { type: 'input', action: 'mouseclick', button: 'left' }]],
    ['{"type":"input","action":"keypress","key":"a"}', ['input', P, { type: 'input', action: 'keypress', key: 'a' }]],
    // Values are not judged here: the host hands them on and the bridge decides.
    ['{"type":"input","action":"mousemove","x":1.5}', ['input', P, { type: 'input', action: 'mousemove', x: 1.5 }]],
    ['{"type":"system","action":"request-control"}', ['request-control', P]],
    ['{"type":"system","action":"stop-sharing"}', ['stop-sharing', P]],
    ['{"type":"system","action":"deny-control"}', ['deny-control', P]],
    ['{"type":"system","action":"view-only"}', ['view-only', P]],
  ])('%s is handed on', (frame, expected) => {
    const { r, seen } = receivers();
    createControlHandler(r)(P, frame);
    expect(seen).toEqual([expected]);
  });

  it.each([
    ['not JSON', 'hello'],
    ['truncated JSON', '{"type":"chat"'],
    ['a JSON array', '[{"type":"chat","text":"x"}]'],
    ['JSON null', 'null'],
    ['a JSON string', '"chat"'],
    ['an unknown type', '{"type":"file-start","name":"a"}'],
    ['no type', '{"text":"x"}'],
    ['an unknown input action', '{"type":"input","action":"pinch","scale":3}'],
    ['an unknown system action', '{"type":"system","action":"grant-admin"}'],
    ['a chat text that is not text', '{"type":"chat","text":{"props":{}}}'],
    ['a binary frame', new ArrayBuffer(4)],
  ])('%s changes nothing, and the next frame is handled', (_name, frame) => {
    const { r, seen } = receivers();
    const handle = createControlHandler(r);
    handle(P, frame);
    expect(seen).toEqual([]);
    handle(P, '{"type":"chat","text":"next"}');
    expect(seen).toEqual([['chat', P, 'next']]);
  });

  it('ignores every frame of a partner that has no session tab', () => {
    const { r, seen } = receivers([P]);
    const handle = createControlHandler(r);
    for (const frame of [
      '{"type":"chat","text":"x"}',
      '{"type":"system","action":"request-control"}',
      '{"type":"input","action":"keypress","key":"a"}',
    ]) {
      handle(Q, frame);
    }
    expect(seen).toEqual([]);
  });

  it('swallows an error of a receiver and keeps handling later frames', () => {
    const { r, seen } = receivers();
    const handle = createControlHandler({
      ...r,
      chat: (partner, text) => {
        if (text === 'boom') throw new Error('view failed');
        r.chat(partner, text);
      },
    });
    expect(() => handle(P, '{"type":"chat","text":"boom"}')).not.toThrow();
    handle(P, '{"type":"chat","text":"after"}');
    expect(seen).toEqual([['chat', P, 'after']]);
  });
});

describe('budget of a partner\'s frames', () => {
  function gated() {
    let now = 0;
    const receivers = mockReceivers();
    const gate = createRateGate(CONTROL_RATE_LIMITS, () => now);
    const handle = createControlHandler(receivers, { admit: (partner, kind) => gate.admit(partner, kind) });
    return { receivers, handle, tick: (ms: number) => (now += ms) };
  }

  it('drops chat and junk beyond the budget, while input keeps its own and answers at once', () => {
    const g = gated();
    for (let i = 0; i < 10_000; i++) g.handle(P, i % 2 ? '{"type":"chat","text":"x"}' : 'junk');
    expect(vi.mocked(g.receivers.chat).mock.calls.length).toBeLessThanOrEqual(CONTROL_RATE_LIMITS.other.burst);
    g.handle(P, '{"type":"input","action":"mousemove","x":1,"y":2}');
    expect(g.receivers.input).toHaveBeenCalledTimes(1);
    // Another partner has its own budget; the flooding one gets more as time passes.
    g.handle(Q, '{"type":"chat","text":"q"}');
    expect(g.receivers.chat).toHaveBeenLastCalledWith(Q, 'q');
    g.tick(1000);
    g.handle(P, '{"type":"chat","text":"later"}');
    expect(g.receivers.chat).toHaveBeenLastCalledWith(P, 'later');
  });

  it('lets a person\'s pace through: pointer moves at screen rate and a line a second', () => {
    const g = gated();
    for (let second = 0; second < 30; second++) {
      for (let i = 0; i < 240; i++) {
        g.handle(P, '{"type":"input","action":"mousemove","x":1,"y":2}');
        g.tick(1000 / 240);
      }
      g.handle(P, '{"type":"chat","text":"line"}');
    }
    expect(g.receivers.input).toHaveBeenCalledTimes(30 * 240);
    expect(g.receivers.chat).toHaveBeenCalledTimes(30);
  });

  it('ignores frames longer than any message of the protocol', () => {
    const g = gated();
    g.handle(P, JSON.stringify({ type: 'chat', text: 'x'.repeat(MAX_CONTROL_FRAME_CHARS) }));
    expect(g.receivers.chat).not.toHaveBeenCalled();
  });
});
