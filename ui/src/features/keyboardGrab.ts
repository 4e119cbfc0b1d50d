// The native window's keyboard grab: while the remote video has the focus, the
// window system hands every key to this window, so that Alt+Tab, Super and the like
// reach the page (and from there the host) instead of the viewer's own desktop.

import type { InputBridge } from './remoteInput';

export interface KeyboardGrab {
  /** The remote video took the focus. */
  take(): void;
  /** The remote video lost the focus or went away; does nothing when not held. */
  release(): void;
}

/**
 * Outside the native shell, or with a native side that cannot grab, both do nothing:
 * the page still gets every key that the window system lets through.
 */
export function createKeyboardGrab(bridge: () => InputBridge | undefined): KeyboardGrab {
  let held = false;

  function grab(on: boolean): boolean {
    try {
      const current = bridge();
      if (!current || typeof current.invoke !== 'function') return false;
      const pending = current.invoke('grab_keyboard', { grab: on });
      if (pending && typeof pending.then === 'function') pending.then(undefined, () => undefined);
      return true;
    } catch {
      return false;
    }
  }

  return {
    take() {
      if (!held) held = grab(true);
    },
    release() {
      if (!held) return;
      held = false;
      grab(false);
    },
  };
}
