// The narrow views of the rest of the front end that the session engine works through.
// Each module of the engine receives these from the composition root, so that tests
// replace every one of them with a small fake.

import type { SessionStatus } from './tabs';

export type { SessionStatus };

/** The fields of a tab that the engine reads. The tab list's own record has more. */
export interface EngineTab {
  id: string;
  type: string;
  targetId?: string;
  status?: SessionStatus;
  startTime?: number;
  errorMessage?: string;
}

/** A new session tab, as the handshake appends it. */
export interface NewSessionTab {
  id: string;
  title: string;
  type: 'session';
  targetId: string;
  startTime: number;
  messages: never[];
  status: SessionStatus;
}

/** The tab-list operations the engine calls; each one works on the latest list. */
export interface TabsPort {
  list(): readonly EngineTab[];
  activeId(): string;
  activate(id: string): void;
  appendSessionTab(tab: NewSessionTab): void;
  /** Sets the status (and message, title when given) on every tab of the partner. */
  setPartnerStatus(partner: string, status: SessionStatus, message?: string, title?: string): void;
  /** Sets the status and message of one tab. */
  setTabStatus(id: string, status: SessionStatus, message?: string): void;
  /** Removes one tab and chooses the next active tab. */
  removeTab(id: string): void;
  /** Removes every tab of the partner; the active tab id stays as it was. */
  removePartnerTabs(partner: string): void;
  /** Makes the "dashboard" tab active, appending it first when it is not open. */
  showDashboard(): void;
}

/** Messages this side sends to the signaling server. `type` comes first on the wire. */
export type OutgoingSignal =
  | { type: 'request' | 'accept' | 'deny' | 'cancel'; targetId: string; data: null }
  | { type: 'offer' | 'answer'; targetId: string; data: RTCSessionDescriptionInit }
  | { type: 'ice-candidate'; targetId: string; data: RTCIceCandidateInit };

export interface SignalingPort {
  /** Whether the signaling socket exists and is open right now. */
  isOpen(): boolean;
  /** Sends one message; the client drops it when the socket is not open. */
  send(message: OutgoingSignal): void;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

export interface Logger {
  error(text: string, error?: unknown): void;
  warn(text: string, error?: unknown): void;
  debug(text: string, detail?: unknown): void;
}

export interface Banner {
  show(text: string): void;
}

/** A value the views read; a @preact/signals signal satisfies it. */
export interface Cell<T> {
  value: T;
}

export const browserTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export const consoleLogger: Logger = {
  error: (text, error) => console.error(text, error),
  warn: (text, error) => console.warn(text, error),
  debug: (text, detail) => console.debug(text, detail),
};

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
