// The session timer's text.

export const TIMER_INTERVAL_MS = 1000;

/**
 * Whole seconds elapsed, as "1h 2m 5s": the hours only when there are any, no
 * leading zeros. A start in the future (a clock set back) reads as zero.
 */
export function formatElapsed(elapsedMs: number): string {
  const n = Math.max(0, Math.floor(elapsedMs / 1000));
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = n % 60;
  return `${h > 0 ? `${h}h ` : ''}${m}m ${s}s`;
}
