// The account: following the sign-in, the account dialog, and leaving the account.
//
// The sign-in is restored at start and followed through the backend's change notices;
// every notice with a user (sign-in, restore, renewal) starts the profile sync over,
// a notice without one stops it. The administrator flag follows the e-mail.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { AccountError, AccountUser, AuthPort } from './accountPorts';
import type { AdministratorFlag } from './administrator';
import type { Logger } from './logger';
import type { ProfileSync } from './profileSync';

export type AuthMode = 'login' | 'register' | 'forgot_password';

export const ACCOUNT_TEXTS = {
  resetSent: 'Password reset email sent. Please check your inbox.',
  authFailed: 'Authentication failed',
  googleFailed: 'Google login failed',
} as const;

export const MIN_PASSWORD_LENGTH = 6;

export interface AccountDeps {
  auth: AuthPort;
  sync: Pick<ProfileSync, 'start' | 'stop'>;
  administrator: Pick<AdministratorFlag, 'follow'>;
  /** Where the password-reset e-mail leads. */
  passwordResetAddress: string;
  /** Makes the dashboard the active tab, opening it anew when it was closed. */
  showDashboard(): void;
  logger: Pick<Logger, 'error'>;
}

export class Account {
  private readonly user = signal<AccountUser | null>(null);
  private unlisten: (() => void) | null = null;
  private stopped = false;

  /** The account dialog's state. */
  readonly dialog = {
    open: signal(false),
    mode: signal<AuthMode>('login'),
    email: signal(''),
    password: signal(''),
    busy: signal(false),
    error: signal<string | null>(null),
    success: signal<string | null>(null),
  };

  constructor(private readonly deps: AccountDeps) {}

  get currentUser(): ReadonlySignal<AccountUser | null> {
    return this.user;
  }

  /**
   * Restores the stored sign-in and follows every change of it. The listener comes
   * first: a sign-in made while the restore is still under way is not missed, and
   * the restore's answer does not override it.
   */
  async start(): Promise<void> {
    let noticed = false;
    this.unlisten = this.deps.auth.onUserChange((user) => {
      noticed = true;
      this.setUser(user);
    });
    let restored: AccountUser | null = null;
    try {
      restored = await this.deps.auth.currentUser();
    } catch (error) {
      this.deps.logger.error('Sign-in restore error:', error);
    }
    if (!this.stopped && !noticed) this.setUser(restored);
  }

  dispose(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
  }

  /** The profile view's "Log Out": ends the user's sign-ins everywhere and shows the dashboard. */
  logOut(): void {
    this.deps.auth.signOut('global').catch((error) => this.deps.logger.error('Sign-out error:', error));
    this.deps.showDashboard();
  }

  openDialog(): void {
    const d = this.dialog;
    d.mode.value = 'login';
    d.email.value = '';
    d.password.value = '';
    d.busy.value = false;
    d.error.value = null;
    d.success.value = null;
    d.open.value = true;
  }

  closeDialog(): void {
    this.dialog.open.value = false;
  }

  /** Switches the dialog's mode; the fields keep their contents, the messages go. */
  switchMode(mode: AuthMode): void {
    this.dialog.mode.value = mode;
    this.dialog.error.value = null;
    this.dialog.success.value = null;
  }

  /** Submits the dialog's form in its current mode. */
  async submit(): Promise<void> {
    const d = this.dialog;
    const mode = d.mode.peek();
    const email = d.email.peek();
    const password = d.password.peek();
    if (d.busy.peek()) return;
    if (mode !== 'forgot_password' && password.length < MIN_PASSWORD_LENGTH) return;
    d.busy.value = true;
    d.error.value = null;
    d.success.value = null;
    try {
      const failure = await this.run(mode, email, password);
      if (failure) d.error.value = failure.message || ACCOUNT_TEXTS.authFailed;
      else if (mode === 'forgot_password') d.success.value = ACCOUNT_TEXTS.resetSent;
      else d.open.value = false;
    } catch (error) {
      d.error.value = (error as AccountError | null)?.message || ACCOUNT_TEXTS.authFailed;
    } finally {
      d.busy.value = false;
    }
  }

  async continueWithGoogle(): Promise<void> {
    let failure: AccountError | null;
    try {
      failure = await this.deps.auth.signInWithGoogle();
    } catch (error) {
      failure = (error as AccountError | null) ?? {};
    }
    if (failure) this.dialog.error.value = failure.message || ACCOUNT_TEXTS.googleFailed;
  }

  private run(mode: AuthMode, email: string, password: string): Promise<AccountError | null> {
    switch (mode) {
      case 'register':
        return this.deps.auth.signUp(email, password);
      case 'login':
        return this.deps.auth.signIn(email, password);
      case 'forgot_password':
        return this.deps.auth.requestPasswordReset(email, this.deps.passwordResetAddress);
    }
  }

  private setUser(user: AccountUser | null): void {
    const previous = this.user.peek();
    this.user.value = user;
    if ((previous?.email ?? null) !== (user?.email ?? null)) void this.deps.administrator.follow(user?.email ?? null);
    if (user) this.deps.sync.start(user);
    else this.deps.sync.stop();
  }
}
