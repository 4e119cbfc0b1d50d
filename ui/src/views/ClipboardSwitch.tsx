// The session's clipboard switch: whether text copied here goes to the partner and
// text copied there is pasted here. Shown only while a control runs and where this
// side can share its clipboard.

import { ClipboardCopy } from 'lucide-preact';
import type { SessionFeatures } from '../features/sessionFeatures';

export const CLIPBOARD_SWITCH_TEXTS = {
  on: 'Clipboard Shared',
  off: 'Clipboard Not Shared',
  title: 'Share copied text with the partner, both ways',
} as const;

export function ClipboardSwitch({ partner, features }: { partner: string; features: SessionFeatures }) {
  const clipboard = features.clipboard;
  if (!clipboard.available.value) return null;
  const on = clipboard.isOn(partner);
  return (
    <button
      type="button"
      class={on ? 'sv-btn sv-btn-glass clipboard-switch on' : 'sv-btn sv-btn-glass clipboard-switch'}
      aria-pressed={on}
      title={CLIPBOARD_SWITCH_TEXTS.title}
      data-testid="clipboard-switch"
      onClick={() => clipboard.setOn(partner, !on)}
    >
      <ClipboardCopy size={16} />
      {on ? CLIPBOARD_SWITCH_TEXTS.on : CLIPBOARD_SWITCH_TEXTS.off}
    </button>
  );
}
