import { signal } from '@preact/signals';
import { describe, expect, it } from 'vitest';
import { initialTabState, makeIncomingTab, makeOutgoingTab, type SessionTab, type TabState } from '../session/tabs';
import { watchForAttention } from './attentionWatch';

const P = '444555666';
const Q = '777888999';
const dashboardTab = () => initialTabState().tabs[0]!;

function setup(initial: SessionTab[] = [dashboardTab()]) {
  const tabs = signal<TabState>({ tabs: initial, activeId: initial[0]!.id });
  const pendingControlRequest = signal<string | null>(null);
  const calls: [string, string][] = [];
  const stop = watchForAttention({ tabs, pendingControlRequest }, { call: (title, body) => void calls.push([title, body]) });
  const setTabs = (list: SessionTab[]) => (tabs.value = { tabs: list, activeId: list[list.length - 1]!.id });
  return { tabs, pendingControlRequest, calls, stop, setTabs };
}

describe('calls for attention', () => {
  it('once for each new incoming request, never for a request that already waits', () => {
    const t = setup();
    const incoming = makeIncomingTab(P, 1);
    t.setTabs([dashboardTab(), incoming]);
    expect(t.calls).toEqual([['Incoming Connection', 'Address 444 555 666 is requesting to view and control your desktop.']]);

    // The same request again, another tab opening, a status change of the waiting one.
    t.setTabs([dashboardTab(), { ...incoming }]);
    t.setTabs([dashboardTab(), incoming, makeOutgoingTab(Q, 2)]);
    t.setTabs([dashboardTab(), { ...incoming, status: 'connecting' }, makeOutgoingTab(Q, 2)]);
    expect(t.calls).toHaveLength(1);

    // A later request of the same partner, after the first one ended, is a new one.
    t.setTabs([dashboardTab()]);
    t.setTabs([dashboardTab(), makeIncomingTab(P, 3)]);
    expect(t.calls).toHaveLength(2);
  });

  it('once for each control request while its dialog waits', () => {
    const t = setup();
    t.pendingControlRequest.value = P;
    t.pendingControlRequest.value = P;
    expect(t.calls).toEqual([['Control Request', 'Partner 444 555 666 wants to view and control your computer.']]);
    t.pendingControlRequest.value = Q;
    t.pendingControlRequest.value = null;
    t.pendingControlRequest.value = P;
    expect(t.calls.map(([, body]) => body.slice(8, 19))).toEqual(['444 555 666', '777 888 999', '444 555 666']);
  });

  it('not for what already waited when the watch began, nor after it stopped', () => {
    const t = setup([dashboardTab(), makeIncomingTab(P, 1)]);
    t.setTabs([dashboardTab(), makeIncomingTab(P, 1)]);
    expect(t.calls).toEqual([]);
    t.stop();
    t.setTabs([dashboardTab(), makeIncomingTab(P, 1), makeIncomingTab(Q, 2)]);
    t.pendingControlRequest.value = Q;
    expect(t.calls).toEqual([]);
  });
});
