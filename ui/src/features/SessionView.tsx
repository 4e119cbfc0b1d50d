// What a connected session tab shows. For now the lobby: the two sides are connected
// and the data channels are set up; sharing, chat and input come with the session
// features.

import { Monitor } from 'lucide-preact';
import './session-view.css';

export const LOBBY_TEXT = 'You are in the lobby. Chat is active. Choose an action below to begin screen sharing.';

export function SessionView({ partner }: { partner: string }) {
  return (
    <div class="session-view">
      <div class="session-lobby" data-testid="session-lobby" data-partner={partner}>
        <div class="session-lobby-badge">
          <Monitor size={28} />
        </div>
        <h2>Connected to {partner}</h2>
        <p>{LOBBY_TEXT}</p>
      </div>
    </div>
  );
}
