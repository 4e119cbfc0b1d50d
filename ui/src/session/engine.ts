// Composes the session engine: the request handshake and the peer transport, wired to
// each other and to the signaling client's incoming dispatch. Each module only sees the
// ports it is given here.
//
// The session features sit above the engine and need its transport, while the engine
// hands them what arrives from partners; the composition root therefore connects them
// once, with `connect`, after both exist. Until then a frame is only logged and a
// teardown has no media to clear.

import type { Logger } from '../shell/logger';
import type { Timers } from '../shell/timers';
import { createPeerTransport } from './peers';
import type { PeerTransport } from './peers';
import type { PeerConnectionLike, StreamLike, VideoLike } from './platform';
import type { Banner, Cell, SignalingPort, TabsPort } from './ports';
import { createRequestHandshake } from './requests';
import type { CloseConfirmation, MediaPort, RequestHandshake } from './requests';
import type { ServerRelays } from './ice';
import type { SignalingHandlers } from './signaling';

export interface SessionEngineDeps {
  signaling: SignalingPort;
  tabs: TabsPort;
  timers: Timers;
  banner: Banner;
  logger: Logger;
  iceServers: RTCIceServer[];
  iceTransportPolicy: RTCIceTransportPolicy;
  createPeerConnection(config: RTCConfiguration): PeerConnectionLike;
  createMediaStream(): StreamLike;
  findVideo(id: string): VideoLike | null;
  ownAddress(): string;
  addRecentSession(partner: string, startTime: number): void;
  confirmation: Cell<CloseConfirmation | null>;
}

/** What the session features take from the engine, and the teardown steps they own. */
export interface SessionHooks extends MediaPort {
  /** Every frame of a partner's control channel. */
  controlFrame(partner: string, data: unknown): void;
  /** Every frame of a partner's file channel. */
  fileFrame(partner: string, data: unknown): void;
  /** Every frame of a partner's pointer channel. */
  pointerFrame(partner: string, data: unknown): void;
  /** A track arrived from the partner: this side now views it. */
  remoteMedia(partner: string): void;
  /** The partner's control channel closed: no more input can come from it or go to it. */
  controlClosed(partner: string): void;
  /** A negotiation with the partner completed (the senders' parameters can be set for good). */
  negotiated(partner: string): void;
  /** The transport's tables changed (views redraw from them). */
  transportChanged(): void;
  /** The partner stopped answering: nothing of this side may keep going out to it. */
  partnerLost(partner: string): void;
}

export interface SessionEngine {
  handshake: RequestHandshake;
  transport: PeerTransport;
  /** The steps for the server's messages that concern a partner. */
  dispatch: SignalingHandlers;
  /** Connects the session features; called once by the composition root. */
  connect(hooks: SessionHooks): void;
  dispose(): void;
}

export function createSessionEngine(deps: SessionEngineDeps): SessionEngine {
  let hooks: SessionHooks | null = null;
  // The signaling server's relays for this device, beside the configured servers
  // while their credentials last.
  let serverRelays: ServerRelays | null = null;
  const iceServers = () =>
    serverRelays && serverRelays.expiresAt > deps.timers.now()
      ? [...deps.iceServers, ...serverRelays.servers]
      : deps.iceServers;

  const transport = createPeerTransport({
    iceServers,
    iceTransportPolicy: deps.iceTransportPolicy,
    createPeerConnection: deps.createPeerConnection,
    createMediaStream: deps.createMediaStream,
    findVideo: deps.findVideo,
    signaling: deps.signaling,
    tabs: deps.tabs,
    banner: deps.banner,
    logger: deps.logger,
    timers: deps.timers,
    onControlFrame: (partner, data) =>
      hooks ? hooks.controlFrame(partner, data) : deps.logger.debug('Control frame from', partner),
    onFileFrame: (partner, data) => (hooks ? hooks.fileFrame(partner, data) : deps.logger.debug('File frame from', partner)),
    onPointerFrame: (partner, data) => hooks?.pointerFrame(partner, data),
    onRemoteMedia: (partner) => hooks?.remoteMedia(partner),
    onControlClosed: (partner) => hooks?.controlClosed(partner),
    onNegotiated: (partner) => hooks?.negotiated(partner),
    onChange: () => hooks?.transportChanged(),
    onLost(partner) {
      deps.tabs.setPartnerLost(partner, true);
      hooks?.partnerLost(partner);
    },
    onRecovered: (partner) => deps.tabs.setPartnerLost(partner, false),
    onGone: (partner) => handshake.onConnectionGone(partner),
  });

  const handshake = createRequestHandshake({
    signaling: deps.signaling,
    tabs: deps.tabs,
    transport,
    timers: deps.timers,
    banner: deps.banner,
    logger: deps.logger,
    ownAddress: deps.ownAddress,
    addRecentSession: deps.addRecentSession,
    confirmation: deps.confirmation,
    media: {
      isRecording: (partner) => hooks?.isRecording(partner) ?? false,
      stopRecording: (partner) => hooks?.stopRecording(partner),
      clearPartnerFlags: (partner) => hooks?.clearPartnerFlags(partner),
      stopCapture: () => hooks?.stopCapture(),
      releaseMicrophone: () => hooks?.releaseMicrophone(),
    },
  });

  // The transport's steps wait on the platform; the dispatcher does not wait for them,
  // and they report their own failures.
  const dispatch: SignalingHandlers = {
    request: (fromId) => handshake.onRequest(fromId),
    accept: (fromId) => handshake.onAccept(fromId),
    deny: (fromId) => handshake.onDeny(fromId),
    cancel: (fromId) => handshake.onCancel(fromId),
    offer: (fromId, data) => void transport.handleOffer(fromId, data),
    answer: (fromId, data) => void transport.handleAnswer(fromId, data),
    iceCandidate: (fromId, data) => void transport.handleCandidate(fromId, data),
    partnerError: (targetId, message) => handshake.onServerError(targetId, message),
    serverRelays(relays) {
      serverRelays = relays;
    },
  };

  return {
    handshake,
    transport,
    dispatch,
    connect(next) {
      if (hooks) throw new Error('the session features are already connected');
      hooks = next;
    },
    dispose() {
      handshake.dispose();
      transport.dispose();
    },
  };
}
