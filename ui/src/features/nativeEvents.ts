// Events that the native side sends to the page through the command bridge.

import type { Logger } from '../shell/logger';
import type { InputBridge } from './remoteInput';

/** The host user pressed the global shortcut that stops all sharing and input. */
export const STOP_SHARING_SHORTCUT_EVENT = 'stop_sharing_shortcut';

/**
 * Calls `handler` for each native event `event` until the returned function is called.
 * Outside the native shell, or where the bridge cannot listen, nothing happens; a
 * failure to listen goes to the console once.
 */
export function listenToBridge(
  bridge: () => InputBridge | undefined,
  event: string,
  handler: () => void,
  logger: Logger,
): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const failed = (error: unknown) => logger.warn(`Listening for ${event} failed:`, error);
  try {
    const current = bridge();
    if (current && typeof current.listen === 'function') {
      current.listen(event, () => {
        if (!stopped) handler();
      }).then((remove) => {
        // The page may have stopped listening before the bridge answered.
        if (stopped) remove();
        else unlisten = remove;
      }, failed);
    }
  } catch (error) {
    failed(error);
  }
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
