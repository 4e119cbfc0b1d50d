// Calls for the person's attention when a request starts waiting for their answer: an
// incoming session request (a new incoming tab) or a partner's control request (the
// control-request dialog). Each request calls once; a repeat of a request that already
// waits, or any other change of the tabs, calls nothing.

import { effect, type ReadonlySignal } from '@preact/signals';
import type { SessionTab, TabState } from '../session/tabs';
import type { Attention } from '../shell/attention';
import { formatDeviceAddress } from '../shell/identity';

export const ATTENTION_TEXTS = {
  requestTitle: 'Incoming Connection',
  requestBefore: 'Address ',
  requestAfter: ' is requesting to view and control your desktop.',
  controlTitle: 'Control Request',
  controlBefore: 'Partner ',
  controlAfter: ' wants to view and control your computer.',
} as const;

export interface AttentionSources {
  tabs: ReadonlySignal<TabState>;
  /** The partner whose control request waits for an answer, or null. */
  pendingControlRequest: ReadonlySignal<string | null>;
}

const waitingIncoming = (tabs: readonly SessionTab[]) =>
  new Map(tabs.filter((tab) => tab.status === 'incoming' && tab.targetId).map((tab) => [tab.id, tab.targetId!]));

/** Starts watching; returns the function that stops it. */
export function watchForAttention(sources: AttentionSources, attention: Attention): () => void {
  // What already waits when the watch starts was announced before, or never will be.
  let incoming = waitingIncoming(sources.tabs.peek().tabs);
  let control = sources.pendingControlRequest.peek();

  const stopRequests = effect(() => {
    const now = waitingIncoming(sources.tabs.value.tabs);
    for (const [id, partner] of now) {
      if (!incoming.has(id)) {
        attention.call(
          ATTENTION_TEXTS.requestTitle,
          ATTENTION_TEXTS.requestBefore + formatDeviceAddress(partner) + ATTENTION_TEXTS.requestAfter,
        );
      }
    }
    incoming = now;
  });
  const stopControl = effect(() => {
    const partner = sources.pendingControlRequest.value;
    if (partner !== null && partner !== control) {
      attention.call(
        ATTENTION_TEXTS.controlTitle,
        ATTENTION_TEXTS.controlBefore + formatDeviceAddress(partner) + ATTENTION_TEXTS.controlAfter,
      );
    }
    control = partner;
  });
  return () => {
    stopRequests();
    stopControl();
  };
}
