import './accounts.css';
import { LogOut, UserCheck } from 'lucide-preact';
import type { ReadonlySignal } from '@preact/signals';
import type { AccountUser } from '../shell/accountPorts';

export interface ProfileViewProps {
  user: ReadonlySignal<AccountUser | null>;
  onLogOut(): void;
}

/** The signed-in account; an empty area while nobody is signed in. */
export function ProfileView({ user, onLogOut }: ProfileViewProps) {
  const current = user.value;
  if (!current) return <div class="page" data-testid="profile-view" />;
  return (
    <div class="page" data-testid="profile-view">
      <div class="card profile-card">
        <div class="profile-badge">
          <UserCheck size={40} />
        </div>
        <h1 class="page-title">{current.email}</h1>
        <p class="card-subtitle">
          Your unique address and recent sessions are securely synced to the cloud. You can log into any device and your
          Orvanta workspace will be restored seamlessly.
        </p>
        <button type="button" class="btn btn-danger" onClick={onLogOut}>
          <LogOut size={14} />
          Log Out
        </button>
      </div>
    </div>
  );
}
