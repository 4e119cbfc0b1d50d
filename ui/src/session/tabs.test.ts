import { describe, expect, it } from 'vitest';
import {
  TabStore,
  initialTabState,
  makeIncomingTab,
  makeOutgoingTab,
  openViewTab,
  removeTab,
  type ChatMessage,
  type SessionTab,
  type TabState,
} from './tabs';

const view = (id: string): SessionTab => ({ id, title: id, type: 'contacts' });
const state = (ids: string[], activeId: string): TabState => ({ tabs: ids.map(view), activeId });
const ids = (s: TabState) => s.tabs.map((t) => t.id);
const line = (text: string): ChatMessage => ({ sender: 'me', text, time: '10:00', timestamp: 1 });

describe('remove tab', () => {
  it.each([
    { name: 'first of three while active', tabs: ['a', 'b', 'c'], active: 'a', remove: 'a', left: ['b', 'c'], next: 'c' },
    { name: 'middle of three while active', tabs: ['a', 'b', 'c'], active: 'b', remove: 'b', left: ['a', 'c'], next: 'c' },
    { name: 'last of three while active', tabs: ['a', 'b', 'c'], active: 'c', remove: 'c', left: ['a', 'b'], next: 'b' },
    { name: 'inactive tab', tabs: ['a', 'b', 'c'], active: 'b', remove: 'c', left: ['a', 'b'], next: 'b' },
    { name: 'inactive first tab', tabs: ['a', 'b', 'c'], active: 'c', remove: 'a', left: ['b', 'c'], next: 'c' },
    { name: 'unknown id', tabs: ['a', 'b'], active: 'a', remove: 'zzz', left: ['a', 'b'], next: 'a' },
  ])('$name', ({ tabs, active, remove, left, next }) => {
    const after = removeTab(state(tabs, active), remove);
    expect(ids(after)).toEqual(left);
    expect(after.activeId).toBe(next);
  });

  it.each(['contacts', 'session-123456789', 'dashboard-5'])('closing the only tab (%s) leaves a fresh dashboard', (only) => {
    const after = removeTab(state([only], only), only);
    expect(after).toEqual({
      tabs: [{ id: 'dashboard', title: 'New Connection', type: 'dashboard' }],
      activeId: 'dashboard',
    });
  });
});

describe('view tabs and dashboards', () => {
  it('starts with one active dashboard', () => {
    expect(initialTabState()).toEqual({
      tabs: [{ id: 'dashboard', title: 'New Connection', type: 'dashboard' }],
      activeId: 'dashboard',
    });
  });

  it('opening a view twice keeps one tab and activates it again', () => {
    let s = openViewTab(initialTabState(), 'contacts', 'Contacts', 'contacts');
    s = { ...s, activeId: 'dashboard' };
    s = openViewTab(s, 'contacts', 'Contacts', 'contacts');
    expect(ids(s)).toEqual(['dashboard', 'contacts']);
    expect(s.activeId).toBe('contacts');
  });

  it('new dashboard tab carries the time in its id and becomes active', () => {
    const store = new TabStore(() => 1700000000123);
    store.newDashboardTab();
    expect(store.current.tabs[1]).toEqual({ id: 'dashboard-1700000000123', title: 'New Connection', type: 'dashboard' });
    expect(store.current.activeId).toBe('dashboard-1700000000123');
  });

  it('show the dashboard re-appends it after it was closed while a session stays open', () => {
    const store = new TabStore(() => 5);
    store.appendSessionTab(makeOutgoingTab('123456789', 5));
    store.removeTab('dashboard');
    expect(ids(store.current)).toEqual(['session-123456789']);
    store.showDashboard();
    expect(ids(store.current)).toEqual(['session-123456789', 'dashboard']);
    expect(store.current.activeId).toBe('dashboard');
    store.showDashboard();
    expect(ids(store.current)).toEqual(['session-123456789', 'dashboard']);
  });
});

describe('session tabs', () => {
  it('outgoing and incoming tab records', () => {
    expect(makeOutgoingTab('123456789', 42)).toEqual({
      id: 'session-123456789',
      title: '123 456 789',
      type: 'session',
      targetId: '123456789',
      startTime: 42,
      messages: [],
      status: 'waiting',
    });
    expect(makeIncomingTab('123456789', 42)).toMatchObject({
      id: 'incoming-123456789',
      title: 'Incoming Request',
      status: 'incoming',
      targetId: '123456789',
    });
  });

  it("status changes reach every tab of the partner and no other", () => {
    const store = new TabStore();
    store.appendSessionTab(makeOutgoingTab('111111111', 1));
    store.appendSessionTab(makeIncomingTab('111111111', 2));
    store.appendSessionTab(makeOutgoingTab('222222222', 3));
    store.setPartnerStatus('111111111', 'error', 'Partner offline');
    const [, a, b, c] = store.current.tabs;
    expect([a!.status, a!.errorMessage, b!.status, b!.errorMessage]).toEqual(['error', 'Partner offline', 'error', 'Partner offline']);
    expect(c!.status).toBe('waiting');
    store.setPartnerStatus('111111111', 'connecting', undefined, 'Session: 111111111');
    expect(store.partnerTabs('111111111').map((t) => [t.status, t.title])).toEqual([
      ['connecting', 'Session: 111111111'],
      ['connecting', 'Session: 111111111'],
    ]);
  });

  it('two lines appended in quick succession both appear in order', () => {
    const store = new TabStore();
    store.appendSessionTab(makeOutgoingTab('111111111', 1));
    store.appendSessionTab(makeIncomingTab('111111111', 1));
    store.appendPartnerLine('111111111', line('one'));
    store.appendPartnerLine('111111111', line('two'));
    store.appendTabLine('incoming-111111111', line('three'));
    expect(store.find('session-111111111')!.messages!.map((m) => m.text)).toEqual(['one', 'two']);
    expect(store.find('incoming-111111111')!.messages!.map((m) => m.text)).toEqual(['one', 'two', 'three']);
  });

  it("removing a partner's tabs leaves the active id for the caller", () => {
    const store = new TabStore();
    store.appendSessionTab(makeOutgoingTab('111111111', 1));
    store.appendSessionTab(makeIncomingTab('111111111', 1));
    store.activate('incoming-111111111');
    store.removePartnerTabs('111111111');
    expect(ids(store.current)).toEqual(['dashboard']);
    expect(store.current.activeId).toBe('incoming-111111111');
  });
});
