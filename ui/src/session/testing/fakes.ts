// Small fakes of the platform and of the front end's stores, for the engine's tests:
// a signaling port that records what it was given, a tab
// list with the real removal rules, and a peer connection that follows the signaling
// state machine of the platform closely enough to exercise the negotiation.

import type { SignalingPort } from '../ports';
import type { SessionMessage } from '../signaling';
import { TabStore, type SessionTab } from '../tabs';
import type { DataChannelLike, PeerConnectionLike, SenderLike, StreamLike, TrackLike } from '../platform';

export class FakeSignaling implements SignalingPort {
  open = true;
  sent: SessionMessage[] = [];
  isOpen() {
    return this.open;
  }
  send(message: SessionMessage) {
    // The real client drops what it cannot send; record only what would reach the wire.
    if (this.open) this.sent.push(message);
  }
  types() {
    return this.sent.map((message) => `${message.type}:${message.targetId}`);
  }
}

/** The real tab list, with a few helpers for assertions. */
export class TestTabs extends TabStore {
  get tabs(): readonly SessionTab[] {
    return this.list();
  }
  get active(): string {
    return this.activeId();
  }
  /** Puts a tab into the list as it stands, whatever its status. */
  push(tab: SessionTab) {
    this.appendSessionTab(tab);
  }
  tab(id: string) {
    return this.find(id);
  }
  ids() {
    return this.list().map((tab) => tab.id);
  }
}

export class FakeDataChannel extends EventTarget implements DataChannelLike {
  binaryType: BinaryType = 'blob';
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  onmessage: ((event: MessageEvent) => void) | null = null;
  sent: unknown[] = [];
  constructor(
    public label: string,
    public init?: RTCDataChannelInit,
  ) {
    super();
  }
  send(data: unknown) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 'closed';
  }
  /** Delivers one frame as the platform would. */
  receive(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

/** A deferred step, so that a test can hold the platform in the middle of an operation. */
export interface Gate {
  promise: Promise<void>;
  release(): void;
}
export function gate(): Gate {
  let release!: () => void;
  const promise = new Promise<void>((resolve) => (release = resolve));
  return { promise, release };
}

let pcCount = 0;

export class FakePeerConnection extends EventTarget implements PeerConnectionLike {
  readonly serial = ++pcCount;
  signalingState: RTCSignalingState = 'stable';
  iceConnectionState: RTCIceConnectionState = 'new';
  iceRestarts = 0;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  localDescription: RTCSessionDescriptionInit | null = null;
  onicecandidate: ((event: RTCPeerConnectionIceEvent) => void) | null = null;
  onnegotiationneeded: ((event: Event) => void) | null = null;
  oniceconnectionstatechange: ((event: Event) => void) | null = null;
  ontrack: ((event: RTCTrackEvent) => void) | null = null;
  ondatachannel: ((event: RTCDataChannelEvent) => void) | null = null;
  channels: FakeDataChannel[] = [];
  senders: SenderLike[] = [];
  addedCandidates: RTCIceCandidateInit[] = [];
  closed = false;
  /** When set, setRemoteDescription waits for it before it completes. */
  remoteGate: Gate | null = null;
  failRemote: Error | null = null;
  failOffer: Error | null = null;
  private offers = 0;

  constructor(public config: RTCConfiguration) {
    super();
  }

  private setState(state: RTCSignalingState) {
    this.signalingState = state;
    this.dispatchEvent(new Event('signalingstatechange'));
  }

  async createOffer(): Promise<RTCSessionDescriptionInit> {
    await Promise.resolve();
    if (this.closed) throw new DOMException('closed', 'InvalidStateError');
    if (this.failOffer) throw this.failOffer;
    return { type: 'offer', sdp: `offer-${this.serial}-${++this.offers}` };
  }

  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    await Promise.resolve();
    if (this.signalingState !== 'have-remote-offer') throw new DOMException('no offer', 'InvalidStateError');
    return { type: 'answer', sdp: `answer-${this.serial}` };
  }

  async setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    await Promise.resolve();
    if (this.closed) throw new DOMException('closed', 'InvalidStateError');
    this.localDescription = description;
    this.setState(description.type === 'offer' ? 'have-local-offer' : 'stable');
  }

  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.remoteGate) await this.remoteGate.promise;
    await Promise.resolve();
    if (this.closed) throw new DOMException('closed', 'InvalidStateError');
    if (this.failRemote) throw this.failRemote;
    if (!description || (description.type !== 'offer' && description.type !== 'answer')) {
      throw new TypeError('Invalid session description');
    }
    if (description.type === 'answer' && this.signalingState !== 'have-local-offer') {
      throw new DOMException('Called in wrong state: stable', 'InvalidStateError');
    }
    this.remoteDescription = description;
    this.setState(description.type === 'offer' ? 'have-remote-offer' : 'stable');
  }

  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    await Promise.resolve();
    if (!this.remoteDescription) throw new DOMException('no remote description', 'InvalidStateError');
    if (candidate.candidate?.includes('bad')) throw new DOMException('bad candidate', 'OperationError');
    this.addedCandidates.push(candidate);
  }

  createDataChannel(label: string, init?: RTCDataChannelInit): FakeDataChannel {
    const channel = new FakeDataChannel(label, init);
    this.channels.push(channel);
    // The platform asks for negotiation once, after the current task.
    if (this.channels.length === 1) queueMicrotask(() => this.onnegotiationneeded?.(new Event('negotiationneeded')));
    return channel;
  }

  restartIce() {
    this.iceRestarts++;
  }
  setConfiguration(config: RTCConfiguration) {
    this.config = config;
  }

  getSenders(): SenderLike[] {
    return [...this.senders];
  }
  addTrack(track: TrackLike): SenderLike {
    const sender = { track };
    this.senders.push(sender);
    return sender;
  }
  removeTrack(sender: SenderLike) {
    this.senders = this.senders.filter((candidate) => candidate !== sender);
  }

  close() {
    this.closed = true;
    // The platform changes the state without firing an event.
    this.signalingState = 'closed';
  }

  // Helpers for tests: platform events.
  gather(candidate: RTCIceCandidateInit | null) {
    this.onicecandidate?.({
      candidate: candidate ? { ...candidate, toJSON: () => candidate } : null,
    } as unknown as RTCPeerConnectionIceEvent);
  }
  remoteChannel(label: string) {
    const channel = new FakeDataChannel(label);
    this.ondatachannel?.({ channel } as unknown as RTCDataChannelEvent);
    return channel;
  }
  setIceState(state: RTCIceConnectionState) {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.(new Event('iceconnectionstatechange'));
  }
  needNegotiation() {
    this.onnegotiationneeded?.(new Event('negotiationneeded'));
  }
}

export class FakeMediaStream implements StreamLike {
  tracks: TrackLike[] = [];
  addTrack(track: TrackLike) {
    this.tracks.push(track);
  }
  getTracks() {
    return this.tracks;
  }
  getAudioTracks() {
    return this.tracks.filter((track) => track.kind === 'audio');
  }
  getVideoTracks() {
    return this.tracks.filter((track) => track.kind === 'video');
  }
}

/** Lets every pending promise step run (the fakes resolve in microtasks). */
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
