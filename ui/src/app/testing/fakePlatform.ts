// A platform made of fakes: a signaling socket and peer connections recorded in creation
// order, timers at a fixed epoch, in-memory storage, an in-memory IndexedDB, and records
// of what went to the clipboard and to new windows. `createApp(fake.platform)` is then
// the application exactly as the page builds it.
import { IDBFactory } from 'fake-indexeddb';
import type { FullscreenDocument } from '../../features/fullscreen';
import type { InputBridge } from '../../features/remoteInput';
import type { CreateRecorder, MediaCapture } from '../../session/platform';
import { FakeMediaStream, FakePeerConnection } from '../../session/testing/fakes';
import type { AccountBackend } from '../../shell/accountPorts';
import { browserSha256 } from '../../shell/administrator';
import type { Env } from '../../shell/config';
import type { PictureReader } from '../../shell/pictures';
import { accountsNotSetUp } from '../../shell/supabaseAccount';
import type { NativeWindow } from '../../shell/nativeWindow';
import type { WebNotify } from '../../shell/attention';
import type { NotificationPermissionPort } from '../../shell/webNotifications';
import { FakeLogger, FakeSocket, FakeTimers } from '../../testing/fakes';
import { MemoryStorage } from '../../testing/memoryStorage';
import type { Platform } from '../platform';

export const EPOCH = 1_700_000_000_000;

const refuse = (what: string) => () =>
  Promise.reject(new DOMException(`${what} is not available here`, 'NotSupportedError'));

export interface FakePlatformOptions {
  deviceId?: string;
  stored?: Record<string, string>;
  env?: Env;
  runtimeSettings?: unknown;
  prefersDark?: boolean;
  windowHandle?: NativeWindow;
  capture?: MediaCapture;
  bridge?: InputBridge;
  createRecorder?: CreateRecorder;
  /** The accounts backend; by default a build without accounts. */
  accounts?: AccountBackend;
  readPicture?: PictureReader;
  /** Whether the window shows and has the focus; by default it does. */
  attended?: () => boolean;
  webNotify?: () => WebNotify | null;
  /** The page's notification permission; by default none (as in the native shell). */
  notificationPermission?: NotificationPermissionPort;
}

export function fakePlatform(options: FakePlatformOptions = {}) {
  const timers = new FakeTimers(EPOCH);
  const storage = new MemoryStorage({ ...(options.deviceId ? { deviceId: options.deviceId } : {}), ...options.stored });
  const logger = new FakeLogger();
  const sockets: FakeSocket[] = [];
  const pcs: FakePeerConnection[] = [];
  const clipboard: string[] = [];
  const opened: string[] = [];
  const objectUrls: string[] = [];
  const themeRoot = document.createElement('html');
  const idb = new IDBFactory();
  const fullscreenDocument: FullscreenDocument = {
    fullscreenElement: null,
    exitFullscreen: () => Promise.resolve(),
    getElementById: () => null,
    addEventListener: (type, listener) => document.addEventListener(type, listener),
    removeEventListener: (type, listener) => document.removeEventListener(type, listener),
  };
  const platform: Platform = {
    env: options.env ?? {},
    runtimeSettings: options.runtimeSettings,
    storage,
    timers,
    random: () => 0.5,
    logger,
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    createPeerConnection: (config) => {
      const pc = new FakePeerConnection(config);
      pcs.push(pc);
      return pc;
    },
    createMediaStream: () => new FakeMediaStream(),
    findVideo: () => null,
    capture: options.capture ?? { getDisplayMedia: refuse('Screen capture'), getUserMedia: refuse('Microphone capture') },
    bridge: () => options.bridge,
    fullscreenDocument,
    indexedDB: () => idb,
    locks: () => undefined,
    createRecorder:
      options.createRecorder ??
      (() => {
        throw new DOMException('no recorder here', 'NotSupportedError');
      }),
    createObjectUrl: () => {
      const url = `blob:test/${objectUrls.length + 1}`;
      objectUrls.push(url);
      return url;
    },
    revokeObjectUrl: () => undefined,
    saveDocument: document,
    prefersDark: () => options.prefersDark ?? false,
    themeRoot,
    windowHandle: options.windowHandle ?? null,
    attended: options.attended ?? (() => true),
    webNotify: options.webNotify ?? (() => null),
    ...(options.notificationPermission ? { notificationPermission: options.notificationPermission } : {}),
    writeClipboard: async (text) => {
      clipboard.push(text);
    },
    openExternal: (url) => void opened.push(url),
    accountBackend: () => options.accounts ?? accountsNotSetUp(),
    sha256: browserSha256,
    readPicture: options.readPicture ?? (() => Promise.reject(new Error('no pictures here'))),
  };
  return { platform, timers, storage, logger, sockets, pcs, clipboard, opened, objectUrls, themeRoot };
}
