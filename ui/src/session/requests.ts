// The connection handshake: outgoing and incoming requests, their answers and the
// time-out, closing tabs with their confirmation, and the teardown of a session.
// It talks to the signaling server, the tab list and the peer transport only through
// the ports it is given; it holds nothing but the pending-request timers and the
// close confirmation.

import { ADDRESS_LENGTH, formatDeviceAddress, stripWhitespace } from '../shell/identity';
import type { Logger } from '../shell/logger';
import type { Timers } from '../shell/timers';
import type { Banner, Cell, EngineTab, SignalingPort, TabsPort } from './ports';
import { incomingTabId, makeIncomingTab, makeOutgoingTab, outgoingTabId } from './tabs';

export const REQUEST_TIMEOUT_MS = 60_000;
export const MICROPHONE_RELEASE_DELAY_MS = 100;

export const TEXTS = {
  ownAddress: 'You cannot connect to your own device.',
  timedOut: 'Connection timed out: Partner did not respond within 1 minute.',
  offline: 'Cannot connect: You are currently offline.',
  denied: 'Connection denied by user.',
  confirmEnd: 'Are you sure you want to end this session? The remote connection will be terminated.',
  confirmCancel: 'Are you sure you want to cancel your connection request?',
  sessionTitlePrefix: 'Session: ',
} as const;


export interface CloseConfirmation {
  tabId: string;
  message: string;
}

/** What the handshake needs from the peer transport. */
export interface TransportPort {
  openDataChannels(partner: string): void;
  drop(partner: string): void;
  peerCount(): number;
}

/** Per-partner media and recording state that a teardown clears (sharing and recording hold it). */
export interface MediaPort {
  isRecording(partner: string): boolean;
  stopRecording(partner: string): void;
  /** Forgets the partner's microphone and recording flags. */
  clearPartnerFlags(partner: string): void;
  /** Stops every track of the shared screen capture and drops it. */
  stopCapture(): void;
  /** Stops the shared microphone when no remaining session tab uses it. */
  releaseMicrophone(): void;
}

export interface RequestDeps {
  signaling: SignalingPort;
  tabs: TabsPort;
  transport: TransportPort;
  timers: Timers;
  banner: Banner;
  logger: Logger;
  /** The own device address, as stored. */
  ownAddress(): string;
  addRecentSession(partner: string, startTime: number): void;
  confirmation: Cell<CloseConfirmation | null>;
  media: MediaPort;
}

export interface RequestHandshake {
  /** The connect form: returns true when the partner-address field should be emptied. */
  submitConnectForm(text: string): boolean;
  openSession(partner: string): void;
  acceptRequest(partner: string): void;
  denyRequest(partner: string, tabId: string): void;
  requestClose(tabId: string): void;
  closeTab(tabId: string): void;
  dismissConfirmation(): void;
  onRequest(fromId: string): void;
  onAccept(fromId: string): void;
  onDeny(fromId: string): void;
  onCancel(fromId: string): void;
  /** The server could not deliver a message to the partner. */
  onServerError(targetId: string, message: string): void;
  /**
   * Ends every session tab and sends "cancel" to its partner while the socket is still
   * open (the page is going away). A second call finds no tab and sends nothing.
   */
  leaveAll(): void;
  /** Stops every pending-request timer (the engine is going away). */
  dispose(): void;
}

export function createRequestHandshake(deps: RequestDeps): RequestHandshake {
  const { signaling, tabs, transport, timers, logger } = deps;
  const { media } = deps;
  const pendingTimers = new Map<string, unknown>();

  const partnerTabs = (partner: string) => tabs.list().filter((tab) => tab.targetId === partner);
  const findTab = (id: string): EngineTab | undefined => tabs.list().find((tab) => tab.id === id);

  function stopTimer(partner: string) {
    const handle = pendingTimers.get(partner);
    if (handle === undefined) return;
    timers.clearTimeout(handle);
    pendingTimers.delete(partner);
  }

  function sendIfOpen(type: 'request' | 'accept' | 'deny' | 'cancel', partner: string): boolean {
    if (!signaling.isOpen()) return false;
    signaling.send({ type, targetId: partner, data: null });
    return true;
  }

  function stopCaptureWhenNoPeers() {
    if (transport.peerCount() === 0) media.stopCapture();
  }

  function openSession(partner: string) {
    const id = outgoingTabId(partner);
    if (!findTab(id)) {
      tabs.appendSessionTab(makeOutgoingTab(partner, timers.now()));
    }
    tabs.activate(id);
    stopTimer(partner);
    if (sendIfOpen('request', partner)) {
      const handle = timers.setTimeout(() => {
        // A newer request to the same partner replaced this timer: it is stale.
        if (pendingTimers.get(partner) !== handle) return;
        pendingTimers.delete(partner);
        const tab = findTab(id);
        if (tab && (tab.status === 'waiting' || tab.status === 'connecting')) {
          tabs.setTabStatus(id, 'error', TEXTS.timedOut);
        }
      }, REQUEST_TIMEOUT_MS);
      pendingTimers.set(partner, handle);
    } else {
      tabs.setTabStatus(id, 'error', TEXTS.offline);
    }
  }

  function closeTabWith(tabId: string, sendCancel: boolean) {
    const tab = findTab(tabId);
    const partner = tab?.targetId;
    if (tab && partner) {
      if (media.isRecording(partner)) media.stopRecording(partner);
      stopTimer(partner);
      if (tab.status === 'connected' && tab.startTime !== undefined) {
        deps.addRecentSession(partner, tab.startTime);
      }
      if (sendCancel) sendIfOpen('cancel', partner);
      transport.drop(partner);
      media.clearPartnerFlags(partner);
      stopCaptureWhenNoPeers();
      timers.setTimeout(() => media.releaseMicrophone(), MICROPHONE_RELEASE_DELAY_MS);
    }
    if (tab) tabs.removeTab(tabId);
    deps.confirmation.value = null;
  }

  /** Sender addresses come from the server; anything but a non-empty text is dropped. */
  function validSender(fromId: unknown, type: string): fromId is string {
    if (typeof fromId === 'string' && fromId.length > 0) return true;
    logger.debug(`Dropped "${type}" without a sender`, fromId);
    return false;
  }

  return {
    submitConnectForm(text) {
      const address = stripWhitespace(text);
      if (address === deps.ownAddress()) {
        deps.banner.show(TEXTS.ownAddress);
        return false;
      }
      if (address.length < ADDRESS_LENGTH) return false;
      openSession(address);
      return true;
    },

    openSession,

    acceptRequest(partner) {
      sendIfOpen('accept', partner);
      tabs.setPartnerStatus(partner, 'connecting', undefined, TEXTS.sessionTitlePrefix + formatDeviceAddress(partner));
    },

    denyRequest(partner, tabId) {
      sendIfOpen('deny', partner);
      closeTabWith(tabId, false);
    },

    requestClose(tabId) {
      const tab = findTab(tabId);
      if (!tab) return;
      if (tab.type === 'session') {
        if (tab.status === 'connected' || tab.status === undefined) {
          deps.confirmation.value = { tabId, message: TEXTS.confirmEnd };
          return;
        }
        if (tab.status === 'waiting' || tab.status === 'connecting') {
          deps.confirmation.value = { tabId, message: TEXTS.confirmCancel };
          return;
        }
      }
      closeTabWith(tabId, true);
    },

    closeTab(tabId) {
      closeTabWith(tabId, true);
    },

    dismissConfirmation() {
      deps.confirmation.value = null;
    },

    onRequest(fromId) {
      if (!validSender(fromId, 'request')) return;
      const id = incomingTabId(fromId);
      if (!findTab(id)) {
        tabs.appendSessionTab(makeIncomingTab(fromId, timers.now()));
      }
      tabs.activate(id);
    },

    onAccept(fromId) {
      if (!validSender(fromId, 'accept')) return;
      // Only a partner we asked may accept; anything else would open a connection
      // that this side never requested.
      if (!findTab(outgoingTabId(fromId))) {
        logger.debug('Ignored "accept" without an outgoing request', fromId);
        return;
      }
      stopTimer(fromId);
      tabs.setPartnerStatus(fromId, 'connecting');
      transport.openDataChannels(fromId);
    },

    onDeny(fromId) {
      if (!validSender(fromId, 'deny')) return;
      stopTimer(fromId);
      tabs.setPartnerStatus(fromId, 'error', TEXTS.denied);
    },

    onCancel(fromId) {
      if (!validSender(fromId, 'cancel')) return;
      transport.drop(fromId);
      stopCaptureWhenNoPeers();
      // The partner's tabs go away, so a request timer of ours would only fire into nothing.
      stopTimer(fromId);
      const active = tabs.activeId();
      const wasActive = partnerTabs(fromId).some((tab) => tab.id === active);
      tabs.removePartnerTabs(fromId);
      const shown = deps.confirmation.value;
      if (shown && !findTab(shown.tabId)) deps.confirmation.value = null;
      if (wasActive) tabs.showDashboard();
    },

    onServerError(targetId, message) {
      stopTimer(targetId);
      tabs.setPartnerStatus(targetId, 'error', message);
    },

    leaveAll() {
      for (const tab of tabs.list()) {
        if (tab.type === 'session' && tab.targetId) closeTabWith(tab.id, true);
      }
    },

    dispose() {
      for (const handle of pendingTimers.values()) timers.clearTimeout(handle);
      pendingTimers.clear();
    },
  };
}
