import { describe, expect, it } from 'vitest';
import { CONTACTS_KEY, MAX_RECENT, RECENT_KEY, createAddRecentSession, loadRecentSessions } from './recent';
import type { RecentSession } from './recent';
import { MemoryStorage } from '../testing/memoryStorage';

function setup(stored?: unknown) {
  const storage = new MemoryStorage();
  if (stored !== undefined) storage.setItem(RECENT_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
  let now = 10_000_000;
  const errors: string[] = [];
  const list = { value: loadRecentSessions(storage) };
  const add = createAddRecentSession({
    storage,
    now: () => now,
    list,
    logger: { error: (text) => errors.push(text) },
  });
  return { storage, list, add, errors, setNow: (t: number) => (now = t), stored: () => JSON.parse(storage.getItem(RECENT_KEY)!) };
}

describe('loading the recent list', () => {
  it.each([
    ['a list', [{ id: '123456789', lastConnected: 1, duration: 2 }], 1],
    ['the older object form', { sessions: [{ id: '123456789', lastConnected: 1, duration: 2 }], contacts: [] }, 1],
    ['an older object without sessions', { contacts: [] }, 0],
    ['text that is not JSON', '{oops', 0],
    ['a number', '42', 0],
    ['a list with entries that are no records', '[null, 3, {"id":"123456789","lastConnected":1,"duration":0}]', 1],
  ])('from %s', (_name, stored, length) => {
    expect(setup(stored).list.value).toHaveLength(length);
  });
});

describe('addRecentSession', () => {
  it('puts the partner on top with whole seconds, once, and stores the list', () => {
    const s = setup([
      { id: 'A', lastConnected: 1, duration: 1 },
      { id: 'B', lastConnected: 2, duration: 2 },
    ]);
    s.setNow(10_000_000 + 61_999);
    s.add('B', 10_000_000);
    const expected: RecentSession[] = [
      { id: 'B', lastConnected: 10_061_999, duration: 61 },
      { id: 'A', lastConnected: 1, duration: 1 },
    ];
    expect(s.list.value).toEqual(expected);
    expect(s.stored()).toEqual(expected);
  });

  it('keeps at most twenty entries, dropping the oldest', () => {
    const s = setup();
    for (let i = 0; i <= MAX_RECENT; i++) s.add(`partner-${i}`, 10_000_000);
    expect(s.list.value).toHaveLength(MAX_RECENT);
    expect(s.list.value[0].id).toBe(`partner-${MAX_RECENT}`);
    expect(s.list.value.map((e) => e.id)).not.toContain('partner-0');
  });

  it('moves the contacts of the older form to their own key before replacing it', () => {
    const contacts = [{ id: '123456789', name: 'Ann' }];
    const s = setup({ sessions: [], contacts });
    s.add('987654321', 10_000_000);
    expect(JSON.parse(s.storage.getItem(CONTACTS_KEY)!)).toEqual(contacts);
    expect(s.stored()).toHaveLength(1);
    // An existing contact list is never overwritten by the older one.
    s.storage.setItem(RECENT_KEY, JSON.stringify({ sessions: [], contacts: [{ id: 'old', name: 'Old' }] }));
    s.add('987654321', 10_000_000);
    expect(JSON.parse(s.storage.getItem(CONTACTS_KEY)!)).toEqual(contacts);
  });

  it('keeps the list in memory when storage refuses it', () => {
    const s = setup();
    s.storage.failWrites = true;
    s.add('123456789', 10_000_000);
    expect(s.list.value.map((e) => e.id)).toEqual(['123456789']);
    expect(s.errors).toEqual(['Recent sessions save error:']);
  });
});
