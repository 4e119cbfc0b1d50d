// The two lists that bring a user back to a partner with one click: the recent list
// (newest first, one entry per partner, at most MAX_RECENT after an addition) and the
// contact list (in the order added, one contact per address). Both live in local
// storage under "recentSessions" and "contacts".
//
// Older installations stored an object { sessions, contacts } under "recentSessions".
// It is still read; its contacts are written under "contacts" before the object is
// replaced or removed, so that no contact is lost.

import { batch, signal, type ReadonlySignal } from '@preact/signals';
import { ADDRESS_LENGTH, StorageKey, stripWhitespace, type KeyValueStore } from './identity';
import type { Logger } from './logger';

export const MAX_RECENT = 20;

export interface RecentSession {
  /** The partner's address, nine characters without blanks. */
  id: string;
  /** When the entry was made, in milliseconds since the epoch. */
  lastConnected: number;
  /** Whole seconds from the session's start to its close. */
  duration: number;
}

export interface Contact {
  id: string;
  name: string;
  /** The picture as a data URL; absent when none was picked. */
  avatar?: string;
}

export const LIST_TEXTS = {
  badAddress: 'Address must be exactly 9 digits.',
  duplicateContact: 'A contact with this address already exists.',
  storageFull: "This device's storage is full: the list is kept until the program closes, but could not be saved.",
  storageFullWithoutPictures:
    "This device's storage is full: the list was saved without its contact pictures.",
} as const;

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

const isRecentSession = (value: unknown): value is RecentSession =>
  isRecord(value) &&
  typeof value.id === 'string' &&
  typeof value.lastConnected === 'number' &&
  Number.isFinite(value.lastConnected) &&
  typeof value.duration === 'number' &&
  Number.isFinite(value.duration);

const isContact = (value: unknown): value is Contact =>
  isRecord(value) &&
  typeof value.id === 'string' &&
  typeof value.name === 'string' &&
  (value.avatar === undefined || typeof value.avatar === 'string');

/** The usable entries of a value that should be a list of recent sessions. */
export function recentSessionsFrom(value: unknown): RecentSession[] {
  return Array.isArray(value) ? value.filter(isRecentSession) : [];
}

/** The usable entries of a value that should be a contact list (no empty `avatar` member). */
export function contactsFrom(value: unknown): Contact[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isContact).map(({ id, name, avatar }) => (avatar ? { id, name, avatar } : { id, name }));
}

export function loadRecentSessions(storage: KeyValueStore): RecentSession[] {
  const value = parseJson(storage.getItem(StorageKey.recentSessions));
  if (Array.isArray(value)) return recentSessionsFrom(value);
  return isRecord(value) ? recentSessionsFrom(value.sessions) : [];
}

export function loadContacts(storage: KeyValueStore): Contact[] {
  const stored = storage.getItem(StorageKey.contacts);
  if (stored !== null) return contactsFrom(parseJson(stored));
  const older = parseJson(storage.getItem(StorageKey.recentSessions));
  return isRecord(older) ? contactsFrom(older.contacts) : [];
}

/** The recent list after a session with `partner` that started at `startTime` closed at `now`. */
export function withRecentSession(
  list: readonly RecentSession[],
  partner: string,
  startTime: number,
  now: number,
): RecentSession[] {
  const entry: RecentSession = { id: partner, lastConnected: now, duration: Math.trunc((now - startTime) / 1000) };
  return [entry, ...list.filter((session) => session.id !== partner)].slice(0, MAX_RECENT);
}

/**
 * A local and a remote recent list merged: one entry per partner, the later
 * `lastConnected` winning, newest first (equal times keep their order). Not cut to
 * MAX_RECENT: the next addition does that.
 */
export function mergeRecentSessions(local: readonly RecentSession[], remote: readonly RecentSession[]): RecentSession[] {
  const merged = [...local];
  for (const entry of remote) {
    const index = merged.findIndex((session) => session.id === entry.id);
    if (index < 0) merged.push(entry);
    else if (entry.lastConnected > merged[index].lastConnected) merged[index] = entry;
  }
  return merged
    .map((entry, order) => ({ entry, order }))
    .sort((a, b) => b.entry.lastConnected - a.entry.lastConnected || a.order - b.order)
    .map(({ entry }) => entry);
}

/** Remote contacts appended to the local ones; a local contact with the same address wins. */
export function mergeContacts(local: readonly Contact[], remote: readonly Contact[]): Contact[] {
  const merged = [...local];
  for (const contact of remote) if (!merged.some((known) => known.id === contact.id)) merged.push(contact);
  return merged;
}

/** The contacts whose name contains the search (any case) or whose address contains it as typed. */
export function filterContacts(list: readonly Contact[], search: string): Contact[] {
  if (search === '') return [...list];
  const lower = search.toLowerCase();
  return list.filter((contact) => contact.name.toLowerCase().includes(lower) || contact.id.includes(search));
}

/** "62m 5s" for 3725 seconds; there is no hour part. */
export function formatDuration(seconds: number): string {
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

/**
 * The line under a recent entry: when it was made, in the user's locale, and its
 * duration unless that is 0 s.
 */
export function recentDetailLine(session: RecentSession, formatTime: (ms: number) => string = (ms) => new Date(ms).toLocaleString()): string {
  const when = `Last connected: ${formatTime(session.lastConnected)}`;
  return session.duration !== 0 ? `${when} • Duration: ${formatDuration(session.duration)}` : when;
}

/** Keeps only the digits of a typed contact address, at most nine. */
export function filterContactAddress(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, ADDRESS_LENGTH);
}

export interface NewContact {
  name: string;
  address: string;
  avatar: string;
}

export interface ListStoreDeps {
  storage: KeyValueStore;
  now(): number;
  logger: Pick<Logger, 'error'>;
  /** Shows a text in the banner (refusals of the contact form, a full storage). */
  showBanner(text: string): void;
}

/**
 * The application's two lists with every operation that changes them. Each change is
 * stored when it is made; a storage that refuses a list (its quota) leaves the list in
 * memory as it is, tells the user, and never stops the caller.
 */
export class ListStore {
  private readonly recentList = signal<RecentSession[]>([]);
  private readonly contactList = signal<Contact[]>([]);

  constructor(private readonly deps: ListStoreDeps) {
    this.recentList.value = loadRecentSessions(deps.storage);
    this.contactList.value = loadContacts(deps.storage);
  }

  get recent(): ReadonlySignal<RecentSession[]> {
    return this.recentList;
  }

  get contacts(): ReadonlySignal<Contact[]> {
    return this.contactList;
  }

  addRecentSession(partner: string, startTime: number): void {
    this.setRecent(withRecentSession(this.recentList.peek(), partner, startTime, this.deps.now()));
  }

  clearRecentSessions(): void {
    this.keepOlderContacts();
    this.recentList.value = [];
    this.deps.storage.removeItem(StorageKey.recentSessions);
  }

  /** Adds the contact of the form; returns false (and shows why) when it is refused. */
  addContact(form: NewContact): boolean {
    const address = stripWhitespace(form.address);
    if (address.length !== ADDRESS_LENGTH) {
      this.deps.showBanner(LIST_TEXTS.badAddress);
      return false;
    }
    if (this.contactList.peek().some((contact) => contact.id === address)) {
      this.deps.showBanner(LIST_TEXTS.duplicateContact);
      return false;
    }
    const contact: Contact = form.avatar ? { id: address, name: form.name, avatar: form.avatar } : { id: address, name: form.name };
    this.setContacts([...this.contactList.peek(), contact]);
    return true;
  }

  deleteContact(address: string): void {
    this.setContacts(this.contactList.peek().filter((contact) => contact.id !== address));
  }

  /**
   * Replaces either list or both (from the account) and stores what was replaced.
   * Watchers see both lists change at once, never one list new and the other old.
   */
  replace(lists: { recent?: RecentSession[]; contacts?: Contact[] }): void {
    batch(() => {
      if (lists.contacts) this.setContacts(lists.contacts);
      if (lists.recent) this.setRecent(lists.recent);
    });
  }

  private setRecent(list: RecentSession[]): void {
    this.keepOlderContacts();
    this.recentList.value = list;
    this.store(StorageKey.recentSessions, list);
  }

  private setContacts(list: Contact[]): void {
    this.contactList.value = list;
    this.store(StorageKey.contacts, list);
  }

  /** Writes the contacts of an older object under their own key before the object goes. */
  private keepOlderContacts(): void {
    if (this.deps.storage.getItem(StorageKey.contacts) !== null) return;
    if (!isRecord(parseJson(this.deps.storage.getItem(StorageKey.recentSessions)))) return;
    this.store(StorageKey.contacts, this.contactList.peek());
  }

  private store(key: string, list: RecentSession[] | Contact[]): void {
    try {
      this.deps.storage.setItem(key, JSON.stringify(list));
      return;
    } catch (error) {
      this.deps.logger.error(`Local storage error (${key}):`, error);
    }
    // Pictures are what makes a contact list large: without them the names and
    // addresses still survive a restart.
    if (key === StorageKey.contacts && list.some((entry) => 'avatar' in entry)) {
      try {
        this.deps.storage.setItem(key, JSON.stringify((list as Contact[]).map(({ id, name }) => ({ id, name }))));
        this.deps.showBanner(LIST_TEXTS.storageFullWithoutPictures);
        return;
      } catch (error) {
        this.deps.logger.error(`Local storage error (${key}):`, error);
      }
    }
    this.deps.showBanner(LIST_TEXTS.storageFull);
  }
}
