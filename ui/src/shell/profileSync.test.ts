import { afterEach, describe, expect, it } from 'vitest';
import { MemoryStorage } from '../testing/memoryStorage';
import type { ProfilePort, ProfileRow, ProfileUpdate } from './accountPorts';
import { LocalSettingsStore } from './identity';
import { ListStore, type Contact, type RecentSession } from './lists';
import { OWN_ADDRESS_KEY, ProfileSync, TAKEOVER_TEXT, readProfileLists } from './profileSync';

const USER = { id: 'user-1', email: 'ann@example.test' };
const TOKEN = 'owntoken';
const LOCAL = '111111111';
const ACCOUNT = '999999999';
const entry = (id: string, lastConnected: number, duration = 1): RecentSession => ({ id, lastConnected, duration });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** JSON as PostgreSQL's jsonb gives it back: object keys ordered by length, then bytes. */
function asJsonb(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(asJsonb);
  if (!value || typeof value !== 'object') return value;
  const keys = Object.keys(value).sort((a, b) => a.length - b.length || (a < b ? -1 : a > b ? 1 : 0));
  return Object.fromEntries(keys.map((key) => [key, asJsonb((value as Record<string, unknown>)[key])]));
}

/** The profile row of one user on a fake backend that notifies every update, as the real one does. */
class FakeProfiles implements ProfilePort {
  row: ProfileRow | null = {};
  readFails = false;
  readonly updates: ProfileUpdate[] = [];
  private listeners = new Set<(row: ProfileRow) => void>();
  private pendingRead: (() => void) | null = null;
  holdReads = false;

  read(): Promise<ProfileRow> {
    const answer = () => (this.readFails || !this.row ? Promise.reject(new Error('no row')) : Promise.resolve({ ...this.row }));
    if (!this.holdReads) return answer();
    return new Promise((resolve, reject) => {
      this.pendingRead = () => void answer().then(resolve, reject);
    });
  }
  releaseRead() {
    this.pendingRead?.();
  }
  async update(_userId: string, columns: ProfileUpdate): Promise<void> {
    this.updates.push(columns);
    this.row = { ...this.row, ...(asJsonb(JSON.parse(JSON.stringify(columns))) as ProfileRow) };
    const row = { ...this.row };
    setTimeout(() => this.notify(row), 0);
  }
  async subscribe(_userId: string, onRow: (row: ProfileRow) => void) {
    this.listeners.add(onRow);
    return async () => void this.listeners.delete(onRow);
  }
  notify(row: ProfileRow) {
    for (const listener of this.listeners) listener(row);
  }
}

const stops: Array<() => void> = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

function setup({
  recent = [] as RecentSession[],
  contacts = [] as Contact[],
  row = {} as ProfileRow,
  localAddressConfirmed = false,
} = {}) {
  const storage = new MemoryStorage({
    recentSessions: JSON.stringify(recent),
    contacts: JSON.stringify(contacts),
    deviceId: LOCAL,
    ...(localAddressConfirmed ? {} : { unconfirmedDeviceId: LOCAL }),
  });
  const banners: string[] = [];
  const lists = new ListStore({ storage, now: () => 5_000_000, logger: { error: () => {} }, showBanner: (t) => banners.push(t) });
  const settings = new LocalSettingsStore(storage, null, {
    deviceAddress: LOCAL,
    deviceSecret: 'secret',
    sessionToken: TOKEN,
    signalingUrl: 'ws://signal.test',
    darkMode: false,
  });
  const address = settings.deviceAddress;
  const profiles = new FakeProfiles();
  profiles.row = row;
  let signedOutHere = 0;
  const sync = new ProfileSync({
    profiles,
    signOutHere: async () => void signedOutHere++,
    storage,
    address,
    replaceAddress: (next, fresh) => settings.replaceDeviceAddress(next, fresh),
    isAddressConfirmed: (candidate) => settings.isDeviceAddressConfirmed(candidate),
    sessionToken: () => TOKEN,
    lists,
    showBanner: (text) => banners.push(text),
    logger: { error: () => {} },
  });
  stops.push(sync.install());
  return { storage, lists, address, profiles, sync, banners, signedOutHere: () => signedOutHere };
}

/** Started for an account that has an address of its own: this side goes by that address. */
async function startedWithAccountAddress() {
  const s = setup({ row: { unique_address: ACCOUNT, active_session_token: TOKEN } });
  s.sync.start(USER);
  await flush();
  expect(s.address.value).toBe(ACCOUNT);
  return s;
}

describe('the merge at each start', () => {
  it("takes the account's address and keeps the own one for later", async () => {
    const s = await startedWithAccountAddress();
    expect(s.storage.getItem('deviceId')).toBe(ACCOUNT);
    expect(s.storage.getItem(OWN_ADDRESS_KEY)).toBe(LOCAL);
    expect(s.profiles.updates).toHaveLength(1);
    expect(s.profiles.updates[0]).not.toHaveProperty('unique_address');
    expect(s.profiles.updates[0]).not.toHaveProperty('active_session_token');
  });

  it('gives a row without an address the local one, and the own session token', async () => {
    const s = setup({ row: { unique_address: null, active_session_token: 'other' } });
    s.sync.start(USER);
    await flush();
    expect(s.profiles.updates).toEqual([
      { unique_address: LOCAL, recent_sessions: { sessions: [], contacts: [] }, active_session_token: TOKEN },
    ]);
    expect(s.address.value).toBe(LOCAL);
  });

  it('merges both lists, stores them locally and writes them once', async () => {
    const s = setup({
      recent: [entry('A', 10), entry('B', 50)],
      contacts: [{ id: '222222222', name: 'Local name' }],
      row: {
        recent_sessions: JSON.stringify({
          sessions: [entry('A', 40, 9), entry('C', 30)],
          contacts: [{ id: '222222222', name: 'Remote name' }, { id: '333333333', name: 'Cy' }],
        }),
      },
    });
    s.sync.start(USER);
    await flush();
    await flush();
    const sessions = [entry('B', 50), entry('A', 40, 9), entry('C', 30)];
    const contacts = [{ id: '222222222', name: 'Local name' }, { id: '333333333', name: 'Cy' }];
    expect(s.lists.recent.value).toEqual(sessions);
    expect(s.lists.contacts.value).toEqual(contacts);
    expect(JSON.parse(s.storage.getItem('recentSessions')!)).toEqual(sessions);
    // The merge's own update comes back as a notification and causes no second write.
    expect(s.profiles.updates).toHaveLength(1);
    expect(s.profiles.updates[0].recent_sessions).toEqual({ sessions, contacts });
  });

  it('holds writes on change back until the row has been read, and writes nothing when the read fails', async () => {
    const s = setup({ row: { unique_address: ACCOUNT } });
    s.profiles.holdReads = true;
    s.sync.start(USER);
    s.lists.addRecentSession('444444444', 4_000_000);
    await flush();
    expect(s.profiles.updates).toEqual([]);
    s.profiles.releaseRead();
    await flush();
    expect(s.profiles.updates).toHaveLength(1);
    expect(s.profiles.updates[0].recent_sessions?.sessions).toEqual([entry('444444444', 5_000_000, 1000)]);

    const failing = setup();
    failing.profiles.readFails = true;
    failing.sync.start(USER);
    await flush();
    failing.lists.addContact({ name: 'Ann', address: '555555555', avatar: '' });
    await flush();
    expect(failing.profiles.updates).toEqual([]);
  });
});

describe('writes on change and notifications', () => {
  async function merged(row: ProfileRow = { unique_address: LOCAL, active_session_token: TOKEN }) {
    const s = setup({ row });
    s.sync.start(USER);
    await flush();
    await flush();
    s.profiles.updates.length = 0;
    return s;
  }

  it('writes each change of a list made here once, including its own notification', async () => {
    const s = await merged();
    s.lists.addContact({ name: 'Ann', address: '555555555', avatar: '' });
    await flush();
    await flush();
    expect(s.profiles.updates).toEqual([{ recent_sessions: { sessions: [], contacts: [{ id: '555555555', name: 'Ann' }] } }]);
  });

  it('writes a new recent entry once, though the row returns it with its keys reordered', async () => {
    const s = await merged();
    s.lists.addRecentSession('555555555', 4_000_000);
    await flush();
    await flush();
    await flush();
    expect(s.profiles.updates).toEqual([{ recent_sessions: { sessions: [entry('555555555', 5_000_000, 1000)], contacts: [] } }]);
  });

  it('applies what the row holds without writing it back', async () => {
    const s = await merged();
    s.profiles.notify({ unique_address: ACCOUNT, active_session_token: TOKEN, recent_sessions: { contacts: [{ id: '666666666', name: 'Remote' }] } });
    await flush();
    expect(s.address.value).toBe(ACCOUNT);
    expect(s.lists.contacts.value).toEqual([{ id: '666666666', name: 'Remote' }]);
    s.profiles.notify({ active_session_token: TOKEN, recent_sessions: [entry('777777777', 3)] });
    await flush();
    expect(s.lists.recent.value).toEqual([entry('777777777', 3)]);
    expect(s.lists.contacts.value).toHaveLength(1);
    expect(s.profiles.updates).toEqual([]);
  });

  it("signs this installation out when another one's token arrives, applies nothing and writes nothing more", async () => {
    const s = await merged();
    s.profiles.notify({ unique_address: ACCOUNT, active_session_token: 'another', recent_sessions: [entry('777777777', 3)] });
    await flush();
    expect(s.banners).toEqual([TAKEOVER_TEXT]);
    expect(s.signedOutHere()).toBe(1);
    expect(s.address.value).toBe(LOCAL);
    expect(s.lists.recent.value).toEqual([]);
    s.lists.addContact({ name: 'Ann', address: '555555555', avatar: '' });
    await flush();
    expect(s.profiles.updates).toEqual([]);
  });
});

describe('addresses across accounts', () => {
  it("returns to the own address when the account's address is refused here, and never writes either", async () => {
    const s = await startedWithAccountAddress();
    s.sync.addressRefused('123123123');
    expect(s.address.value).toBe(LOCAL);
    // Neither a later notification nor the next start takes the refused address again.
    s.profiles.notify({ unique_address: ACCOUNT, active_session_token: TOKEN });
    s.sync.start(USER);
    await flush();
    expect(s.address.value).toBe(LOCAL);
    expect(s.profiles.updates.some((u) => 'unique_address' in u)).toBe(false);
    expect(s.profiles.row?.unique_address).toBe(ACCOUNT);
  });

  it.each([
    ['made here and never accepted', false, 'replaced', '123123123'],
    ['accepted from here before', true, 'kept', LOCAL],
  ])('a refused own address %s: %s', (_name, confirmed, decision, after) => {
    const s = setup({ localAddressConfirmed: confirmed });
    expect(s.sync.addressRefused('123123123')).toBe(decision);
    expect(s.address.value).toBe(after);
    expect(s.storage.getItem('deviceId')).toBe(after);
  });

  it('never writes an address taken after a collision into the account', async () => {
    const s = setup({ row: { unique_address: null } });
    s.sync.addressRefused('123123123');
    expect(s.address.value).toBe('123123123');
    s.sync.start(USER);
    await flush();
    expect(s.profiles.updates).toHaveLength(1);
    expect(s.profiles.updates[0]).not.toHaveProperty('unique_address');
  });

  it('returns to the own address on leaving the signed-in state', async () => {
    const s = setup({ row: { unique_address: ACCOUNT, active_session_token: TOKEN } });
    s.sync.start(USER);
    await flush();
    s.sync.stop();
    expect(s.address.value).toBe(LOCAL);
    expect(s.storage.getItem('deviceId')).toBe(LOCAL);
    expect(s.storage.getItem(OWN_ADDRESS_KEY)).toBeNull();
  });
});

describe('reading recent_sessions', () => {
  it.each([
    ['an object', { sessions: [entry('A', 1)], contacts: [] }, { sessions: [entry('A', 1)], contacts: [] }],
    ['text holding an object', JSON.stringify({ contacts: [{ id: '1', name: 'N' }] }), { contacts: [{ id: '1', name: 'N' }] }],
    ['the older array', [entry('A', 1)], { sessions: [entry('A', 1)] }],
    ['text holding the older array', JSON.stringify([entry('A', 1)]), { sessions: [entry('A', 1)] }],
    ['text that is not JSON', '{nope', null],
    ['a number', 5, null],
    ['null', null, null],
  ])('%s', (_name, value, expected) => {
    expect(readProfileLists(value)).toEqual(expected);
  });
});
