// A page without the native shell (a plain browser) can watch, chat, send files and
// record, but nothing can inject input on its machine. It says so once: the notice
// stays until dismissed, and the dismissal is remembered in local storage.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { KeyValueStore } from './identity';

export const BROWSER_NOTICE_KEY = 'browserNoticeDismissed';

export const BROWSER_NOTICE_TEXT =
  'Orvanta is running in your browser: you can view a partner\'s screen, chat, send files and record, ' +
  'but this computer cannot be controlled from here. A partner who asks for control can only watch your screen.';

export class BrowserNotice {
  private readonly visible;

  constructor(
    private readonly storage: KeyValueStore,
    inNativeShell: boolean,
  ) {
    this.visible = signal(!inNativeShell && storage.getItem(BROWSER_NOTICE_KEY) !== '1');
  }

  get shown(): ReadonlySignal<boolean> {
    return this.visible;
  }

  dismiss(): void {
    this.visible.value = false;
    try {
      this.storage.setItem(BROWSER_NOTICE_KEY, '1');
    } catch {
      // Storage full or refused: the notice comes again on the next start, nothing worse.
    }
  }
}
