import { describe, expect, it } from 'vitest';
import { ACCOUNT_TEXTS, Account } from './account';
import type { AccountError, AccountUser, AuthPort } from './accountPorts';
import { AdministratorFlag, browserSha256 } from './administrator';

const ANN: AccountUser = { id: 'u1', email: 'ann@example.test' };
/** SHA-256 of "admin@example.test" (sha256sum). */
const ADMIN_DIGEST = 'a5f52d14c3fc8186621560096e5d59e6244a40efd78c497223a37d64a98103e3';

class FakeAuth implements AuthPort {
  stored: AccountUser | null = null;
  answer: AccountError | null = null;
  readonly calls: string[] = [];
  listener: ((user: AccountUser | null) => void) | null = null;
  private done = (): AccountError | null => this.answer;
  async signUp(email: string) {
    this.calls.push(`signUp ${email}`);
    return this.done();
  }
  async signIn(email: string) {
    this.calls.push(`signIn ${email}`);
    return this.done();
  }
  async requestPasswordReset(email: string, address: string) {
    this.calls.push(`reset ${email} ${address}`);
    return this.done();
  }
  async signInWithGoogle() {
    this.calls.push('google');
    return this.done();
  }
  async currentUser() {
    return this.stored;
  }
  onUserChange(listener: (user: AccountUser | null) => void) {
    this.listener = listener;
    return () => (this.listener = null);
  }
  async signOut(scope: 'global' | 'local') {
    this.calls.push(`signOut ${scope}`);
  }
}

function setup() {
  const auth = new FakeAuth();
  const syncCalls: string[] = [];
  let dashboards = 0;
  const administrator = new AdministratorFlag(ADMIN_DIGEST, browserSha256);
  const account = new Account({
    auth,
    sync: { start: (user) => void syncCalls.push(`start ${user.id}`), stop: () => void syncCalls.push('stop') },
    administrator,
    passwordResetAddress: 'https://orvanta.example/reset-password.php',
    showDashboard: () => void dashboards++,
    logger: { error: () => {} },
  });
  return { auth, account, syncCalls, administrator, dashboards: () => dashboards };
}

describe('following the sign-in', () => {
  it('restores the stored sign-in and starts the sync over at every notice with a user', async () => {
    const s = setup();
    s.auth.stored = ANN;
    await s.account.start();
    expect(s.account.currentUser.value).toEqual(ANN);
    s.auth.listener!(ANN); // renewal
    s.auth.listener!(null); // sign-out
    expect(s.syncCalls).toEqual(['start u1', 'start u1', 'stop']);
    expect(s.account.currentUser.value).toBeNull();
    s.account.dispose();
    expect(s.auth.listener).toBeNull();
  });

  it('does not miss a sign-in made while the restore is under way', async () => {
    const s = setup();
    let answer: (user: AccountUser | null) => void = () => {};
    s.auth.currentUser = () => new Promise((resolve) => (answer = resolve));
    const started = s.account.start();
    s.auth.listener!(ANN);
    answer(null);
    await started;
    expect(s.account.currentUser.value).toEqual(ANN);
    expect(s.syncCalls).toEqual(['start u1']);
  });

  it('logs out everywhere without waiting and shows the dashboard', async () => {
    const s = setup();
    s.account.logOut();
    expect(s.auth.calls).toEqual(['signOut global']);
    expect(s.dashboards()).toBe(1);
  });
});

describe('the account dialog', () => {
  it.each([
    ['login', null, 'signIn ann@example.test', false, null, null],
    ['register', null, 'signUp ann@example.test', false, null, null],
    ['forgot_password', null, 'reset ann@example.test https://orvanta.example/reset-password.php', true, null, ACCOUNT_TEXTS.resetSent],
    ['login', { message: 'Invalid login credentials' }, 'signIn ann@example.test', true, 'Invalid login credentials', null],
    ['register', {}, 'signUp ann@example.test', true, ACCOUNT_TEXTS.authFailed, null],
  ] as const)('%s answered with %j', async (mode, answer, call, staysOpen, error, success) => {
    const s = setup();
    s.account.openDialog();
    s.account.switchMode(mode);
    s.account.dialog.email.value = 'ann@example.test';
    s.account.dialog.password.value = 'secret';
    s.auth.answer = answer;
    const submitted = s.account.submit();
    expect(s.account.dialog.busy.value).toBe(true);
    await submitted;
    expect(s.auth.calls).toEqual([call]);
    expect(s.account.dialog.open.value).toBe(staysOpen);
    expect(s.account.dialog.error.value).toBe(error);
    expect(s.account.dialog.success.value).toBe(success);
    expect(s.account.dialog.busy.value).toBe(false);
    expect(s.account.dialog.email.value).toBe('ann@example.test');
  });

  it('does not submit a password of five characters in "login" and "register"', async () => {
    const s = setup();
    s.account.openDialog();
    s.account.dialog.password.value = '12345';
    for (const mode of ['login', 'register'] as const) {
      s.account.switchMode(mode);
      await s.account.submit();
    }
    expect(s.auth.calls).toEqual([]);
  });

  it('opens in "login" with empty fields; switching modes keeps the fields and clears the messages', () => {
    const s = setup();
    s.account.openDialog();
    s.account.dialog.email.value = 'a@b.test';
    s.account.dialog.error.value = 'old';
    s.account.switchMode('register');
    expect(s.account.dialog.email.value).toBe('a@b.test');
    expect(s.account.dialog.error.value).toBeNull();
    s.account.openDialog();
    expect(s.account.dialog.mode.value).toBe('login');
    expect(s.account.dialog.email.value).toBe('');
  });

  it('shows why the Google sign-in could not start', async () => {
    const s = setup();
    s.account.openDialog();
    s.auth.answer = {};
    await s.account.continueWithGoogle();
    expect(s.account.dialog.error.value).toBe(ACCOUNT_TEXTS.googleFailed);
    expect(s.account.dialog.busy.value).toBe(false);
  });
});

describe('the administrator flag', () => {
  it.each([
    ['admin@example.test', true],
    ['Admin@Example.TEST', true],
    ['someone@example.test', false],
    [null, false],
  ])('%s gives %s', async (email, expected) => {
    const flag = new AdministratorFlag(ADMIN_DIGEST, browserSha256);
    await flag.follow('admin@example.test');
    await flag.follow(email);
    expect(flag.value.value).toBe(expected);
  });

  it('is never set without a configured digest', async () => {
    const flag = new AdministratorFlag('', browserSha256);
    await flag.follow('admin@example.test');
    expect(flag.value.value).toBe(false);
  });
});
