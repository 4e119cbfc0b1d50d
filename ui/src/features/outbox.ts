// Messages that a person sent to a partner (chat lines, "request control", "stop
// sharing") must not vanish because the partner's control channel is still opening:
// the tabs show "Connected to …" once the descriptions are exchanged, and the channel
// opens a moment later. Such messages wait here, in order and bounded, and go out the
// moment the channel opens. A message that cannot go out (the channel closed, or did
// not open in time, or too many wait) is reported as not delivered, never as sent.
//
// Pointer and key input never comes through here: stale input is worse than none.

import type { Timers } from '../shell/timers';
import { encodeControl, type ControlChannelLike, type ControlMessage } from './control';

export const OUTBOX_LIMITS = {
  /** Messages waiting per partner. */
  messages: 32,
  /** How long a message waits for the channel to open, in ms. */
  waitMs: 5000,
} as const;

/** What became of a message handed to the outbox, told once. */
export type DeliveryOutcome = 'sent' | 'failed';

/** The state of a message right after it was handed over. */
export type Delivery = DeliveryOutcome | 'waiting';

interface Waiting {
  message: ControlMessage;
  deadline: number;
  settle?: (outcome: DeliveryOutcome) => void;
}

export interface ControlOutboxDeps {
  channelOf(partner: string): ControlChannelLike | undefined;
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  now(): number;
  limits?: { messages: number; waitMs: number };
}

export interface ControlOutbox {
  /**
   * Sends the message now when the partner's channel is open (and nothing older waits),
   * otherwise keeps it until the channel opens. `settle` hears the outcome once, also
   * when it is known at once.
   */
  send(partner: string, message: ControlMessage, settle?: (outcome: DeliveryOutcome) => void): Delivery;
  /** Sends what waits for channels that are open now and fails what waits on closed ones. */
  flush(): void;
  /** Fails everything that waits for the partner (its session is gone). */
  forget(partner: string): void;
  /** How many messages wait for the partner. */
  waiting(partner: string): number;
  /** Partners for whom messages wait. */
  partners(): string[];
}

/**
 * A channel as delivery sees it. The data channels of a connection that failed
 * stay "open" (their close never comes), so the connection's state counts too: a
 * failed or closed connection closes them, and a disconnected one (which may still
 * recover) makes them wait like a channel that is opening.
 */
export function asDelivered<Channel extends { readonly readyState: RTCDataChannelState }>(
  channel: Channel | undefined,
  connection: RTCPeerConnectionState | undefined,
): Channel | undefined {
  if (!channel || channel.readyState !== 'open') return channel;
  if (connection === 'failed' || connection === 'closed') return { ...channel, readyState: 'closed' };
  if (connection === 'disconnected') return { ...channel, readyState: 'connecting' };
  return channel;
}

type ChannelState = 'open' | 'opening' | 'gone';

function stateOf(channel: ControlChannelLike | undefined): ChannelState {
  // A session whose channel has not arrived yet (the accepting side receives it a
  // moment after the descriptions are exchanged) counts as opening.
  if (!channel || channel.readyState === 'connecting') return 'opening';
  return channel.readyState === 'open' ? 'open' : 'gone';
}

function transmit(channel: ControlChannelLike, message: ControlMessage): boolean {
  try {
    channel.send(encodeControl(message));
    return true;
  } catch {
    // Closed between the state check and the send.
    return false;
  }
}

export function createControlOutbox(deps: ControlOutboxDeps): ControlOutbox {
  const limits = deps.limits ?? OUTBOX_LIMITS;
  const queues = new Map<string, Waiting[]>();
  const timers = new Map<string, unknown>();

  function stopTimer(partner: string) {
    const timer = timers.get(partner);
    if (timer !== undefined) deps.timers.clearTimeout(timer);
    timers.delete(partner);
  }

  function fail(entries: Waiting[]) {
    for (const entry of entries) entry.settle?.('failed');
  }

  function drop(partner: string): Waiting[] {
    stopTimer(partner);
    const queue = queues.get(partner) ?? [];
    queues.delete(partner);
    return queue;
  }

  function schedule(partner: string) {
    stopTimer(partner);
    const head = queues.get(partner)?.[0];
    if (!head) return;
    const delay = Math.max(0, head.deadline - deps.now());
    timers.set(
      partner,
      deps.timers.setTimeout(() => {
        timers.delete(partner);
        expire(partner);
      }, delay),
    );
  }

  function expire(partner: string) {
    const queue = queues.get(partner);
    if (!queue) return;
    const now = deps.now();
    const expired: Waiting[] = [];
    while (queue.length > 0 && queue[0]!.deadline <= now) expired.push(queue.shift()!);
    if (queue.length === 0) queues.delete(partner);
    schedule(partner);
    fail(expired);
  }

  /** Sends the partner's waiting messages while its channel is open, in order. */
  function flushPartner(partner: string) {
    const queue = queues.get(partner);
    if (!queue) return;
    const channel = deps.channelOf(partner);
    const state = stateOf(channel);
    if (state === 'opening') return;
    if (state === 'gone') {
      fail(drop(partner));
      return;
    }
    const settled: [Waiting, DeliveryOutcome][] = [];
    while (queue.length > 0) {
      const entry = queue.shift()!;
      const sent = transmit(channel!, entry.message);
      settled.push([entry, sent ? 'sent' : 'failed']);
      if (!sent) {
        for (const rest of queue.splice(0)) settled.push([rest, 'failed']);
      }
    }
    drop(partner);
    for (const [entry, outcome] of settled) entry.settle?.(outcome);
  }

  return {
    send(partner, message, settle) {
      const channel = deps.channelOf(partner);
      const state = stateOf(channel);
      const queue = queues.get(partner);
      if (state === 'open' && !queue) {
        const outcome: DeliveryOutcome = transmit(channel!, message) ? 'sent' : 'failed';
        settle?.(outcome);
        return outcome;
      }
      if (state === 'gone' || (queue?.length ?? 0) >= limits.messages) {
        settle?.('failed');
        return 'failed';
      }
      let known: DeliveryOutcome | undefined;
      const entry: Waiting = {
        message,
        deadline: deps.now() + limits.waitMs,
        settle(outcome) {
          known = outcome;
          settle?.(outcome);
        },
      };
      if (queue) queue.push(entry);
      else {
        queues.set(partner, [entry]);
        schedule(partner);
      }
      // An open channel with older messages waiting: they go first, then this one.
      if (state === 'open') flushPartner(partner);
      return known ?? 'waiting';
    },

    flush() {
      for (const partner of [...queues.keys()]) flushPartner(partner);
    },

    forget(partner) {
      fail(drop(partner));
    },

    waiting: (partner) => queues.get(partner)?.length ?? 0,
    partners: () => [...queues.keys()],
  };
}

/**
 * A send function over the outbox for messages nobody watches line by line (the
 * sharing notices): it says whether the message went out or waits for the channel,
 * and `undelivered` hears of each one that could not go, also later.
 */
export function sendWaiting(
  outbox: ControlOutbox,
  undelivered: (partner: string, message: ControlMessage) => void,
): (partner: string, message: ControlMessage) => boolean {
  return (partner, message) =>
    outbox.send(partner, message, (outcome) => {
      if (outcome === 'failed') undelivered(partner, message);
    }) !== 'failed';
}
