// Creates the session features for the application: the platform's capture calls,
// the command bridge and the document come from the page (each one optional, so the
// front end degrades quietly in a plain browser or a test), the tab list and banner
// from the application engine.

import { createSessionFeatures, type FeatureTransport, type SessionFeatures } from '../features/sessionFeatures';
import type { FullscreenDocument } from '../features/fullscreen';
import type { InputBridge } from '../features/remoteInput';
import type { PeerTransport } from '../session/peers';
import type { Logger } from '../session/ports';
import type { MediaCapture, MediaPeerLike, StreamLike } from '../session/sharing';
import type { AppEngine } from './engine';

export interface FeaturePlatform {
  capture?: MediaCapture;
  /** The command bridge at the moment of use. */
  bridge?: () => InputBridge | undefined;
  fullscreenDocument?: FullscreenDocument;
}

function unavailable(what: string): Promise<never> {
  return Promise.reject(new DOMException(`${what} is not available here`, 'NotSupportedError'));
}

/** The page's media capture, looked up at each call. */
export const browserCapture: MediaCapture = {
  getDisplayMedia(constraints) {
    const devices = globalThis.navigator?.mediaDevices;
    if (!devices?.getDisplayMedia) return unavailable('Screen capture');
    return devices.getDisplayMedia(constraints) as unknown as Promise<StreamLike>;
  },
  getUserMedia(constraints) {
    const devices = globalThis.navigator?.mediaDevices;
    if (!devices?.getUserMedia) return unavailable('Microphone capture');
    return devices.getUserMedia(constraints) as unknown as Promise<StreamLike>;
  },
};

/** The native shell's bridge, or nothing in a plain browser. */
export const pageBridge = (): InputBridge | undefined =>
  (globalThis as { nativeBridge?: InputBridge }).nativeBridge ?? undefined;

const noFullscreen: FullscreenDocument = {
  fullscreenElement: null,
  exitFullscreen: () => Promise.resolve(),
  getElementById: () => null,
  addEventListener: () => undefined,
  removeEventListener: () => undefined,
};

/**
 * The peer transport as the features see it. The platform's connections are
 * RTCPeerConnections, which carry the media operations that sharing uses.
 */
export function featureTransport(transport: PeerTransport): FeatureTransport {
  return {
    connectionFor: (partner) => transport.connectionFor(partner) as unknown as MediaPeerLike,
    peer: (partner) => transport.peer(partner) as unknown as MediaPeerLike | undefined,
    controlChannel: (partner) => transport.controlChannel(partner),
    receivedStream: (partner) => transport.receivedStream(partner) as MediaStream | undefined,
    forgetReceivedStream: (partner) => transport.forgetReceivedStream(partner),
  };
}

export function createAppFeatures(
  app: AppEngine,
  platform: FeaturePlatform,
  transport: () => PeerTransport,
  logger: Logger,
  now: () => number,
): SessionFeatures {
  let adapted: { from: PeerTransport; to: FeatureTransport } | null = null;
  return createSessionFeatures({
    tabs: app.tabs,
    transport: () => {
      const current = transport();
      if (adapted?.from !== current) adapted = { from: current, to: featureTransport(current) };
      return adapted.to;
    },
    capture: platform.capture ?? browserCapture,
    banner: app.banner,
    logger,
    bridge: platform.bridge ?? pageBridge,
    now,
    fullscreenDocument:
      platform.fullscreenDocument ??
      (typeof document === 'undefined' ? noFullscreen : (document as unknown as FullscreenDocument)),
  });
}
