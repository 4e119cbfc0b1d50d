// Screen and audio sharing: this side's role towards each partner, the one screen
// capture and the one microphone capture that serve every partner, the control
// request with its dialog, and adding and removing the tracks on the partners'
// peer connections (adding or removing a track makes the connection renegotiate).
//
// The platform's capture calls, the peer connections, the control channel and the
// banner come in as ports, so the rules run under Vitest with small fakes.

import { signal, type ReadonlySignal } from '@preact/signals';
import { captureConstraints, DEFAULT_CAPTURE_QUALITY, type CaptureQuality } from './captureQuality';
import { controlMessages, type ControlMessage } from './control';
import { tuneScreenSender } from './screenSender';
import type { MediaCapture, MediaPeerLike, SenderLike, StreamLike, TrackLike } from '../session/platform';
import type { Banner } from '../session/ports';
import { formatDeviceAddress } from '../shell/identity';
import { errorMessage, type Logger } from '../shell/logger';
import type { Timers } from '../shell/timers';

export type ShareRole = 'host' | 'viewer' | 'none';

export const SHARING_LOG = {
  capture: 'Failed to start screen capture:',
  shareAudio: 'Audio capture failed or denied:',
  microphone: 'Failed to enable mic:',
  audioPlay: 'Audio play error:',
  quality: 'Changing the capture quality failed:',
  sender: 'Tuning the screen sender failed:',
} as const;

export const SHARING_BANNER = {
  capturePrefix: 'Capture Error: ',
  microphone: 'Microphone access denied or failed.',
  deniedBefore: 'Partner ',
  deniedAfter: ' denied your control request.',
} as const;

/**
 * How long a sent control request shows as waiting. A partner that does not know the
 * denial answers a denied request with nothing at all.
 */
export const CONTROL_REQUEST_WAIT_MS = 60_000;

export interface SharingPeers {
  /** The partner's connection, created when there is none. */
  connectionFor(partner: string): MediaPeerLike;
  /** The partner's connection if there is one; never creates. */
  peer(partner: string): MediaPeerLike | undefined;
  /** Drops the partner's entry of the received-stream table. */
  forgetReceivedStream(partner: string): void;
}

export interface SharingDeps {
  peers: SharingPeers;
  capture: MediaCapture;
  /**
   * Sends a control message when the partner's control channel is open; else drops it.
   * Returns whether it went out.
   */
  sendControl(partner: string, message: ControlMessage): boolean;
  /** The partners of the session tabs now open (with repeats when a partner has two). */
  sessionPartners(): string[];
  banner: Banner;
  logger: Logger;
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  /**
   * This side cannot be controlled (no input injection: a plain browser). Its screen
   * can still be shared, and partners are told that they can only watch it.
   */
  viewOnly?: boolean;
}

export interface Sharing {
  /** The share-role table; a partner without an entry counts as "none". */
  readonly roles: ReadonlySignal<ReadonlyMap<string, ShareRole>>;
  /** Whether voice chat is on towards each partner. */
  readonly microphoneFlags: ReadonlySignal<ReadonlyMap<string, boolean>>;
  /** The partner whose control request waits for the user's answer. */
  readonly pendingControlRequest: ReadonlySignal<string | null>;
  /** The partners that this side asked for control and that have not answered yet. */
  readonly waitingForControl: ReadonlySignal<ReadonlySet<string>>;
  /** The one capture this side sends to every partner it is host to. */
  readonly captureStream: ReadonlySignal<StreamLike | null>;
  /** The most the screen is sent at (the settings' choice). */
  readonly captureQuality: ReadonlySignal<CaptureQuality>;
  readonly microphoneStream: ReadonlySignal<StreamLike | null>;
  /** Whether this side can only be watched, never controlled. */
  readonly viewOnly: boolean;
  /** The partners that said their screen can be watched but not controlled. */
  readonly viewOnlyPartners: ReadonlySignal<ReadonlySet<string>>;

  roleOf(partner: string): ShareRole;
  microphoneOn(partner: string): boolean;
  /** Whether the partner's connection carries a track of the shared capture stream. */
  isSharingScreenWith(partner: string): boolean;

  startSharing(partner: string): Promise<void>;
  /** Chooses the capture quality; a running capture takes it at once. */
  setCaptureQuality(quality: CaptureQuality): void;
  requestControl(partner: string): void;
  controlRequestReceived(partner: string): void;
  /** The partner denied this side's request. */
  controlDenied(partner: string): void;
  /** This side's request could not be delivered (its channel never opened): nothing to wait for. */
  controlRequestUndelivered(partner: string): void;
  /**
   * The user accepted the request of `shown`, the partner the dialog named. A request
   * of another partner that replaced it meanwhile is not granted: it stays open.
   */
  acceptControlRequest(shown: string): void;
  /**
   * The user denied the request of `shown`, and the partner is told; a request that
   * replaced it stays open.
   */
  denyControlRequest(shown: string): void;
  stopSharing(partner: string): void;
  /** Stops sharing with every partner the screen goes to, and the capture itself. */
  stopAllSharing(): void;
  partnerStoppedSharing(partner: string): void;
  /** The partner said that its screen can be watched but not controlled. */
  partnerViewOnly(partner: string): void;
  /** On a view-only side, tells the partner so, once per session (its control channel is open). */
  announceViewOnly(partner: string): void;
  /** A track arrived from the partner (the peer transport reports each one). */
  setViewer(partner: string): void;
  /**
   * A negotiation with the partner completed: the screen's sender is tuned again, since
   * the encodings it was tuned with before did not exist yet.
   */
  negotiated(partner: string): void;
  toggleMicrophone(partner: string): Promise<void>;
  releaseMicrophone(): void;
  stopCapture(): void;
  /** Forgets the partner's microphone flag (a tab's teardown). */
  clearMicrophoneFlag(partner: string): void;
  /**
   * Forgets everything held for partners that no session tab names any more, so that
   * a later session with the same partner starts in the lobby. Returns the partners
   * that were forgotten.
   */
  forgetPartnersWithout(partners: ReadonlySet<string>): string[];
  /** Stops both captures (the front end goes away). */
  dispose(): void;
}

function withEntry<V>(map: ReadonlyMap<string, V>, key: string, value: V): Map<string, V> {
  const next = new Map(map);
  next.set(key, value);
  return next;
}

function withoutEntry<V>(map: ReadonlyMap<string, V>, key: string): ReadonlyMap<string, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}

export function createSharing(deps: SharingDeps): Sharing {
  const { peers, logger } = deps;
  const roles = signal<ReadonlyMap<string, ShareRole>>(new Map());
  const microphoneFlags = signal<ReadonlyMap<string, boolean>>(new Map());
  const pendingControlRequest = signal<string | null>(null);
  const waitingForControl = signal<ReadonlySet<string>>(new Set());
  const waitTimers = new Map<string, unknown>();
  const captureStream = signal<StreamLike | null>(null);
  const captureQuality = signal<CaptureQuality>(DEFAULT_CAPTURE_QUALITY);
  const microphoneStream = signal<StreamLike | null>(null);
  const viewOnlyPartners = signal<ReadonlySet<string>>(new Set());
  const announcedViewOnly = new Set<string>();

  // A capture that is being set up; a second start while the picker is open waits for
  // it instead of opening a second picker whose capture nobody could stop.
  let captureStarting: Promise<StreamLike> | null = null;
  let microphoneStarting: Promise<StreamLike> | null = null;
  let endWatch: { track: TrackLike; listener: () => void } | null = null;

  const setRole = (partner: string, role: ShareRole) => {
    if (roles.peek().get(partner) !== role) roles.value = withEntry(roles.peek(), partner, role);
  };
  const setFlag = (partner: string, on: boolean) => {
    if (microphoneFlags.peek().get(partner) !== on) microphoneFlags.value = withEntry(microphoneFlags.peek(), partner, on);
  };
  const roleOf = (partner: string): ShareRole => roles.peek().get(partner) ?? 'none';
  // Whether the capture still has a use: a partner whose voice made it this side's
  // viewer may still receive the screen.
  const anyReceiver = () => [...roles.peek().keys()].some((p) => roleOf(p) === 'host' || isSharingScreenWith(p));

  function unwatchEnd() {
    if (!endWatch) return;
    endWatch.track.removeEventListener('ended', endWatch.listener);
    endWatch = null;
  }

  function stopCapture() {
    const stream = captureStream.peek();
    unwatchEnd();
    if (!stream) return;
    captureStream.value = null;
    for (const track of stream.getTracks()) track.stop();
  }

  async function openCapture(): Promise<StreamLike> {
    const display = await deps.capture.getDisplayMedia({
      video: captureConstraints(captureQuality.peek()),
      audio: false,
    });
    try {
      const microphone = await deps.capture.getUserMedia({ audio: true, video: false });
      for (const track of microphone.getAudioTracks()) display.addTrack(track);
    } catch (error) {
      logger.error(SHARING_LOG.shareAudio, error);
    }
    captureStream.value = display;
    const video = display.getVideoTracks()[0];
    if (video) {
      // The platform's own "stop" control, or the captured surface going away. The
      // table is read when the track ends, so partners added since are covered too.
      const listener = () => {
        if (captureStream.peek() !== display) return;
        for (const partner of [...roles.peek().keys()]) stopSharing(partner);
        // An ended capture is of no further use even when no partner was in the table.
        stopCapture();
      };
      unwatchEnd();
      video.addEventListener('ended', listener);
      endWatch = { track: video, listener };
    }
    return display;
  }

  function sharedCapture(): Promise<StreamLike> {
    const current = captureStream.peek();
    if (current) return Promise.resolve(current);
    if (!captureStarting) {
      captureStarting = openCapture().finally(() => {
        captureStarting = null;
      });
    }
    return captureStarting;
  }

  async function startSharing(partner: string): Promise<void> {
    try {
      const pc = peers.connectionFor(partner);
      const stream = await sharedCapture();
      if (peers.peer(partner) !== pc) {
        // The session ended while the picker was open: nobody to send to. A capture
        // that no partner receives is not left running.
        if (!anyReceiver()) stopCapture();
        return;
      }
      const carried = new Set(pc.getSenders().map((sender) => sender.track));
      for (const track of stream.getTracks()) {
        if (!carried.has(track)) tune(pc.addTrack(track, stream));
      }
      setRole(partner, 'host');
      // Said with every share, so that a partner that missed the first notice still learns
      // why its pointer does nothing here.
      if (deps.viewOnly) deps.sendControl(partner, controlMessages.viewOnly());
    } catch (error) {
      logger.error(SHARING_LOG.capture, error);
      deps.banner.show(SHARING_BANNER.capturePrefix + errorMessage(error));
    }
  }

  function tune(sender: SenderLike) {
    tuneScreenSender(sender, captureQuality.peek()).catch((error: unknown) => logger.warn(SHARING_LOG.sender, error));
  }

  /** The senders of the capture's video on the partners' connections (every partner's by default). */
  function screenSenders(partners: string[] = [...roles.peek().keys()]): SenderLike[] {
    const video = new Set<TrackLike>(captureStream.peek()?.getVideoTracks() ?? []);
    const pcs = new Set(partners.map((partner) => peers.peer(partner)));
    return [...pcs].flatMap((pc) => pc?.getSenders().filter((sender) => sender.track && video.has(sender.track)) ?? []);
  }

  function stopSharing(partner: string) {
    const pc = peers.peer(partner);
    if (pc) {
      for (const sender of pc.getSenders()) {
        try {
          pc.removeTrack(sender);
        } catch (error) {
          logger.debug('Removing a track failed', error);
        }
      }
      deps.sendControl(partner, controlMessages.stopSharing());
    }
    setRole(partner, 'none');
    if (!anyReceiver()) stopCapture();
  }

  function isSharingScreenWith(partner: string): boolean {
    const stream = captureStream.peek();
    const pc = peers.peer(partner);
    if (!stream || !pc) return false;
    const tracks = new Set(stream.getTracks());
    return pc.getSenders().some((sender) => sender.track !== null && tracks.has(sender.track));
  }

  function stopAllSharing() {
    // A partner whose voice made it this side's viewer still receives the screen. The
    // list is taken first: stopping the last host stops the capture, after which the
    // others would no longer look like receivers.
    const receivers = [...roles.peek().keys()].filter((p) => roleOf(p) === 'host' || isSharingScreenWith(p));
    for (const partner of receivers) stopSharing(partner);
    stopCapture();
  }

  function stopWaiting(partner: string): boolean {
    if (waitTimers.has(partner)) deps.timers.clearTimeout(waitTimers.get(partner));
    waitTimers.delete(partner);
    if (!waitingForControl.peek().has(partner)) return false;
    const next = new Set(waitingForControl.peek());
    next.delete(partner);
    waitingForControl.value = next;
    return true;
  }

  function requestControl(partner: string) {
    if (!deps.sendControl(partner, controlMessages.requestControl())) return;
    stopWaiting(partner);
    waitingForControl.value = new Set(waitingForControl.peek()).add(partner);
    waitTimers.set(
      partner,
      deps.timers.setTimeout(() => stopWaiting(partner), CONTROL_REQUEST_WAIT_MS),
    );
  }

  function sharedMicrophone(): Promise<StreamLike> {
    const current = microphoneStream.peek();
    if (current) return Promise.resolve(current);
    if (!microphoneStarting) {
      microphoneStarting = deps.capture
        .getUserMedia({ audio: true, video: false })
        .then((stream) => {
          microphoneStream.value = stream;
          return stream;
        })
        .finally(() => {
          microphoneStarting = null;
        });
    }
    return microphoneStarting;
  }

  function releaseMicrophone() {
    const flags = microphoneFlags.peek();
    if (deps.sessionPartners().some((partner) => flags.get(partner) === true)) return;
    const stream = microphoneStream.peek();
    if (!stream) return;
    microphoneStream.value = null;
    for (const track of stream.getTracks()) track.stop();
  }

  async function toggleMicrophone(partner: string): Promise<void> {
    if (microphoneFlags.peek().get(partner)) {
      // The tracks are shared by every partner: turning them off silences all of them,
      // while the other partners' flags stay as they are.
      for (const track of microphoneStream.peek()?.getAudioTracks() ?? []) track.enabled = false;
      setFlag(partner, false);
      return;
    }
    try {
      const stream = await sharedMicrophone();
      if (!deps.sessionPartners().includes(partner)) {
        // The tab went away while the permission was pending.
        releaseMicrophone();
        return;
      }
      const tracks = stream.getAudioTracks();
      for (const track of tracks) track.enabled = true;
      const pc = peers.peer(partner);
      if (pc) {
        const carried = new Set(pc.getSenders().map((sender) => sender.track));
        for (const track of tracks) {
          if (carried.has(track)) track.enabled = true;
          else pc.addTrack(track, stream);
        }
      }
      setFlag(partner, true);
    } catch (error) {
      logger.error(SHARING_LOG.microphone, error);
      deps.banner.show(SHARING_BANNER.microphone);
    }
  }

  return {
    roles,
    microphoneFlags,
    pendingControlRequest,
    waitingForControl,
    captureStream,
    captureQuality,
    microphoneStream,
    viewOnly: deps.viewOnly === true,
    viewOnlyPartners,

    roleOf,
    microphoneOn: (partner) => microphoneFlags.peek().get(partner) === true,

    isSharingScreenWith,

    startSharing,

    setCaptureQuality(quality) {
      if (captureQuality.peek() === quality) return;
      captureQuality.value = quality;
      for (const track of captureStream.peek()?.getVideoTracks() ?? []) {
        track.applyConstraints?.(captureConstraints(quality)).catch((error: unknown) => {
          logger.warn(SHARING_LOG.quality, error);
        });
      }
      for (const sender of screenSenders()) tune(sender);
    },

    requestControl,

    controlRequestReceived(partner) {
      pendingControlRequest.value = partner;
    },

    controlDenied(partner) {
      // A denial of a request this side is not waiting for changes nothing.
      if (!stopWaiting(partner)) return;
      deps.banner.show(SHARING_BANNER.deniedBefore + formatDeviceAddress(partner) + SHARING_BANNER.deniedAfter);
    },

    controlRequestUndelivered(partner) {
      stopWaiting(partner);
    },

    acceptControlRequest(shown) {
      if (pendingControlRequest.peek() !== shown) return;
      pendingControlRequest.value = null;
      void startSharing(shown);
    },

    denyControlRequest(shown) {
      if (pendingControlRequest.peek() !== shown) return;
      pendingControlRequest.value = null;
      deps.sendControl(shown, controlMessages.denyControl());
    },

    stopSharing,
    stopAllSharing,

    partnerStoppedSharing(partner) {
      peers.forgetReceivedStream(partner);
      setRole(partner, 'none');
    },

    partnerViewOnly(partner) {
      if (!viewOnlyPartners.peek().has(partner)) viewOnlyPartners.value = new Set(viewOnlyPartners.peek()).add(partner);
    },

    announceViewOnly(partner) {
      if (!deps.viewOnly || announcedViewOnly.has(partner)) return;
      if (deps.sendControl(partner, controlMessages.viewOnly())) announcedViewOnly.add(partner);
    },

    setViewer(partner) {
      stopWaiting(partner);
      setRole(partner, 'viewer');
    },

    negotiated(partner) {
      for (const sender of screenSenders([partner])) tune(sender);
    },

    toggleMicrophone,
    releaseMicrophone,
    stopCapture,

    clearMicrophoneFlag(partner) {
      microphoneFlags.value = withoutEntry(microphoneFlags.peek(), partner);
    },

    forgetPartnersWithout(partners) {
      const gone = new Set<string>();
      for (const partner of [...roles.peek().keys(), ...microphoneFlags.peek().keys()]) {
        if (!partners.has(partner)) gone.add(partner);
      }
      const pending = pendingControlRequest.peek();
      if (pending !== null && !partners.has(pending)) pendingControlRequest.value = null;
      for (const partner of [...waitTimers.keys()]) if (!partners.has(partner)) stopWaiting(partner);
      for (const partner of [...announcedViewOnly]) if (!partners.has(partner)) announcedViewOnly.delete(partner);
      const viewOnlyLeft = [...viewOnlyPartners.peek()].filter((partner) => partners.has(partner));
      if (viewOnlyLeft.length !== viewOnlyPartners.peek().size) viewOnlyPartners.value = new Set(viewOnlyLeft);
      if (gone.size === 0) return [];
      let nextRoles = roles.peek();
      let nextFlags = microphoneFlags.peek();
      for (const partner of gone) {
        nextRoles = withoutEntry(nextRoles, partner);
        nextFlags = withoutEntry(nextFlags, partner);
        peers.forgetReceivedStream(partner);
      }
      roles.value = nextRoles;
      microphoneFlags.value = nextFlags;
      if (!anyReceiver()) stopCapture();
      releaseMicrophone();
      return [...gone];
    },

    dispose() {
      for (const partner of [...waitTimers.keys()]) stopWaiting(partner);
      stopCapture();
      const stream = microphoneStream.peek();
      microphoneStream.value = null;
      for (const track of stream?.getTracks() ?? []) track.stop();
    },
  };
}
