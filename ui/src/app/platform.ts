// Everything the application takes from the page it runs in. `browserPlatform` builds it
// from the browser (main.tsx); tests build a fake one. `createApp` receives nothing else,
// so a fake platform runs the whole application.

import { pageClipboard, type ClipboardAccess } from '../features/clipboardSync';
import type { SaveDocument } from '../features/fileTransfer';
import type { FullscreenDocument } from '../features/fullscreen';
import { browserRecorder } from '../features/recording';
import { copiedFrames, type FrameEngine, type RecordedStream } from '../features/recordingSource';
import type { InputBridge } from '../features/remoteInput';
import type { CreateRecorder, MediaCapture, PeerConnectionLike, StreamLike, VideoLike } from '../session/platform';
import type { SocketFactory } from '../session/signaling';
import type { AccountBackend } from '../shell/accountPorts';
import { browserSha256, type Sha256 } from '../shell/administrator';
import { browserWebNotify, type WebNotify } from '../shell/attention';
import type { Env } from '../shell/config';
import type { KeyValueStore, RandomSource } from '../shell/identity';
import { consoleLogger, type Logger } from '../shell/logger';
import { currentWindowHandle, type NativeWindow } from '../shell/nativeWindow';
import { browserPictureReader, type PictureReader } from '../shell/pictures';
import { createAccountBackend } from '../shell/supabaseAccount';
import { browserTimers, type Timers } from '../shell/timers';
import { browserNotificationPermission, type NotificationPermissionPort } from '../shell/webNotifications';

export interface Platform {
  /** The build-time settings (Vite environment). */
  env: Env;
  /**
   * The origin of a page that a web server served to a plain browser, whose host is then
   * the default signaling server; missing inside the native shell and under the
   * development server (which serves no signaling).
   */
  servedFrom?: string;
  /** The native shell's run-time settings (`nativeBridge.settings`); missing in a plain browser. */
  runtimeSettings?: unknown;
  storage: KeyValueStore;
  timers: Timers;
  random: RandomSource;
  logger: Logger;
  createSocket: SocketFactory;
  createPeerConnection(config: RTCConfiguration): PeerConnectionLike;
  createMediaStream(): StreamLike;
  /** The remote video element of a session tab, by its id. */
  findVideo(id: string): VideoLike | null;
  capture: MediaCapture;
  /** The native shell's command bridge at the moment of use; missing in a plain browser. */
  bridge(): InputBridge | undefined;
  fullscreenDocument: FullscreenDocument;
  /** The recordings database factory at the moment of use; missing where the page has none. */
  indexedDB(): IDBFactory | undefined;
  /** The page's lock manager (Web Locks); missing where the page has none. */
  locks(): LockManager | undefined;
  createRecorder: CreateRecorder;
  /** What a recorder of the partner's stream gets (copies of its frames); the stream itself when left out. */
  recordReceived?(stream: StreamLike): RecordedStream;
  createObjectUrl(data: Blob): string;
  revokeObjectUrl(url: string): void;
  /** Where "Save to System" puts its download link. */
  saveDocument: SaveDocument;
  /** Whether the system prefers a dark colour scheme right now. */
  prefersDark(): boolean;
  /** Element that carries the `dark` class of the theme (the document element). */
  themeRoot: Element | null;
  /** The shell's window handle, or null outside the shell. */
  windowHandle: NativeWindow | null;
  /** The window shows and has the focus: the person sees what the page shows. */
  attended(): boolean;
  /** The page's web notifications where the person allowed them, at the moment of use; else null. */
  webNotify(): WebNotify | null;
  /** The page's notification permission in a plain browser; missing inside the native shell. */
  notificationPermission?: NotificationPermissionPort;
  writeClipboard(text: string): Promise<void>;
  /** The page's clipboard to share with a partner in a plain browser; missing where the page cannot read it. */
  pageClipboard?: ClipboardAccess;
  /** Opens an address in a new browser window. */
  openExternal(url: string): void;
  /** The accounts backend for the build's project address and publishable key. */
  accountBackend(url: string, publishableKey: string): AccountBackend;
  sha256: Sha256;
  /** Reads a picked picture as a data URL of at most 256 × 256 pixels. */
  readPicture: PictureReader;
}

function unavailable(what: string): Promise<never> {
  return Promise.reject(new DOMException(`${what} is not available here`, 'NotSupportedError'));
}

/** The page's media capture, looked up at each call. */
const browserCapture: MediaCapture = {
  getDisplayMedia(constraints) {
    const devices = globalThis.navigator?.mediaDevices;
    if (!devices?.getDisplayMedia) return unavailable('Screen capture');
    return devices.getDisplayMedia(constraints);
  },
  getUserMedia(constraints) {
    const devices = globalThis.navigator?.mediaDevices;
    if (!devices?.getUserMedia) return unavailable('Microphone capture');
    return devices.getUserMedia(constraints);
  },
};

export function browserPlatform(page: Window = window): Platform {
  const doc = page.document;
  const inShell = !!(page as { nativeBridge?: unknown }).nativeBridge;
  const served = !inShell && !import.meta.env.DEV && /^https?:$/.test(page.location.protocol);
  const notificationPermission = inShell ? undefined : browserNotificationPermission(page);
  return {
    env: import.meta.env,
    ...(served ? { servedFrom: page.location.origin } : {}),
    runtimeSettings: (page as { nativeBridge?: { settings?: unknown } }).nativeBridge?.settings,
    storage: page.localStorage,
    timers: browserTimers,
    random: Math.random,
    logger: consoleLogger,
    createSocket: (url) => new WebSocket(url),
    createPeerConnection: (config) => new RTCPeerConnection(config),
    createMediaStream: () => new MediaStream(),
    findVideo: (id) => doc.getElementById(id) as HTMLVideoElement | null,
    capture: browserCapture,
    bridge: () => (page as { nativeBridge?: InputBridge }).nativeBridge ?? undefined,
    fullscreenDocument: doc,
    ...(!inShell && typeof page.navigator.clipboard?.readText === 'function' && typeof page.navigator.clipboard.writeText === 'function'
      ? { pageClipboard: pageClipboard(page.navigator.clipboard, page) }
      : {}),
    indexedDB: () => page.indexedDB,
    locks: () => page.navigator.locks ?? undefined,
    createRecorder: browserRecorder,
    recordReceived: (stream) => copiedFrames(stream, page as unknown as FrameEngine),
    createObjectUrl: (data) => URL.createObjectURL(data),
    revokeObjectUrl: (url) => URL.revokeObjectURL(url),
    saveDocument: doc,
    prefersDark: () => page.matchMedia('(prefers-color-scheme: dark)').matches,
    themeRoot: doc.documentElement,
    windowHandle: currentWindowHandle(page),
    attended: () => !doc.hidden && doc.hasFocus(),
    webNotify: () => browserWebNotify(page),
    ...(notificationPermission ? { notificationPermission } : {}),
    writeClipboard: (text) => page.navigator.clipboard.writeText(text),
    openExternal: (url) => {
      page.open(url, '_blank', 'noopener,noreferrer');
    },
    accountBackend: createAccountBackend,
    sha256: browserSha256,
    readPicture: browserPictureReader,
  };
}
