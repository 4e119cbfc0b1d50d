import { formatDeviceAddress } from '../shell/identity';
import { describe, expect, it } from 'vitest';
import { INCOMING_TABS_PER_MINUTE, REQUEST_TIMEOUT_MS, TEXTS } from './requests';
import { settle } from './testing/fakes';
import { makeWorld } from './testing/world';
import type { World } from './testing/world';

const P = '222333444';
const Q = '555666777';

/** Brings one side to a connected outgoing session with P (descriptions exchanged). */
async function connectedOutgoing(world: World, partner = P) {
  world.engine.handshake.openSession(partner);
  world.engine.dispatch.accept(partner);
  await settle();
  const offer = world.signaling.sent.find((m) => m.type === 'offer' && m.targetId === partner);
  expect(offer).toBeDefined();
  world.engine.dispatch.answer(partner, { type: 'answer', sdp: 'remote-answer' });
  await settle();
  expect(world.tabs.tab(`session-${partner}`)?.status).toBe('connected');
}

describe('open session and the connect form', () => {
  it('opens a waiting tab, sends the request and starts the time-out', () => {
    const w = makeWorld();
    expect(w.engine.handshake.submitConnectForm(' 222 333 444 ')).toBe(true);
    expect(w.tabs.tab(`session-${P}`)).toMatchObject({
      title: '222 333 444',
      type: 'session',
      targetId: P,
      status: 'waiting',
      startTime: w.timers.now(),
      messages: [],
    });
    expect(w.tabs.active).toBe(`session-${P}`);
    expect(w.signaling.sent).toEqual([{ type: 'request', targetId: P, data: null }]);
    expect(w.timers.count).toBe(1);
  });

  it.each([
    ['the own address with blanks', '111 111 111', false, TEXTS.ownAddress],
    ['fewer than nine digits', '1234 5678', false, undefined],
    ['ten digits as typed', '1234567890', true, undefined],
  ])('%s', (_name, text, opened, banner) => {
    const w = makeWorld({ own: '111111111' });
    expect(w.engine.handshake.submitConnectForm(text)).toBe(opened);
    expect(w.banners).toEqual(banner ? [banner] : []);
    expect(w.signaling.sent.map((m) => m.targetId)).toEqual(opened ? [text] : []);
    expect(w.tabs.ids().length).toBe(opened ? 2 : 1);
  });

  it('open session with the own address (from a list) still sends the request', () => {
    const w = makeWorld({ own: P });
    w.engine.handshake.openSession(P);
    expect(w.signaling.types()).toEqual([`request:${P}`]);
  });

  it('reuses an existing tab and restarts its one timer', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.tabs.activate('dashboard');
    w.timers.advance(REQUEST_TIMEOUT_MS - 1000);
    w.engine.handshake.openSession(P);
    expect(w.tabs.ids()).toEqual(['dashboard', `session-${P}`]);
    expect(w.tabs.active).toBe(`session-${P}`);
    expect(w.timers.count).toBe(1);
    w.timers.advance(2000);
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('waiting');
  });

  it('offline at request time: error at once, no request, no timer', () => {
    const w = makeWorld();
    w.signaling.open = false;
    w.engine.handshake.openSession(P);
    expect(w.tabs.tab(`session-${P}`)).toMatchObject({ status: 'error', errorMessage: TEXTS.offline });
    expect(w.signaling.sent).toEqual([]);
    expect(w.timers.count).toBe(0);
  });
});

describe('Failure Case - Timeout', () => {
  it('fails the waiting tab after 60 s and tells the partner, so a late accept opens nothing', async () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.timers.advance(REQUEST_TIMEOUT_MS - 1);
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('waiting');
    w.timers.advance(1);
    expect(w.tabs.tab(`session-${P}`)).toMatchObject({ status: 'error', errorMessage: TEXTS.timedOut });
    expect(w.timers.count).toBe(0);
    expect(w.signaling.types()).toEqual([`request:${P}`, `cancel:${P}`]);

    w.engine.dispatch.accept(P);
    await settle();
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('error');
    expect(w.pcs).toHaveLength(0);
  });

  it('Retry on a failed tab asks again in the same tab, and an accept then connects', async () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.timers.advance(REQUEST_TIMEOUT_MS);
    w.engine.handshake.retry(`session-${P}`);
    expect(w.tabs.ids()).toEqual(['dashboard', `session-${P}`]);
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('waiting');
    expect(w.signaling.types()).toEqual([`request:${P}`, `cancel:${P}`, `request:${P}`]);
    w.engine.dispatch.accept(P);
    await settle();
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connecting');
    expect(w.pc(P)!.channels.map((c) => c.label)).toEqual(['control', 'file-transfer', 'pointer']);
  });

  it('an accept in time stops the timer', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.engine.dispatch.accept(P);
    w.timers.advance(REQUEST_TIMEOUT_MS * 2);
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connecting');
  });

  it('a time-out after the tab was closed changes nothing', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.engine.handshake.closeTab(`session-${P}`);
    w.timers.advance(REQUEST_TIMEOUT_MS);
    expect(w.tabs.ids()).toEqual(['dashboard']);
  });
});

describe('Failure Case - Denied or refused by the server', () => {
  it('deny turns every tab of the partner to the denied error and stops the timer', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.engine.dispatch.deny(P);
    expect(w.tabs.tab(`session-${P}`)).toMatchObject({ status: 'error', errorMessage: TEXTS.denied });
    expect(w.timers.count).toBe(0);
  });

  it('a server error naming the partner fails its pending tab and stops only its timer', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.engine.handshake.openSession(Q);
    w.engine.dispatch.partnerError(P, 'Target device is not online');
    expect(w.tabs.tab(`session-${P}`)).toMatchObject({ status: 'error', errorMessage: 'Target device is not online' });
    expect(w.tabs.tab(`session-${Q}`)?.status).toBe('waiting');
    expect(w.timers.count).toBe(1);
    w.timers.advance(REQUEST_TIMEOUT_MS);
    expect(w.tabs.tab(`session-${P}`)?.errorMessage).toBe('Target device is not online');
  });

  it('a server error during a connected session keeps it: the partner may be back in a moment', async () => {
    const w = makeWorld();
    await connectedOutgoing(w);
    w.engine.dispatch.partnerError(P, 'Target device is not online');
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connected');
    expect(w.engine.transport.peerCount()).toBe(1);
  });

  it('deny or cancel from a partner without tabs changes no tab', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(Q);
    const before = structuredClone(w.tabs.tabs);
    w.engine.dispatch.deny(P);
    w.engine.dispatch.cancel(P);
    expect(w.tabs.tabs).toEqual(before);
  });
});

describe('incoming requests', () => {
  it('opens an incoming tab and makes it active; a repeat keeps it without taking the focus', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    expect(w.tabs.active).toBe(`incoming-${P}`);
    w.tabs.activate('dashboard');
    w.timers.advance(REQUEST_TIMEOUT_MS - 1000);
    w.engine.dispatch.request(P);
    expect(w.tabs.ids()).toEqual(['dashboard', `incoming-${P}`]);
    expect(w.tabs.tab(`incoming-${P}`)).toMatchObject({ title: 'Incoming Request', status: 'incoming', targetId: P });
    expect(w.tabs.active).toBe('dashboard');
    // The repeat starts the requester's minute again.
    w.timers.advance(REQUEST_TIMEOUT_MS - 1000);
    expect(w.tabs.tab(`incoming-${P}`)?.status).toBe('incoming');
  });

  it(`opens at most ${INCOMING_TABS_PER_MINUTE} new unaccepted incoming tabs a minute`, () => {
    const w = makeWorld();
    const partners = Array.from({ length: INCOMING_TABS_PER_MINUTE + 2 }, (_, i) => String(300000000 + i));
    for (const partner of partners) w.engine.dispatch.request(partner);
    expect(w.tabs.ids()).toEqual(['dashboard', ...partners.slice(0, INCOMING_TABS_PER_MINUTE).map((p) => `incoming-${p}`)]);
    expect(w.tabs.active).toBe(`incoming-${partners[INCOMING_TABS_PER_MINUTE - 1]}`);
    w.timers.advance(60_000);
    w.engine.dispatch.request(partners.at(-1)!);
    expect(w.tabs.active).toBe(`incoming-${partners.at(-1)}`);
  });

  it('a partner the user keeps accepting is never held back', () => {
    const w = makeWorld();
    for (let round = 0; round < INCOMING_TABS_PER_MINUTE * 2; round++) {
      w.engine.dispatch.request(P);
      expect(w.tabs.active).toBe(`incoming-${P}`);
      w.engine.handshake.acceptRequest(P);
      w.engine.dispatch.cancel(P);
      w.timers.advance(1000);
    }
  });

  it('accept sends "accept", retitles the tab and waits for the offer', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.engine.handshake.acceptRequest(P);
    expect(w.signaling.sent).toEqual([{ type: 'accept', targetId: P, data: null }]);
    expect(w.tabs.tab(`incoming-${P}`)).toMatchObject({ status: 'connecting', title: `Session: ${formatDeviceAddress(P)}` });
    expect(w.pcs).toHaveLength(0);
    expect(w.timers.count).toBe(0);
  });

  it('accepting while offline tells nobody and the tab stays connecting', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.signaling.open = false;
    w.engine.handshake.acceptRequest(P);
    w.timers.advance(REQUEST_TIMEOUT_MS * 2);
    expect(w.signaling.sent).toEqual([]);
    expect(w.tabs.tab(`incoming-${P}`)?.status).toBe('connecting');
  });

  it('deny sends "deny" but no "cancel", and removes the tab without a recent entry', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.engine.handshake.denyRequest(P, `incoming-${P}`);
    expect(w.signaling.types()).toEqual([`deny:${P}`]);
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.recent).toEqual([]);
  });

  it('an "accept" from a partner without an outgoing tab is ignored', async () => {
    const w = makeWorld();
    w.engine.dispatch.request(P); // an incoming tab is not an outgoing request
    w.engine.dispatch.accept(P);
    await settle();
    expect(w.pcs).toHaveLength(0);
    expect(w.tabs.tab(`incoming-${P}`)?.status).toBe('incoming');
  });

  it('an unanswered incoming tab closes when its requester gives up', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.timers.advance(REQUEST_TIMEOUT_MS - 1);
    expect(w.tabs.tab(`incoming-${P}`)?.status).toBe('incoming');
    w.timers.advance(1);
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.signaling.sent).toEqual([]);
  });

  it('an accepted incoming tab outlives the requester time-out', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.engine.handshake.acceptRequest(P);
    w.timers.advance(REQUEST_TIMEOUT_MS * 2);
    expect(w.tabs.tab(`incoming-${P}`)?.status).toBe('connecting');
  });
});

describe('crossed requests end in one tab per side', () => {
  it('the lower address takes the partner request as the answer to its own', async () => {
    const w = makeWorld({ own: '111111111' });
    w.engine.handshake.openSession(P);
    w.engine.dispatch.request(P);
    expect(w.tabs.ids()).toEqual(['dashboard', `session-${P}`]);
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connecting');
    expect(w.signaling.types()).toEqual([`request:${P}`, `accept:${P}`]);
    expect(w.timers.count).toBe(0);
    // The partner, having our accept, makes the offer.
    w.engine.dispatch.offer(P, { type: 'offer', sdp: 'remote-offer' });
    await settle();
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('connected');
    expect(w.signaling.types().at(-1)).toBe(`answer:${P}`);
  });

  it('the higher address waits for the partner to accept its request', async () => {
    const w = makeWorld({ own: '999999999' });
    w.engine.handshake.openSession(P);
    w.engine.dispatch.request(P);
    expect(w.tabs.ids()).toEqual(['dashboard', `session-${P}`]);
    expect(w.tabs.tab(`session-${P}`)?.status).toBe('waiting');
    expect(w.signaling.types()).toEqual([`request:${P}`]);
    w.engine.dispatch.accept(P);
    await settle();
    expect(w.signaling.types()).toEqual([`request:${P}`, `offer:${P}`]);
  });

  it('asking a partner whose request is open accepts it instead of asking back', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.engine.handshake.openSession(P);
    expect(w.tabs.ids()).toEqual(['dashboard', `incoming-${P}`]);
    expect(w.tabs.tab(`incoming-${P}`)?.status).toBe('connecting');
    expect(w.signaling.types()).toEqual([`accept:${P}`]);
  });

  it('asking a partner already in session only shows its tab', async () => {
    const w = makeWorld();
    await connectedOutgoing(w);
    w.tabs.activate('dashboard');
    w.engine.handshake.openSession(P);
    expect(w.tabs.active).toBe(`session-${P}`);
    expect(w.signaling.types().filter((t) => t.startsWith('request'))).toHaveLength(1);
  });
});

describe('a partner cancels', () => {
  it('closes the connection, removes its tabs and shows the dashboard', async () => {
    const stopCapture: number[] = [];
    const w = makeWorld({ media: { stopCapture: () => stopCapture.push(1) } });
    await connectedOutgoing(w);
    const pc = w.pc(P)!;
    w.engine.dispatch.cancel(P);
    expect(pc.closed).toBe(true);
    expect(w.engine.transport.peerCount()).toBe(0);
    expect(w.engine.transport.controlChannel(P)).toBeUndefined();
    expect(w.engine.transport.fileChannel(P)).toBeUndefined();
    expect(stopCapture).toHaveLength(1);
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.tabs.active).toBe('dashboard');
    expect(w.recent).toEqual([]);
    expect(w.signaling.sent.filter((m) => m.type === 'cancel')).toEqual([]);
  });

  it('appends a fresh dashboard when the dashboard tab was closed', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.engine.handshake.closeTab('dashboard');
    expect(w.tabs.ids()).toEqual([`incoming-${P}`]);
    w.engine.dispatch.cancel(P);
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.tabs.active).toBe('dashboard');
  });

  it('leaves the active tab alone when it was not the partner\'s', () => {
    const w = makeWorld();
    w.engine.dispatch.request(P);
    w.engine.handshake.openSession(Q);
    w.engine.dispatch.cancel(P);
    expect(w.tabs.ids()).toEqual(['dashboard', `session-${Q}`]);
    expect(w.tabs.active).toBe(`session-${Q}`);
  });

  it('keeps the screen capture while another partner is connected', async () => {
    const stopCapture: number[] = [];
    const w = makeWorld({ media: { stopCapture: () => stopCapture.push(1) } });
    await connectedOutgoing(w, P);
    await connectedOutgoing(w, Q);
    w.engine.dispatch.cancel(P);
    expect(stopCapture).toEqual([]);
    expect(w.pc(Q)?.closed).toBe(false);
  });

  it('dismisses a close confirmation for a tab that it removed', async () => {
    const w = makeWorld();
    await connectedOutgoing(w);
    w.engine.handshake.requestClose(`session-${P}`);
    expect(w.confirmation.value).not.toBeNull();
    w.engine.dispatch.cancel(P);
    expect(w.confirmation.value).toBeNull();
  });
});

describe('request close', () => {
  it.each([
    ['connected', TEXTS.confirmEnd],
    [undefined, TEXTS.confirmEnd],
    ['waiting', TEXTS.confirmCancel],
    ['connecting', TEXTS.confirmCancel],
  ] as const)('a session tab with status %s asks first', (status, message) => {
    const w = makeWorld();
    w.tabs.push({ id: `session-${P}`, title: 't', type: 'session', targetId: P, status, startTime: 1 });
    w.engine.handshake.requestClose(`session-${P}`);
    expect(w.confirmation.value).toEqual({ tabId: `session-${P}`, message });
    expect(w.tabs.ids()).toContain(`session-${P}`);
    expect(w.signaling.sent).toEqual([]);
  });

  it.each([
    ['an incoming tab', { id: `incoming-${P}`, type: 'session', targetId: P, status: 'incoming' }, [`cancel:${P}`]],
    ['a failed tab', { id: `session-${P}`, type: 'session', targetId: P, status: 'error' }, [`cancel:${P}`]],
    ['a view tab', { id: 'contacts', type: 'contacts' }, []],
  ] as const)('%s closes at once', (_name, tab, sent) => {
    const w = makeWorld();
    w.tabs.push({ title: 't', ...tab });
    w.tabs.activate(tab.id);
    w.engine.handshake.requestClose(tab.id);
    expect(w.confirmation.value).toBeNull();
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.signaling.types()).toEqual(sent);
  });

  it('does not activate the tab whose close control was pressed', () => {
    const w = makeWorld();
    w.engine.handshake.openSession(P);
    w.tabs.activate('dashboard');
    w.engine.handshake.requestClose(`session-${P}`);
    expect(w.tabs.active).toBe('dashboard');
  });
});

describe('close tab teardown', () => {
  it('runs its steps in order and records the session on the closing side', async () => {
    const calls: string[] = [];
    const w = makeWorld({
      media: {
        isRecording: (p) => (calls.push(`isRecording:${p}`), true),
        stopRecording: (p) => calls.push(`stopRecording:${p}`),
        clearPartnerFlags: (p) => calls.push(`clearFlags:${p}`),
        stopCapture: () => calls.push('stopCapture'),
        releaseMicrophone: () => calls.push(`releaseMicrophone:${w.tabs.ids().join(',')}`),
      },
    });
    const start = w.timers.now();
    await connectedOutgoing(w);
    w.timers.advance(5_000);
    const pc = w.pc(P)!;
    const origClose = pc.close.bind(pc);
    pc.close = () => {
      calls.push('pc.close');
      origClose();
    };
    const sentBefore = w.signaling.sent.length;
    w.engine.handshake.requestClose(`session-${P}`);
    w.engine.handshake.closeTab(w.confirmation.value!.tabId);

    expect(calls).toEqual([`isRecording:${P}`, `stopRecording:${P}`, 'pc.close', `clearFlags:${P}`, 'stopCapture']);
    expect(w.recent).toEqual([{ partner: P, startTime: start }]);
    expect(w.signaling.sent.slice(sentBefore)).toEqual([{ type: 'cancel', targetId: P, data: null }]);
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.confirmation.value).toBeNull();
    expect(w.engine.transport.peerCount()).toBe(0);

    w.timers.advance(99);
    expect(calls).not.toContain('releaseMicrophone:dashboard');
    w.timers.advance(1);
    expect(calls.at(-1)).toBe('releaseMicrophone:dashboard');
  });

  it.each(['waiting', 'connecting', 'incoming', 'error'] as const)('a %s tab adds no recent entry', (status) => {
    const w = makeWorld();
    w.tabs.push({ id: `session-${P}`, title: 't', type: 'session', targetId: P, status, startTime: 1 });
    w.engine.handshake.closeTab(`session-${P}`);
    expect(w.recent).toEqual([]);
    expect(w.signaling.types()).toEqual([`cancel:${P}`]);
  });

  it('sends nothing while the signaling socket is closed but still tears down', async () => {
    const w = makeWorld();
    await connectedOutgoing(w);
    w.signaling.open = false;
    const sent = w.signaling.sent.length;
    w.engine.handshake.closeTab(`session-${P}`);
    expect(w.signaling.sent.length).toBe(sent);
    expect(w.pcs[0].closed).toBe(true);
    expect(w.recent).toHaveLength(1);
  });
});

describe('leaving (the page goes away)', () => {
  it('cancels every partner once, connected or pending, and ends their sessions', async () => {
    const w = makeWorld();
    await connectedOutgoing(w);
    w.engine.handshake.openSession(Q);
    w.engine.dispatch.request('999888777');
    const before = w.signaling.sent.length;

    w.engine.handshake.leaveAll();
    w.engine.handshake.leaveAll();

    expect(w.signaling.types().slice(before)).toEqual([`cancel:${P}`, `cancel:${Q}`, 'cancel:999888777']);
    expect(w.tabs.ids()).toEqual(['dashboard']);
    expect(w.engine.transport.peerCount()).toBe(0);
    expect(w.recent.map((r) => r.partner)).toEqual([P]);
    // Only the microphone's short release delays are left, no request time-out.
    w.timers.advance(100);
    expect(w.timers.count).toBe(0);
  });
});
