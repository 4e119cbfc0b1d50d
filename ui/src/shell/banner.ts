// The banner: the one transient message at the top right of the content area.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Timers } from './timers';

/** An error or failure (the usual), or the report of something that went well. */
export type BannerTone = 'error' | 'success';

export class BannerStore {
  private readonly current = signal<string | null>(null);
  private readonly currentTone = signal<BannerTone>('error');

  constructor(private readonly timers: Timers) {}

  get text(): ReadonlySignal<string | null> {
    return this.current;
  }

  get tone(): ReadonlySignal<BannerTone> {
    return this.currentTone;
  }

  /** Shows the text, replacing whatever the banner shows. It stays until cleared or replaced. */
  show(text: string, tone: BannerTone = 'error'): void {
    this.currentTone.value = tone;
    this.current.value = text;
  }

  clear(): void {
    this.current.value = null;
  }

  /**
   * Shows the text and clears the banner after `ms`, whatever it shows by then: a
   * newer text neither restarts nor cancels this clearing.
   */
  showFor(text: string, ms: number, tone: BannerTone = 'error'): void {
    this.show(text, tone);
    this.timers.setTimeout(() => this.clear(), ms);
  }
}
