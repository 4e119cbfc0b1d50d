// Composes the session engine: the request handshake and the peer transport, wired to
// each other and to the signaling client's incoming dispatch. This is the one place
// where the modules meet; each of them only sees the ports it is given here.

import { createPeerTransport } from './peers';
import type { MediaStreamLike, PeerConnectionLike, PeerTransport, VideoLike } from './peers';
import { createRequestHandshake } from './requests';
import type { CloseConfirmation, MediaPort, RequestHandshake } from './requests';
import type { Banner, Cell, Logger, SignalingPort, TabsPort, Timers } from './ports';

export interface SessionEngineDeps {
  signaling: SignalingPort;
  tabs: TabsPort;
  timers: Timers;
  banner: Banner;
  logger: Logger;
  iceServers: RTCIceServer[];
  createPeerConnection(config: RTCConfiguration): PeerConnectionLike;
  createMediaStream(): MediaStreamLike;
  findVideo(id: string): VideoLike | null;
  ownAddress(): string;
  addRecentSession(partner: string, startTime: number): void;
  confirmation: Cell<CloseConfirmation | null>;
  onControlFrame?(partner: string, data: unknown): void;
  onFileFrame?(partner: string, data: unknown): void;
  onRemoteMedia?(partner: string): void;
  onTransportChange?(): void;
  media?: MediaPort;
}

/** The steps for the server's messages that concern a partner, by message type. */
export interface SessionDispatch {
  request(fromId: string): void;
  accept(fromId: string): void;
  deny(fromId: string): void;
  cancel(fromId: string): void;
  offer(fromId: string, data: unknown): void;
  answer(fromId: string, data: unknown): void;
  iceCandidate(fromId: string, data: unknown): void;
  /** An "error" that names the partner it concerns. */
  partnerError(targetId: string, message: string): void;
}

export interface SessionEngine {
  handshake: RequestHandshake;
  transport: PeerTransport;
  dispatch: SessionDispatch;
  dispose(): void;
}

export function createSessionEngine(deps: SessionEngineDeps): SessionEngine {
  const transport = createPeerTransport({
    iceServers: deps.iceServers,
    createPeerConnection: deps.createPeerConnection,
    createMediaStream: deps.createMediaStream,
    findVideo: deps.findVideo,
    signaling: deps.signaling,
    tabs: deps.tabs,
    banner: deps.banner,
    logger: deps.logger,
    // The control and file protocols attach here; until then frames are only counted as seen.
    onControlFrame: deps.onControlFrame ?? ((partner) => deps.logger.debug('Control frame from', partner)),
    onFileFrame: deps.onFileFrame ?? ((partner) => deps.logger.debug('File frame from', partner)),
    onRemoteMedia: deps.onRemoteMedia,
    onChange: deps.onTransportChange,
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
    media: deps.media,
  });

  // The transport's steps wait on the platform; the dispatcher does not wait for them,
  // and they report their own failures.
  const dispatch: SessionDispatch = {
    request: (fromId) => handshake.onRequest(fromId),
    accept: (fromId) => handshake.onAccept(fromId),
    deny: (fromId) => handshake.onDeny(fromId),
    cancel: (fromId) => handshake.onCancel(fromId),
    offer: (fromId, data) => void transport.handleOffer(fromId, data),
    answer: (fromId, data) => void transport.handleAnswer(fromId, data),
    iceCandidate: (fromId, data) => void transport.handleCandidate(fromId, data),
    partnerError: (targetId, message) => handshake.onServerError(targetId, message),
  };

  return {
    handshake,
    transport,
    dispatch,
    dispose() {
      handshake.dispose();
      transport.dispose();
    },
  };
}
