// Chat over the control channel: the chat form's submit and the lines that arrive
// from a partner. Lines live in the `messages` of the session tabs; every append goes
// through the tab list, which applies it to the latest list, so lines that arrive
// close together are never lost.

import type { ChatMessage } from '../session/tabs';
import { controlMessages, type ControlMessage } from './control';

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
  appendPartnerLine(partner: string, line: ChatMessage): void;
  appendTabLine(tabId: string, line: ChatMessage): void;
}

export interface ChatDeps {
  tabs: ChatTabs;
  /** The one chat input text shared by every session tab's message box. */
  input: { value: string };
  send(partner: string, message: ControlMessage): void;
  now(): number;
  formatTime?(timestamp: number): string;
}

export interface Chat {
  /** The chat form's submit handler. */
  submit(event?: { preventDefault(): void }): void;
  /** A "chat" message from the partner: the line goes to every tab of that partner. */
  receive(partner: string, text: string): void;
}

export function createChat(deps: ChatDeps): Chat {
  const format = deps.formatTime ?? formatChatTime;
  return {
    submit(event) {
      event?.preventDefault();
      const text = deps.input.value;
      if (!canSendChat(text)) return;
      const tab = deps.tabs.activeTab();
      if (!tab?.targetId) return;
      // The line travels and shows exactly as typed: blanks at either end are kept.
      deps.send(tab.targetId, controlMessages.chat(text));
      deps.tabs.appendTabLine(tab.id, makeChatLine('me', text, deps.now(), format));
      deps.input.value = '';
    },

    receive(partner, text) {
      // The receiver's clock stamps the line; nothing of the sender's clock travels.
      deps.tabs.appendPartnerLine(partner, makeChatLine('remote', text, deps.now(), format));
    },
  };
}
