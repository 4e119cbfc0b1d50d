// The host's bar: whenever this side's screen goes to a partner, whatever tab is in
// front and whatever role a voice track gives the partner, a bar under the title bar
// names every partner that receives the screen and offers to stop it.

import { CircleX, Monitor } from 'lucide-preact';
import { formatDeviceAddress } from '../shell/identity';
import type { SessionFeatures } from '../features/sessionFeatures';

export const SHARING_BAR_TEXTS = {
  before: 'Your screen is shared with ',
  stopSharing: 'Stop Sharing',
  stopAll: 'Stop All',
  shortcut: 'Ctrl+Alt+Shift+S stops all sharing',
} as const;

export interface SharingBarProps {
  features: SessionFeatures;
  /** Whether the native shell runs the page, which alone has the stop shortcut. */
  nativeShell: boolean;
}

export function SharingBar({ features, nativeShell }: SharingBarProps) {
  const partners = features.screenSharedWith.value;
  if (partners.length === 0) return null;
  return (
    <div class="sharing-bar" role="status" data-testid="sharing-bar">
      <Monitor size={16} class="sharing-bar-icon" aria-hidden="true" />
      <ul class="sharing-bar-partners">
        {partners.map((partner) => (
          <li key={partner} class="sharing-bar-partner" data-partner={partner}>
            <span>
              {SHARING_BAR_TEXTS.before}
              {formatDeviceAddress(partner)}
            </span>
            <button type="button" class="sharing-bar-stop" onClick={() => features.sharing.stopSharing(partner)}>
              <CircleX size={14} aria-hidden="true" />
              {SHARING_BAR_TEXTS.stopSharing}
            </button>
          </li>
        ))}
      </ul>
      {partners.length > 1 && (
        <button type="button" class="sharing-bar-stop" onClick={() => features.stopAllSharing()}>
          {SHARING_BAR_TEXTS.stopAll}
        </button>
      )}
      {nativeShell && <span class="sharing-bar-hint">{SHARING_BAR_TEXTS.shortcut}</span>}
    </div>
  );
}
