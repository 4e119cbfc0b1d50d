// The narrow views of the rest of the front end that the session engine works through.
// Each module of the engine receives these from the composition root, so that tests
// replace every one of them with a small fake.

import type { SessionMessage } from './signaling';
import type { SessionStatus, SessionTab } from './tabs';

/** The fields of a tab that the engine reads. The tab list's own record has more. */
export interface EngineTab {
  id: string;
  type: string;
  targetId?: string;
  status?: SessionStatus;
  startTime?: number;
  errorMessage?: string;
  connectionLost?: boolean;
}

/** The tab-list operations the engine calls; each one works on the latest list. */
export interface TabsPort {
  list(): readonly EngineTab[];
  activeId(): string;
  activate(id: string): void;
  appendSessionTab(tab: SessionTab): void;
  /** Sets the status (and message, title when given) on every tab of the partner. */
  setPartnerStatus(partner: string, status: SessionStatus, message?: string, title?: string): void;
  /** Marks the partner's tabs as having lost (or got back) the connection. */
  setPartnerLost(partner: string, lost: boolean): void;
  /** Sets the status and message of one tab. */
  setTabStatus(id: string, status: SessionStatus, message?: string): void;
  /** Removes one tab and chooses the next active tab. */
  removeTab(id: string): void;
  /** Removes every tab of the partner; the active tab id stays as it was. */
  removePartnerTabs(partner: string): void;
  /** Makes the "dashboard" tab active, appending it first when it is not open. */
  showDashboard(): void;
}

export interface SignalingPort {
  /** Whether the signaling socket exists and is open right now. */
  isOpen(): boolean;
  /** Sends one message; the client drops it when the socket is not open. */
  send(message: SessionMessage): void;
}

export interface Banner {
  show(text: string): void;
}

/** A value the views read; a @preact/signals signal satisfies it. */
export interface Cell<T> {
  value: T;
}
