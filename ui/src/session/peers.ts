// The peer transport: one RTCPeerConnection per partner with its two data channels,
// the offer/answer negotiation and the ICE candidate exchange. It sends through the
// signaling port it is given and knows nothing of the request handshake; the tab list
// is read only for the acceptance rule and written only to mark a partner connected.

import { errorMessage, type Logger } from '../shell/logger';
import type { Timers } from '../shell/timers';
import { createLiveness, HEARTBEAT_TEXT } from './liveness';
import type { DataChannelLike, PeerConnectionLike, StreamLike, VideoLike } from './platform';
import { playOutAtOnce } from './playout';
import type { Banner, SignalingPort, TabsPort } from './ports';

export const CONTROL_LABEL = 'control';
export const FILE_LABEL = 'file-transfer';
/**
 * Added beside the two specified channels: pointer moves between partners that both
 * announce it, unordered and never sent again, since a newer move makes an old one
 * worthless. A partner that does not know the label ignores the channel.
 */
export const POINTER_LABEL = 'pointer';
export const POINTER_CHANNEL: RTCDataChannelInit = { ordered: false, maxRetransmits: 0 };

export const LOG = {
  negotiation: 'Negotiation error:',
  offer: 'Offer processing failed:',
  answer: 'Answer processing failed:',
  candidate: 'ICE Candidate error:',
  queuedCandidate: 'Queued ICE error:',
  autoplay: 'Autoplay:',
} as const;

export const BANNER = {
  offer: 'WebRTC Offer Error: ',
  answer: 'WebRTC Answer Error: ',
} as const;

export interface TransportDeps {
  /** The ICE servers for a new connection or an ICE restart, read at that moment. */
  iceServers(): RTCIceServer[];
  iceTransportPolicy: RTCIceTransportPolicy;
  createPeerConnection(config: RTCConfiguration): PeerConnectionLike;
  createMediaStream(): StreamLike;
  /** Looks up the remote video element of a partner's session tab by its id. */
  findVideo(id: string): VideoLike | null;
  signaling: SignalingPort;
  tabs: Pick<TabsPort, 'list' | 'setPartnerStatus'>;
  banner: Banner;
  logger: Logger;
  timers: Timers;
  /** Every frame of a partner's control channel. */
  onControlFrame(partner: string, data: unknown): void;
  /** Every frame of a partner's file channel. */
  onFileFrame(partner: string, data: unknown): void;
  /** Every frame of a partner's pointer channel. */
  onPointerFrame?(partner: string, data: unknown): void;
  /** A track arrived from the partner: this side now views it. */
  onRemoteMedia(partner: string): void;
  /** The partner's control channel closed (the connection died, or the partner closed it). */
  onControlClosed(partner: string): void;
  /** An offer/answer exchange with the partner completed: the senders' encodings now exist. */
  onNegotiated?(partner: string): void;
  /** Any of the tables changed (views redraw from them). */
  onChange(): void;
  /** A connected partner stopped answering; the transport is trying to get it back. */
  onLost(partner: string): void;
  /** A lost partner answers again. */
  onRecovered(partner: string): void;
  /** A lost partner did not come back in time; its connection is dropped. */
  onGone(partner: string): void;
}

export interface PeerTransport {
  /** The partner's connection, created and wired when there is none. */
  connectionFor(partner: string): PeerConnectionLike;
  /** The partner's connection if there is one; never creates. */
  peer(partner: string): PeerConnectionLike | undefined;
  openDataChannels(partner: string): void;
  handleOffer(partner: string, description: unknown): Promise<void>;
  handleAnswer(partner: string, description: unknown): Promise<void>;
  handleCandidate(partner: string, candidate: unknown): Promise<void>;
  drop(partner: string): void;
  peerCount(): number;
  controlChannel(partner: string): DataChannelLike | undefined;
  fileChannel(partner: string): DataChannelLike | undefined;
  pointerChannel(partner: string): DataChannelLike | undefined;
  /** The state of the partner's connection, when there is one. */
  connectionState(partner: string): RTCPeerConnectionState | undefined;
  receivedStream(partner: string): StreamLike | undefined;
  forgetReceivedStream(partner: string): void;
  /** Whether the partner's connection counts as lost right now. */
  isLost(partner: string): boolean;
  /** Drops every connection (the engine is going away). */
  dispose(): void;
}

interface PeerEntry {
  pc: PeerConnectionLike;
  /** Cancels waits of this connection that would otherwise never end once it is closed. */
  aborts: Set<() => void>;
}

export function createPeerTransport(deps: TransportDeps): PeerTransport {
  const { logger, signaling, tabs } = deps;
  const peers = new Map<string, PeerEntry>();
  const controlChannels = new Map<string, DataChannelLike>();
  const fileChannels = new Map<string, DataChannelLike>();
  const pointerChannels = new Map<string, DataChannelLike>();
  const receivedStreams = new Map<string, StreamLike>();
  const candidateQueues = new Map<string, RTCIceCandidateInit[]>();
  // Partners for which this side made the first offer: only they restart ICE, so
  // that the two sides never offer at once.
  const offering = new Set<string>();

  const liveness = createLiveness({
    timers: deps.timers,
    sendHeartbeat(partner) {
      const channel = controlChannels.get(partner);
      if (channel?.readyState !== 'open') return;
      try {
        channel.send(HEARTBEAT_TEXT);
      } catch {
        // A channel closing under the send: its silence is what liveness then sees.
      }
    },
    restart(partner) {
      const pc = peers.get(partner)?.pc;
      if (!pc || !offering.has(partner)) return;
      logger.debug('Restarting ICE towards', partner);
      try {
        // Relay credentials may have been renewed since the connection was made.
        pc.setConfiguration({ iceServers: deps.iceServers(), iceTransportPolicy: deps.iceTransportPolicy });
      } catch (error) {
        logger.debug('Keeping the ICE configuration', error);
      }
      pc.restartIce();
    },
    lost: (partner) => deps.onLost(partner),
    recovered: (partner) => deps.onRecovered(partner),
    expired(partner) {
      drop(partner);
      deps.onGone(partner);
    },
  });

  const changed = () => deps.onChange();
  const isCurrent = (partner: string, pc: PeerConnectionLike) => peers.get(partner)?.pc === pc;

  /** Offers, answers and candidates count only from a partner we are connecting with. */
  function accepts(partner: string): boolean {
    if (peers.has(partner)) return true;
    return tabs
      .list()
      .some((tab) => tab.targetId === partner && (tab.status === 'connecting' || tab.status === 'connected'));
  }

  function send(type: 'offer' | 'answer', partner: string, description: RTCSessionDescriptionInit | null) {
    if (!description || !signaling.isOpen()) return;
    signaling.send({ type, targetId: partner, data: { type: description.type, sdp: description.sdp } });
  }

  /** Whoever waits for a channel (messages and files sent while it opens) hears when it opens or closes. */
  function watchState(channel: DataChannelLike) {
    channel.onopen = changed;
    channel.onclose = changed;
  }

  function wireControl(partner: string, channel: DataChannelLike) {
    channel.onmessage = (event) => {
      const heartbeat = event.data === HEARTBEAT_TEXT;
      liveness.heard(partner, heartbeat);
      if (!heartbeat) deps.onControlFrame(partner, event.data);
    };
    watchState(channel);
    // Only the partner's current channel counts: a replaced or dropped one closing is old news.
    channel.addEventListener('close', () => {
      if (controlChannels.get(partner) === channel) deps.onControlClosed(partner);
    });
    controlChannels.set(partner, channel);
  }

  function wireFile(partner: string, channel: DataChannelLike) {
    channel.binaryType = 'arraybuffer';
    channel.onmessage = (event) => {
      // A partner busy sending a file is alive, whatever its heartbeats are queued behind.
      liveness.heard(partner, false);
      deps.onFileFrame(partner, event.data);
    };
    watchState(channel);
    fileChannels.set(partner, channel);
  }

  function wirePointer(partner: string, channel: DataChannelLike) {
    channel.onmessage = (event) => deps.onPointerFrame?.(partner, event.data);
    watchState(channel);
    pointerChannels.set(partner, channel);
  }

  function waitForStable(entry: PeerEntry): Promise<boolean> {
    const { pc } = entry;
    if (pc.signalingState === 'stable') return Promise.resolve(true);
    return new Promise((resolve) => {
      const finish = (stable: boolean) => {
        pc.removeEventListener('signalingstatechange', onChange);
        entry.aborts.delete(abort);
        resolve(stable);
      };
      const onChange = () => {
        if (pc.signalingState === 'stable') finish(true);
        else if (pc.signalingState === 'closed') finish(false);
      };
      const abort = () => finish(false);
      pc.addEventListener('signalingstatechange', onChange);
      entry.aborts.add(abort);
    });
  }

  /**
   * Makes this side's offer or answer, sets it and sends it to the partner, as long as
   * the connection stays the partner's current one; returns whether it was sent.
   */
  async function sendLocalDescription(kind: 'offer' | 'answer', partner: string, pc: PeerConnectionLike): Promise<boolean> {
    const description = kind === 'offer' ? await pc.createOffer() : await pc.createAnswer();
    if (!isCurrent(partner, pc)) return false;
    await pc.setLocalDescription(description);
    if (!isCurrent(partner, pc)) return false;
    send(kind, partner, pc.localDescription);
    return true;
  }

  async function negotiate(partner: string, entry: PeerEntry) {
    const { pc } = entry;
    try {
      if (!(await waitForStable(entry)) || !isCurrent(partner, pc)) return;
      await sendLocalDescription('offer', partner, pc);
    } catch (error) {
      if (isCurrent(partner, pc)) logger.error(LOG.negotiation, error);
    }
  }

  function onTrack(partner: string, event: RTCTrackEvent) {
    playOutAtOnce(event.receiver);
    let stream: StreamLike;
    if (event.streams && event.streams.length > 0) {
      stream = event.streams[0];
    } else {
      stream = receivedStreams.get(partner) ?? deps.createMediaStream();
      stream.addTrack(event.track);
    }
    receivedStreams.set(partner, stream);
    deps.onRemoteMedia(partner);
    changed();
    const video = deps.findVideo(`video-${partner}`);
    if (video && video.srcObject !== stream) {
      video.srcObject = stream as MediaStream;
      video.play().catch((error) => logger.warn(LOG.autoplay, error));
    }
  }

  function connectionFor(partner: string): PeerConnectionLike {
    const existing = peers.get(partner);
    if (existing) return existing.pc;
    const pc = deps.createPeerConnection({ iceServers: deps.iceServers(), iceTransportPolicy: deps.iceTransportPolicy });
    const entry: PeerEntry = { pc, aborts: new Set() };
    peers.set(partner, entry);
    pc.onicecandidate = (event) => {
      if (!event.candidate || !signaling.isOpen()) return;
      const candidate = event.candidate;
      const data: RTCIceCandidateInit =
        typeof candidate.toJSON === 'function' ? candidate.toJSON() : (candidate as RTCIceCandidateInit);
      signaling.send({ type: 'ice-candidate', targetId: partner, data });
    };
    pc.onnegotiationneeded = () => void negotiate(partner, entry);
    pc.oniceconnectionstatechange = () => liveness.iceState(partner, pc.iceConnectionState);
    pc.ontrack = (event) => onTrack(partner, event);
    pc.onconnectionstatechange = changed;
    pc.ondatachannel = (event) => {
      const channel: DataChannelLike = event.channel;
      if (channel.label === CONTROL_LABEL) wireControl(partner, channel);
      else if (channel.label === FILE_LABEL) wireFile(partner, channel);
      else if (channel.label === POINTER_LABEL) wirePointer(partner, channel);
      else {
        logger.debug('Ignored a data channel with an unknown label', channel.label);
        return;
      }
      changed();
    };
    changed();
    return pc;
  }

  /** Adds the queued candidates in arrival order; a failing one does not stop the rest. */
  async function drainQueue(partner: string, pc: PeerConnectionLike) {
    const queued = candidateQueues.get(partner) ?? [];
    candidateQueues.delete(partner);
    for (const candidate of queued) {
      try {
        await pc.addIceCandidate(candidate);
      } catch (error) {
        logger.error(LOG.queuedCandidate, error);
      }
    }
  }

  function ignore(kind: string, partner: string): boolean {
    if (typeof partner === 'string' && partner.length > 0 && accepts(partner)) return false;
    logger.debug(`Ignored "${kind}" from a partner without an accepted request`, partner);
    return true;
  }

  /**
   * Takes the partner's offer (and answers it) or answer; then the queued candidates
   * are added and the partner counts as connected.
   */
  async function takeRemote(kind: 'offer' | 'answer', partner: string, description: unknown) {
    if (ignore(kind, partner)) return;
    let pc: PeerConnectionLike | undefined;
    try {
      pc = connectionFor(partner);
      await pc.setRemoteDescription(description as RTCSessionDescriptionInit);
      if (!isCurrent(partner, pc)) return;
      if (kind === 'offer' && !(await sendLocalDescription('answer', partner, pc))) return;
    } catch (error) {
      // A session torn down mid-way fails its pending steps; that is no error to show.
      if (pc && !isCurrent(partner, pc)) return;
      logger.error(LOG[kind], error);
      deps.banner.show(BANNER[kind] + errorMessage(error));
      return;
    }
    await drainQueue(partner, pc);
    if (!isCurrent(partner, pc)) return;
    tabs.setPartnerStatus(partner, 'connected');
    liveness.watch(partner);
    deps.onNegotiated?.(partner);
  }

  function drop(partner: string) {
    const entry = peers.get(partner);
    if (entry) {
      peers.delete(partner);
      const { pc } = entry;
      pc.onicecandidate = null;
      pc.onnegotiationneeded = null;
      pc.oniceconnectionstatechange = null;
      pc.ontrack = null;
      pc.ondatachannel = null;
      pc.onconnectionstatechange = null;
      for (const abort of [...entry.aborts]) abort();
      try {
        pc.close();
      } catch (error) {
        logger.debug('Closing a peer connection failed', error);
      }
    }
    for (const table of [controlChannels, fileChannels, pointerChannels]) {
      const channel = table.get(partner);
      if (channel) channel.onmessage = channel.onopen = channel.onclose = null;
      table.delete(partner);
    }
    // Candidates queued for the connection that goes belong to it alone.
    candidateQueues.delete(partner);
    offering.delete(partner);
    liveness.forget(partner);
    if (entry) changed();
  }

  return {
    connectionFor,

    peer: (partner) => peers.get(partner)?.pc,

    openDataChannels(partner) {
      const pc = connectionFor(partner);
      offering.add(partner);
      wireControl(partner, pc.createDataChannel(CONTROL_LABEL));
      wireFile(partner, pc.createDataChannel(FILE_LABEL));
      wirePointer(partner, pc.createDataChannel(POINTER_LABEL, POINTER_CHANNEL));
      changed();
    },

    handleOffer: (partner, description) => takeRemote('offer', partner, description),
    handleAnswer: (partner, description) => takeRemote('answer', partner, description),

    async handleCandidate(partner, candidate) {
      if (ignore('ice-candidate', partner)) return;
      let pc: PeerConnectionLike;
      try {
        pc = connectionFor(partner);
      } catch (error) {
        logger.error(LOG.candidate, error);
        return;
      }
      if (!pc.remoteDescription) {
        const queue = candidateQueues.get(partner) ?? [];
        queue.push(candidate as RTCIceCandidateInit);
        candidateQueues.set(partner, queue);
        return;
      }
      try {
        await pc.addIceCandidate(candidate as RTCIceCandidateInit);
      } catch (error) {
        if (isCurrent(partner, pc)) logger.error(LOG.candidate, error);
      }
    },

    drop,

    peerCount: () => peers.size,
    isLost: (partner) => liveness.isLost(partner),
    controlChannel: (partner) => controlChannels.get(partner),
    fileChannel: (partner) => fileChannels.get(partner),
    pointerChannel: (partner) => pointerChannels.get(partner),
    connectionState: (partner) => peers.get(partner)?.pc.connectionState,
    receivedStream: (partner) => receivedStreams.get(partner),
    forgetReceivedStream(partner) {
      if (receivedStreams.delete(partner)) changed();
    },

    dispose() {
      for (const partner of [...peers.keys()]) drop(partner);
      candidateQueues.clear();
      liveness.dispose();
    },
  };
}
