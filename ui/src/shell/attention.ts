// Draws the person's eye to the window when something waits for an answer while they
// look elsewhere: the native shell notifies the desktop and asks the window manager for
// attention; a plain browser shows a web notification if it was allowed to. While the
// window shows and has the focus, nothing is needed: the page itself shows the request.

import type { Logger } from './logger';

/** The shell command added beside the others; an older shell answers it with an error. */
export const ATTENTION_COMMAND = 'attention';

export interface AttentionBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

/** Shows one web notification; present only where the page was allowed to. */
export type WebNotify = (title: string, body: string) => void;

export interface AttentionDeps {
  /** The window shows and has the focus right now. */
  attended(): boolean;
  /** The native shell's bridge at the moment of use; missing in a plain browser. */
  bridge(): AttentionBridge | undefined;
  /** The web notification to use at the moment of use, or null. */
  webNotify(): WebNotify | null;
  logger: Logger;
}

export interface Attention {
  /** Asks for the person's attention unless they are already looking at the window. */
  call(title: string, body: string): void;
}

export function createAttention(deps: AttentionDeps): Attention {
  let refusalLogged = false;
  const refused = (error: unknown) => {
    // A shell without the command, or one that cannot reach the desktop: the request
    // still shows in the page, so this is said once and never to the person.
    if (refusalLogged) return;
    refusalLogged = true;
    deps.logger.debug('Attention request not available:', error);
  };
  return {
    call(title, body) {
      if (deps.attended()) return;
      const bridge = deps.bridge();
      if (bridge) {
        try {
          bridge.invoke(ATTENTION_COMMAND, { title, body }).catch(refused);
        } catch (error) {
          refused(error);
        }
        return;
      }
      const notify = deps.webNotify();
      if (!notify) return;
      try {
        notify(title, body);
      } catch (error) {
        refused(error);
      }
    },
  };
}

/** The page's own web notifications, when the person has allowed them. */
export function browserWebNotify(page: Window = window): WebNotify | null {
  const Api = (page as { Notification?: typeof Notification }).Notification;
  if (!Api || Api.permission !== 'granted') return null;
  return (title, body) => {
    const notification = new Api(title, { body });
    notification.onclick = () => {
      page.focus();
      notification.close();
    };
  };
}
