import { describe, expect, it } from 'vitest';
import {
  DISCONNECTED_LOST_MS,
  HEARTBEAT_INTERVAL_MS,
  HEARTBEAT_TEXT,
  RECOVERY_WINDOW_MS,
  RESTART_EVERY_MS,
  SILENCE_LOST_MS,
} from './liveness';
import { TEXTS } from './requests';
import { settle } from './testing/fakes';
import type { FakeDataChannel } from './testing/fakes';
import { makeWorld } from './testing/world';
import type { World } from './testing/world';

const P = '222333444';

/** One side connected to P: as the requester (it offers) or as the accepting side. */
async function connected(side: 'requester' | 'acceptor'): Promise<{ w: World; control: FakeDataChannel }> {
  const w = makeWorld();
  if (side === 'requester') {
    w.engine.handshake.openSession(P);
    w.engine.dispatch.accept(P);
    await settle();
    w.engine.dispatch.answer(P, { type: 'answer', sdp: 'remote-answer' });
  } else {
    w.engine.dispatch.request(P);
    w.engine.handshake.acceptRequest(P);
    w.engine.dispatch.offer(P, { type: 'offer', sdp: 'remote-offer' });
    await settle();
    w.pc(P)!.remoteChannel('control');
  }
  await settle();
  const control = w.pc(P)!.channels[0] ?? (w.engine.transport.controlChannel(P) as FakeDataChannel);
  control.readyState = 'open';
  w.pc(P)!.setIceState('connected');
  return { w, control };
}

const sessionTab = (w: World) => w.tabs.tabs.find((tab) => tab.targetId === P)!;

describe('heartbeats', () => {
  it('go out every second on the open control channel and are not handed to the features', async () => {
    const { w, control } = await connected('requester');
    w.timers.advance(HEARTBEAT_INTERVAL_MS * 3);
    expect(control.sent.filter((frame) => frame === HEARTBEAT_TEXT)).toHaveLength(3);
    control.receive(HEARTBEAT_TEXT);
    control.receive('{"type":"chat","text":"hi"}');
    expect(w.controlFrames).toEqual([[P, '{"type":"chat","text":"hi"}']]);
  });

  it('silence from a partner that sends them marks it lost, and any frame brings it back', async () => {
    const { w, control } = await connected('requester');
    control.receive(HEARTBEAT_TEXT);
    w.timers.advance(SILENCE_LOST_MS - HEARTBEAT_INTERVAL_MS);
    expect(sessionTab(w).connectionLost).toBeUndefined();
    w.timers.advance(HEARTBEAT_INTERVAL_MS);
    expect(sessionTab(w)).toMatchObject({ status: 'connected', connectionLost: true });
    expect(w.lostPartners).toEqual([P]);
    expect(w.pc(P)!.iceRestarts).toBe(1);

    control.receive(HEARTBEAT_TEXT);
    expect(sessionTab(w).connectionLost).toBeUndefined();
    expect(sessionTab(w).status).toBe('connected');
  });

  it('file frames count as signs of life, so a long transfer never looks like silence', async () => {
    const { w, control } = await connected('requester');
    control.receive(HEARTBEAT_TEXT);
    const file = w.pc(P)!.channels[1]!;
    for (let second = 0; second < 3 * SILENCE_LOST_MS / 1000; second++) {
      w.timers.advance(1000);
      file.receive(new ArrayBuffer(8));
    }
    expect(w.lostPartners).toEqual([]);
    expect(w.fileFrames).toHaveLength(3 * SILENCE_LOST_MS / 1000);
  });

  it('silence from a partner that never sent one (an older installation) means nothing', async () => {
    const { w } = await connected('requester');
    w.timers.advance(RECOVERY_WINDOW_MS * 2);
    expect(sessionTab(w)).toMatchObject({ status: 'connected' });
    expect(sessionTab(w).connectionLost).toBeUndefined();
  });
});

describe('the ICE connection state', () => {
  it.each([
    ['disconnected for a moment heals without a notice', 'disconnected', DISCONNECTED_LOST_MS - 1, false],
    ['disconnected past the grace is lost', 'disconnected', DISCONNECTED_LOST_MS, true],
    ['failed is lost at once', 'failed', 0, true],
  ] as const)('%s', async (_name, state, wait, lost) => {
    const { w } = await connected('requester');
    w.pc(P)!.setIceState(state);
    w.timers.advance(wait);
    expect(Boolean(sessionTab(w).connectionLost)).toBe(lost);
    expect(w.lostPartners).toEqual(lost ? [P] : []);
    w.pc(P)!.setIceState('connected');
    expect(sessionTab(w).connectionLost).toBeUndefined();
  });

  it('only the side that made the offer restarts ICE, again every few seconds', async () => {
    const requester = await connected('requester');
    const acceptor = await connected('acceptor');
    for (const { w } of [requester, acceptor]) {
      w.pc(P)!.setIceState('failed');
      w.timers.advance(RESTART_EVERY_MS * 2);
    }
    expect(requester.w.pc(P)!.iceRestarts).toBe(3);
    expect(acceptor.w.pc(P)!.iceRestarts).toBe(0);
    expect(acceptor.w.lostPartners).toEqual([P]);
  });
});

describe('a partner that does not come back', () => {
  it('ends the session after the recovery window; the tab stays and offers Retry', async () => {
    const { w } = await connected('requester');
    const pc = w.pc(P)!;
    pc.setIceState('failed');
    w.timers.advance(RECOVERY_WINDOW_MS);
    expect(pc.closed).toBe(true);
    expect(w.engine.transport.peerCount()).toBe(0);
    expect(sessionTab(w)).toMatchObject({ status: 'error', errorMessage: TEXTS.lost });
    expect(sessionTab(w).connectionLost).toBeUndefined();
    expect(w.recent.map((entry) => entry.partner)).toEqual([P]);
    expect(w.timers.count).toBe(1); // only the microphone release is left: no heartbeat for a dropped partner

    w.engine.handshake.retry(sessionTab(w).id);
    expect(sessionTab(w).status).toBe('waiting');
    expect(w.signaling.types().filter((type) => type === `request:${P}`)).toHaveLength(2);
  });

  it('a failed incoming session asks the partner from a new outgoing tab', async () => {
    const { w } = await connected('acceptor');
    w.pc(P)!.setIceState('failed');
    w.timers.advance(RECOVERY_WINDOW_MS);
    w.engine.handshake.retry(`incoming-${P}`);
    expect(w.tabs.ids()).toEqual(['dashboard', `session-${P}`]);
    expect(w.tabs.active).toBe(`session-${P}`);
    expect(w.signaling.types().at(-1)).toBe(`request:${P}`);
  });
});
