// Whatever a partner sends on its two data channels, handling it never throws, never
// touches anything but the sender's own tabs, and keeps what it holds bounded.
// Thousands of random and mutated frames per property run.
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { MAX_LINES_PER_TAB, TabStore, makeIncomingTab, makeOutgoingTab, type SessionTab } from '../session/tabs';
import type { MediaPeerLike, StreamLike } from '../session/platform';
import { FakeTimers } from '../testing/fakes';
import { createFileTransfer } from './fileTransfer';
import { createControlOutbox, sendWaiting } from './outbox';
import { createSessionFeatures, sessionPartners } from './sessionFeatures';
import { createSharing } from './sharing';
import { idleFiles, idleRecording, noFullscreen } from './testing/features';

const P = '222333444';
const Q = '555666777';
const STRANGER = '999000111';

const VALID_CONTROL = [
  '{"type":"chat","text":"hello"}',
  '{"type":"input","action":"mousemove","x":960,"y":540}',
  '{"type":"input","action":"mouseclick","button":"left"}',
  '{"type":"input","action":"keypress","key":"Enter"}',
  '{"type":"system","action":"request-control"}',
  '{"type":"system","action":"stop-sharing"}',
];

const VALID_FILE_TEXT = [
  '{"type":"file-start","name":"a.bin","size":40000,"fileType":"application/octet-stream"}',
  '{"type":"file-start","name":"x","size":10,"fileType":""}',
  '{"type":"file-end"}',
];

/** A valid frame with one edit: a character changed, inserted or removed, or the frame cut. */
function mutated(valid: readonly string[]) {
  return fc
    .tuple(fc.constantFrom(...valid), fc.nat(), fc.integer({ min: 0, max: 3 }), fc.string({ maxLength: 4 }))
    .map(([frame, at, kind, text]) => {
      const i = at % (frame.length + 1);
      if (kind === 0) return frame.slice(0, i) + text + frame.slice(i + 1);
      if (kind === 1) return frame.slice(0, i) + text + frame.slice(i);
      if (kind === 2) return frame.slice(0, i) + frame.slice(i + 1);
      return frame.slice(0, i);
    });
}

/** A valid frame whose values are replaced by arbitrary JSON. */
function reshaped(valid: readonly string[]) {
  return fc
    .tuple(fc.constantFrom(...valid), fc.dictionary(fc.constantFrom('type', 'action', 'text', 'x', 'y', 'button', 'key', 'name', 'size', 'fileType'), fc.jsonValue()))
    .map(([frame, patch]) => JSON.stringify({ ...JSON.parse(frame), ...patch }));
}

function frames(valid: readonly string[]) {
  return fc.oneof(
    fc.constantFrom(...valid),
    mutated(valid),
    reshaped(valid),
    fc.string(),
    fc.json(),
    fc.uint8Array({ maxLength: 40_000 }).map((bytes) => bytes.buffer),
    fc.constantFrom<unknown>(null, undefined, 42, {}, new Blob(['x'])),
  );
}

/** A frame from a partner after a pause (ms). */
const arrival = (valid: readonly string[]) =>
  fc.record({ from: fc.constantFrom(P, P, P, Q, STRANGER), data: frames(valid), pause: fc.integer({ min: 0, max: 300 }) });

function stream(): StreamLike {
  return { getTracks: () => [], getAudioTracks: () => [], getVideoTracks: () => [], addTrack: () => undefined };
}

/** Two tabs of P, one of Q, and the dashboard. */
function tabsWithSessions(now: () => number) {
  const tabs = new TabStore(now);
  tabs.appendSessionTab({ ...makeOutgoingTab(P, 0), status: 'connected' });
  tabs.appendSessionTab({ ...makeIncomingTab(P, 0), status: 'connected' });
  tabs.appendSessionTab({ ...makeOutgoingTab(Q, 0), status: 'connected' });
  return tabs;
}

/** The composed features over transport fakes with no channels, as the application builds them. */
function composed(tabs: TabStore, timers: FakeTimers, invoke?: () => Promise<unknown>) {
  const peer: MediaPeerLike = { getSenders: () => [], addTrack: () => ({ track: null }), removeTrack: () => undefined };
  const transport = {
    connectionFor: () => peer,
    peer: () => peer,
    controlChannel: () => undefined,
    fileChannel: () => undefined,
    connectionState: () => undefined,
    receivedStream: () => undefined,
    forgetReceivedStream: () => undefined,
  };
  const logger = { error: vi.fn(), warn: vi.fn(), debug: vi.fn() };
  const banner = { show: vi.fn() };
  const outbox = createControlOutbox({ channelOf: () => undefined, timers, now: () => timers.now() });
  const sharing = createSharing({
    peers: transport,
    capture: { getDisplayMedia: async () => stream(), getUserMedia: async () => stream() },
    sendControl: sendWaiting(outbox, () => undefined),
    sessionPartners: () => sessionPartners(tabs.list()),
    banner,
    logger,
    timers,
  });
  return createSessionFeatures({
    tabs,
    transport,
    sharing,
    recording: idleRecording,
    files: idleFiles(),
    outbox,
    banner,
    logger,
    bridge: () => (invoke ? { invoke } : undefined),
    now: () => timers.now(),
    timers,
    fullscreenDocument: noFullscreen,
  });
}

/** Every tab except the sender's, by identity: an untouched tab is the same object. */
function othersOf(tabs: readonly SessionTab[], sender: string) {
  return tabs.filter((tab) => tab.targetId !== sender);
}

describe('control frames from a hostile partner', () => {
  it('never throw, change only the sender\'s tabs, and keep the chat bounded', () => {
    fc.assert(
      fc.property(fc.array(arrival(VALID_CONTROL), { minLength: 1, maxLength: 50 }), (arrivals) => {
        const timers = new FakeTimers();
        const tabs = tabsWithSessions(() => timers.time);
        const invoke = vi.fn(() => Promise.resolve(null));
        const features = composed(tabs, timers, invoke);
        for (const { from, data, pause } of arrivals) {
          timers.advance(pause);
          const before = tabs.current;
          const rolesBefore = features.sharing.roles.peek();
          expect(() => features.hooks.controlFrame(from, data)).not.toThrow();
          const after = tabs.current;
          othersOf(after.tabs, from).forEach((tab, i) => expect(tab).toBe(othersOf(before.tabs, from)[i]));
          expect(after.activeId).toBe(before.activeId);
          for (const [partner, role] of features.sharing.roles.peek()) {
            if (partner !== from) expect(role).toBe(rolesBefore.get(partner));
          }
          expect([null, P, Q]).toContain(features.sharing.pendingControlRequest.peek());
        }
        // This side shares its screen with nobody: no input reaches the bridge.
        expect(invoke).not.toHaveBeenCalled();
        for (const tab of tabs.list()) expect((tab.messages ?? []).length).toBeLessThanOrEqual(MAX_LINES_PER_TAB);
      }),
      { numRuns: 100 },
    );
  }, 120_000);

  it('a flood of chat lines keeps at most the cap per tab and leaves other partners alone', () => {
    const timers = new FakeTimers();
    const tabs = tabsWithSessions(() => timers.time);
    const features = composed(tabs, timers);
    // 40,000 lines over 40 seconds: the partner's budget lets some through, the rest go.
    for (let i = 0; i < 40_000; i++) {
      if (i % 1000 === 0) timers.advance(1000);
      features.hooks.controlFrame(P, `{"type":"chat","text":"flood ${i}"}`);
    }
    const kept = tabs.find(`session-${P}`)!.messages!;
    expect(kept.length).toBeLessThanOrEqual(MAX_LINES_PER_TAB);
    expect(kept.length).toBeGreaterThan(100);
    // Q's lines still arrive: the budget is per partner.
    features.hooks.controlFrame(Q, '{"type":"chat","text":"still here"}');
    expect(tabs.find(`session-${Q}`)!.messages!.map((m) => m.text)).toEqual(['still here']);
  }, 60_000);
});

describe('file frames from a hostile partner', () => {
  it('never throw, change only the sender\'s tabs, and never hold more than was announced', () => {
    const limit = 1_000_000;
    fc.assert(
      fc.property(fc.array(arrival(VALID_FILE_TEXT), { minLength: 1, maxLength: 80 }), (arrivals) => {
        const timers = new FakeTimers();
        const tabs = tabsWithSessions(() => timers.time);
        const urls: Blob[] = [];
        const transfer = createFileTransfer({
          tabs,
          fileChannel: () => undefined,
          createObjectUrl: (data) => {
            urls.push(data as Blob);
            return `blob:${urls.length}`;
          },
          timers,
          logger: { error: vi.fn(), warn: vi.fn(), debug: vi.fn() },
          now: () => timers.time,
          maxFileBytes: limit,
        });
        let announced = new Map<string, number>();
        for (const { from, data, pause } of arrivals) {
          timers.advance(pause);
          const before = tabs.current;
          expect(() => transfer.handleFrame(from, data)).not.toThrow();
          othersOf(tabs.list(), from).forEach((tab, i) => expect(tab).toBe(othersOf(before.tabs, from)[i]));
          if (typeof data === 'string') {
            try {
              const frame = JSON.parse(data);
              if (frame?.type === 'file-start') announced = new Map(announced).set(from, Number(frame.size) || 0);
            } catch {
              // not JSON
            }
          }
          // Nothing held beyond what the current files announced, nor beyond the limit.
          expect(transfer.heldBytes()).toBeLessThanOrEqual(Math.min(limit, [...announced.values()].reduce((a, b) => a + Math.max(0, b), 0)));
          expect(transfer.assembling().length).toBeLessThanOrEqual(3);
        }
        for (const blob of urls) expect(blob.size).toBeLessThanOrEqual(limit);
        for (const tab of tabs.list()) expect((tab.messages ?? []).length).toBeLessThanOrEqual(MAX_LINES_PER_TAB);
      }),
      { numRuns: 100 },
    );
  }, 120_000);
});
