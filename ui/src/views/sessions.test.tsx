// @vitest-environment jsdom
// The session engine installed in the real application frame, driven through a fake
// signaling socket: what a user sees and what goes over the wire.
import { formatDeviceAddress } from '../shell/identity';
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { settle } from '../session/testing/fakes';
import { mountApp as mountFakeApp, unmountAll } from './testing/mountApp';

const OWN = '111222333';
const R = '444555666';

function mountApp() {
  const t = mountFakeApp({ deviceId: OWN });
  const root = t.root;
  const socket = t.sockets[0]!;
  act(() => socket.open());
  const view = (tabId: string) => root.querySelector(`.tab-views [data-tab-id="${tabId}"]`) as HTMLElement | null;
  const button = (scope: ParentNode, label: string) => {
    const found = [...scope.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
    expect(found, label).toBeDefined();
    return found!;
  };
  const receive = async (message: unknown) => {
    act(() => socket.receive(message));
    await act(() => settle());
  };
  return { app: t.frame, session: t.app, root, socket, timers: t.timers, storage: t.storage, pcs: t.pcs, view, button, receive };
}

afterEach(unmountAll);

describe('sessions in the application frame', () => {
  it('an incoming request is accepted and answered, and the tab shows the lobby', async () => {
    const t = mountApp();
    await t.receive({ type: 'request', fromId: R });
    const tab = t.view(`incoming-${R}`)!;
    expect(tab.textContent).toContain('Address 444 555 666 is requesting to view and control your desktop.');
    act(() => t.button(tab, 'Accept').click());
    expect(t.socket.sentOfType('accept')).toEqual([{ type: 'accept', targetId: R, data: null }]);
    expect(tab.textContent).toContain('Negotiating Secure Connection...');
    expect(t.root.querySelector(`[data-tab-id="incoming-${R}"] .tab-title`)?.textContent).toBe(`Session: ${formatDeviceAddress(R)}`);

    await t.receive({ type: 'offer', fromId: R, data: { type: 'offer', sdp: 'v=0' } });
    expect(t.socket.sentOfType('answer')).toHaveLength(1);
    expect(t.view(`incoming-${R}`)!.querySelector('[data-testid="session-lobby"] h2')?.textContent).toBe(
      `Connected to ${formatDeviceAddress(R)}`,
    );
  });

  it('a server error for the requested partner fails the tab and stops its time-out', async () => {
    const t = mountApp();
    act(() => void t.app.setPartnerField('444 555 666'));
    act(() => t.app.submitConnectForm());
    expect(t.app.partnerField.value).toBe('');
    expect(t.socket.sentOfType('request')).toEqual([{ type: 'request', targetId: R, data: null }]);
    expect(t.view(`session-${R}`)!.textContent).toContain('Waiting for partner to accept...');

    await t.receive({ type: 'error', message: 'Device 444555666 is not online', targetId: R });
    act(() => t.timers.advance(60_000));
    const tab = t.view(`session-${R}`)!;
    expect(tab.textContent).toContain('Connection Failed');
    expect(tab.textContent).toContain('Device 444 555 666 is not online');
    act(() => t.button(tab, 'Close Tab').click());
    expect(t.view(`session-${R}`)).toBeNull();
    expect(t.root.querySelector('.dialog-card')).toBeNull();
  });

  it('closing a connected tab asks first, then cancels and records the partner', async () => {
    const t = mountApp();
    act(() => void t.app.setPartnerField(R));
    act(() => t.app.submitConnectForm());
    await t.receive({ type: 'accept', fromId: R });
    expect(t.pcs[0].channels.map((c) => c.label)).toEqual(['control', 'file-transfer', 'pointer']);
    await t.receive({ type: 'answer', fromId: R, data: { type: 'answer', sdp: 'v=0' } });
    expect(t.view(`session-${R}`)!.querySelector('[data-testid="session-lobby"]')).not.toBeNull();

    t.timers.advance(42_000);
    const close = t.root.querySelector(`.tabbar [data-tab-id="session-${R}"] .tab-close`) as HTMLButtonElement;
    act(() => close.click());
    const dialog = t.root.querySelector('.dialog-card') as HTMLElement;
    expect(dialog.textContent).toContain(
      'Are you sure you want to end this session? The remote connection will be terminated.',
    );
    act(() => t.button(dialog, 'Yes, Close It').click());
    expect(t.root.querySelector('.dialog-card')).toBeNull();
    expect(t.socket.sentOfType('cancel')).toEqual([{ type: 'cancel', targetId: R, data: null }]);
    expect(t.pcs[0].closed).toBe(true);
    expect(JSON.parse(t.storage.getItem('recentSessions')!)).toEqual([
      { id: R, lastConnected: t.timers.time, duration: 42 },
    ]);
    expect(t.session.lists.recent.value).toHaveLength(1);
  });
});

describe('a request while the person looks elsewhere', () => {
  it.each([
    ['hidden or unfocused: the shell is asked once per request', false, 1],
    ['shown and focused: the page is enough', true, 0],
  ])('%s', async (_name, attended, expected) => {
    const calls: [string, Record<string, unknown>][] = [];
    const bridge = {
      invoke: (command: string, args: Record<string, unknown>) => {
        calls.push([command, args]);
        return Promise.resolve(null);
      },
    };
    const t = mountFakeApp({ deviceId: OWN, bridge, attended: () => attended });
    act(() => t.sockets[0]!.open());
    const receive = async (message: unknown) => {
      act(() => t.sockets[0]!.receive(message));
      await act(() => settle());
    };
    await receive({ type: 'request', fromId: R });
    // The requester asks again while the first request still waits.
    await receive({ type: 'request', fromId: R });
    const attention = calls.filter(([command]) => command === 'attention');
    expect(attention).toHaveLength(expected);
    if (expected) {
      expect(attention[0]![1]).toEqual({
        title: 'Incoming Connection',
        body: 'Address 444 555 666 is requesting to view and control your desktop.',
      });
    }
  });
});
