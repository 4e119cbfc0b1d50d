// The panel a session tab shows until its partner is connected: the outgoing request
// waiting for an answer, an incoming request with Accept and Deny, the negotiation,
// and a failed request. It only reads the tab and calls the operations it is given.

import { Check, Monitor, UserCheck, UserX } from 'lucide-preact';
import { formatDeviceAddress, groupAddresses } from '../shell/identity';
import type { SessionStatus } from '../session/tabs';
import { Badge } from './Badge';
import './session.css';

export const PANEL_TEXTS = {
  waitingHeading: 'Request Sent',
  waitingText: 'Waiting for partner to accept...',
  cancelRequest: 'Cancel Request',
  incomingHeading: 'Incoming Connection',
  incomingAfter: ' is requesting to view and control your desktop.',
  deny: 'Deny',
  accept: 'Accept',
  connecting: 'Negotiating Secure Connection...',
  errorHeading: 'Connection Failed',
  errorFallback: 'Partner ID not found or offline.',
  closeTab: 'Close Tab',
  retry: 'Retry',
} as const;

export interface StatusPanelTab {
  id: string;
  targetId?: string;
  status?: SessionStatus;
  errorMessage?: string;
}

export interface StatusPanelActions {
  acceptRequest(partner: string): void;
  denyRequest(partner: string, tabId: string): void;
  /** The "Cancel Request" button asks like the tab's close control. */
  requestClose(tabId: string): void;
  /** The error panel closes without asking. */
  closeTab(tabId: string): void;
  /** The error panel asks the same partner again. */
  retry(tabId: string): void;
}

/** Whether a session tab shows a status panel rather than the session view. */
export function showsStatusPanel(status: SessionStatus | undefined): boolean {
  return status !== undefined && status !== 'connected';
}

export function StatusPanel({ tab, actions }: { tab: StatusPanelTab; actions: StatusPanelActions }) {
  const partner = tab.targetId ?? '';
  switch (tab.status) {
    case 'waiting':
      return (
        <div class="centred-column session-panel" data-status="waiting">
          <div class="session-spinner" aria-hidden="true" />
          <h2>{PANEL_TEXTS.waitingHeading}</h2>
          <p>{PANEL_TEXTS.waitingText}</p>
          <button type="button" class="session-btn session-btn-secondary" onClick={() => actions.requestClose(tab.id)}>
            {PANEL_TEXTS.cancelRequest}
          </button>
        </div>
      );
    case 'incoming':
      return (
        <div class="centred-column session-panel" data-status="incoming">
          <Badge tone="accent" icon={UserCheck} />
          <h2>{PANEL_TEXTS.incomingHeading}</h2>
          <p>
            Address <strong>{formatDeviceAddress(partner)}</strong>
            {PANEL_TEXTS.incomingAfter}
          </p>
          <div class="session-actions">
            <button
              type="button"
              class="session-btn session-btn-secondary"
              onClick={() => actions.denyRequest(partner, tab.id)}
            >
              <UserX size={16} />
              {PANEL_TEXTS.deny}
            </button>
            <button type="button" class="session-btn session-btn-accent" onClick={() => actions.acceptRequest(partner)}>
              <Check size={16} />
              {PANEL_TEXTS.accept}
            </button>
          </div>
        </div>
      );
    case 'connecting':
      return (
        <div class="centred-column session-panel" data-status="connecting">
          <div class="session-spinner" aria-hidden="true" />
          <p>{PANEL_TEXTS.connecting}</p>
        </div>
      );
    case 'error':
      return (
        <div class="centred-column session-panel" data-status="error">
          <Badge tone="error" icon={Monitor} />
          <h2>{PANEL_TEXTS.errorHeading}</h2>
          <p class="session-error-text">{groupAddresses(tab.errorMessage || PANEL_TEXTS.errorFallback)}</p>
          <div class="session-actions">
            <button type="button" class="session-btn session-btn-secondary" onClick={() => actions.closeTab(tab.id)}>
              {PANEL_TEXTS.closeTab}
            </button>
            {partner && (
              <button type="button" class="session-btn session-btn-accent" onClick={() => actions.retry(tab.id)}>
                {PANEL_TEXTS.retry}
              </button>
            )}
          </div>
        </div>
      );
    default:
      return null;
  }
}
