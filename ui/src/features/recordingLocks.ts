// Which page is making a recording: the page holds a named lock (Web Locks) while it
// records, and the platform frees it when the page goes, also by a crash. A draft whose
// lock is free has been left behind and may be finished by the next start.

export interface RecordingLocks {
  /** Holds the named lock until the returned function is called. */
  hold(name: string): Promise<() => void>;
  /** Takes the lock when no page holds it: its release, or null when it is held. */
  take(name: string): Promise<(() => void) | null>;
}

/** Locks over the platform's lock manager; without one, every lock counts as free. */
export function browserLocks(locks: () => LockManager | undefined): RecordingLocks {
  const grant = (name: string, options: LockOptions) =>
    new Promise<(() => void) | null>((resolve, reject) => {
      const manager = locks();
      if (!manager) {
        resolve(() => undefined);
        return;
      }
      manager
        .request(name, options, (lock) => {
          if (!lock) {
            resolve(null);
            return undefined;
          }
          return new Promise<void>((release) => resolve(() => release()));
        })
        .catch(reject);
    });
  return {
    hold: async (name) => (await grant(name, { mode: 'exclusive' })) ?? (() => undefined),
    take: (name) => grant(name, { mode: 'exclusive', ifAvailable: true }),
  };
}
