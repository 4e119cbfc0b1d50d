// The title bar's window operations through the native shell's bridge.
// Outside the shell (a plain browser) there is no bridge: every operation then
// does nothing and reports nothing.

import type { Logger } from './logger';

export interface NativeWindow {
  minimize(): unknown;
  toggleMaximize(): unknown;
  close(): unknown;
  startDragging(): unknown;
}

export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  window: NativeWindow;
  openUrl?(url: string): unknown;
}

declare global {
  interface Window {
    nativeBridge?: NativeBridge;
  }
}

export type WindowOperation = keyof NativeWindow;

export interface WindowControls {
  readonly available: boolean;
  run(operation: WindowOperation): void;
}

/**
 * Binds the window operations to the window handle taken at mount. Each runs
 * without waiting; a failure goes to the console and shows nothing.
 */
export function windowControls(
  handle: NativeWindow | null | undefined,
  logger: Logger,
): WindowControls {
  const log = (message: string, error: unknown) => logger.error(message, error);
  return {
    available: !!handle,
    run(operation) {
      if (!handle) return;
      try {
        const result = handle[operation]();
        if (result && typeof (result as Promise<unknown>).then === 'function') {
          (result as Promise<unknown>).then(undefined, (error: unknown) => log(`Window ${operation} failed:`, error));
        }
      } catch (error) {
        log(`Window ${operation} failed:`, error);
      }
    },
  };
}

/** The window handle of the shell, or null in a plain browser. */
export function currentWindowHandle(target: Window = window): NativeWindow | null {
  const bridge = target.nativeBridge;
  return bridge && typeof bridge === 'object' && bridge.window ? bridge.window : null;
}
