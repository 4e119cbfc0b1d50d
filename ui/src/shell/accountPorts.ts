// What the front end needs from the hosted accounts backend, as ports: the sign-in
// operations, the profile row, and its change notifications. `supabaseAccount.ts`
// implements them with the backend's client library; tests use fakes.

export interface AccountUser {
  id: string;
  email: string;
}

/** An error of the backend, with its message when it gave one. */
export interface AccountError {
  message?: string;
}

/** The `profiles` row as read; every value is checked before use. */
export interface ProfileRow {
  unique_address?: unknown;
  recent_sessions?: unknown;
  active_session_token?: unknown;
}

/** The columns one update sets. */
export interface ProfileUpdate {
  unique_address?: string;
  recent_sessions?: { sessions: unknown[]; contacts: unknown[] };
  active_session_token?: string;
}

export interface AuthPort {
  signUp(email: string, password: string): Promise<AccountError | null>;
  signIn(email: string, password: string): Promise<AccountError | null>;
  requestPasswordReset(email: string, returnAddress: string): Promise<AccountError | null>;
  /** Sends the page to the provider's sign-in; resolves with an error when it cannot start. */
  signInWithGoogle(): Promise<AccountError | null>;
  /** The sign-in stored by an earlier run, or null. */
  currentUser(): Promise<AccountUser | null>;
  /** Called at every later change of the sign-in (sign-in, renewal, sign-out); returns the removal. */
  onUserChange(listener: (user: AccountUser | null) => void): () => void;
  /** "global" ends the user's sign-ins everywhere, "local" this installation's alone. */
  signOut(scope: 'global' | 'local'): Promise<void>;
}

export interface ProfilePort {
  /** The user's row; rejects when it cannot be read or does not exist. */
  read(userId: string): Promise<ProfileRow>;
  /** Rejects when the update failed. */
  update(userId: string, columns: ProfileUpdate): Promise<void>;
  /** Calls `onRow` with the row's new values after every update; resolves with the removal. */
  subscribe(userId: string, onRow: (row: ProfileRow) => void): Promise<() => Promise<void>>;
}

export interface AccountBackend {
  auth: AuthPort;
  profiles: ProfilePort;
}
