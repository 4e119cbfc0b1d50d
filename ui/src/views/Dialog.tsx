// The modal dialog shell: it lies over the whole window, title bar included, with
// the window behind it dimmed and blurred. Clicking outside the card does nothing.
// The close confirmation uses it now; the control request and the account dialog
// reuse it.

import { TriangleExclamationPoint } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useFrame } from './context';

export interface DialogShellProps {
  /** Accessible name of the dialog (its heading's id). */
  labelledBy: string;
  describedBy?: string;
  /** Dialogs opened later lie above earlier ones. */
  layer?: number;
  class?: string;
  children: ComponentChildren;
}

export function DialogShell({ labelledBy, describedBy, layer = 0, class: extra, children }: DialogShellProps) {
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Move the focus into the dialog so that keyboard users answer it first.
    const target = card.current?.querySelector<HTMLElement>('[data-autofocus]') ?? card.current;
    target?.focus();
  }, []);
  return (
    <div class="dialog-backdrop" style={{ zIndex: 1000 + layer }}>
      <div
        ref={card}
        class={extra ? `dialog-card ${extra}` : 'dialog-card'}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
      >
        {children}
      </div>
    </div>
  );
}

/** The red warning badge of a confirmation. */
export function WarningBadge() {
  return (
    <div class="dialog-badge dialog-badge-danger" aria-hidden="true">
      <TriangleExclamationPoint size={24} />
    </div>
  );
}

/** "Close Tab?": shown while a close confirmation is pending. */
export function CloseConfirmDialog() {
  const frame = useFrame();
  const pending = frame.closeConfirmation.value;
  if (!pending) return null;
  return (
    <DialogShell labelledBy="close-dialog-title" describedBy="close-dialog-message">
      <WarningBadge />
      <h2 id="close-dialog-title" class="dialog-title">
        Close Tab?
      </h2>
      <p id="close-dialog-message" class="dialog-message">
        {pending.message}
      </p>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" data-autofocus onClick={() => frame.dismissClose()}>
          Cancel
        </button>
        <button type="button" class="btn btn-danger" onClick={() => frame.confirmClose()}>
          Yes, Close It
        </button>
      </div>
    </DialogShell>
  );
}
