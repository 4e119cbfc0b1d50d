import { describe, expect, it } from 'vitest';
import { createMoveOrder, createMoveRoute, readPointerFrame } from './pointerMoves';

const P = '222333444';

function channel(readyState: RTCDataChannelState = 'open') {
  return {
    readyState,
    sent: [] as string[],
    send(data: string) {
      this.sent.push(data);
    },
  };
}

function route({ pointer = true } = {}) {
  const control = channel();
  const unordered = channel();
  const frames: (() => void)[] = [];
  const moves = createMoveRoute({
    controlOf: (partner) => (partner === P ? control : undefined),
    pointerOf: (partner) => (partner === P && pointer ? unordered : undefined),
    requestFrame: (callback) => void frames.push(callback),
  });
  const frame = () => {
    for (const callback of frames.splice(0)) callback();
  };
  const read = (ch: { sent: string[] }) => ch.sent.map((f) => JSON.parse(f));
  return { control, unordered, moves, frame, read };
}

describe('pointer moves towards a partner', () => {
  it('go out at once, then the newest one each frame, until a frame passes without any', () => {
    const r = route();
    r.moves.move(P, 1, 1);
    r.moves.move(P, 2, 2);
    r.moves.move(P, 3, 3);
    expect(r.read(r.control).map((m) => m.x)).toEqual([1]);
    r.frame();
    expect(r.read(r.control).map((m) => m.x)).toEqual([1, 3]);
    r.frame();
    r.frame();
    // Idle again: the next move goes at once.
    r.moves.move(P, 4, 4);
    expect(r.read(r.control).map((m) => m.x)).toEqual([1, 3, 4]);
  });

  it('stay on the control channel, unnumbered, towards a partner that did not announce', () => {
    const r = route();
    r.moves.announce(P);
    r.moves.move(P, 1, 1);
    r.moves.move(P, 2, 2);
    r.frame();
    expect(r.control.sent).toEqual([
      '{"type":"system","action":"unordered-moves"}',
      '{"type":"input","action":"mousemove","x":1,"y":1}',
      '{"type":"input","action":"mousemove","x":2,"y":2}',
    ]);
    expect(r.unordered.sent).toEqual([]);
    expect(r.moves.speaks(P)).toBe(false);
  });

  it('go numbered on the pointer channel once the partner announced; a flushed or in-order move takes the control channel', () => {
    const r = route();
    r.moves.partnerAnnounced(P);
    r.moves.move(P, 1, 1);
    r.moves.move(P, 2, 2);
    r.frame();
    r.moves.move(P, 3, 3);
    r.moves.flush(P);
    r.moves.moveInOrder(P, 4, 4);
    expect(r.read(r.unordered)).toEqual([
      { type: 'input', action: 'mousemove', x: 1, y: 1, seq: 1 },
      { type: 'input', action: 'mousemove', x: 2, y: 2, seq: 2 },
    ]);
    expect(r.read(r.control)).toEqual([
      { type: 'input', action: 'mousemove', x: 3, y: 3, seq: 3 },
      { type: 'input', action: 'mousemove', x: 4, y: 4, seq: 4 },
    ]);
    // A second announcement (the same session) does not restart the numbers.
    r.moves.partnerAnnounced(P);
    r.moves.moveInOrder(P, 5, 5);
    expect(r.read(r.control).at(-1).seq).toBe(5);
  });

  it('go numbered on the control channel while the pointer channel is not open, and start afresh when forgotten', () => {
    const r = route();
    r.unordered.readyState = 'connecting';
    r.moves.partnerAnnounced(P);
    r.moves.move(P, 1, 1);
    expect(r.read(r.control)).toEqual([{ type: 'input', action: 'mousemove', x: 1, y: 1, seq: 1 }]);
    r.moves.forget(P);
    r.moves.move(P, 2, 2);
    expect(r.read(r.control).at(-1)).toEqual({ type: 'input', action: 'mousemove', x: 2, y: 2 });
  });

  it('are announced once per control channel, and only with a pointer channel to the partner', () => {
    const without = route({ pointer: false });
    without.moves.announce(P);
    expect(without.control.sent).toEqual([]);

    const r = route();
    r.control.readyState = 'connecting';
    r.moves.announce(P);
    expect(r.control.sent).toEqual([]);
    r.control.readyState = 'open';
    r.moves.announce(P);
    r.moves.announce(P);
    expect(r.control.sent).toEqual(['{"type":"system","action":"unordered-moves"}']);
  });
});

describe("the host's order of numbered moves", () => {
  it('applies a move only when it is newer than every one applied; unnumbered ones always', () => {
    const order = createMoveOrder();
    const admitted = [2, 1, 3, 3, undefined, 5, 4, 0, -1, 1.5, '6'].map((seq) => order.admit(P, seq));
    expect(admitted).toEqual([true, false, true, false, true, true, false, false, false, false, false]);
    expect(order.admit('999888777', 1)).toBe(true);
    order.forget(P);
    expect(order.admit(P, 1)).toBe(true);
  });

  it.each([
    ['{"type":"input","action":"mousemove","x":1,"y":2,"seq":7}', { action: 'mousemove', x: 1, y: 2, seq: 7 }],
    ['{"type":"input","action":"mousemove","x":1,"y":2}', null],
    ['{"type":"input","action":"mousedown","button":"left","x":1,"y":2,"seq":7}', null],
    ['{"type":"chat","text":"hi","seq":1}', null],
    ['not json', null],
    [`{"type":"input","action":"mousemove","x":1,"y":2,"seq":7,"pad":"${'x'.repeat(300)}"}`, null],
  ])('reads %s from the pointer channel as %o', (frame, expected) => {
    expect(readPointerFrame(frame)).toEqual(expected);
  });
});
