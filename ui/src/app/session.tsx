// Installs the session engine into the application: the request handshake and the
// peer transport get the application's signaling client, tab list, banner and close
// confirmation as their ports, the frame's session operations and the signaling
// client's incoming steps are replaced by the engine's, and session tabs are drawn
// from the engine's state.

import { signal, type Signal } from '@preact/signals';
import type { VNode } from 'preact';
import { createSessionEngine, type SessionEngine } from '../session/engine';
import { iceServersFrom, type IceSettings } from '../session/ice';
import type { MediaStreamLike, PeerConnectionLike, VideoLike } from '../session/peers';
import { consoleLogger, type Logger } from '../session/ports';
import { createAddRecentSession, loadRecentSessions, type RecentSession, type StorageLike } from '../session/recent';
import { StatusPanel, showsStatusPanel } from '../session/StatusPanel';
import type { SessionTab } from '../session/tabs';
import type { Timers } from '../session/timers';
import { SessionView } from '../features/SessionView';
import { SessionOverlays } from '../features/SessionOverlays';
import type { SessionFeatures } from '../features/sessionFeatures';
import { createAppFeatures, type FeaturePlatform } from './features';
import type { TabRenderers } from '../shell/views/TabViews';
import type { AppEngine } from './engine';

export interface SessionPlatform extends FeaturePlatform {
  storage: StorageLike;
  timers: Timers;
  now(): number;
  /** The build-time settings (Vite environment) that hold the ICE server list. */
  iceSettings: IceSettings;
  createPeerConnection(config: RTCConfiguration): PeerConnectionLike;
  createMediaStream(): MediaStreamLike;
  findVideo(id: string): VideoLike | null;
  logger?: Logger;
}

export interface InstalledSession {
  engine: SessionEngine;
  /** The recent list, newest first, as stored under "recentSessions". */
  recentSessions: Signal<RecentSession[]>;
  renderers: TabRenderers;
  /** Chat, sharing, remote input and the hooks for recording and file transfer. */
  features: SessionFeatures;
  /** The control-request dialog and the partners' audio, drawn beside the frame. */
  overlays: VNode;
}

export function installSessionEngine(app: AppEngine, platform: SessionPlatform): InstalledSession {
  const logger = platform.logger ?? consoleLogger;
  const recentSessions = signal(loadRecentSessions(platform.storage));
  const addRecentSession = createAddRecentSession({
    storage: platform.storage,
    now: platform.now,
    list: recentSessions,
    logger,
  });

  // The features reach the transport through the engine, which is created with their hooks.
  let created: SessionEngine | null = null;
  const features = createAppFeatures(app, platform, () => created!.transport, logger, platform.now);

  const engine = createSessionEngine({
    signaling: app.signaling,
    tabs: app.tabs,
    timers: {
      setTimeout: (callback, ms) => platform.timers.setTimeout(callback, ms),
      clearTimeout: (handle) => platform.timers.clearTimeout(handle),
      now: platform.now,
    },
    banner: app.banner,
    logger,
    iceServers: iceServersFrom(platform.iceSettings, logger),
    createPeerConnection: platform.createPeerConnection,
    createMediaStream: platform.createMediaStream,
    findVideo: platform.findVideo,
    ownAddress: () => app.deviceAddress.peek(),
    addRecentSession,
    confirmation: app.closeConfirmation,
    onControlFrame: features.handleControlFrame,
    onFileFrame: features.handleFileFrame,
    onRemoteMedia: features.onRemoteMedia,
    onTransportChange: features.onTransportChange,
    media: features.mediaPort,
  });
  created = engine;

  app.setSessionOperations(
    {
      submitConnectForm: (fieldText) => {
        if (engine.handshake.submitConnectForm(fieldText)) app.setPartnerField('');
      },
      requestClose: (tabId) => engine.handshake.requestClose(tabId),
      closeTab: (tabId) => engine.handshake.closeTab(tabId),
    },
    engine.dispatch,
  );

  const actions = {
    acceptRequest: (partner: string) => engine.handshake.acceptRequest(partner),
    denyRequest: (partner: string, tabId: string) => engine.handshake.denyRequest(partner, tabId),
    requestClose: (tabId: string) => engine.handshake.requestClose(tabId),
    closeTab: (tabId: string) => engine.handshake.closeTab(tabId),
  };

  const renderers: TabRenderers = {
    session: (tab: SessionTab, active: boolean) =>
      showsStatusPanel(tab.status) ? (
        <StatusPanel tab={tab} actions={actions} />
      ) : (
        <SessionView tab={tab} active={active} features={features} />
      ),
  };

  return { engine, recentSessions, renderers, features, overlays: <SessionOverlays features={features} /> };
}
