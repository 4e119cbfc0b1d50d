import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../testing/memoryStorage';
import {
  LIST_TEXTS,
  ListStore,
  MAX_RECENT,
  filterContactAddress,
  filterContacts,
  formatDuration,
  loadContacts,
  loadRecentSessions,
  mergeContacts,
  mergeRecentSessions,
  recentDetailLine,
  type Contact,
  type RecentSession,
} from './lists';

const T0 = 1_700_000_000_000;
const entry = (id: string, lastConnected: number, duration = 0): RecentSession => ({ id, lastConnected, duration });

class FullStorage extends MemoryStorage {
  /** Refuses every value longer than this many characters, as a full quota does. */
  limit = Infinity;
  override setItem(key: string, value: string): void {
    if (value.length > this.limit) throw new DOMException('quota', 'QuotaExceededError');
    super.setItem(key, value);
  }
}

function setup(initial: Record<string, string> = {}) {
  const storage = new FullStorage(initial);
  let now = T0;
  const banners: string[] = [];
  const errors: string[] = [];
  const lists = new ListStore({
    storage,
    now: () => now,
    logger: { error: (text) => errors.push(text) },
    showBanner: (text) => banners.push(text),
  });
  const stored = (key: string) => JSON.parse(storage.getItem(key) ?? 'null');
  return { storage, lists, banners, errors, stored, setNow: (t: number) => (now = t) };
}

describe('loading the lists and the older stored form', () => {
  const older = JSON.stringify({ sessions: [entry('111111111', 5)], contacts: [{ id: '222222222', name: 'Ann' }] });
  it.each([
    ['a recent array', { recentSessions: JSON.stringify([entry('111111111', 5)]) }, ['111111111'], []],
    ['the older object', { recentSessions: older }, ['111111111'], ['222222222']],
    ['the older object with its own contacts key', { recentSessions: older, contacts: '[]' }, ['111111111'], []],
    ['an older object without members', { recentSessions: '{}' }, [], []],
    ['text that is not JSON', { recentSessions: '{oops', contacts: 'nope' }, [], []],
    ['other shapes', { recentSessions: '42', contacts: '{"id":"1"}' }, [], []],
    ['entries of other shapes', { recentSessions: '[null, {"id":"1"}, {"id":"3","lastConnected":1,"duration":2}]', contacts: '[{"id":"4"},{"id":"5","name":"E"}]' }, ['3'], ['5']],
  ])('%s', (_name, stored, recent, contacts) => {
    const storage = new MemoryStorage(stored);
    expect(loadRecentSessions(storage).map((e) => e.id)).toEqual(recent);
    expect(loadContacts(storage).map((c) => c.id)).toEqual(contacts);
  });

  it('keeps the older contacts under their own key at the first change of either list', () => {
    for (const change of [
      (s: ReturnType<typeof setup>) => s.lists.addRecentSession('333333333', T0 - 1000),
      (s: ReturnType<typeof setup>) => s.lists.clearRecentSessions(),
    ]) {
      const s = setup({ recentSessions: JSON.stringify({ sessions: [], contacts: [{ id: '222222222', name: 'Ann' }] }) });
      change(s);
      expect(s.stored('contacts')).toEqual([{ id: '222222222', name: 'Ann' }]);
      expect(Array.isArray(s.stored('recentSessions')) || s.storage.getItem('recentSessions') === null).toBe(true);
      // The next start reads the contacts from their own key.
      expect(loadContacts(s.storage).map((c) => c.name)).toEqual(['Ann']);
    }
  });
});

describe('the recent list', () => {
  it('puts the partner on top with whole seconds, once, and stores the list', () => {
    const s = setup({ recentSessions: JSON.stringify([entry('A', 1, 1), entry('B', 2, 2)]) });
    s.setNow(T0 + 61_999);
    s.lists.addRecentSession('B', T0);
    expect(s.lists.recent.value).toEqual([entry('B', T0 + 61_999, 61), entry('A', 1, 1)]);
    expect(s.stored('recentSessions')).toEqual(s.lists.recent.value);
  });

  it('lets the 21st partner push the oldest out', () => {
    const s = setup();
    for (let i = 0; i <= MAX_RECENT; i++) {
      s.setNow(T0 + i);
      s.lists.addRecentSession(`partner-${i}`, T0);
    }
    expect(s.lists.recent.value).toHaveLength(MAX_RECENT);
    expect(s.lists.recent.value[0].id).toBe(`partner-${MAX_RECENT}`);
    expect(s.lists.recent.value.map((e) => e.id)).not.toContain('partner-0');
  });

  it('clearing empties the list and removes the key', () => {
    const s = setup({ recentSessions: JSON.stringify([entry('A', 1)]) });
    s.lists.clearRecentSessions();
    expect(s.lists.recent.value).toEqual([]);
    expect(s.storage.getItem('recentSessions')).toBeNull();
  });

  it.each([
    [0, 'Last connected: T'],
    [59, 'Last connected: T • Duration: 0m 59s'],
    [3725, 'Last connected: T • Duration: 62m 5s'],
  ])('a row with %i s reads %j', (duration, line) => {
    expect(recentDetailLine(entry('A', 1, duration), () => 'T')).toBe(line);
  });

  it.each([
    [0, '0m 0s'],
    [59, '0m 59s'],
    [60, '1m 0s'],
    [3725, '62m 5s'],
  ])('a duration of %i s reads %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('merging with the account', () => {
  it.each([
    ['remote newer wins, once', [entry('A', 10, 1)], [entry('A', 20, 2)], [entry('A', 20, 2)]],
    ['local newer stays', [entry('A', 30, 1)], [entry('A', 20, 2)], [entry('A', 30, 1)]],
    ['equal times keep the local entry', [entry('A', 20, 1)], [entry('A', 20, 2)], [entry('A', 20, 1)]],
    ['newest first, equal times in order', [entry('A', 10), entry('B', 30)], [entry('C', 20), entry('D', 30)], [entry('B', 30), entry('D', 30), entry('C', 20), entry('A', 10)]],
  ])('recent: %s', (_name, local, remote, merged) => {
    expect(mergeRecentSessions(local, remote)).toEqual(merged);
  });

  it('keeps more than twenty entries', () => {
    const local = Array.from({ length: 15 }, (_, i) => entry(`L${i}`, i));
    const remote = Array.from({ length: 15 }, (_, i) => entry(`R${i}`, 100 + i));
    expect(mergeRecentSessions(local, remote)).toHaveLength(30);
  });

  it('keeps a local contact over a remote one with the same address and appends the others', () => {
    const local: Contact[] = [{ id: '1', name: 'Local', avatar: 'data:image/png;base64,AA' }];
    const remote: Contact[] = [{ id: '2', name: 'Two' }, { id: '1', name: 'Remote' }];
    expect(mergeContacts(local, remote)).toEqual([local[0], remote[0]]);
  });
});

describe('the contact list', () => {
  it.each([
    ['12345678', LIST_TEXTS.badAddress],
    ['1234567890', LIST_TEXTS.badAddress],
    ['123456789', LIST_TEXTS.duplicateContact],
  ])('refuses the address %s in the banner and keeps the list', (address, refusal) => {
    const s = setup({ contacts: JSON.stringify([{ id: '123456789', name: 'Ann' }]) });
    expect(s.lists.addContact({ name: 'New', address, avatar: '' })).toBe(false);
    expect(s.banners).toEqual([refusal]);
    expect(s.lists.contacts.value).toHaveLength(1);
  });

  it('appends a contact (without an avatar member when no picture was picked), deletes one, and stores each change', () => {
    const s = setup();
    expect(s.lists.addContact({ name: 'Ann', address: '111 111 111', avatar: '' })).toBe(true);
    expect(s.lists.addContact({ name: 'Ben', address: '222222222', avatar: 'data:image/png;base64,AA' })).toBe(true);
    expect(s.stored('contacts')).toEqual([{ id: '111111111', name: 'Ann' }, { id: '222222222', name: 'Ben', avatar: 'data:image/png;base64,AA' }]);
    s.lists.deleteContact('111111111');
    expect(s.stored('contacts')).toEqual([{ id: '222222222', name: 'Ben', avatar: 'data:image/png;base64,AA' }]);
  });

  it.each([
    ['', ['Ann Lee', 'bob', 'Cy']],
    ['ann', ['Ann Lee']],
    ['B', ['bob']],
    ['345', ['Ann Lee', 'Cy']],
    ['123 456', []],
  ])('the search %j finds %j', (search, names) => {
    const list: Contact[] = [
      { id: '123456789', name: 'Ann Lee' },
      { id: '987654321', name: 'bob' },
      { id: '003450000', name: 'Cy' },
    ];
    expect(filterContacts(list, search).map((c) => c.name)).toEqual(names);
  });

  it('keeps only the digits of a typed address', () => {
    expect(filterContactAddress('12a 34-5678 999')).toBe('123456789');
  });
});

describe('a full storage', () => {
  it('keeps the lists usable, stores contacts without pictures, and says so', () => {
    const s = setup();
    s.storage.limit = 200;
    const picture = `data:image/png;base64,${'A'.repeat(500)}`;
    expect(s.lists.addContact({ name: 'Ann', address: '111111111', avatar: picture })).toBe(true);
    expect(s.lists.contacts.value[0].avatar).toBe(picture);
    expect(s.stored('contacts')).toEqual([{ id: '111111111', name: 'Ann' }]);
    expect(s.banners).toEqual([LIST_TEXTS.storageFullWithoutPictures]);

    s.storage.limit = 0;
    s.lists.addRecentSession('222222222', T0 - 5000);
    expect(s.lists.recent.value.map((e) => e.id)).toEqual(['222222222']);
    expect(s.banners.at(-1)).toBe(LIST_TEXTS.storageFull);
    expect(s.errors.length).toBeGreaterThan(0);
  });
});
