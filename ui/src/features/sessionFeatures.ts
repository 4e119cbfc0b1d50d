// The session features composed: the control channel's receiving side, chat, remote
// input on both sides and the fullscreen flag, over the sharing, recording and file
// transfer that the composition root built before them. Its `hooks` are what the
// session engine hands to the features (control and file frames, received media, the
// teardown of a tab); its state and operations are what the session view reads and calls.

import { computed, effect, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { SessionHooks } from '../session/engine';
import type { Banner } from '../session/ports';
import type { ChatMessage, SessionTab, TabState } from '../session/tabs';
import type { Logger } from '../shell/logger';
import { createChat, type Chat } from './chat';
import {
  CONTROL_RATE_LIMITS,
  createControlHandler,
  sendControl,
  type ControlChannelLike,
  type ControlMessage,
} from './control';
import { asDelivered, type ControlOutbox } from './outbox';
import { createRateGate } from './rateGate';
import type { TransferProgress } from './fileTransfer';
import { createFullscreen, type Fullscreen, type FullscreenDocument } from './fullscreen';
import { createKeyboardGrab, type KeyboardGrab } from './keyboardGrab';
import { createClipboardSync, type ClipboardAccess, type ClipboardSync } from './clipboardSync';
import { listenToBridge, STOP_SHARING_SHORTCUT_EVENT } from './nativeEvents';
import { createMoveRoute, readPointerFrame } from './pointerMoves';
import {
  createHostInput,
  createViewerInput,
  MOVE_FRAME_MS,
  type InputBridge,
  type ViewerInput,
  type ViewerInputTimers,
} from './remoteInput';
import type { MediaPeerLike, StatsReportLike, StreamLike } from '../session/platform';
import type { Sharing } from './sharing';

/** The Record button's operations (session recording provides them). */
export interface RecordingControls {
  /** The partner's recording flag; read by the views, so it should be a signal read. */
  isRecording(partner: string): boolean;
  start(partner: string): void;
  stop(partner: string): void;
  /** Forgets the partner's recording flag (a tab's teardown). */
  clearPartner(partner: string): void;
}

/** The chat panel's file operations (file transfer provides them). */
export interface FileControls {
  /** A file chosen in the chat panel of the tab `tabId`. */
  send(tabId: string, file: File): void;
  /** Every frame of a partner's file channel. */
  handleFrame(partner: string, data: unknown): void;
  /** "Save to System" of a line that carries a file (`fileUrl`). */
  save(line: ChatMessage): void;
  /** "Send again" on a file line that was not delivered. */
  resend(tabId: string, lineId: string): void;
  /** Stops a file on its way (either direction); the partner is told. */
  cancel(transferId: string): void;
  /** Files on their way, by the `transferId` of their chat line. */
  readonly progress: ReadonlySignal<ReadonlyMap<string, TransferProgress>>;
  /** A data channel or connection changed: files waiting for one go out or fail. */
  channelsChanged(): void;
}

export const FEATURE_BANNER = {
  requestNotDelivered: 'Request Control was not delivered: the connection to the partner is not open.',
} as const;

/** What the features need of the peer transport. */
export interface FeatureTransport {
  connectionFor(partner: string): MediaPeerLike;
  peer(partner: string): MediaPeerLike | undefined;
  controlChannel(partner: string): ControlChannelLike | undefined;
  /** The partner's unordered pointer channel; missing where the transport has none. */
  pointerChannel?(partner: string): ControlChannelLike | undefined;
  fileChannel(partner: string): { readonly readyState: RTCDataChannelState } | undefined;
  /** The state of the partner's peer connection, when there is one. */
  connectionState(partner: string): RTCPeerConnectionState | undefined;
  receivedStream(partner: string): StreamLike | undefined;
  forgetReceivedStream(partner: string): void;
}

export interface FeatureTabs {
  readonly signal: ReadonlySignal<TabState>;
  list(): readonly SessionTab[];
  activeId(): string;
  appendPartnerLine(partner: string, line: ChatMessage): void;
  appendTabLine(id: string, line: ChatMessage): void;
  updateTabLine(id: string, lineId: string, change: (line: ChatMessage) => ChatMessage | null): void;
  find(id: string): SessionTab | undefined;
}

export interface SessionFeaturesDeps {
  tabs: FeatureTabs;
  transport: FeatureTransport;
  sharing: Sharing;
  recording: RecordingControls;
  files: FileControls;
  /** Messages a person sent (chat, and sharing's notices) wait here while the channel opens. */
  outbox: ControlOutbox;
  banner: Banner;
  logger: Logger;
  /** The command bridge at the moment of use; missing outside the native shell. */
  bridge(): InputBridge | undefined;
  timers: ViewerInputTimers;
  now(): number;
  fullscreenDocument: FullscreenDocument;
  /** The system clipboard this side can share, and whether it works once known; null without one. */
  clipboard?: { access: ClipboardAccess; ready?: Promise<boolean> } | null;
  formatTime?(timestamp: number): string;
}

export interface SessionFeatures {
  readonly tabs: FeatureTabs;
  readonly sharing: Sharing;
  readonly chat: Chat;
  /** The one chat input text, shared by every session tab's message box. */
  readonly chatInput: Signal<string>;
  /** Whether the chat panel is shown beside the sessions' main areas (hidden, the picture gets the width). */
  readonly chatOpen: Signal<boolean>;
  readonly viewerInput: ViewerInput;
  /** Clipboard sharing with the partners this side controls or is controlled by. */
  readonly clipboard: ClipboardSync;
  /** The native window's keyboard grab, held while a remote video has the focus. */
  readonly keyboardGrab: KeyboardGrab;
  /**
   * The partners this side's screen goes to right now, in tab order, whatever role a
   * voice track gives them.
   */
  readonly screenSharedWith: ReadonlySignal<readonly string[]>;
  /** Stops all sharing and all input at once (the sharing bar, the host's shortcut). */
  stopAllSharing(): void;
  readonly fullscreen: Fullscreen;
  readonly recording: RecordingControls;
  readonly files: FileControls;
  readonly logger: Logger;
  now(): number;

  /** The statistics of the partner's connection; null without one, or where the platform has none. */
  peerStats(partner: string): Promise<StatsReportLike> | null;
  /** The partner's received stream; reading it in a view redraws on transport changes. */
  receivedStream(partner: string): StreamLike | undefined;
  /** Whether the partner's control (or file) channel is open; a view read redraws on changes. */
  channelOpen(partner: string, which?: 'control' | 'file'): boolean;
  /** Partner lines a tab received since it was last in front (0 for the tab in front). */
  unread(tabId: string): number;
  /** Sends at once or drops: for pointer and key input, which must never arrive stale. */
  send(partner: string, message: ControlMessage): void;
  readonly outbox: ControlOutbox;

  /** What the session engine hands to the features. */
  readonly hooks: SessionHooks;

  /** Starts the document listener and the clean-up of partners whose tabs are gone. */
  install(): () => void;
}

export function sessionPartners(tabs: readonly SessionTab[]): string[] {
  return tabs.filter((tab) => tab.type === 'session' && tab.targetId).map((tab) => tab.targetId!);
}

export function createSessionFeatures(deps: SessionFeaturesDeps): SessionFeatures {
  const { tabs, logger, transport, sharing, recording, files, outbox } = deps;
  const transportVersion = signal(0);
  /** Per tab, the time of the newest line it showed while in front. */
  const seenUntil = signal<ReadonlyMap<string, number>>(new Map());
  const chatInput = signal('');

  const channelOf = (partner: string) => transport.controlChannel(partner);
  const send = (partner: string, message: ControlMessage) => void sendControl(channelOf, partner, message);

  const chat = createChat({
    tabs: {
      activeTab: () => tabs.list().find((tab) => tab.id === tabs.activeId()),
      find: (id) => tabs.find(id),
      appendPartnerLine: (partner, line) => tabs.appendPartnerLine(partner, line),
      appendTabLine: (id, line) => tabs.appendTabLine(id, line),
      updateTabLine: (id, lineId, change) => tabs.updateTabLine(id, lineId, change),
    },
    input: chatInput,
    send: (partner, message, settle) => outbox.send(partner, message, settle),
    now: deps.now,
    ...(deps.formatTime ? { formatTime: deps.formatTime } : {}),
  });

  const hostInput = createHostInput({
    isSharingScreenWith: (partner) => sharing.isSharingScreenWith(partner),
    bridge: deps.bridge,
  });

  const clipboard = createClipboardSync({
    access: deps.clipboard?.access ?? null,
    ...(deps.clipboard?.ready ? { ready: deps.clipboard.ready } : {}),
    send: (partner, message) => sendControl(channelOf, partner, message),
    role(partner) {
      if (sharing.isSharingScreenWith(partner)) return 'host';
      const viewing = sharing.roles.value.get(partner) === 'viewer' && !sharing.viewOnlyPartners.value.has(partner);
      return viewing ? 'viewer' : null;
    },
    partners: () => sessionPartners(tabs.list()),
    notify: (text) => deps.banner.show(text),
    logger,
  });

  const controlBudget = createRateGate(CONTROL_RATE_LIMITS, deps.now);
  const handleControlFrame = createControlHandler(
    {
      knowsPartner: (partner) => tabs.list().some((tab) => tab.targetId === partner),
      chat: chat.receive,
      input: hostInput.dispatch,
      controlRequest: (partner) => sharing.controlRequestReceived(partner),
      controlDenied: (partner) => sharing.controlDenied(partner),
      partnerStoppedSharing: (partner) => sharing.partnerStoppedSharing(partner),
      partnerViewOnly: (partner) => sharing.partnerViewOnly(partner),
      partnerUnorderedMoves: (partner) => moves.partnerAnnounced(partner),
      clipboard: (partner, text) => clipboard.received(partner, text),
      clipboardSwitched: (partner, on) => clipboard.partnerSwitched(partner, on),
    },
    { admit: (partner, kind) => controlBudget.admit(partner, kind) },
  );

  const moves = createMoveRoute({
    controlOf: channelOf,
    pointerOf: (partner) => asDelivered(transport.pointerChannel?.(partner), transport.connectionState(partner)),
    requestFrame: (callback) => void deps.timers.setTimeout(callback, MOVE_FRAME_MS),
  });
  const viewerInput = createViewerInput(channelOf, deps.timers, moves);

  const fullscreen = createFullscreen(deps.fullscreenDocument, (text) => logger.error(text));

  const screenSharedWith = computed(() => {
    // The senders of a connection are no signal: the transport's and the sharing's
    // changes are read so that this follows every track added or removed.
    void transportVersion.value;
    void sharing.roles.value;
    void sharing.captureStream.value;
    const partners = [...new Set(sessionPartners(tabs.signal.value.tabs))];
    return partners.filter((partner) => sharing.isSharingScreenWith(partner));
  });

  function stopAllSharing() {
    sharing.stopAllSharing();
    hostInput.stop();
  }

  const hooks: SessionHooks = {
    controlFrame: handleControlFrame,
    fileFrame: (partner, data) => files.handleFrame(partner, data),
    pointerFrame(partner, data) {
      if (!tabs.list().some((tab) => tab.targetId === partner)) return;
      if (!controlBudget.admit(partner, 'input')) return;
      const move = readPointerFrame(data);
      if (move) hostInput.dispatch(partner, move);
    },
    remoteMedia: (partner) => sharing.setViewer(partner),
    negotiated: (partner) => sharing.negotiated(partner),
    controlClosed(partner) {
      // Whatever the partner held down on this machine, no key up can come any more.
      if (sharing.isSharingScreenWith(partner)) hostInput.releaseAll();
      viewerInput.releaseAll(partner);
      moves.forget(partner);
      hostInput.forgetMoves(partner);
    },
    transportChanged() {
      transportVersion.value++;
      if (sharing.viewOnly) {
        for (const partner of new Set(sessionPartners(tabs.list()))) {
          if (transport.controlChannel(partner)?.readyState === 'open') sharing.announceViewOnly(partner);
        }
      }
      for (const partner of new Set(sessionPartners(tabs.list()))) moves.announce(partner);
      outbox.flush();
      files.channelsChanged();
    },
    isRecording: (partner) => recording.isRecording(partner),
    stopRecording: (partner) => recording.stop(partner),
    clearPartnerFlags(partner) {
      sharing.clearMicrophoneFlag(partner);
      recording.clearPartner(partner);
    },
    stopCapture: () => sharing.stopCapture(),
    releaseMicrophone: () => sharing.releaseMicrophone(),
    partnerLost(partner) {
      // The screen and the control stop going out while nobody may be watching; the
      // host shares again, on purpose, once the partner is back.
      if (sharing.isSharingScreenWith(partner)) sharing.stopSharing(partner);
      viewerInput.releaseAll(partner);
    },
  };

  return {
    tabs,
    sharing,
    chat,
    chatInput,
    chatOpen: signal(true),
    viewerInput,
    clipboard,
    keyboardGrab: createKeyboardGrab(deps.bridge),
    screenSharedWith,
    stopAllSharing,
    fullscreen,
    recording,
    files,
    logger,
    now: deps.now,

    peerStats(partner) {
      const pc = transport.peer(partner);
      if (!pc) return null;
      try {
        // The received video's own report (with its transport and candidate pair) where
        // the engine gives one: the whole connection's also holds every data channel,
        // both media directions and every candidate, for nothing the toolbar shows.
        const video = pc.getReceivers?.().find((receiver) => receiver.track.kind === 'video');
        if (typeof video?.getStats === 'function') return video.getStats();
        return typeof pc.getStats === 'function' ? pc.getStats() : null;
      } catch {
        return null;
      }
    },
    receivedStream(partner) {
      void transportVersion.value;
      return transport.receivedStream(partner);
    },
    channelOpen(partner, which = 'control') {
      void transportVersion.value;
      const channel = which === 'control' ? transport.controlChannel(partner) : transport.fileChannel(partner);
      return asDelivered(channel, transport.connectionState(partner))?.readyState === 'open';
    },
    unread(tabId) {
      const { tabs: list, activeId } = tabs.signal.value;
      if (tabId === activeId) return 0;
      const seen = seenUntil.value.get(tabId) ?? -Infinity;
      const lines = list.find((tab) => tab.id === tabId)?.messages ?? [];
      let count = 0;
      for (let i = lines.length - 1; i >= 0 && lines[i]!.timestamp > seen; i--) if (lines[i]!.sender === 'remote') count++;
      return count;
    },
    send,
    outbox,
    hooks,

    install() {
      const removeListener = fullscreen.install();
      // A partner's "cancel" removes its tabs without a teardown of this side's
      // per-partner state; forgetting it here makes a later session with the same
      // partner start in the lobby and releases captures that nobody receives.
      const stopWatch = effect(() => {
        const partners = new Set(sessionPartners(tabs.signal.value.tabs));
        sharing.forgetPartnersWithout(partners);
        for (const partner of outbox.partners()) if (!partners.has(partner)) outbox.forget(partner);
        for (const partner of controlBudget.partners()) if (!partners.has(partner)) controlBudget.forget(partner);
      });
      // The host maps the viewer's pointer onto the monitor being shared, asked for once
      // per capture. Nothing injected may stay held when the capture stops, nor when
      // one partner's control ends (its sharing stopped or its session closed).
      let capturing = false;
      let controllers = new Set<string>();
      const stopCaptureWatch = effect(() => {
        const now = sharing.captureStream.value !== null;
        const shared = new Set(screenSharedWith.value);
        const ended = [...controllers].some((partner) => !shared.has(partner));
        controllers = shared;
        if (now !== capturing) {
          capturing = now;
          if (!now) {
            hostInput.stop();
            return;
          }
          hostInput.sharingStarted();
        }
        if (ended) hostInput.releaseAll();
      });
      const stopShortcut = listenToBridge(deps.bridge, STOP_SHARING_SHORTCUT_EVENT, stopAllSharing, logger);
      // Clipboard switches are announced when a partner's control starts (and again
      // once its channel opens) and forgotten when it ends.
      const stopClipboardWatch = effect(() => {
        void screenSharedWith.value;
        void sharing.roles.value;
        void sharing.viewOnlyPartners.value;
        void transportVersion.value;
        clipboard.controlChanged();
      });
      const stopClipboard = clipboard.install();
      // The tab in front has seen every line it holds.
      const stopSeen = effect(() => {
        const { tabs: list, activeId } = tabs.signal.value;
        const newest = list.find((tab) => tab.id === activeId)?.messages?.at(-1)?.timestamp;
        const current = seenUntil.peek();
        if (newest === undefined || current.get(activeId) === newest) return;
        const next = new Map(current);
        for (const id of next.keys()) if (!list.some((tab) => tab.id === id)) next.delete(id);
        seenUntil.value = next.set(activeId, newest);
      });
      return () => {
        stopClipboard();
        stopClipboardWatch();
        stopShortcut();
        stopCaptureWatch();
        stopSeen();
        stopWatch();
        removeListener();
        sharing.dispose();
      };
    },
  };
}
