// Installs the session engine into the application: the request handshake and the
// peer transport get the application's signaling client, tab list, banner and close
// confirmation as their ports, the frame's session operations and the signaling
// client's incoming steps are replaced by the engine's, and session tabs are drawn
// from the engine's state.

import { signal, type Signal } from '@preact/signals';
import { createSessionEngine, type SessionEngine } from '../session/engine';
import { iceServersFrom, type IceSettings } from '../session/ice';
import type { MediaStreamLike, PeerConnectionLike, VideoLike } from '../session/peers';
import { consoleLogger, type Logger } from '../session/ports';
import { createAddRecentSession, loadRecentSessions, type RecentSession, type StorageLike } from '../session/recent';
import { StatusPanel, showsStatusPanel } from '../session/StatusPanel';
import type { SessionTab } from '../session/tabs';
import type { Timers } from '../session/timers';
import { SessionView } from '../features/SessionView';
import type { TabRenderers } from '../shell/views/TabViews';
import type { AppEngine } from './engine';

export interface SessionPlatform {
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
  });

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
    session: (tab: SessionTab) =>
      showsStatusPanel(tab.status) ? (
        <StatusPanel tab={tab} actions={actions} />
      ) : (
        <SessionView partner={tab.targetId ?? ''} />
      ),
  };

  return { engine, recentSessions, renderers };
}
