// The modal dialog shell: it lies over the whole window, title bar included, with
// the window behind it dimmed and blurred. Clicking outside the card does nothing.
// The close confirmation, the control request, the account dialog and the question
// before a recording is deleted use it.
// Escape answers the topmost open dialog the way its dismissing button does, and
// reaches nothing else (not the session view behind it, not another dialog).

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
  /** What Escape does: the dialog's cancelling answer. */
  onEscape?: () => void;
  children: ComponentChildren;
}

interface OpenDialog {
  layer: number;
  element: HTMLElement;
  escape: () => void;
}

const openDialogs: OpenDialog[] = [];

/** The dialog the user sees on top: the highest layer, the later one in the page among equals. */
function topmost(): OpenDialog | undefined {
  let top: OpenDialog | undefined;
  for (const dialog of openDialogs) {
    const later = !!top && !!(top.element.compareDocumentPosition(dialog.element) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (!top || dialog.layer > top.layer || (dialog.layer === top.layer && later)) top = dialog;
  }
  return top;
}

function onWindowKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = topmost();
  if (!top) return;
  // Captured before anything below the dialog sees it.
  event.preventDefault();
  event.stopPropagation();
  top.escape();
}

export function DialogShell({ labelledBy, describedBy, layer = 0, class: extra, onEscape, children }: DialogShellProps) {
  const card = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const element = card.current;
    const view = element?.ownerDocument.defaultView;
    if (!element || !view) return;
    const entry: OpenDialog = { layer, element, escape: () => escape.current?.() };
    if (openDialogs.length === 0) view.addEventListener('keydown', onWindowKeyDown, true);
    openDialogs.push(entry);
    return () => {
      openDialogs.splice(openDialogs.indexOf(entry), 1);
      if (openDialogs.length === 0) view.removeEventListener('keydown', onWindowKeyDown, true);
    };
  }, [layer]);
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
    <DialogShell labelledBy="close-dialog-title" describedBy="close-dialog-message" onEscape={() => frame.dismissClose()}>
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
