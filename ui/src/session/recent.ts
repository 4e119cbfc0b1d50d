// The recent list: one entry per partner, newest first, at most MAX_RECENT entries,
// kept in local storage under "recentSessions". Older installations stored an object
// { sessions, contacts } under that key; it is still read, and its contacts are moved
// to their own key before the object is replaced, so that no contact is lost.

import { StorageKey, type KeyValueStore } from '../shell/identity';
import type { Logger } from '../shell/logger';

export const RECENT_KEY = StorageKey.recentSessions;
export const CONTACTS_KEY = StorageKey.contacts;
export const MAX_RECENT = 20;

export interface RecentSession {
  id: string;
  lastConnected: number;
  duration: number;
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isOlderForm = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

/** Reads the stored recent list; anything unreadable gives an empty list. */
export function loadRecentSessions(storage: KeyValueStore): RecentSession[] {
  const value = parse(storage.getItem(RECENT_KEY));
  const list = Array.isArray(value) ? value : isOlderForm(value) && Array.isArray(value.sessions) ? value.sessions : [];
  // Entries that are not even records of a partner would break every reader of the list.
  return list.filter(
    (entry): entry is RecentSession =>
      !!entry && typeof entry === 'object' && typeof (entry as RecentSession).id === 'string',
  );
}

/** The list after a session with `partner` that started at `startTime` ends at `now`. */
export function withRecentSession(
  list: readonly RecentSession[],
  partner: string,
  startTime: number,
  now: number,
): RecentSession[] {
  const entry: RecentSession = { id: partner, lastConnected: now, duration: Math.trunc((now - startTime) / 1000) };
  return [entry, ...list.filter((session) => session.id !== partner)].slice(0, MAX_RECENT);
}

export interface RecentDeps {
  storage: KeyValueStore;
  now(): number;
  /** The recent list as the application holds it; a @preact/signals signal fits. */
  list: { value: RecentSession[] };
  logger: Pick<Logger, 'error'>;
}

/**
 * Records a finished session at the top of the recent list and stores the list.
 * A storage failure (quota) is logged; the list in memory stays usable.
 */
export function createAddRecentSession(deps: RecentDeps) {
  return function addRecentSession(partner: string, startTime: number): void {
    const next = withRecentSession(deps.list.value, partner, startTime, deps.now());
    deps.list.value = next;
    try {
      const stored = parse(deps.storage.getItem(RECENT_KEY));
      if (isOlderForm(stored) && deps.storage.getItem(CONTACTS_KEY) === null) {
        const contacts = Array.isArray(stored.contacts) ? stored.contacts : [];
        deps.storage.setItem(CONTACTS_KEY, JSON.stringify(contacts));
      }
      deps.storage.setItem(RECENT_KEY, JSON.stringify(next));
    } catch (error) {
      deps.logger.error('Recent sessions save error:', error);
    }
  };
}
