// One side of a session, assembled from the real engine and the fakes.

import { createSessionEngine } from '../engine';
import type { SessionEngine } from '../engine';
import type { CloseConfirmation, MediaPort } from '../requests';
import type { VideoLike } from '../platform';
import { FakeLogger, FakeTimers } from '../../testing/fakes';
import { FakeMediaStream, FakePeerConnection, FakeSignaling, TestTabs } from './fakes';

export interface World {
  engine: SessionEngine;
  signaling: FakeSignaling;
  tabs: TestTabs;
  timers: FakeTimers;
  logger: FakeLogger;
  banners: string[];
  recent: { partner: string; startTime: number }[];
  confirmation: { value: CloseConfirmation | null };
  pcs: FakePeerConnection[];
  videos: Map<string, VideoLike>;
  controlFrames: [string, unknown][];
  fileFrames: [string, unknown][];
  remoteMedia: string[];
  /** Partners whose offer/answer exchange completed, in order. */
  negotiated: string[];
  /** Frames of the partners' pointer channels, in arrival order. */
  pointerFrames: [string, unknown][];
  controlClosed: string[];
  lostPartners: string[];
  /** The live connection of a partner, as a fake. */
  pc(partner: string): FakePeerConnection | undefined;
}

export function makeWorld(options: { own?: string; media?: Partial<MediaPort> } = {}): World {
  const signaling = new FakeSignaling();
  const timers = new FakeTimers(1_000_000);
  const tabs = new TestTabs(() => timers.now());
  const logger = new FakeLogger();
  const banners: string[] = [];
  const recent: World['recent'] = [];
  const confirmation: World['confirmation'] = { value: null };
  const pcs: FakePeerConnection[] = [];
  const videos = new Map<string, VideoLike>();
  const controlFrames: [string, unknown][] = [];
  const fileFrames: [string, unknown][] = [];
  const remoteMedia: string[] = [];
  const negotiated: string[] = [];
  const pointerFrames: [string, unknown][] = [];
  const controlClosed: string[] = [];
  const lostPartners: string[] = [];
  const engine = createSessionEngine({
    signaling,
    tabs,
    timers,
    logger,
    banner: { show: (text) => banners.push(text) },
    iceServers: [{ urls: 'stun:stun.example.test:3478' }],
    iceTransportPolicy: 'all',
    createPeerConnection: (config) => {
      const pc = new FakePeerConnection(config);
      pcs.push(pc);
      return pc;
    },
    createMediaStream: () => new FakeMediaStream(),
    findVideo: (id) => videos.get(id) ?? null,
    ownAddress: () => options.own ?? '111111111',
    addRecentSession: (partner, startTime) => recent.push({ partner, startTime }),
    confirmation,
  });
  engine.connect({
    controlFrame: (partner, data) => void controlFrames.push([partner, data]),
    fileFrame: (partner, data) => void fileFrames.push([partner, data]),
    pointerFrame: (partner, data) => void pointerFrames.push([partner, data]),
    remoteMedia: (partner) => void remoteMedia.push(partner),
    controlClosed: (partner) => void controlClosed.push(partner),
    negotiated: (partner) => void negotiated.push(partner),
    transportChanged: () => undefined,
    isRecording: () => false,
    stopRecording: () => undefined,
    clearPartnerFlags: () => undefined,
    stopCapture: () => undefined,
    releaseMicrophone: () => undefined,
    partnerLost: (partner) => void lostPartners.push(partner),
    ...options.media,
  });
  return {
    engine,
    signaling,
    tabs,
    timers,
    logger,
    banners,
    recent,
    confirmation,
    pcs,
    videos,
    controlFrames,
    fileFrames,
    remoteMedia,
    negotiated,
    pointerFrames,
    controlClosed,
    lostPartners,
    pc: (partner) => engine.transport.peer(partner) as FakePeerConnection | undefined,
  };
}
