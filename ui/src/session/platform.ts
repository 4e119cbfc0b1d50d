// The platform's media and peer-connection objects, as far as the front end uses them.
// The browser's RTCPeerConnection, RTCDataChannel, MediaStream, MediaStreamTrack and
// MediaRecorder fit these shapes as they are; tests implement just these members.

/** The parts of a media track that sharing touches. */
export interface TrackLike {
  readonly kind: string;
  enabled: boolean;
  stop(): void;
  addEventListener(type: 'ended', listener: () => void): void;
  removeEventListener(type: 'ended', listener: () => void): void;
  /** Changes a running capture's bounds; test fakes may leave it out. */
  applyConstraints?(constraints: MediaTrackConstraints): Promise<void>;
  /** What the track shows ("detail", "text", "motion"), for the encoder; left as the engine sets it. */
  contentHint?: string;
}

export interface StreamLike {
  getTracks(): TrackLike[];
  getAudioTracks(): TrackLike[];
  getVideoTracks(): TrackLike[];
  addTrack(track: TrackLike): void;
}

/** The sending parameters that tuning the screen's sender touches. */
export interface SendParametersLike {
  encodings: { maxFramerate?: number }[];
}

export interface SenderLike {
  readonly track: TrackLike | null;
  /** The encoder's parameters; test fakes may leave them out. */
  getParameters?(): SendParametersLike;
  setParameters?(parameters: SendParametersLike): Promise<void>;
}

/** The receiving end of a partner's track, as far as its play-out delay goes. */
export interface ReceiverLike {
  readonly track: { readonly kind: string };
  /** Chromium's wish for the play-out delay, in seconds; missing elsewhere. */
  playoutDelayHint?: number | null;
  /** The standard wish for the jitter buffer's hold, in milliseconds; missing in older engines. */
  jitterBufferTarget?: number | null;
  /** This track's statistics and what they refer to; test fakes may leave it out. */
  getStats?(): Promise<StatsReportLike>;
}

/** One entry of a statistics report, as far as the front end reads it. */
export interface StatLike {
  readonly type: string;
  readonly id?: string;
  readonly timestamp?: number;
  readonly [field: string]: unknown;
}

/** The platform's RTCStatsReport fits this shape. */
export interface StatsReportLike {
  forEach(callback: (stat: StatLike) => void): void;
}

/** The media side of a peer connection. */
export interface MediaPeerLike {
  getSenders(): SenderLike[];
  addTrack(track: TrackLike, stream: StreamLike): SenderLike;
  removeTrack(sender: SenderLike): void;
  /** The connection's statistics; test fakes may leave it out. */
  getStats?(): Promise<StatsReportLike>;
  /** The receiving ends of the partner's tracks; test fakes may leave it out. */
  getReceivers?(): ReceiverLike[];
}

/** A data channel: the control channel's messages, and the paced sending of files. */
export interface DataChannelLike {
  readonly label: string;
  binaryType: BinaryType;
  readonly readyState: RTCDataChannelState;
  readonly bufferedAmount: number;
  bufferedAmountLowThreshold: number;
  send(data: string | ArrayBuffer | ArrayBufferView<ArrayBuffer>): void;
  close(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onopen?: ((event: Event) => void) | null;
  onclose?: ((event: Event) => void) | null;
  addEventListener(type: 'bufferedamountlow' | 'close', listener: () => void): void;
  removeEventListener(type: 'bufferedamountlow' | 'close', listener: () => void): void;
}

export interface PeerConnectionLike extends MediaPeerLike {
  readonly signalingState: RTCSignalingState;
  readonly iceConnectionState: RTCIceConnectionState;
  readonly remoteDescription: RTCSessionDescriptionInit | null;
  readonly localDescription: RTCSessionDescriptionInit | null;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  createDataChannel(label: string, init?: RTCDataChannelInit): DataChannelLike;
  /** Gathers fresh candidates at the next offer (a path that broke may come back another way). */
  restartIce(): void;
  setConfiguration(configuration: RTCConfiguration): void;
  close(): void;
  addEventListener(type: 'signalingstatechange', listener: () => void): void;
  removeEventListener(type: 'signalingstatechange', listener: () => void): void;
  onicecandidate: ((event: RTCPeerConnectionIceEvent) => void) | null;
  onnegotiationneeded: ((event: Event) => void) | null;
  oniceconnectionstatechange: ((event: Event) => void) | null;
  ontrack: ((event: RTCTrackEvent) => void) | null;
  ondatachannel: ((event: RTCDataChannelEvent) => void) | null;
  /** A lost partner shows here first: the data channels of a failed connection never close. */
  readonly connectionState?: RTCPeerConnectionState;
  onconnectionstatechange?: ((event: Event) => void) | null;
}

export interface VideoLike {
  srcObject: MediaStream | MediaProvider | null;
  play(): Promise<void>;
}

export interface MediaCapture {
  /** The platform's display capture; it lets the user pick what to share. */
  getDisplayMedia(constraints: { video: true | MediaTrackConstraints; audio: false }): Promise<StreamLike>;
  /** A microphone capture. */
  getUserMedia(constraints: { audio: true; video: false }): Promise<StreamLike>;
}

/** The part of MediaRecorder that recording uses. */
export interface RecorderLike {
  readonly state: RecordingState;
  ondataavailable: ((event: BlobEvent) => void) | null;
  onstop: ((event: Event) => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

/** Creates a recorder over a stream; throws when the platform refuses (as MediaRecorder does). */
export type CreateRecorder = (stream: StreamLike, options?: { mimeType: string }) => RecorderLike;
