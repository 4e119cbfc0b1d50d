import type { RecordingLocks } from '../recordingLocks';

/** Locks of one page, for tests: a name is held until released. */
export function memoryLocks(): RecordingLocks & { held: Set<string> } {
  const held = new Set<string>();
  const release = (name: string) => () => void held.delete(name);
  return {
    held,
    async hold(name) {
      held.add(name);
      return release(name);
    },
    async take(name) {
      if (held.has(name)) return null;
      held.add(name);
      return release(name);
    },
  };
}
