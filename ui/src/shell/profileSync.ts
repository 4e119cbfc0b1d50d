// The profile sync: while a user is signed in, the device address and both lists live
// in the account's profile row as well.
//
// - Each start (sign-in, restore, renewal) merges the row into the local state and
//   writes the result back once. Nothing is written before that read has succeeded.
// - Later changes of the lists made here are written; values taken over from the row
//   are remembered as written, so their notification never causes a write.
// - A notification with another installation's session token signs this one out.
//
// Addresses stay sound across installations. The signaling server binds an address to
// the device secret that first registered it, so the account's address may be refused
// here ("id-collision"). The account's address is written only by the merge, and only
// into a row that has none: a replacement address taken after a collision, or this
// installation's own address restored after one, never overwrites the account's. An
// address that the server has accepted from this installation before is kept when
// refused (the holder may be a squatter or a server that lost its records): partners
// know it, so the user is told and the registration is tried again. While
// the account's address is in use, the installation's own address is kept under
// OWN_ADDRESS_KEY; leaving the signed-in state returns to it.

import { effect } from '@preact/signals';
import type { ReadonlySignal } from '@preact/signals';
import type { AccountUser, ProfilePort, ProfileRow } from './accountPorts';
import type { KeyValueStore } from './identity';
import type { Logger } from './logger';
import {
  contactsFrom,
  mergeContacts,
  mergeRecentSessions,
  recentSessionsFrom,
  type Contact,
  type ListStore,
  type RecentSession,
} from './lists';

export const OWN_ADDRESS_KEY = 'ownDeviceId';
export const TAKEOVER_TEXT = 'You have been logged out because you logged in on another device.';

const ADDRESS = /^\S{9}$/;

/** The row's address when it is usable: nine characters without blanks. */
export function readProfileAddress(value: unknown): string | null {
  return typeof value === 'string' && ADDRESS.test(value) ? value : null;
}

export interface ProfileLists {
  /** Absent when the row's value has no recent list. */
  sessions?: RecentSession[];
  /** Absent when the row's value has no contact list. */
  contacts?: Contact[];
}

/**
 * The lists of the row's `recent_sessions`: an object { sessions, contacts }, or in the
 * older form an array of recent sessions; either may also be text holding the JSON.
 * Anything else gives null.
 */
export function readProfileLists(value: unknown): ProfileLists | null {
  let parsed = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (Array.isArray(parsed)) return { sessions: recentSessionsFrom(parsed) };
  if (!parsed || typeof parsed !== 'object') return null;
  const record = parsed as Record<string, unknown>;
  return {
    ...('sessions' in record ? { sessions: recentSessionsFrom(record.sessions) } : {}),
    ...('contacts' in record ? { contacts: contactsFrom(record.contacts) } : {}),
  };
}

export interface ProfileSyncDeps {
  profiles: ProfilePort;
  /** Ends the sign-in of this installation alone. */
  signOutHere(): Promise<void>;
  storage: KeyValueStore;
  address: ReadonlySignal<string>;
  /**
   * Replaces the device address (state and storage); the signaling client registers
   * anew. A `fresh` address was made here and is not yet accepted by the server.
   */
  replaceAddress(address: string, fresh?: boolean): void;
  /** Whether the signaling server has accepted the address from this installation. */
  isAddressConfirmed(address: string): boolean;
  sessionToken(): string;
  lists: Pick<ListStore, 'recent' | 'contacts' | 'replace'>;
  showBanner(text: string): void;
  logger: Pick<Logger, 'error'>;
}

interface Run {
  userId: string;
  /** Set once the merge has read the row: from then on changes made here are written. */
  readDone: boolean;
  /** The lists as last read from or written to the row (JSON). */
  syncedLists: string;
  subscription: Promise<(() => Promise<void>) | null>;
}

const listsJson = (sessions: readonly RecentSession[], contacts: readonly Contact[]) => JSON.stringify({ sessions, contacts });

export class ProfileSync {
  private run: Run | null = null;
  /** Removal of the previous subscription; a new one waits for it (the channel name is reused). */
  private previousRemoval: Promise<void> = Promise.resolve();
  /** Account addresses that the signaling server refused here: never taken over again. */
  private readonly refused = new Set<string>();
  /** Addresses taken after a collision: never written into an account. */
  private readonly collisionTaken = new Set<string>();

  constructor(private readonly deps: ProfileSyncDeps) {}

  /** Watches the lists and writes their changes while a merged run is active. */
  install(): () => void {
    return effect(() => {
      const sessions = this.deps.lists.recent.value;
      const contacts = this.deps.lists.contacts.value;
      const run = this.run;
      if (!run || !run.readDone) return;
      const json = listsJson(sessions, contacts);
      if (json === run.syncedLists) return;
      run.syncedLists = json;
      this.write(run, { recent_sessions: { sessions, contacts } });
    });
  }

  /** Starts the sync for the user over: the previous run's subscription goes, merge and subscription begin. */
  start(user: AccountUser): void {
    this.endRun();
    const run: Run = { userId: user.id, readDone: false, syncedLists: '', subscription: Promise.resolve(null) };
    this.run = run;
    run.subscription = this.previousRemoval
      .then(() => this.deps.profiles.subscribe(user.id, (row) => this.onNotification(run, row)))
      .catch((error) => {
        this.deps.logger.error('Profile subscription error:', error);
        return null;
      });
    void this.merge(run);
  }

  /** Leaves the signed-in state: nothing more is written, and the own address returns. */
  stop(): void {
    this.endRun();
    const own = this.deps.storage.getItem(OWN_ADDRESS_KEY);
    if (own === null) return;
    this.deps.storage.removeItem(OWN_ADDRESS_KEY);
    if (own !== this.deps.address.peek()) this.deps.replaceAddress(own);
  }

  /**
   * The signaling server refused the current address. When it is an account's address
   * taken over here, the installation returns to its own address ('replaced'). Its own
   * address is kept when the server has accepted it before ('kept': the caller tells
   * the user and retries); otherwise it takes `replacement`, a new random address.
   * Neither is ever written into the account.
   */
  addressRefused(replacement: string): 'replaced' | 'kept' {
    const current = this.deps.address.peek();
    const own = this.deps.storage.getItem(OWN_ADDRESS_KEY);
    if (own !== null && own !== current) {
      this.refused.add(current);
      this.deps.replaceAddress(own);
      return 'replaced';
    }
    if (this.deps.isAddressConfirmed(current)) return 'kept';
    this.collisionTaken.add(replacement);
    if (own !== null) this.deps.storage.setItem(OWN_ADDRESS_KEY, replacement);
    this.deps.replaceAddress(replacement, true);
    return 'replaced';
  }

  private endRun(): void {
    const run = this.run;
    if (!run) return;
    this.run = null;
    this.previousRemoval = run.subscription
      .then((remove) => remove?.())
      .catch((error) => this.deps.logger.error('Profile subscription error:', error));
  }

  private async merge(run: Run): Promise<void> {
    let row: ProfileRow;
    try {
      row = await this.deps.profiles.read(run.userId);
    } catch (error) {
      // No row, or no answer: nothing is merged or written until a later start reads it.
      this.deps.logger.error('Profile read error:', error);
      return;
    }
    if (run !== this.run) return;

    const update: Parameters<ProfilePort['update']>[1] = {};
    const remoteAddress = readProfileAddress(row.unique_address);
    const local = this.deps.address.peek();
    if (remoteAddress) {
      if (remoteAddress !== local) this.takeAddress(remoteAddress);
    } else if (!this.collisionTaken.has(local) && this.deps.storage.getItem(OWN_ADDRESS_KEY) === null) {
      update.unique_address = local;
    }

    const remote = readProfileLists(row.recent_sessions) ?? {};
    const sessions = mergeRecentSessions(this.deps.lists.recent.peek(), remote.sessions ?? []);
    const contacts = mergeContacts(this.deps.lists.contacts.peek(), remote.contacts ?? []);
    run.syncedLists = listsJson(sessions, contacts);
    this.deps.lists.replace({ recent: sessions, contacts });
    update.recent_sessions = { sessions, contacts };

    const token = this.deps.sessionToken();
    if (row.active_session_token !== token) update.active_session_token = token;
    run.readDone = true;
    this.write(run, update);
  }

  private onNotification(run: Run, row: ProfileRow): void {
    if (run !== this.run) return;
    const token = row.active_session_token;
    if (typeof token === 'string' && token !== '' && token !== this.deps.sessionToken()) {
      this.deps.showBanner(TAKEOVER_TEXT);
      this.endRun();
      this.deps.signOutHere().catch((error) => this.deps.logger.error('Sign-out error:', error));
      return;
    }
    const remoteAddress = readProfileAddress(row.unique_address);
    if (remoteAddress && remoteAddress !== this.deps.address.peek()) this.takeAddress(remoteAddress);

    const remote = readProfileLists(row.recent_sessions);
    if (!remote) return;
    const sessions = remote.sessions ?? this.deps.lists.recent.peek();
    const contacts = remote.contacts ?? this.deps.lists.contacts.peek();
    run.syncedLists = listsJson(sessions, contacts);
    this.deps.lists.replace({
      ...(remote.sessions ? { recent: remote.sessions } : {}),
      ...(remote.contacts ? { contacts: remote.contacts } : {}),
    });
  }

  /** Takes the account's address over, remembering the own one; refused addresses are skipped. */
  private takeAddress(address: string): void {
    if (this.refused.has(address)) return;
    if (this.deps.storage.getItem(OWN_ADDRESS_KEY) === null) {
      this.deps.storage.setItem(OWN_ADDRESS_KEY, this.deps.address.peek());
    }
    this.deps.replaceAddress(address);
  }

  private write(run: Run, columns: Parameters<ProfilePort['update']>[1]): void {
    this.deps.profiles.update(run.userId, columns).catch((error) => this.deps.logger.error('Profile update error:', error));
  }
}
