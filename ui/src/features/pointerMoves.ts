// Pointer moves on their own terms. A move that a newer one overtakes is worthless, so
// the viewer sends at most one a frame of a 60 Hz display (the newest position wins),
// and between partners that both announce it ("unordered-moves") the moves travel on
// the unordered "pointer" channel without retransmission, numbered so that the host
// drops one that arrives after a newer one. Buttons, wheel and keys stay on the
// reliable control channel in order: a move still waiting goes out ahead of them, on
// the control channel too, so that they never overtake it. A partner that does not
// announce receives every move on the control channel as before, unnumbered.

import { controlMessages, encodeControl, sendControl, type ControlChannelLike } from './control';

/** Calls back one frame later. */
export type RequestFrame = (callback: () => void) => void;

export interface MoveRouteDeps {
  controlOf(partner: string): ControlChannelLike | undefined;
  /** The partner's unordered pointer channel, when there is one. */
  pointerOf(partner: string): ControlChannelLike | undefined;
  requestFrame: RequestFrame;
}

export interface MoveRoute {
  /**
   * A move towards the partner: sent at once when none went out since the last frame,
   * else kept until the next frame, replacing a move kept before.
   */
  move(partner: string, x: number, y: number): void;
  /** Sends a kept move now on the control channel, ahead of a button, wheel or key event. */
  flush(partner: string): void;
  /** Sends a move now on the control channel, after a kept one (a click's own move). */
  moveInOrder(partner: string, x: number, y: number): boolean;
  /** Tells the partner once per control channel that this side speaks numbered moves. */
  announce(partner: string): void;
  /** The partner announced numbered moves. */
  partnerAnnounced(partner: string): void;
  /** Whether moves to the partner are numbered (it announced them). */
  speaks(partner: string): boolean;
  /** Forgets the partner (its session or its control channel ended). */
  forget(partner: string): void;
}

interface Pace {
  /** A move went out since the last frame. */
  busy: boolean;
  kept: { x: number; y: number } | null;
}

export function createMoveRoute(deps: MoveRouteDeps): MoveRoute {
  const paces = new Map<string, Pace>();
  const sequence = new Map<string, number>();
  const announcedOn = new WeakSet<ControlChannelLike>();

  const open = (channel: ControlChannelLike | undefined) => channel?.readyState === 'open';

  function send(partner: string, x: number, y: number, inOrder: boolean): boolean {
    const numbered = sequence.has(partner);
    const seq = numbered ? sequence.get(partner)! + 1 : undefined;
    const message = controlMessages.mouseMove(x, y, seq);
    const pointer = deps.pointerOf(partner);
    let sent: boolean;
    if (numbered && !inOrder && open(pointer)) {
      try {
        pointer!.send(encodeControl(message));
        sent = true;
      } catch {
        sent = false;
      }
    } else {
      sent = sendControl(deps.controlOf, partner, message);
    }
    if (sent && seq !== undefined) sequence.set(partner, seq);
    return sent;
  }

  function tick(partner: string) {
    const pace = paces.get(partner);
    if (!pace) return;
    if (!pace.kept) {
      pace.busy = false;
      return;
    }
    const { x, y } = pace.kept;
    pace.kept = null;
    send(partner, x, y, false);
    deps.requestFrame(() => tick(partner));
  }

  function flush(partner: string) {
    const pace = paces.get(partner);
    if (!pace?.kept) return;
    const { x, y } = pace.kept;
    pace.kept = null;
    send(partner, x, y, true);
  }

  return {
    move(partner, x, y) {
      let pace = paces.get(partner);
      if (!pace) paces.set(partner, (pace = { busy: false, kept: null }));
      if (pace.busy) {
        pace.kept = { x, y };
        return;
      }
      pace.busy = true;
      send(partner, x, y, false);
      deps.requestFrame(() => tick(partner));
    },
    flush,
    moveInOrder(partner, x, y) {
      flush(partner);
      return send(partner, x, y, true);
    },
    announce(partner) {
      const control = deps.controlOf(partner);
      // Only a partner that has a pointer channel with this side can send on it.
      if (!control || !open(control) || announcedOn.has(control) || !deps.pointerOf(partner)) return;
      if (sendControl(deps.controlOf, partner, controlMessages.unorderedMoves())) announcedOn.add(control);
    },
    partnerAnnounced(partner) {
      if (!sequence.has(partner)) sequence.set(partner, 0);
    },
    speaks: (partner) => sequence.has(partner),
    forget(partner) {
      paces.delete(partner);
      sequence.delete(partner);
    },
  };
}

/**
 * The host's side: whether a numbered move from the partner is newer than every one
 * applied so far (and so is applied). Unnumbered moves always are.
 */
export function createMoveOrder() {
  const newest = new Map<string, number>();
  return {
    admit(partner: string, seq: unknown): boolean {
      if (seq === undefined) return true;
      if (!Number.isSafeInteger(seq) || (seq as number) <= 0) return false;
      if ((seq as number) <= (newest.get(partner) ?? 0)) return false;
      newest.set(partner, seq as number);
      return true;
    },
    forget(partner: string) {
      newest.delete(partner);
    },
  };
}

/** Frames on the pointer channel longer than this are dropped unread. */
export const MAX_POINTER_FRAME_CHARS = 256;

/** A frame of the pointer channel: a numbered move, or null for anything else. */
export function readPointerFrame(data: unknown): { action: 'mousemove'; x: unknown; y: unknown; seq: unknown } | null {
  if (typeof data !== 'string' || data.length > MAX_POINTER_FRAME_CHARS) return null;
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return null;
  }
  if (typeof message !== 'object' || message === null) return null;
  const move = message as Record<string, unknown>;
  if (move.type !== 'input' || move.action !== 'mousemove' || move.seq === undefined) return null;
  return { action: 'mousemove', x: move.x, y: move.y, seq: move.seq };
}
