// The tab list: every dashboard, view and partner session the front end shows.
//
// The operations are pure functions over an immutable TabState so that they are
// trivially testable; TabStore applies them to the latest state held in a signal,
// so that changes made close together (two chat lines, a status change and a line)
// are never lost.

import { signal, type ReadonlySignal } from '@preact/signals';
import { formatDeviceAddress } from '../shell/identity';

export type TabType = 'dashboard' | 'session' | 'contacts' | 'recordings' | 'recent' | 'profile' | 'settings';
export type SessionStatus = 'waiting' | 'incoming' | 'connecting' | 'connected' | 'error';
export type ViewTabType = Exclude<TabType, 'session'>;

/** One chat line or file notice of a session tab. */
export interface ChatMessage {
  sender: string;
  text: string;
  time: string;
  timestamp: number;
  fileUrl?: string;
  fileName?: string;
  fileSize?: number;
  isImage?: boolean;
  /** Own lines: an id by which the line is found again to show what became of it. */
  id?: string;
  /** Own lines: "sending" while it waits for the channel, "failed" when it never went out. */
  delivery?: LineDelivery;
  /** A file on its way: the transfer whose progress the line shows. */
  transferId?: string;
  /** A received file whose end frame carried a checksum: whether the bytes match it. */
  integrity?: 'verified' | 'damaged';
}

export type LineDelivery = 'sending' | 'failed';

export interface SessionTab {
  id: string;
  title: string;
  type: TabType;
  /** Session tabs only: the partner's device address, without blanks. */
  targetId?: string;
  /** Session tabs only: creation time in ms since the epoch. */
  startTime?: number;
  messages?: ChatMessage[];
  /** Session tabs only; a session tab without a status counts as connected. */
  status?: SessionStatus;
  errorMessage?: string;
  /** Session tabs only: the partner stopped answering and is being reconnected. */
  connectionLost?: boolean;
}

export interface TabState {
  tabs: readonly SessionTab[];
  activeId: string;
}

export const DASHBOARD_ID = 'dashboard';
export const DASHBOARD_TITLE = 'New Connection';
export const INCOMING_TITLE = 'Incoming Request';

/** Id, title and type of each view that the sidebar opens. */
export const VIEW_TABS = {
  dashboard: { id: DASHBOARD_ID, title: DASHBOARD_TITLE, type: 'dashboard' },
  contacts: { id: 'contacts', title: 'Contacts', type: 'contacts' },
  recordings: { id: 'recordings', title: 'My Recordings', type: 'recordings' },
  recent: { id: 'recent', title: 'Recent Sessions', type: 'recent' },
  profile: { id: 'profile', title: 'Profile', type: 'profile' },
  settings: { id: 'settings', title: 'Settings', type: 'settings' },
} as const satisfies Record<ViewTabType, { id: string; title: string; type: ViewTabType }>;

function dashboardTab(id: string = DASHBOARD_ID): SessionTab {
  return { id, title: DASHBOARD_TITLE, type: 'dashboard' };
}

export function initialTabState(): TabState {
  return { tabs: [dashboardTab()], activeId: DASHBOARD_ID };
}

/** Tab id of an outgoing session to the partner. */
export function outgoingTabId(partner: string): string {
  return `session-${partner}`;
}

/** Tab id of an incoming request from the partner. */
export function incomingTabId(partner: string): string {
  return `incoming-${partner}`;
}

/** A new outgoing session tab in status "waiting". */
export function makeOutgoingTab(partner: string, now: number): SessionTab {
  return {
    id: outgoingTabId(partner),
    title: formatDeviceAddress(partner),
    type: 'session',
    targetId: partner,
    startTime: now,
    messages: [],
    status: 'waiting',
  };
}

/** A new incoming session tab in status "incoming". */
export function makeIncomingTab(partner: string, now: number): SessionTab {
  return {
    id: incomingTabId(partner),
    title: INCOMING_TITLE,
    type: 'session',
    targetId: partner,
    startTime: now,
    messages: [],
    status: 'incoming',
  };
}

export function activateTab(state: TabState, id: string): TabState {
  return state.activeId === id ? state : { ...state, activeId: id };
}

export function openViewTab(state: TabState, id: string, title: string, type: TabType): TabState {
  const tabs = state.tabs.some((tab) => tab.id === id) ? state.tabs : [...state.tabs, { id, title, type }];
  return { tabs, activeId: id };
}

export function newDashboardTab(state: TabState, now: number): TabState {
  const tab = dashboardTab(`dashboard-${now}`);
  return { tabs: [...state.tabs, tab], activeId: tab.id };
}

export function showDashboard(state: TabState): TabState {
  const tabs = state.tabs.some((tab) => tab.id === DASHBOARD_ID) ? state.tabs : [...state.tabs, dashboardTab()];
  return { tabs, activeId: DASHBOARD_ID };
}

export function appendTab(state: TabState, tab: SessionTab): TabState {
  return { ...state, tabs: [...state.tabs, tab] };
}

export interface StatusChange {
  status: SessionStatus;
  errorMessage?: string;
  title?: string;
}

export function setPartnerStatus(state: TabState, partner: string, change: StatusChange): TabState {
  let changed = false;
  const tabs = state.tabs.map((tab) => {
    if (tab.targetId !== partner) return tab;
    changed = true;
    const next: SessionTab = { ...tab, status: change.status };
    if (change.errorMessage !== undefined) next.errorMessage = change.errorMessage;
    if (change.title !== undefined) next.title = change.title;
    return next;
  });
  return changed ? { ...state, tabs } : state;
}

/**
 * Lines kept per tab: the oldest go first. Bounds memory and drawing however long
 * a session runs or however fast a partner writes.
 */
export const MAX_LINES_PER_TAB = 500;

export function setPartnerLost(state: TabState, partner: string, lost: boolean): TabState {
  if (!state.tabs.some((tab) => tab.targetId === partner && Boolean(tab.connectionLost) !== lost)) return state;
  return {
    ...state,
    tabs: state.tabs.map((tab) => {
      if (tab.targetId !== partner) return tab;
      const { connectionLost: _, ...rest } = tab;
      return lost ? { ...rest, connectionLost: true } : rest;
    }),
  };
}

function withLine(tab: SessionTab, line: ChatMessage): SessionTab {
  const messages = tab.messages ?? [];
  const kept = messages.length >= MAX_LINES_PER_TAB ? messages.slice(messages.length - MAX_LINES_PER_TAB + 1) : messages;
  return { ...tab, messages: [...kept, line] };
}

export function setTabStatus(state: TabState, id: string, status: SessionStatus, errorMessage?: string): TabState {
  if (!state.tabs.some((tab) => tab.id === id)) return state;
  return {
    ...state,
    tabs: state.tabs.map((tab) => {
      if (tab.id !== id) return tab;
      const next: SessionTab = { ...tab, status };
      if (errorMessage !== undefined) next.errorMessage = errorMessage;
      return next;
    }),
  };
}

export function appendPartnerLine(state: TabState, partner: string, line: ChatMessage): TabState {
  if (!state.tabs.some((tab) => tab.targetId === partner)) return state;
  return { ...state, tabs: state.tabs.map((tab) => (tab.targetId === partner ? withLine(tab, line) : tab)) };
}

export function appendTabLine(state: TabState, id: string, line: ChatMessage): TabState {
  if (!state.tabs.some((tab) => tab.id === id)) return state;
  return { ...state, tabs: state.tabs.map((tab) => (tab.id === id ? withLine(tab, line) : tab)) };
}

/**
 * Replaces the line with the id `lineId` of the tab `id` by what `change` makes of it;
 * null removes it.
 */
export function updateTabLine(
  state: TabState,
  id: string,
  lineId: string,
  change: (line: ChatMessage) => ChatMessage | null,
): TabState {
  const tab = state.tabs.find((candidate) => candidate.id === id);
  const index = tab?.messages?.findIndex((line) => line.id === lineId) ?? -1;
  if (!tab || index < 0) return state;
  const messages = [...tab.messages!];
  const next = change(messages[index]!);
  if (next) messages[index] = next;
  else messages.splice(index, 1);
  return { ...state, tabs: state.tabs.map((candidate) => (candidate === tab ? { ...tab, messages } : candidate)) };
}

/** `updateTabLine` on every tab of the partner that holds the line. */
export function updatePartnerLines(
  state: TabState,
  partner: string,
  lineId: string,
  change: (line: ChatMessage) => ChatMessage | null,
): TabState {
  let next = state;
  for (const tab of state.tabs) if (tab.targetId === partner) next = updateTabLine(next, tab.id, lineId, change);
  return next;
}

/** Removes one tab; when it was active, the last remaining tab becomes active. */
export function removeTab(state: TabState, id: string): TabState {
  const tabs = state.tabs.filter((tab) => tab.id !== id);
  if (tabs.length === state.tabs.length) return state;
  if (tabs.length === 0) return { tabs: [dashboardTab()], activeId: DASHBOARD_ID };
  const activeId = state.activeId === id ? tabs[tabs.length - 1]!.id : state.activeId;
  return { tabs, activeId };
}

/** Removes every tab of the partner; the active id is left alone, the caller decides what to show. */
export function removePartnerTabs(state: TabState, partner: string): TabState {
  const tabs = state.tabs.filter((tab) => tab.targetId !== partner);
  return tabs.length === state.tabs.length ? state : { ...state, tabs };
}

export function findTab(state: TabState, id: string): SessionTab | undefined {
  return state.tabs.find((tab) => tab.id === id);
}

export function partnerTabs(state: TabState, partner: string): SessionTab[] {
  return state.tabs.filter((tab) => tab.targetId === partner);
}

/**
 * The tab list as the rest of the front end uses it. Every operation reads the
 * latest state at the moment it is applied.
 */
export class TabStore {
  private readonly state = signal<TabState>(initialTabState());

  constructor(private readonly now: () => number = Date.now) {}

  /** The current tab list and active id; reading `.value` in a view subscribes it. */
  get signal(): ReadonlySignal<TabState> {
    return this.state;
  }

  get current(): TabState {
    return this.state.peek();
  }

  private apply(change: (state: TabState) => TabState): void {
    this.state.value = change(this.state.peek());
  }

  activate(id: string): void {
    this.apply((s) => activateTab(s, id));
  }

  openViewTab(id: string, title: string, type: TabType): void {
    this.apply((s) => openViewTab(s, id, title, type));
  }

  newDashboardTab(): void {
    this.apply((s) => newDashboardTab(s, this.now()));
  }

  showDashboard(): void {
    this.apply(showDashboard);
  }

  appendSessionTab(tab: SessionTab): void {
    this.apply((s) => appendTab(s, tab));
  }

  setPartnerStatus(partner: string, status: SessionStatus, errorMessage?: string, title?: string): void {
    const change: StatusChange = { status };
    if (errorMessage !== undefined) change.errorMessage = errorMessage;
    if (title !== undefined) change.title = title;
    this.apply((s) => setPartnerStatus(s, partner, change));
  }

  setPartnerLost(partner: string, lost: boolean): void {
    this.apply((s) => setPartnerLost(s, partner, lost));
  }

  /** Sets the status (and the message when given) of one tab. */
  setTabStatus(id: string, status: SessionStatus, errorMessage?: string): void {
    this.apply((s) => setTabStatus(s, id, status, errorMessage));
  }

  appendPartnerLine(partner: string, line: ChatMessage): void {
    this.apply((s) => appendPartnerLine(s, partner, line));
  }

  appendTabLine(id: string, line: ChatMessage): void {
    this.apply((s) => appendTabLine(s, id, line));
  }

  updateTabLine(id: string, lineId: string, change: (line: ChatMessage) => ChatMessage | null): void {
    this.apply((s) => updateTabLine(s, id, lineId, change));
  }

  updatePartnerLines(partner: string, lineId: string, change: (line: ChatMessage) => ChatMessage | null): void {
    this.apply((s) => updatePartnerLines(s, partner, lineId, change));
  }

  removeTab(id: string): void {
    this.apply((s) => removeTab(s, id));
  }

  removePartnerTabs(partner: string): void {
    this.apply((s) => removePartnerTabs(s, partner));
  }

  /** The latest tab list. */
  list(): readonly SessionTab[] {
    return this.current.tabs;
  }

  /** The latest active tab id. */
  activeId(): string {
    return this.current.activeId;
  }

  find(id: string): SessionTab | undefined {
    return findTab(this.current, id);
  }

  partnerTabs(partner: string): SessionTab[] {
    return partnerTabs(this.current, partner);
  }
}
