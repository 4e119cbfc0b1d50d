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
/**
 * New incoming-request tabs per minute that the user has not accepted: beyond it,
 * strangers cannot bury the window in tabs, while a partner the user keeps accepting
 * is never held back.
 */
export const INCOMING_TABS_PER_MINUTE = 5;
const MINUTE_MS = 60_000;

export const TEXTS = {
  ownAddress: 'You cannot connect to your own device.',
  timedOut: 'Connection timed out: Partner did not respond within 1 minute.',
  offline: 'Cannot connect: You are currently offline.',
  denied: 'Connection denied by user.',
  lost: 'The connection to your partner was lost.',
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
  /** A lost partner did not come back: its session ends, its tab stays to offer "Retry". */
  onConnectionGone(partner: string): void;
  /** Asks the tab's partner again, keeping its address (a failed or lost session). */
  retry(tabId: string): void;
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
  // Partners whose request timed out here: this side told them so, and a late
  // "accept" would only open a connection that the partner has already dropped.
  const gaveUp = new Set<string>();
  // The incoming tabs of the last minute that were not accepted, oldest first.
  const incomingOpened: { at: number; partner: string }[] = [];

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

  /** The partner's connection and per-partner media go; the tabs are left to the caller. */
  function endConnection(partner: string) {
    if (media.isRecording(partner)) media.stopRecording(partner);
    transport.drop(partner);
    media.clearPartnerFlags(partner);
    stopCaptureWhenNoPeers();
    timers.setTimeout(() => media.releaseMicrophone(), MICROPHONE_RELEASE_DELAY_MS);
  }

  /** An incoming request left unanswered closes when its requester would have given up. */
  function expireIncoming(partner: string) {
    stopTimer(partner);
    const id = incomingTabId(partner);
    const handle = timers.setTimeout(() => {
      if (pendingTimers.get(partner) !== handle) return;
      pendingTimers.delete(partner);
      if (findTab(id)?.status === 'incoming') closeTabWith(id, false);
    }, REQUEST_TIMEOUT_MS);
    pendingTimers.set(partner, handle);
  }

  function openSession(partner: string) {
    // The partner is already asking us: answering that request is the session both want.
    const incoming = findTab(incomingTabId(partner));
    if (incoming?.status === 'incoming') {
      tabs.activate(incoming.id);
      acceptRequest(partner);
      return;
    }
    const id = outgoingTabId(partner);
    const existing = findTab(id);
    if (!existing) tabs.appendSessionTab(makeOutgoingTab(partner, timers.now()));
    tabs.activate(id);
    const status = existing ? (existing.status ?? 'connected') : 'waiting';
    // Already in session with the partner: a new request would only open a second tab there.
    if (status === 'connecting' || status === 'connected') return;
    if (status === 'error') {
      endConnection(partner);
      tabs.setTabStatus(id, 'waiting');
    }
    sendRequest(partner);
  }

  function sendRequest(partner: string) {
    const id = outgoingTabId(partner);
    stopTimer(partner);
    gaveUp.delete(partner);
    if (sendIfOpen('request', partner)) {
      const handle = timers.setTimeout(() => {
        // A newer request to the same partner replaced this timer: it is stale.
        if (pendingTimers.get(partner) !== handle) return;
        pendingTimers.delete(partner);
        const tab = findTab(id);
        if (tab && (tab.status === 'waiting' || tab.status === 'connecting')) {
          // The partner's incoming tab closes too, instead of offering an Accept that leads nowhere.
          sendIfOpen('cancel', partner);
          gaveUp.add(partner);
          transport.drop(partner);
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
      stopTimer(partner);
      if (tab.status === 'connected' && tab.startTime !== undefined) {
        deps.addRecentSession(partner, tab.startTime);
      }
      if (sendCancel) sendIfOpen('cancel', partner);
      endConnection(partner);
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

  function acceptRequest(partner: string) {
    stopTimer(partner);
    for (let i = incomingOpened.length - 1; i >= 0; i--) {
      if (incomingOpened[i]!.partner === partner) incomingOpened.splice(i, 1);
    }
    sendIfOpen('accept', partner);
    tabs.setPartnerStatus(partner, 'connecting', undefined, TEXTS.sessionTitlePrefix + formatDeviceAddress(partner));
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

    acceptRequest,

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
      // Crossed requests: both sides asked each other. The side with the lower address
      // answers the other's request as an acceptance of its own and the other side lets
      // it, so that each side ends with one tab and one connection.
      const outgoing = findTab(outgoingTabId(fromId));
      if (outgoing?.status === 'waiting') {
        if (deps.ownAddress() < fromId) {
          stopTimer(fromId);
          sendIfOpen('accept', fromId);
          tabs.setTabStatus(outgoing.id, 'connecting');
        } else {
          logger.debug('Crossed request: waiting for the partner to accept ours', fromId);
        }
        return;
      }
      const id = incomingTabId(fromId);
      const existing = findTab(id);
      if (existing) {
        // A repeat keeps its tab alive but does not take the focus again.
        if (existing.status === 'incoming') expireIncoming(fromId);
        return;
      }
      const now = timers.now();
      while (incomingOpened.length > 0 && now - incomingOpened[0]!.at >= MINUTE_MS) incomingOpened.shift();
      if (incomingOpened.length >= INCOMING_TABS_PER_MINUTE) {
        logger.debug('Ignored a request: too many new requests this minute', fromId);
        return;
      }
      incomingOpened.push({ at: now, partner: fromId });
      tabs.appendSessionTab(makeIncomingTab(fromId, now));
      tabs.activate(id);
      expireIncoming(fromId);
    },

    onAccept(fromId) {
      if (!validSender(fromId, 'accept')) return;
      // Only a partner we asked may accept; anything else would open a connection
      // that this side never requested.
      if (!findTab(outgoingTabId(fromId)) || gaveUp.has(fromId)) {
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
      // A session in progress does not end on a relay error: the partner's signaling
      // may be back in a moment, and the connection itself is watched for liveness.
      if (partnerTabs(targetId).some((tab) => (tab.status ?? 'connected') === 'connected')) {
        logger.debug(`Kept the session through a server error: ${message}`, targetId);
        return;
      }
      stopTimer(targetId);
      tabs.setPartnerStatus(targetId, 'error', message);
    },

    onConnectionGone(partner) {
      stopTimer(partner);
      for (const tab of partnerTabs(partner)) {
        if (tab.status === 'connected' && tab.startTime !== undefined) deps.addRecentSession(partner, tab.startTime);
      }
      endConnection(partner);
      tabs.setPartnerLost(partner, false);
      tabs.setPartnerStatus(partner, 'error', TEXTS.lost);
    },

    retry(tabId) {
      const tab = findTab(tabId);
      const partner = tab?.targetId;
      if (!tab || !partner || tab.status !== 'error') return;
      if (tab.id === outgoingTabId(partner)) {
        openSession(partner);
        return;
      }
      // An incoming session that failed: this side asks now, in a tab of its own.
      endConnection(partner);
      tabs.removeTab(tab.id);
      openSession(partner);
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
