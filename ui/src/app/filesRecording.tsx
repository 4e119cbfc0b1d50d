// Installs file transfer, session recording and the recordings library into the
// application: the chat panel's file operations and the Record button's operations
// replace the session features' placeholders, and the "recordings" tab gets its view.
// The platform pieces (IndexedDB, MediaRecorder, object URLs, the document) are looked
// up at the moment of use, so a page without one of them degrades to a logged failure.

import { computed, effect } from '@preact/signals';
import type { VNode } from 'preact';
import { useEffect } from 'preact/hooks';
import { fileControls } from '../features/FileRow';
import { createFileTransfer, type FileChannelLike, type FileTransfer, type SaveDocument } from '../features/fileTransfer';
import { browserRecorder, createRecording, type CreateRecorder, type SessionRecorder } from '../features/recording';
import { createRecordingsStore, type RecordingsStore } from '../features/recordingsDb';
import { createRecordingsLibrary, type RecordingsLibrary } from '../features/recordingsLibrary';
import { RecordingsView } from '../features/RecordingsView';
import { sessionPartners, type SessionFeatures } from '../features/sessionFeatures';
import type { PeerTransport } from '../session/peers';
import { consoleLogger, type Logger } from '../session/ports';
import { browserTimers } from '../session/timers';
import type { TabRenderers } from '../shell/views/TabViews';
import type { AppEngine } from './engine';

export interface FilesRecordingPlatform {
  indexedDB?: () => IDBFactory | undefined;
  createRecorder?: CreateRecorder;
  createObjectUrl?: (data: Blob) => string;
  revokeObjectUrl?: (url: string) => void;
  document?: SaveDocument;
  logger?: Logger;
  now?: () => number;
}

export interface FilesAndRecording {
  transfer: FileTransfer;
  recording: SessionRecorder;
  store: RecordingsStore;
  library: RecordingsLibrary;
  renderers: Pick<TabRenderers, 'recordings'>;
  /** Starts the watchers (library refresh, recordings of partners that went away). */
  install(): () => void;
  /** An element that runs `install` while it is mounted. */
  overlays: VNode;
}

export function installFilesAndRecording(
  app: AppEngine,
  features: SessionFeatures,
  transport: () => PeerTransport,
  platform: FilesRecordingPlatform = {},
): FilesAndRecording {
  const logger = platform.logger ?? consoleLogger;
  const now = platform.now ?? (() => Date.now());
  const createObjectUrl = platform.createObjectUrl ?? ((data: Blob) => URL.createObjectURL(data));
  const revokeObjectUrl = platform.revokeObjectUrl ?? ((url: string) => URL.revokeObjectURL(url));

  const transfer = createFileTransfer({
    tabs: app.tabs,
    // The platform's data channels carry the buffered-amount members that pacing reads.
    fileChannel: (partner) => transport().fileChannel(partner) as unknown as FileChannelLike | undefined,
    createObjectUrl: (data) => createObjectUrl(data as Blob),
    timers: browserTimers,
    logger,
    now,
  });
  features.files.value = fileControls(transfer, platform.document ?? document);

  const store = createRecordingsStore(platform.indexedDB ?? (() => globalThis.indexedDB), logger);
  const library = createRecordingsLibrary({
    store,
    createObjectUrl,
    revokeObjectUrl,
    activeTabId: computed(() => app.tabs.signal.value.activeId),
  });

  const recording = createRecording({
    roleOf: (partner) => features.sharing.roleOf(partner),
    captureStream: () => features.sharing.captureStream.peek(),
    receivedStream: (partner) => transport().receivedStream(partner),
    createRecorder: platform.createRecorder ?? browserRecorder,
    store,
    tabs: app.tabs,
    banner: app.banner,
    logger,
    now,
    onStored: () => void library.refresh(),
  });
  features.recording.value = recording;

  function install() {
    const stopRecordingWatch = recording.install();
    const stopLibraryWatch = library.install();
    // An unfinished incoming file of a partner whose sessions are all gone would
    // otherwise hold its slices until that partner sends again.
    const stopFileWatch = effect(() => {
      const partners = new Set(sessionPartners(app.tabs.signal.value.tabs));
      for (const partner of transfer.assembling()) if (!partners.has(partner)) transfer.forget(partner);
    });
    return () => {
      stopFileWatch();
      stopLibraryWatch();
      stopRecordingWatch();
    };
  }

  function Installer() {
    useEffect(() => install(), []);
    return null;
  }

  return {
    transfer,
    recording,
    store,
    library,
    renderers: { recordings: () => <RecordingsView library={library} /> },
    install,
    overlays: <Installer />,
  };
}
