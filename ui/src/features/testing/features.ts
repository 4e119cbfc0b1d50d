// The session features over a fake transport, for the tests of the features and of the
// session view: sharing built as the composition root builds it, and recording and file
// transfer that do nothing unless a test passes its own.
import { vi } from 'vitest';
import type { MediaCapture, MediaPeerLike, SenderLike, StreamLike, TrackLike } from '../../session/platform';
import { sendControl } from '../control';
import type { FullscreenDocument } from '../fullscreen';
import type { InputBridge } from '../remoteInput';
import {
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
}

export function createTestFeatures(deps: TestFeaturesDeps) {
  const banner = { show: vi.fn() };
  const sharing = createSharing({
    peers: deps.transport,
    capture: deps.capture,
    sendControl: (partner, message) => sendControl((to) => deps.transport.controlChannel(to), partner, message),
    sessionPartners: () => sessionPartners(deps.tabs.list()),
    banner,
    logger: deps.logger,
    timers: { setTimeout, clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
  });
  return createSessionFeatures({
    tabs: deps.tabs,
    transport: deps.transport,
    sharing,
    recording: deps.recording ?? idleRecording,
    files: deps.files ?? { send: vi.fn(), handleFrame: vi.fn(), save: vi.fn() },
    banner,
    logger: deps.logger,
    bridge: deps.bridge ?? (() => undefined),
    timers: { setTimeout, clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    now: deps.now,
    fullscreenDocument: deps.fullscreenDocument,
    ...(deps.formatTime ? { formatTime: deps.formatTime } : {}),
  });
}
