// Notices a partner that is gone and tries to get it back. Two signs count: the ICE
// connection leaving "connected" (the network path is gone), and silence on the
// control channel from a partner that sends heartbeats (a partner that vanished while
// its path still answers, such as a frozen or killed page behind a live relay). A
// partner that never sent a heartbeat is an older installation: silence from it
// means nothing, so only the ICE state counts for it.
//
// A lost partner gets `restart` (an ICE restart by the side that made the offer)
// until it answers again or the recovery window runs out; then it `expires`.

import type { Timers, TimerHandle } from '../shell/timers';

/** One heartbeat per second keeps the silence threshold well inside the 10 s goal. */
export const HEARTBEAT_INTERVAL_MS = 1_000;
/** Silence after which a partner that sends heartbeats counts as lost. */
export const SILENCE_LOST_MS = 5_000;
/** "disconnected" often heals by itself within a second or two; "failed" does not. */
export const DISCONNECTED_LOST_MS = 2_000;
/** How long a lost partner may take to come back before its session ends. */
export const RECOVERY_WINDOW_MS = 30_000;
/** How often a lost partner is offered an ICE restart. */
export const RESTART_EVERY_MS = 5_000;

/** The control-channel text of a heartbeat, sent beside the session's own messages. */
export const HEARTBEAT_TEXT = '{"type":"heartbeat"}';

export type IceState = RTCIceConnectionState;

export interface LivenessDeps {
  timers: Timers;
  /** Sends one heartbeat to the partner when its channel is open. */
  sendHeartbeat(partner: string): void;
  /** Asks the transport for an ICE restart towards the partner. */
  restart(partner: string): void;
  lost(partner: string): void;
  recovered(partner: string): void;
  expired(partner: string): void;
}

export interface Liveness {
  /** Starts watching a partner whose session is connected. */
  watch(partner: string): void;
  /** The partner's ICE connection state changed. */
  iceState(partner: string, state: IceState): void;
  /** A control-channel frame arrived from the partner. */
  heard(partner: string, heartbeat: boolean): void;
  /** Whether the partner counts as lost right now. */
  isLost(partner: string): boolean;
  forget(partner: string): void;
  dispose(): void;
}

interface Watched {
  lastHeard: number;
  sendsHeartbeats: boolean;
  /** When the ICE state left connected/completed, or null while it is there. */
  iceTroubleSince: number | null;
  iceFailed: boolean;
  lostSince: number | null;
  lastRestart: number;
}

export function createLiveness(deps: LivenessDeps): Liveness {
  const { timers } = deps;
  const watched = new Map<string, Watched>();
  let ticker: TimerHandle | null = null;

  function ensureTicking() {
    if (ticker === null) ticker = timers.setInterval(tick, HEARTBEAT_INTERVAL_MS);
  }

  function stopTickingWhenIdle() {
    if (watched.size > 0 || ticker === null) return;
    timers.clearInterval(ticker);
    ticker = null;
  }

  function troubled(entry: Watched, now: number): boolean {
    if (entry.iceFailed) return true;
    if (entry.iceTroubleSince !== null && now - entry.iceTroubleSince >= DISCONNECTED_LOST_MS) return true;
    return entry.sendsHeartbeats && now - entry.lastHeard >= SILENCE_LOST_MS;
  }

  function markLost(partner: string, entry: Watched, now: number) {
    entry.lostSince = now;
    entry.lastRestart = now;
    deps.lost(partner);
    deps.restart(partner);
  }

  function markRecovered(partner: string, entry: Watched) {
    entry.lostSince = null;
    deps.recovered(partner);
  }

  function check(partner: string, entry: Watched, now: number) {
    if (entry.lostSince === null) {
      if (troubled(entry, now)) markLost(partner, entry, now);
      return;
    }
    if (!troubled(entry, now)) {
      markRecovered(partner, entry);
      return;
    }
    if (now - entry.lostSince >= RECOVERY_WINDOW_MS) {
      watched.delete(partner);
      stopTickingWhenIdle();
      deps.expired(partner);
      return;
    }
    if (now - entry.lastRestart >= RESTART_EVERY_MS) {
      entry.lastRestart = now;
      deps.restart(partner);
    }
  }

  function tick() {
    const now = timers.now();
    for (const [partner, entry] of [...watched]) {
      if (watched.get(partner) !== entry) continue;
      deps.sendHeartbeat(partner);
      check(partner, entry, now);
    }
  }

  return {
    watch(partner) {
      if (watched.has(partner)) return;
      watched.set(partner, {
        lastHeard: timers.now(),
        sendsHeartbeats: false,
        iceTroubleSince: null,
        iceFailed: false,
        lostSince: null,
        lastRestart: 0,
      });
      ensureTicking();
    },

    iceState(partner, state) {
      const entry = watched.get(partner);
      if (!entry) return;
      const now = timers.now();
      if (state === 'connected' || state === 'completed') {
        entry.iceTroubleSince = null;
        entry.iceFailed = false;
      } else if (state === 'disconnected' || state === 'failed') {
        entry.iceTroubleSince ??= now;
        entry.iceFailed = state === 'failed';
      } else {
        // "checking" after a restart: the outcome is still open.
        entry.iceFailed = false;
      }
      check(partner, entry, now);
    },

    heard(partner, heartbeat) {
      const entry = watched.get(partner);
      if (!entry) return;
      entry.lastHeard = timers.now();
      if (heartbeat) entry.sendsHeartbeats = true;
      if (entry.lostSince !== null) check(partner, entry, entry.lastHeard);
    },

    isLost: (partner) => watched.get(partner)?.lostSince != null,

    forget(partner) {
      watched.delete(partner);
      stopTickingWhenIdle();
    },

    dispose() {
      watched.clear();
      stopTickingWhenIdle();
    },
  };
}
