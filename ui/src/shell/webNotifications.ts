// In a plain browser the page shows a notification for a request that arrives while its
// tab is in the background, once the person has allowed notifications. Browsers refuse
// or hold against a page a permission prompt that no click of the person's asked for,
// so the prompt comes from the settings view's button, never by itself.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Logger } from './logger';

/** The page's notification permission; missing inside the native shell, which notifies by itself. */
export interface NotificationPermissionPort {
  current(): NotificationPermission;
  /** Shows the browser's prompt; call it from a click. */
  request(): Promise<NotificationPermission>;
  /** Calls `changed` when the person changes the permission in the browser's settings; returns the stop. */
  watch(changed: () => void): () => void;
}

/** absent: nothing to choose here; ask: not asked yet; on: allowed; blocked: refused in the browser. */
export type WebNotificationsState = 'absent' | 'ask' | 'on' | 'blocked';

const STATE_OF: Record<NotificationPermission, WebNotificationsState> = {
  default: 'ask',
  granted: 'on',
  denied: 'blocked',
};

export function browserNotificationPermission(page: Window): NotificationPermissionPort | undefined {
  const Api = (page as { Notification?: typeof Notification }).Notification;
  if (!Api || typeof Api.requestPermission !== 'function') return undefined;
  return {
    current: () => Api.permission,
    request: () => Api.requestPermission(),
    watch(changed) {
      let status: PermissionStatus | null = null;
      let stopped = false;
      page.navigator.permissions?.query({ name: 'notifications' }).then(
        (found) => {
          if (stopped) return;
          status = found;
          found.addEventListener('change', changed);
        },
        // Without the permissions API the state is read when the page loads and after each prompt.
        () => undefined,
      );
      return () => {
        stopped = true;
        status?.removeEventListener('change', changed);
      };
    },
  };
}

export class WebNotifications {
  private readonly current = signal<WebNotificationsState>('absent');
  private asking = false;

  constructor(
    private readonly port: NotificationPermissionPort | undefined,
    private readonly logger: Pick<Logger, 'warn'>,
  ) {
    this.refresh();
  }

  get state(): ReadonlySignal<WebNotificationsState> {
    return this.current;
  }

  /** Follows changes made in the browser's settings; returns the stop. */
  install(): () => void {
    return this.port?.watch(() => this.refresh()) ?? (() => undefined);
  }

  private refresh(): void {
    if (!this.port) return;
    this.current.value = STATE_OF[this.port.current()] ?? 'ask';
  }

  /** Asks the browser for permission; from the person's click only. */
  async ask(): Promise<void> {
    if (!this.port || this.asking || this.current.peek() !== 'ask') return;
    this.asking = true;
    try {
      const answer = await this.port.request();
      this.current.value = STATE_OF[answer] ?? 'ask';
    } catch (error) {
      this.logger.warn('Asking for notification permission failed:', error);
      this.refresh();
    } finally {
      this.asking = false;
    }
  }
}
