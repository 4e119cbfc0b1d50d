import './accounts.css';
import { ArrowRight, CircleAlert, X } from 'lucide-preact';
import type { Account, AuthMode } from '../shell/account';
import { MIN_PASSWORD_LENGTH } from '../shell/account';
import { DialogShell } from './Dialog';

const MODES: Record<AuthMode, { heading: string; line: string; submit: string }> = {
  login: { heading: 'Welcome Back', line: 'Log in to sync your profile across devices.', submit: 'Log In' },
  register: { heading: 'Create Account', line: 'Sign up to reserve your unique address.', submit: 'Create Account' },
  forgot_password: { heading: 'Reset Password', line: 'Enter your email to receive a reset link.', submit: 'Send Reset Link' },
};

function Message({ kind, text }: { kind: 'error' | 'success'; text: string }) {
  return (
    <div class={`form-message form-message-${kind}`} role={kind === 'error' ? 'alert' : 'status'}>
      <CircleAlert size={16} />
      <span>{text}</span>
    </div>
  );
}

/** Log in, sign up or ask for a password-reset e-mail; shown while the dialog is open. */
export function AccountDialog({ account }: { account: Account }) {
  const d = account.dialog;
  if (!d.open.value) return null;
  const mode = d.mode.value;
  const texts = MODES[mode];
  const busy = d.busy.value;
  return (
    <DialogShell labelledBy="account-dialog-title" class="account-dialog" onEscape={() => account.closeDialog()}>
      <button type="button" class="dialog-close" aria-label="Close" onClick={() => account.closeDialog()}>
        <X size={18} />
      </button>
      <h2 id="account-dialog-title" class="dialog-title">
        {texts.heading}
      </h2>
      <p class="dialog-message">{texts.line}</p>
      {d.error.value && <Message kind="error" text={d.error.value} />}
      {d.success.value && <Message kind="success" text={d.success.value} />}
      <form
        class="account-form"
        onSubmit={(event) => {
          event.preventDefault();
          void account.submit();
        }}
      >
        <label class="field-label" for="account-email">
          Email Address
        </label>
        <input
          id="account-email"
          class="text-input"
          type="email"
          required
          autoComplete="email"
          placeholder="you@example.com"
          data-autofocus
          value={d.email.value}
          onInput={(event) => (d.email.value = event.currentTarget.value)}
        />
        {mode !== 'forgot_password' && (
          <>
            <div class="label-row">
              <label class="field-label" for="account-password">
                Password
              </label>
              {mode === 'login' && (
                <button type="button" class="link-button" onClick={() => account.switchMode('forgot_password')}>
                  Forgot Password?
                </button>
              )}
            </div>
            <input
              id="account-password"
              class="text-input"
              type="password"
              required
              minLength={MIN_PASSWORD_LENGTH}
              autoComplete={mode === 'register' ? 'new-password' : 'current-password'}
              placeholder="••••••••"
              value={d.password.value}
              onInput={(event) => (d.password.value = event.currentTarget.value)}
            />
          </>
        )}
        <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
          {busy ? (
            'Processing...'
          ) : (
            <>
              {texts.submit}
              <ArrowRight size={14} />
            </>
          )}
        </button>
      </form>
      {mode !== 'forgot_password' && (
        <>
          <div class="or-separator">
            <span>OR</span>
          </div>
          <button type="button" class="btn btn-outline btn-block" onClick={() => void account.continueWithGoogle()}>
            Continue with Google
          </button>
        </>
      )}
      <p class="dialog-footer">
        {mode === 'login' ? (
          <>
            Don't have an account?{' '}
            <button type="button" class="link-button" onClick={() => account.switchMode('register')}>
              Sign up
            </button>
          </>
        ) : (
          <>
            Back to{' '}
            <button type="button" class="link-button" onClick={() => account.switchMode('login')}>
              Log in
            </button>
          </>
        )}
      </p>
    </DialogShell>
  );
}
