import { describe, expect, it, vi } from 'vitest';
import { ADDRESS_RETRY_MS, SignalingClient, addressInUseText, type SignalingHandlers } from './signaling';
import { BannerStore } from '../shell/banner';
import { LocalSettingsStore } from '../shell/identity';
import { FakeSocket, FakeTimers } from '../testing/fakes';
import { MemoryStorage } from '../testing/memoryStorage';

function setup(options: { url?: string; random?: () => number; badUrls?: string[]; addressConfirmed?: boolean } = {}) {
  const timers = new FakeTimers();
  const storage = new MemoryStorage(options.addressConfirmed ? {} : { unconfirmedDeviceId: '111222333' });
  const settings = new LocalSettingsStore(storage, null, {
    deviceAddress: '111222333',
    deviceSecret: 'secret1',
    sessionToken: 'token',
    signalingUrl: options.url ?? 'ws://signal.test',
    darkMode: false,
  });
  const banner = new BannerStore(timers);
  const sockets: FakeSocket[] = [];
  const log = vi.fn();
  const client = new SignalingClient({
    createSocket: (url) => {
      if (options.badUrls?.includes(url)) throw new SyntaxError(`bad url ${url}`);
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    timers,
    inputs: { url: settings.signalingUrl, deviceAddress: settings.deviceAddress, deviceSecret: settings.deviceSecret },
    addressRegistered: (address) => settings.confirmDeviceAddress(address),
    // Without an account the own address is kept once accepted, otherwise replaced.
    addressRefused: (replacement) => {
      if (settings.isDeviceAddressConfirmed(settings.deviceAddress.peek())) return 'kept';
      settings.replaceDeviceAddress(replacement, true);
      return 'replaced';
    },
    banner,
    random: options.random ?? (() => 0.5),
    logger: { error: log, warn: vi.fn(), debug: vi.fn() },
  });
  const handlers: SignalingHandlers = {
    request: vi.fn(),
    accept: vi.fn(),
    deny: vi.fn(),
    cancel: vi.fn(),
    offer: vi.fn(),
    answer: vi.fn(),
    iceCandidate: vi.fn(),
    partnerError: vi.fn(),
    serverRelays: vi.fn(),
  };
  client.setHandlers(handlers);
  client.start();
  const last = () => sockets[sockets.length - 1]!;
  return { client, timers, storage, settings, banner, sockets, last, handlers, log };
}

describe('connection attempts', () => {
  it('opens, registers with the stripped address and secret, and reports connected', () => {
    const t = setup();
    expect(t.client.status.value).toBe('connecting');
    expect(t.sockets.map((s) => s.url)).toEqual(['ws://signal.test']);
    t.last().open();
    expect(t.client.status.value).toBe('connected');
    expect(t.last().sent).toEqual([{ type: 'register', deviceId: '111222333', secret: 'secret1' }]);
    expect(JSON.stringify(t.last().sent[0])).toBe('{"type":"register","deviceId":"111222333","secret":"secret1"}');
  });

  it('an error followed by a close starts exactly one reconnect, 3 s later', () => {
    const t = setup();
    t.last().open();
    t.last().fail();
    t.last().drop();
    expect(t.client.status.value).toBe('disconnected');
    t.timers.advance(2999);
    expect(t.sockets).toHaveLength(1);
    t.timers.advance(1);
    expect(t.sockets).toHaveLength(2);
    expect(t.client.status.value).toBe('connecting');
    expect(t.client.retries).toBe(1);
    t.timers.advance(60_000);
    expect(t.sockets).toHaveLength(2);
  });

  it('retries every 3 s without limit while the server is unreachable', () => {
    const t = setup();
    for (let i = 1; i <= 5; i++) {
      t.last().fail();
      t.last().drop();
      t.timers.advance(3000);
      expect(t.sockets).toHaveLength(i + 1);
    }
    expect(t.client.retries).toBe(5);
  });

  it('the first ping goes out 30 s after opening and none after the socket closed', () => {
    const t = setup();
    const socket = t.last();
    socket.open();
    t.timers.advance(29_999);
    expect(socket.sentOfType('ping')).toHaveLength(0);
    t.timers.advance(1);
    expect(socket.sentOfType('ping')).toHaveLength(1);
    t.timers.advance(30_000);
    expect(socket.sentOfType('ping')).toHaveLength(2);
    socket.drop();
    t.timers.advance(120_000);
    expect(socket.sentOfType('ping')).toHaveLength(2);
  });

  it('a URL edit closes the old socket, which then starts no reconnect of its own', () => {
    const t = setup();
    const old = t.last();
    old.open();
    t.settings.setSignalingUrl('ws://other.test');
    expect(old.closeCalls).toBe(1);
    expect(t.sockets.map((s) => s.url)).toEqual(['ws://signal.test', 'ws://other.test']);
    expect(t.client.status.value).toBe('connecting');
    expect(t.storage.getItem('signalingUrl')).toBe('ws://other.test');
    // The browser reports the close of the replaced socket later; it must change nothing.
    old.fail();
    old.drop();
    expect(t.client.status.value).toBe('connecting');
    t.timers.advance(10_000);
    expect(t.sockets).toHaveLength(2);
    t.last().open();
    expect(t.client.status.value).toBe('connected');
  });

  it('each keystroke in the URL field opens one socket to the text as typed', () => {
    const t = setup({ badUrls: ['', 'w', 'ws:'] });
    for (const text of ['', 'w', 'ws:', 'ws://h']) t.settings.setSignalingUrl(text);
    expect(t.sockets.map((s) => s.url)).toEqual(['ws://signal.test', 'ws://h']);
    expect(t.client.status.value).toBe('connecting');
  });

  it('an unusable URL is treated as a failed connection and retried', () => {
    const t = setup({ url: 'not a url', badUrls: ['not a url'] });
    expect(t.client.status.value).toBe('disconnected');
    expect(t.log).toHaveBeenCalledWith('Signaling error:', expect.any(SyntaxError));
    t.timers.advance(3000);
    expect(t.client.retries).toBe(1);
    expect(t.client.status.value).toBe('disconnected');
  });

  it('stop closes the socket for good', () => {
    const t = setup();
    t.last().open();
    t.last().drop();
    t.timers.advance(3000);
    const socket = t.last();
    t.client.stop();
    expect(socket.closeCalls).toBe(1);
    socket.drop();
    t.timers.advance(60_000);
    expect(t.sockets).toHaveLength(2);
  });

  it('send drops messages while the socket is not open', () => {
    const t = setup();
    t.client.send({ type: 'request', targetId: '999888777', data: null });
    t.last().open();
    t.client.send({ type: 'request', targetId: '999888777', data: null });
    t.last().drop();
    t.client.send({ type: 'cancel', targetId: '999888777', data: null });
    expect(t.last().sent.slice(1)).toEqual([{ type: 'request', targetId: '999888777', data: null }]);
  });
});

describe('id-collision', () => {
  it('stores the new address before registering it over a new socket', () => {
    const t = setup({ random: () => 0.25 });
    const first = t.last();
    first.open();
    let storedAtRegister: string | null = null;
    t.settings.deviceAddress.subscribe(() => undefined);
    first.receive({ type: 'id-collision' });
    expect(t.storage.getItem('deviceId')).toBe('325000000');
    expect(t.settings.deviceAddress.value).toBe('325000000');
    expect(first.closeCalls).toBe(1);
    const second = t.last();
    expect(second).not.toBe(first);
    second.onopen = ((original) => (event: Event) => {
      storedAtRegister = t.storage.getItem('deviceId');
      original?.(event);
    })(second.onopen);
    second.open();
    expect(storedAtRegister).toBe('325000000');
    expect(second.sentOfType('register')).toEqual([{ type: 'register', deviceId: '325000000', secret: 'secret1' }]);
  });
});

describe('a refused address that was accepted before', () => {
  it('is kept: the user is told and the same socket registers it again 30 s later', () => {
    const t = setup({ addressConfirmed: true });
    const socket = t.last();
    socket.open();
    socket.receive({ type: 'id-collision' });
    socket.receive({ type: 'id-collision' });
    expect(t.settings.deviceAddress.value).toBe('111222333');
    expect(t.banner.text.value).toBe(addressInUseText('111222333'));
    expect(t.banner.text.value).toContain('111 222 333');
    t.timers.advance(ADDRESS_RETRY_MS - 1);
    expect(socket.sentOfType('register')).toHaveLength(1);
    t.timers.advance(1);
    expect(t.sockets).toEqual([socket]);
    expect(socket.sentOfType('register')).toEqual([
      { type: 'register', deviceId: '111222333', secret: 'secret1' },
      { type: 'register', deviceId: '111222333', secret: 'secret1' },
    ]);
  });

  it('becomes kept once the server has accepted a fresh address', () => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'registered', deviceId: '111222333' });
    t.last().receive({ type: 'id-collision' });
    expect(t.settings.deviceAddress.value).toBe('111222333');
    expect(t.storage.getItem('unconfirmedDeviceId')).toBeNull();
  });

  it('a lost socket drops the pending retry: the next socket registers on opening', () => {
    const t = setup({ addressConfirmed: true });
    const first = t.last();
    first.open();
    first.receive({ type: 'id-collision' });
    first.drop();
    t.timers.advance(ADDRESS_RETRY_MS);
    expect(first.sentOfType('register')).toHaveLength(1);
    t.last().open();
    expect(t.last().sentOfType('register')).toHaveLength(1);
  });
});

describe('online check', () => {
  it('checks nine typed digits while connected, hides the indicator otherwise', () => {
    const t = setup();
    t.client.setPartnerField('123 456 789');
    expect(t.client.partnerStatus.value).toBeNull();
    t.last().open();
    expect(t.last().sentOfType('check-online')).toEqual([{ type: 'check-online', targetId: '123456789' }]);
    expect(t.client.partnerStatus.value).toBe('checking');
    t.client.setPartnerField('123 456 7890');
    expect(t.client.partnerStatus.value).toBeNull();
    t.client.setPartnerField('1234567890');
    expect(t.client.partnerStatus.value).toBeNull();
    expect(t.last().sentOfType('check-online')).toHaveLength(1);
  });

  it('checks again when the connection comes back with nine digits typed', () => {
    const t = setup();
    t.last().open();
    t.client.setPartnerField('123456789');
    t.last().drop();
    expect(t.client.partnerStatus.value).toBeNull();
    t.timers.advance(3000);
    expect(t.client.partnerStatus.value).toBeNull();
    t.last().open();
    expect(t.last().sentOfType('check-online')).toEqual([{ type: 'check-online', targetId: '123456789' }]);
    expect(t.client.partnerStatus.value).toBe('checking');
  });

  it.each([
    { name: 'online', reply: { targetId: '123456789', online: true }, shown: 'online' },
    { name: 'offline', reply: { targetId: '123456789', online: false }, shown: 'offline' },
    { name: 'late reply for an older text', reply: { targetId: '123456788', online: true }, shown: 'checking' },
  ])('reply $name', ({ reply, shown }) => {
    const t = setup();
    t.last().open();
    t.client.setPartnerField('123456788');
    t.client.setPartnerField('123 456 789');
    t.last().receive({ type: 'online-status', ...reply });
    expect(t.client.partnerStatus.value).toBe(shown);
  });
});

describe('incoming messages', () => {
  it('dispatches the session steps with fromId and data untouched', () => {
    const t = setup();
    t.last().open();
    const sdp = { type: 'offer', sdp: 'v=0\r\n' };
    const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 9 typ host', sdpMid: '0', sdpMLineIndex: 0 };
    t.last().receive({ type: 'request', fromId: '999888777' });
    t.last().receive({ type: 'accept', fromId: '999888777', data: null });
    t.last().receive({ type: 'deny', fromId: '999888777' });
    t.last().receive({ type: 'cancel', fromId: '999888777' });
    t.last().receive({ type: 'offer', fromId: '999888777', data: sdp });
    t.last().receive({ type: 'answer', fromId: '999888777', data: { ...sdp, type: 'answer' } });
    t.last().receive({ type: 'ice-candidate', fromId: '999888777', data: candidate });
    expect(t.handlers.request).toHaveBeenCalledWith('999888777');
    expect(t.handlers.accept).toHaveBeenCalledWith('999888777');
    expect(t.handlers.deny).toHaveBeenCalledWith('999888777');
    expect(t.handlers.cancel).toHaveBeenCalledWith('999888777');
    expect(t.handlers.offer).toHaveBeenCalledWith('999888777', sdp);
    expect(t.handlers.answer).toHaveBeenCalledWith('999888777', { ...sdp, type: 'answer' });
    expect(t.handlers.iceCandidate).toHaveBeenCalledWith('999888777', candidate);
  });

  it.each([
    ['not JSON', '{nope'],
    ['an array', '[1,2]'],
    ['a session step without fromId', JSON.stringify({ type: 'request' })],
  ])('%s is logged and dropped; the connection goes on', (_name, raw) => {
    const t = setup();
    t.last().open();
    t.last().receive(raw);
    expect(t.log).toHaveBeenCalledWith('Signaling error:', expect.any(Error));
    expect(t.handlers.request).not.toHaveBeenCalled();
    t.last().receive({ type: 'request', fromId: '999888777' });
    expect(t.handlers.request).toHaveBeenCalledTimes(1);
    expect(t.client.status.value).toBe('connected');
  });

  it('a step that throws or rejects is logged and the next message is handled', async () => {
    const t = setup();
    t.last().open();
    vi.mocked(t.handlers.request).mockImplementationOnce(() => {
      throw new Error('boom');
    });
    vi.mocked(t.handlers.offer).mockImplementationOnce(() => Promise.reject(new Error('later')));
    t.last().receive({ type: 'request', fromId: '1' });
    t.last().receive({ type: 'offer', fromId: '1', data: {} });
    t.last().receive({ type: 'cancel', fromId: '1' });
    await Promise.resolve();
    expect(t.handlers.cancel).toHaveBeenCalledWith('1');
    expect(t.log.mock.calls.map(([m, e]) => [m, (e as Error).message])).toEqual([
      ['Signaling error:', 'boom'],
      ['Signaling error:', 'later'],
    ]);
  });

  it('unknown types, registered and pong change nothing', () => {
    const t = setup();
    t.last().open();
    for (const type of ['registered', 'pong', 'whatever']) t.last().receive({ type });
    expect(t.log).not.toHaveBeenCalled();
    expect(t.banner.text.value).toBeNull();
  });
});

describe('relay credentials from the server', () => {
  const relay = { urls: ['turn:relay.test:3478?transport=udp'], username: '1700003600:111222333', credential: 'c2VjcmV0' };

  it('hands a well-formed list to the engine with its expiry in ms', () => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'ice-servers', iceServers: [relay], expiresAt: 1_700_003_600, ttl: 3600 });
    expect(t.handlers.serverRelays).toHaveBeenCalledWith({ servers: [relay], expiresAt: 1_700_003_600_000 });
  });

  it.each([
    ['no list', { expiresAt: 1_700_003_600 }],
    ['an empty list', { iceServers: [], expiresAt: 1_700_003_600 }],
    ['a relay without a credential', { iceServers: [{ urls: relay.urls, username: 'u' }], expiresAt: 1_700_003_600 }],
    ['a web address', { iceServers: [{ ...relay, urls: ['https://relay.test'] }], expiresAt: 1_700_003_600 }],
    ['too many entries', { iceServers: Array(5).fill(relay), expiresAt: 1_700_003_600 }],
    ['no expiry', { iceServers: [relay] }],
    ['an expiry in the past', { iceServers: [relay], expiresAt: -1 }],
  ])('refuses %s, logged and not handed on', (_name, fields) => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'ice-servers', ...fields });
    expect(t.handlers.serverRelays).not.toHaveBeenCalled();
    expect(t.log).toHaveBeenCalledTimes(1);
  });
});

describe('server errors', () => {
  it('without targetId only show the banner', () => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'error', message: 'Rate limited' });
    expect(t.banner.text.value).toBe('Rate limited');
    expect(t.handlers.partnerError).not.toHaveBeenCalled();
  });

  it('with targetId also reach the partner-error step', () => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'error', message: 'Target not online', targetId: '999888777' });
    expect(t.handlers.partnerError).toHaveBeenCalledWith('999888777', 'Target not online');
  });

  it('the banner is cleared 5 s later even after a newer text replaced it', () => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'error', message: 'first' });
    t.timers.advance(3000);
    t.banner.show('You cannot connect to your own device.');
    t.timers.advance(1999);
    expect(t.banner.text.value).toBe('You cannot connect to your own device.');
    t.timers.advance(1);
    expect(t.banner.text.value).toBeNull();
  });

  it('a second error does not extend the first clearing', () => {
    const t = setup();
    t.last().open();
    t.last().receive({ type: 'error', message: 'one' });
    t.timers.advance(4000);
    t.last().receive({ type: 'error', message: 'two' });
    t.timers.advance(1000);
    expect(t.banner.text.value).toBeNull();
  });
});
