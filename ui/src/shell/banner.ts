// The banner: the one transient message at the top right of the content area.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Timers } from './timers';

export class BannerStore {
  private readonly current = signal<string | null>(null);

  constructor(private readonly timers: Timers) {}

  get text(): ReadonlySignal<string | null> {
    return this.current;
  }

  /** Shows the text, replacing whatever the banner shows. It stays until cleared or replaced. */
  show(text: string): void {
    this.current.value = text;
  }

  clear(): void {
    this.current.value = null;
  }

  /**
   * Shows the text and clears the banner after `ms`, whatever it shows by then: a
   * newer text neither restarts nor cancels this clearing.
   */
  showFor(text: string, ms: number): void {
    this.show(text);
    this.timers.setTimeout(() => this.clear(), ms);
  }
}
