// An accounts backend in memory: users with passwords, one profile row per user, and
// change notifications of every update (also the caller's own), as the hosted backend
// sends them. Notifications are delivered on a later turn of the event loop.
import type { AccountBackend, AccountError, AccountUser, ProfileRow, ProfileUpdate } from '../shell/accountPorts';

export class FakeAccounts implements AccountBackend {
  private readonly passwords = new Map<string, string>();
  private readonly users = new Map<string, AccountUser>();
  readonly rows = new Map<string, ProfileRow>();
  readonly updates: Array<{ userId: string; columns: ProfileUpdate }> = [];
  readonly signOuts: Array<'global' | 'local'> = [];
  private signedIn: AccountUser | null = null;
  private readonly userListeners = new Set<(user: AccountUser | null) => void>();
  private readonly rowListeners = new Map<string, Set<(row: ProfileRow) => void>>();

  /** Creates an account (its row without values), as a sign-up elsewhere would. */
  addUser(email: string, password: string): AccountUser {
    const user = { id: `user-${this.users.size + 1}`, email };
    this.users.set(email, user);
    this.passwords.set(email, password);
    this.rows.set(user.id, {});
    return user;
  }

  private setUser(user: AccountUser | null) {
    this.signedIn = user;
    for (const listener of this.userListeners) listener(user);
  }

  readonly auth = {
    signUp: async (email: string, password: string): Promise<AccountError | null> => {
      if (this.users.has(email)) return { message: 'User already registered' };
      this.setUser(this.addUser(email, password));
      return null;
    },
    signIn: async (email: string, password: string): Promise<AccountError | null> => {
      const user = this.users.get(email);
      if (!user || this.passwords.get(email) !== password) return { message: 'Invalid login credentials' };
      this.setUser(user);
      return null;
    },
    requestPasswordReset: async (): Promise<AccountError | null> => null,
    signInWithGoogle: async (): Promise<AccountError | null> => ({ message: 'Unsupported provider: provider is not enabled' }),
    currentUser: async () => this.signedIn,
    onUserChange: (listener: (user: AccountUser | null) => void) => {
      this.userListeners.add(listener);
      return () => void this.userListeners.delete(listener);
    },
    signOut: async (scope: 'global' | 'local') => {
      this.signOuts.push(scope);
      this.setUser(null);
    },
  };

  readonly profiles = {
    read: async (userId: string): Promise<ProfileRow> => {
      const row = this.rows.get(userId);
      if (!row) throw new Error('JSON object requested, multiple (or no) rows returned');
      return structuredClone(row);
    },
    update: async (userId: string, columns: ProfileUpdate): Promise<void> => {
      const row = this.rows.get(userId);
      if (!row) return;
      this.updates.push({ userId, columns: structuredClone(columns) });
      this.setRow(userId, { ...row, ...structuredClone(columns) });
    },
    subscribe: async (userId: string, onRow: (row: ProfileRow) => void) => {
      const listeners = this.rowListeners.get(userId) ?? new Set();
      listeners.add(onRow);
      this.rowListeners.set(userId, listeners);
      return async () => void listeners.delete(onRow);
    },
  };

  /** Changes a row as another installation would, and notifies it. */
  setRow(userId: string, row: ProfileRow): void {
    this.rows.set(userId, row);
    const copy = structuredClone(row);
    setTimeout(() => {
      for (const listener of this.rowListeners.get(userId) ?? []) listener(structuredClone(copy));
    }, 0);
  }
}
