// The settings view's hardware-acceleration switch. The native shell keeps the
// choice in the profile and applies it when the web engine next starts; the page
// asks it for the state through two bridge commands. In a plain browser there is
// nothing to switch; a shell from before these commands cannot switch it either,
// and the switch then shows what such a shell does: acceleration on.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Logger } from './logger';

/** Runs one native command; the shell's `nativeBridge.invoke`. */
export interface CommandBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export type AccelerationState =
  /** No native shell: the switch is not shown. */
  | { kind: 'absent' }
  /** Asking the shell. */
  | { kind: 'loading' }
  /** A shell that cannot switch it: shown on and disabled. */
  | { kind: 'fixed' }
  /** `enabled`: at the next start; `active`: in this run. `saving` while a change is stored. */
  | { kind: 'ready'; enabled: boolean; active: boolean; saving: boolean };

export const ACCELERATION_COMMANDS = {
  get: 'get_hardware_acceleration',
  set: 'set_hardware_acceleration',
} as const;

export const ACCELERATION_TEXTS = {
  saveFailed: 'The hardware acceleration setting could not be saved.',
  log: 'Hardware acceleration:',
} as const;

function readReply(reply: unknown): { enabled: boolean; active: boolean } | null {
  if (!reply || typeof reply !== 'object') return null;
  const { enabled, active } = reply as Record<string, unknown>;
  return typeof enabled === 'boolean' && typeof active === 'boolean' ? { enabled, active } : null;
}

export class HardwareAcceleration {
  private readonly current = signal<AccelerationState>({ kind: 'absent' });

  constructor(
    private readonly bridge: () => CommandBridge | undefined,
    private readonly logger: Pick<Logger, 'error'>,
    private readonly showBanner: (text: string) => void,
  ) {}

  get state(): ReadonlySignal<AccelerationState> {
    return this.current;
  }

  /** Asks the shell once, at start. */
  load(): void {
    const bridge = this.bridge();
    if (!bridge) {
      this.current.value = { kind: 'absent' };
      return;
    }
    this.current.value = { kind: 'loading' };
    bridge.invoke(ACCELERATION_COMMANDS.get, {}).then(
      (reply) => {
        const state = readReply(reply);
        if (!state) this.logger.error(ACCELERATION_TEXTS.log, 'the shell sent an unreadable state');
        this.current.value = state ? { kind: 'ready', ...state, saving: false } : { kind: 'fixed' };
      },
      // An older shell does not know the command: nothing to switch, nothing to report.
      () => {
        this.current.value = { kind: 'fixed' };
      },
    );
  }

  /** Stores the opposite choice for the next start. */
  toggle(): void {
    const state = this.current.value;
    const bridge = this.bridge();
    if (state.kind !== 'ready' || state.saving || !bridge) return;
    this.current.value = { ...state, saving: true };
    bridge.invoke(ACCELERATION_COMMANDS.set, { enabled: !state.enabled }).then(
      (reply) => {
        const next = readReply(reply);
        if (!next) {
          this.fail(state, 'the shell sent an unreadable state');
          return;
        }
        this.current.value = { kind: 'ready', ...next, saving: false };
      },
      (error: unknown) => this.fail(state, error),
    );
  }

  private fail(before: AccelerationState & { kind: 'ready' }, error: unknown): void {
    this.logger.error(ACCELERATION_TEXTS.log, error);
    this.showBanner(ACCELERATION_TEXTS.saveFailed);
    this.current.value = { ...before, saving: false };
  }
}
