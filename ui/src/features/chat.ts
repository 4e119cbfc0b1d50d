// Chat over the control channel: the chat form's submit and the lines that arrive
// from a partner. Lines live in the `messages` of the session tabs; every append goes
// through the tab list, which applies it to the latest list, so lines that arrive
// close together are never lost.

import type { ChatMessage } from '../session/tabs';
import { controlMessages, type ControlMessage } from './control';
import type { Delivery, DeliveryOutcome } from './outbox';

/** Local time of day as two-digit hour and minute in the platform's default locale. */
export function formatChatTime(timestamp: number, locale?: string | string[]): string {
  return new Date(timestamp).toLocaleTimeString(locale ?? [], { hour: '2-digit', minute: '2-digit' });
}

export function makeChatLine(
  sender: 'me' | 'remote',
  text: string,
  timestamp: number,
  formatTime: (timestamp: number) => string = formatChatTime,
): ChatMessage {
  return { sender, text, time: formatTime(timestamp), timestamp };
}

/** Whether the chat input text may be sent: it has something besides white space. */
export function canSendChat(text: string): boolean {
  return text.trim().length > 0;
}

export interface ChatTabs {
  /** The active tab's id and partner, if it has one. */
  activeTab(): { id: string; targetId?: string } | undefined;
  find(tabId: string): { id: string; targetId?: string; messages?: readonly ChatMessage[] } | undefined;
  appendPartnerLine(partner: string, line: ChatMessage): void;
  appendTabLine(tabId: string, line: ChatMessage): void;
  /** Replaces (or with null removes) the line `lineId` of the tab `tabId`. */
  updateTabLine(tabId: string, lineId: string, change: (line: ChatMessage) => ChatMessage | null): void;
}

export interface ChatDeps {
  tabs: ChatTabs;
  /** The one chat input text shared by every session tab's message box. */
  input: { value: string };
  /** Person-initiated sending: waits for a channel that is still opening (the outbox). */
  send(partner: string, message: ControlMessage, settle: (outcome: DeliveryOutcome) => void): Delivery;
  now(): number;
  formatTime?(timestamp: number): string;
}

export interface Chat {
  /** The chat form's submit handler. */
  submit(event?: { preventDefault(): void }): void;
  /** A "chat" message from the partner: the line goes to every tab of that partner. */
  receive(partner: string, text: string): void;
  /** "Send again" on an own line that was not delivered: it goes out as a new line. */
  resend(tabId: string, lineId: string): void;
}

export function createChat(deps: ChatDeps): Chat {
  const format = deps.formatTime ?? formatChatTime;
  let lineCount = 0;

  /**
   * Sends `text` to the tab's partner and adds the own line. The line says "sending"
   * until the message has been handed to an open channel, and "failed" when it never
   * can be; nothing shows as sent that did not go out.
   */
  function sendLine(tabId: string, partner: string, text: string) {
    const id = `line-${deps.now()}-${++lineCount}`;
    let appended = false;
    let immediate: DeliveryOutcome | undefined;
    deps.send(partner, controlMessages.chat(text), (outcome) => {
      if (!appended) immediate = outcome;
      else deps.tabs.updateTabLine(tabId, id, (line) => withDelivery(line, outcome));
    });
    const line: ChatMessage = { ...makeChatLine('me', text, deps.now(), format), id, delivery: 'sending' };
    deps.tabs.appendTabLine(tabId, immediate ? withDelivery(line, immediate) : line);
    appended = true;
  }

  return {
    submit(event) {
      event?.preventDefault();
      const text = deps.input.value;
      if (!canSendChat(text)) return;
      const tab = deps.tabs.activeTab();
      if (!tab?.targetId) return;
      // The line travels and shows exactly as typed: blanks at either end are kept.
      sendLine(tab.id, tab.targetId, text);
      deps.input.value = '';
    },

    receive(partner, text) {
      // The receiver's clock stamps the line; nothing of the sender's clock travels.
      deps.tabs.appendPartnerLine(partner, makeChatLine('remote', text, deps.now(), format));
    },

    resend(tabId, lineId) {
      const tab = deps.tabs.find(tabId);
      const line = tab?.messages?.find((candidate) => candidate.id === lineId);
      if (!tab?.targetId || !line || line.delivery !== 'failed') return;
      deps.tabs.updateTabLine(tabId, lineId, () => null);
      sendLine(tabId, tab.targetId, line.text);
    },
  };
}

function withDelivery(line: ChatMessage, outcome: DeliveryOutcome): ChatMessage {
  const { delivery: _previous, ...rest } = line;
  return outcome === 'sent' ? rest : { ...rest, delivery: 'failed' };
}
