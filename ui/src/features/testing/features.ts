// The session features over a fake transport, for the tests of the features and of the
// session view: sharing built as the composition root builds it, and recording and file
// transfer that do nothing unless a test passes its own.
import { vi } from 'vitest';
import type { MediaCapture, MediaPeerLike, SenderLike, StreamLike, TrackLike } from '../../session/platform';
import { signal } from '@preact/signals';
import { browserTimers, type Timers } from '../../shell/timers';
import { asDelivered, createControlOutbox, sendWaiting } from '../outbox';
import type { FullscreenDocument } from '../fullscreen';
import type { InputBridge } from '../remoteInput';
import {
  FEATURE_BANNER,
  createSessionFeatures,
  sessionPartners,
  type FeatureTabs,
  type FeatureTransport,
  type FileControls,
  type RecordingControls,
} from '../sessionFeatures';
import { createSharing } from '../sharing';

export const idleRecording: RecordingControls = {
  isRecording: () => false,
  start: () => undefined,
  stop: () => undefined,
  clearPartner: () => undefined,
};

/** A document that is never in full screen. */
export const noFullscreen: FullscreenDocument = {
  fullscreenElement: null,
  exitFullscreen: async () => undefined,
  getElementById: () => null,
  addEventListener: () => undefined,
  removeEventListener: () => undefined,
};

/** A peer connection's media side that keeps its senders in view. */
export function fakeMediaPeer(): MediaPeerLike & { senders: SenderLike[] } {
  const senders: { track: TrackLike | null }[] = [];
  return {
    senders,
    getSenders: () => [...senders],
    addTrack(track) {
      const sender = { track };
      senders.push(sender);
      return sender;
    },
    removeTrack(sender) {
      (sender as { track: TrackLike | null }).track = null;
    },
  };
}

/** A stream whose tracks are made by `track` for each kind. */
export function fakeStream(track: (kind: string) => TrackLike, ...kinds: string[]): StreamLike {
  const tracks = kinds.map(track);
  return {
    getTracks: () => [...tracks],
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
    addTrack: (added) => void tracks.push(added),
  };
}

export interface TestFeaturesDeps {
  tabs: FeatureTabs;
  transport: FeatureTransport;
  capture: MediaCapture;
  logger: { error(text: string, error?: unknown): void; warn(text: string, error?: unknown): void; debug(text: string): void };
  now(): number;
  fullscreenDocument: FullscreenDocument;
  bridge?: () => InputBridge | undefined;
  formatTime?: (timestamp: number) => string;
  recording?: RecordingControls;
  files?: FileControls;
  banner?: { show(text: string): void };
  timers?: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  /** This side cannot be controlled (a plain browser). */
  viewOnly?: boolean;
}

/** File controls that do nothing; `handleFrame` may be a spy. */
export function idleFiles(handleFrame: FileControls['handleFrame'] = vi.fn()): FileControls {
  return {
    send: vi.fn(),
    handleFrame,
    save: vi.fn(),
    resend: vi.fn(),
    cancel: vi.fn(),
    progress: signal(new Map()),
    channelsChanged: vi.fn(),
  };
}

export function createTestFeatures(deps: TestFeaturesDeps) {
  const banner = deps.banner ?? { show: vi.fn() };
  const { transport } = deps;
  const outbox = createControlOutbox({
    channelOf: (partner) => asDelivered(transport.controlChannel(partner), transport.connectionState(partner)),
    timers: deps.timers ?? browserTimers,
    now: deps.now,
  });
  const sharing = createSharing({
    peers: deps.transport,
    capture: deps.capture,
    sendControl: sendWaiting(outbox, (partner, message) => {
      if (message.type === 'system' && message.action === 'request-control') {
        sharing.controlRequestUndelivered(partner);
        banner.show(FEATURE_BANNER.requestNotDelivered);
      }
    }),
    sessionPartners: () => sessionPartners(deps.tabs.list()),
    banner,
    logger: deps.logger,
    timers: { setTimeout, clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    viewOnly: deps.viewOnly ?? false,
  });
  return createSessionFeatures({
    tabs: deps.tabs,
    transport: deps.transport,
    sharing,
    recording: deps.recording ?? idleRecording,
    files: deps.files ?? idleFiles(),
    outbox,
    banner,
    logger: deps.logger,
    bridge: deps.bridge ?? (() => undefined),
    timers: { setTimeout, clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    now: deps.now,
    fullscreenDocument: deps.fullscreenDocument,
    ...(deps.formatTime ? { formatTime: deps.formatTime } : {}),
  });
}
