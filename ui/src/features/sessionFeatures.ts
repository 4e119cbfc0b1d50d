// The session features composed: the control channel's receiving side, chat, screen
// and voice sharing, remote input on both sides, the fullscreen flag, and the hooks
// of recording and file transfer. The composition root creates one instance, hands
// its hooks to the session engine (control frames, received media, teardown) and its
// state and operations to the session view.
//
// The peer transport is reached through a getter because the engine that owns it is
// created after this object, with this object's hooks.

import { effect, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import type { Banner, Logger } from '../session/ports';
import type { MediaPort } from '../session/requests';
import {
  createSharing,
  type MediaCapture,
  type MediaPeerLike,
  type Sharing,
} from '../session/sharing';
import type { ChatMessage, SessionTab, TabState } from '../session/tabs';
import { createChat, type Chat } from './chat';
import { createControlHandler, sendControl, type ControlChannelLike, type ControlMessage } from './control';
import { createFullscreen, type Fullscreen, type FullscreenDocument } from './fullscreen';
import { createHostInput, createViewerInput, type InputBridge, type ViewerInput } from './remoteInput';

/**
 * The Record button's operations. Until session recording is built in, the button
 * shows that recording is unavailable; the recording module replaces this.
 */
export interface RecordingControls {
  readonly available: boolean;
  /** The partner's recording flag; read by the views, so it should be a signal read. */
  isRecording(partner: string): boolean;
  start(partner: string): void;
  stop(partner: string): void;
  /** Forgets the partner's recording flag (a tab's teardown). */
  clearPartner?(partner: string): void;
}

export const unavailableRecording: RecordingControls = {
  available: false,
  isRecording: () => false,
  start: () => undefined,
  stop: () => undefined,
};

/** The chat panel's file operations; file transfer provides them. */
export interface FileControls {
  /** A file chosen in the chat panel of the tab `tabId`. */
  send(tabId: string, file: File): void;
  /** Every frame of a partner's file channel. */
  handleFrame?(partner: string, data: unknown): void;
  /** The bubble content of a line that carries a file (`fileUrl`). */
  renderRow?(line: ChatMessage): ComponentChildren;
}

/** What the features need of the peer transport. */
export interface FeatureTransport {
  connectionFor(partner: string): MediaPeerLike;
  peer(partner: string): MediaPeerLike | undefined;
  controlChannel(partner: string): ControlChannelLike | undefined;
  receivedStream(partner: string): MediaStream | undefined;
  forgetReceivedStream(partner: string): void;
}

export interface FeatureTabs {
  readonly signal: ReadonlySignal<TabState>;
  list(): readonly SessionTab[];
  activeId(): string;
  appendPartnerLine(partner: string, line: ChatMessage): void;
  appendTabLine(id: string, line: ChatMessage): void;
}

export interface SessionFeaturesDeps {
  tabs: FeatureTabs;
  transport(): FeatureTransport;
  capture: MediaCapture;
  banner: Banner;
  logger: Logger;
  /** The command bridge at the moment of use; missing outside the native shell. */
  bridge(): InputBridge | undefined;
  now(): number;
  fullscreenDocument: FullscreenDocument;
  formatTime?(timestamp: number): string;
}

export interface SessionFeatures {
  readonly tabs: FeatureTabs;
  readonly sharing: Sharing;
  readonly chat: Chat;
  /** The one chat input text, shared by every session tab's message box. */
  readonly chatInput: Signal<string>;
  readonly viewerInput: ViewerInput;
  readonly fullscreen: Fullscreen;
  readonly recording: Signal<RecordingControls>;
  readonly files: Signal<FileControls | null>;
  readonly logger: Logger;
  now(): number;

  /** The partner's received stream; reading it in a view redraws on transport changes. */
  receivedStream(partner: string): MediaStream | undefined;
  send(partner: string, message: ControlMessage): void;

  /** Hooks for the session engine. */
  handleControlFrame(partner: string, data: unknown): void;
  handleFileFrame(partner: string, data: unknown): void;
  onRemoteMedia(partner: string): void;
  onTransportChange(): void;
  readonly mediaPort: MediaPort;

  /** Starts the document listener and the clean-up of partners whose tabs are gone. */
  install(): () => void;
}

export function sessionPartners(tabs: readonly SessionTab[]): string[] {
  return tabs.filter((tab) => tab.type === 'session' && tab.targetId).map((tab) => tab.targetId!);
}

export function createSessionFeatures(deps: SessionFeaturesDeps): SessionFeatures {
  const { tabs, logger } = deps;
  const transportVersion = signal(0);
  const recording = signal<RecordingControls>(unavailableRecording);
  const files = signal<FileControls | null>(null);
  const chatInput = signal('');

  const channelOf = (partner: string) => deps.transport().controlChannel(partner);
  const send = (partner: string, message: ControlMessage) => void sendControl(channelOf, partner, message);

  const sharing = createSharing({
    peers: {
      connectionFor: (partner) => deps.transport().connectionFor(partner),
      peer: (partner) => deps.transport().peer(partner),
      forgetReceivedStream: (partner) => deps.transport().forgetReceivedStream(partner),
    },
    capture: deps.capture,
    sendControl: send,
    sessionPartners: () => sessionPartners(tabs.list()),
    banner: deps.banner,
    logger,
  });

  const chat = createChat({
    tabs: {
      activeTab: () => tabs.list().find((tab) => tab.id === tabs.activeId()),
      appendPartnerLine: (partner, line) => tabs.appendPartnerLine(partner, line),
      appendTabLine: (id, line) => tabs.appendTabLine(id, line),
    },
    input: chatInput,
    send,
    now: deps.now,
    ...(deps.formatTime ? { formatTime: deps.formatTime } : {}),
  });

  const hostInput = createHostInput({
    isSharingScreenWith: (partner) => sharing.isSharingScreenWith(partner),
    bridge: deps.bridge,
  });

  const handleControlFrame = createControlHandler({
    knowsPartner: (partner) => tabs.list().some((tab) => tab.targetId === partner),
    chat: chat.receive,
    input: hostInput,
    controlRequest: (partner) => sharing.controlRequestReceived(partner),
    partnerStoppedSharing: (partner) => sharing.partnerStoppedSharing(partner),
  });

  const fullscreen = createFullscreen(deps.fullscreenDocument, (text) => logger.error(text));

  const mediaPort: MediaPort = {
    isRecording: (partner) => recording.peek().isRecording(partner),
    stopRecording: (partner) => recording.peek().stop(partner),
    clearPartnerFlags(partner) {
      sharing.clearMicrophoneFlag(partner);
      recording.peek().clearPartner?.(partner);
    },
    stopCapture: () => sharing.stopCapture(),
    releaseMicrophone: () => sharing.releaseMicrophone(),
  };

  return {
    tabs,
    sharing,
    chat,
    chatInput,
    viewerInput: createViewerInput(channelOf),
    fullscreen,
    recording,
    files,
    logger,
    now: deps.now,

    receivedStream(partner) {
      void transportVersion.value;
      return deps.transport().receivedStream(partner);
    },
    send,

    handleControlFrame,
    handleFileFrame(partner, data) {
      files.peek()?.handleFrame?.(partner, data);
    },
    onRemoteMedia: (partner) => sharing.setViewer(partner),
    onTransportChange() {
      transportVersion.value++;
    },
    mediaPort,

    install() {
      const removeListener = fullscreen.install();
      // A partner's "cancel" removes its tabs without a teardown of this side's
      // per-partner state; forgetting it here makes a later session with the same
      // partner start in the lobby and releases captures that nobody receives.
      const stopWatch = effect(() => {
        const partners = new Set(sessionPartners(tabs.signal.value.tabs));
        sharing.forgetPartnersWithout(partners);
      });
      return () => {
        stopWatch();
        removeListener();
        sharing.dispose();
      };
    },
  };
}
