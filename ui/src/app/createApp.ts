// The composition root: the one place where the front end is assembled from the
// platform, in dependency order — the shell's stores, the signaling client, the session
// engine, sharing, recording and file transfer, the session features, and the frame —
// and where every watcher is started and stopped. Views receive the result and only
// read its state and call its operations.

import { computed, effect, signal } from '@preact/signals';
import { fileControls, createFileTransfer, type FileTransfer } from '../features/fileTransfer';
import { createRecording, type SessionRecorder } from '../features/recording';
import { createRecordingsStore } from '../features/recordingsDb';
import { createDraftStore } from '../features/recordingDrafts';
import { browserLocks } from '../features/recordingLocks';
import { recoverRecordings } from '../features/recordingRecovery';
import { exportRecording } from '../features/recordingExport';
import { createRecordingsLibrary, type RecordingsLibrary } from '../features/recordingsLibrary';
import { createSessionFeatures, sessionPartners, type SessionFeatures } from '../features/sessionFeatures';
import { bridgeClipboard } from '../features/clipboardSync';
import { asDelivered, createControlOutbox, sendWaiting } from '../features/outbox';
import { FEATURE_BANNER } from '../features/sessionFeatures';
import { createSharing } from '../features/sharing';
import { createSessionEngine, type SessionEngine } from '../session/engine';
import { iceServersFrom, iceTransportPolicyFrom } from '../session/ice';
import type { CloseConfirmation } from '../session/requests';
import { SignalingClient } from '../session/signaling';
import { TabStore } from '../session/tabs';
import { Account } from '../shell/account';
import { AdministratorFlag } from '../shell/administrator';
import { BannerStore } from '../shell/banner';
import { createAttention } from '../shell/attention';
import { BrowserNotice } from '../shell/browserNotice';
import { readBuildConfig, withRuntimeSettings } from '../shell/config';
import { ContactForm } from '../shell/contactForm';
import { HardwareAcceleration } from '../shell/hardwareAcceleration';
import { LocalSettingsStore, loadLocalSettings } from '../shell/identity';
import { ListStore } from '../shell/lists';
import { windowControls } from '../shell/nativeWindow';
import { ProfileSync } from '../shell/profileSync';
import { WebNotifications } from '../shell/webNotifications';
import { watchForAttention } from './attentionWatch';
import { Frame } from './frame';
import type { Platform } from './platform';

export interface OrvantaApp {
  readonly frame: Frame;
  readonly signaling: SignalingClient;
  readonly session: SessionEngine;
  readonly features: SessionFeatures;
  readonly files: FileTransfer;
  readonly recording: SessionRecorder;
  readonly library: RecordingsLibrary;
  /** The recent list and the contacts. */
  readonly lists: ListStore;
  /** The contacts view's search and add-contact form. */
  readonly contactForm: ContactForm;
  /** The sign-in, the account dialog and leaving the account. */
  readonly account: Account;
  /** The settings view's hardware-acceleration switch (native shell only). */
  readonly acceleration: HardwareAcceleration;
  /** The settings view's notification permission (plain browser only). */
  readonly notifications: WebNotifications;
  /** Connects to the signaling server and starts every watcher. */
  start(): void;
  /** Stops what `start` started and ends every session (the page goes away). */
  dispose(): void;
}

export function createApp(platform: Platform): OrvantaApp {
  const { timers, logger } = platform;
  const now = () => timers.now();
  // Without the native shell's bridge nothing can inject input here: this side can be
  // watched but never controlled.
  const inNativeShell = platform.bridge() !== undefined;
  const config = withRuntimeSettings(
    readBuildConfig(platform.env, platform.servedFrom),
    platform.runtimeSettings,
    logger,
  );

  // The shell: settings, tab list, banner, window.
  const settings = new LocalSettingsStore(
    platform.storage,
    platform.themeRoot,
    loadLocalSettings({
      storage: platform.storage,
      defaultSignalingUrl: config.signalingUrl,
      prefersDark: platform.prefersDark,
      random: platform.random,
    }),
  );
  settings.applyTheme();
  const tabs = new TabStore(now);
  const banner = new BannerStore(timers);
  const windowControl = windowControls(platform.windowHandle, logger);
  const closeConfirmation = signal<CloseConfirmation | null>(null);
  const lists = new ListStore({ storage: platform.storage, now, logger, showBanner: (text) => banner.show(text) });
  const contactForm = new ContactForm(lists, platform.readPicture, logger);

  // The account: the profile sync keeps the address and both lists in the account's row.
  const accounts = platform.accountBackend(config.supabaseUrl, config.supabasePublishableKey);
  const sync = new ProfileSync({
    profiles: accounts.profiles,
    signOutHere: () => accounts.auth.signOut('local'),
    storage: platform.storage,
    address: settings.deviceAddress,
    replaceAddress: (address, fresh) => settings.replaceDeviceAddress(address, fresh),
    isAddressConfirmed: (address) => settings.isDeviceAddressConfirmed(address),
    sessionToken: () => settings.sessionToken.peek(),
    lists,
    showBanner: (text) => banner.show(text),
    logger,
  });
  const administrator = new AdministratorFlag(config.adminDigest, platform.sha256);
  const account = new Account({
    auth: accounts.auth,
    sync,
    administrator,
    passwordResetAddress: config.passwordResetUrl,
    showDashboard: () => tabs.showDashboard(),
    logger,
  });

  // The session: signaling, request handshake, peer transport.
  const signaling = new SignalingClient({
    createSocket: platform.createSocket,
    timers,
    inputs: { url: settings.signalingUrl, deviceAddress: settings.deviceAddress, deviceSecret: settings.deviceSecret },
    addressRegistered: (address) => settings.confirmDeviceAddress(address),
    // A refused address: the profile sync decides between keeping it, the own address and a new one.
    addressRefused: (replacement) => sync.addressRefused(replacement),
    banner,
    random: platform.random,
    logger,
  });
  const session = createSessionEngine({
    signaling,
    tabs,
    timers,
    banner,
    logger,
    iceServers: iceServersFrom(config.ice, logger),
    iceTransportPolicy: iceTransportPolicyFrom(config.ice, logger),
    createPeerConnection: platform.createPeerConnection,
    createMediaStream: platform.createMediaStream,
    findVideo: platform.findVideo,
    ownAddress: () => settings.deviceAddress.peek(),
    addRecentSession: (partner, startTime) => lists.addRecentSession(partner, startTime),
    confirmation: closeConfirmation,
  });
  signaling.setHandlers(session.dispatch);
  const { transport } = session;

  // What a person sends (chat, "request control", "stop sharing") waits here while
  // the partner's control channel opens, and is reported when it cannot go.
  const outbox = createControlOutbox({
    channelOf: (partner) => asDelivered(transport.controlChannel(partner), transport.connectionState(partner)),
    timers,
    now,
  });

  // The features: sharing first, since recording records its capture.
  const sharing = createSharing({
    peers: transport,
    capture: platform.capture,
    sendControl: sendWaiting(outbox, (partner, message) => {
      logger.warn('Control message not delivered:', message);
      if (message.type === 'system' && message.action === 'request-control') {
        sharing.controlRequestUndelivered(partner);
        banner.show(FEATURE_BANNER.requestNotDelivered);
      }
    }),
    sessionPartners: () => sessionPartners(tabs.list()),
    banner,
    logger,
    timers,
    viewOnly: !inNativeShell,
  });
  const store = createRecordingsStore(platform.indexedDB, logger);
  const library = createRecordingsLibrary({
    store,
    createObjectUrl: platform.createObjectUrl,
    revokeObjectUrl: platform.revokeObjectUrl,
    activeTabId: computed(() => tabs.signal.value.activeId),
    exportRecording: (record) =>
      exportRecording(record, {
        doc: platform.saveDocument,
        createObjectUrl: platform.createObjectUrl,
        revokeObjectUrl: platform.revokeObjectUrl,
        timers,
      }),
  });
  const drafts = createDraftStore(platform.indexedDB, logger);
  const locks = browserLocks(platform.locks);
  const recording = createRecording({
    roleOf: (partner) => sharing.roleOf(partner),
    captureStream: () => sharing.captureStream.peek(),
    receivedStream: (partner) => transport.receivedStream(partner),
    recordReceived: platform.recordReceived,
    createRecorder: platform.createRecorder,
    store,
    drafts,
    locks,
    uniqueName: () => `${now().toString(36)}-${Math.floor(platform.random() * 2 ** 48).toString(36)}`,
    tabs,
    banner,
    logger,
    now,
    onStored: () => void library.refresh(),
  });
  const files = createFileTransfer({
    tabs,
    fileChannel: (partner) => transport.fileChannel(partner),
    connectionState: (partner) => transport.connectionState(partner),
    maxFileBytes: config.maxFileBytes,
    createObjectUrl: (data) => platform.createObjectUrl(data as Blob),
    timers,
    logger,
    now,
    notify: (text) => banner.show(text),
  });
  const features = createSessionFeatures({
    tabs,
    transport,
    sharing,
    recording,
    files: fileControls(files, platform.saveDocument),
    outbox,
    banner,
    logger,
    bridge: platform.bridge,
    timers,
    now,
    fullscreenDocument: platform.fullscreenDocument,
    clipboard: inNativeShell
      ? bridgeClipboard(platform.bridge, logger)
      : platform.pageClipboard
        ? { access: platform.pageClipboard }
        : null,
  });
  session.connect(features.hooks);

  const frame = new Frame({
    config,
    settings,
    tabs,
    banner,
    signaling,
    window: windowControl,
    browserNotice: new BrowserNotice(platform.storage, inNativeShell),
    handshake: session.handshake,
    closeConfirmation,
    timers,
    logger,
    currentUser: account.currentUser,
    isAdministrator: administrator.value,
    writeClipboard: platform.writeClipboard,
    openExternal: platform.openExternal,
  });

  const acceleration = new HardwareAcceleration(platform.bridge, logger, (text) => banner.show(text));
  const notifications = new WebNotifications(platform.notificationPermission, logger);

  let stops: (() => void)[] = [];
  return {
    frame,
    signaling,
    session,
    features,
    files,
    recording,
    library,
    lists,
    contactForm,
    account,
    acceleration,
    notifications,
    start() {
      if (stops.length > 0) return;
      signaling.start();
      acceleration.load();
      stops = [
        () => signaling.stop(),
        features.install(),
        recording.install(),
        library.install(),
        sync.install(),
        notifications.install(),
        () => account.dispose(),
        watchForAttention(
          { tabs: tabs.signal, pendingControlRequest: sharing.pendingControlRequest },
          createAttention({ attended: platform.attended, bridge: platform.bridge, webNotify: platform.webNotify, logger }),
        ),
        // Files to or from a partner whose sessions are all gone stop: an unfinished
        // incoming file would otherwise hold its slices until that partner sends again.
        effect(() => {
          const partners = new Set(sessionPartners(tabs.signal.value.tabs));
          for (const partner of files.partners()) if (!partners.has(partner)) files.forget(partner);
        }),
      ];
      void account.start();
      void recoverRecordings({ drafts, locks, banner, logger, now, onStored: () => void library.refresh() });
    },
    dispose() {
      // The partners hear of it first, while the signaling socket is still open.
      session.handshake.leaveAll();
      for (const stop of stops.reverse()) stop();
      stops = [];
      session.dispose();
    },
  };
}
