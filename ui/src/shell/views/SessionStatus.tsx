// Placeholder content of a session tab until the request handshake provides its
// status panels and the session view: a centred note of the tab's status.

import { Monitor } from 'lucide-preact';
import type { SessionTab } from '../../session/tabs';

const STATUS_TEXT: Record<string, string> = {
  waiting: 'Waiting for partner to accept...',
  incoming: 'Incoming connection request',
  connecting: 'Negotiating Secure Connection...',
  connected: 'Connected',
};

export function SessionStatusNote({ tab }: { tab: SessionTab }) {
  const status = tab.status ?? 'connected';
  const text = status === 'error' ? tab.errorMessage || 'Partner ID not found or offline.' : STATUS_TEXT[status];
  return (
    <div class="centered-panel">
      <div class={status === 'error' ? 'panel-badge panel-badge-danger' : 'panel-badge'}>
        <Monitor size={24} />
      </div>
      <h2 class="panel-title">{tab.title}</h2>
      <p class="hint">{text}</p>
    </div>
  );
}
