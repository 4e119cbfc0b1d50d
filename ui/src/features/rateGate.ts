// A per-partner budget of frames: a token bucket for each partner and class of
// frame. A partner that floods the control channel loses only its own excess frames,
// and a chat flood cannot spend the budget of the pointer and key input, which must
// stay responsive.

export interface RateLimit {
  /** Frames a second, refilled continuously. */
  perSecond: number;
  /** Frames that may arrive at once after a quiet spell. */
  burst: number;
}

export interface RateGate<Class extends string> {
  /** Whether one more frame of the class from the partner is within its budget (and spends it). */
  admit(partner: string, kind: Class): boolean;
  /** Forgets a partner's budgets (its session is gone). */
  forget(partner: string): void;
  /** Partners with budgets kept. */
  partners(): string[];
}

interface Bucket {
  tokens: number;
  at: number;
}

export function createRateGate<Class extends string>(
  limits: Record<Class, RateLimit>,
  now: () => number,
): RateGate<Class> {
  const buckets = new Map<string, Map<Class, Bucket>>();
  return {
    admit(partner, kind) {
      const limit = limits[kind];
      const time = now();
      let classes = buckets.get(partner);
      if (!classes) buckets.set(partner, (classes = new Map()));
      let bucket = classes.get(kind);
      if (!bucket) classes.set(kind, (bucket = { tokens: limit.burst, at: time }));
      const elapsed = Math.max(0, time - bucket.at) / 1000;
      bucket.tokens = Math.min(limit.burst, bucket.tokens + elapsed * limit.perSecond);
      bucket.at = time;
      if (bucket.tokens < 1) return false;
      bucket.tokens -= 1;
      return true;
    },
    forget(partner) {
      buckets.delete(partner);
    },
    partners: () => [...buckets.keys()],
  };
}
