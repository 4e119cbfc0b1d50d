// The chat panel beside the main area of a session: header, voice row, the tab's
// lines, and the input row. The message box shows and edits the one chat input text
// that every session tab shares. The list does not scroll by itself.

import { Lock, MessageSquare, Mic, MicOff, PanelRightClose, Paperclip, Send } from 'lucide-preact';
import { useRef } from 'preact/hooks';
import type { ChatMessage, SessionTab } from '../session/tabs';
import { canSendChat } from '../features/chat';
import { FileRow } from './FileRow';
import type { FileControls, SessionFeatures } from '../features/sessionFeatures';

export const CHAT_TEXTS = {
  title: 'Session Chat',
  encrypted: 'End-to-end encrypted',
  voice: 'Voice Chat: ',
  active: 'Active',
  inactive: 'Muted/Inactive',
  talk: 'Talk',
  mute: 'Mute',
  emptyFirst: 'Messages are securely encrypted',
  emptySecond: 'and disposed of after the session.',
  placeholder: 'Type a secure message...',
  sendFile: 'Send File',
  send: 'Send',
  hide: 'Hide Chat',
  show: 'Show Chat',
} as const;

export function ChatPanel({ tab, features }: { tab: SessionTab; features: SessionFeatures }) {
  const partner = tab.targetId ?? '';
  const micOn = features.sharing.microphoneFlags.value.get(partner) === true;
  const text = features.chatInput.value;
  const { files } = features;
  const lines = tab.messages ?? [];
  return (
    <aside class="chat-panel" data-testid="chat-panel">
      <header class="chat-header">
        <MessageSquare size={16} class="accent-icon" />
        <span class="chat-title">{CHAT_TEXTS.title}</span>
        <span class="chat-lock" title={CHAT_TEXTS.encrypted}>
          <Lock size={14} />
        </span>
        <button
          type="button"
          class="chat-hide"
          title={CHAT_TEXTS.hide}
          aria-label={CHAT_TEXTS.hide}
          onClick={() => {
            features.chatOpen.value = false;
          }}
        >
          <PanelRightClose size={16} />
        </button>
      </header>
      <div class="chat-voice">
        <span class={micOn ? 'voice-dot on' : 'voice-dot'} aria-hidden="true" />
        <span class="voice-text">
          {CHAT_TEXTS.voice}
          {micOn ? CHAT_TEXTS.active : CHAT_TEXTS.inactive}
        </span>
        <button
          type="button"
          class={micOn ? 'sv-btn sv-btn-small sv-btn-danger' : 'sv-btn sv-btn-small sv-btn-green'}
          onClick={() => void features.sharing.toggleMicrophone(partner)}
        >
          {micOn ? <MicOff size={14} /> : <Mic size={14} />}
          {micOn ? CHAT_TEXTS.mute : CHAT_TEXTS.talk}
        </button>
      </div>
      <div class="chat-list" data-testid="chat-list">
        {lines.length === 0 ? (
          <div class="chat-empty">
            <Lock size={28} />
            <p>
              {CHAT_TEXTS.emptyFirst}
              <br />
              {CHAT_TEXTS.emptySecond}
            </p>
          </div>
        ) : (
          lines.map((line, index) => <ChatLine key={index} line={line} files={files} />)
        )}
      </div>
      <form class="chat-input-row" onSubmit={(event) => features.chat.submit(event)}>
        <FileButton tabId={tab.id} files={files} />
        <input
          type="text"
          class="chat-input"
          placeholder={CHAT_TEXTS.placeholder}
          value={text}
          onInput={(event) => {
            features.chatInput.value = event.currentTarget.value;
          }}
        />
        <button type="submit" class="chat-send" title={CHAT_TEXTS.send} aria-label={CHAT_TEXTS.send} disabled={!canSendChat(text)}>
          <Send size={16} />
        </button>
      </form>
    </aside>
  );
}

/** What stands for the hidden chat panel: one narrow button that shows it again. */
export function ChatReopen({ features }: { features: SessionFeatures }) {
  return (
    <button
      type="button"
      class="chat-reopen"
      title={CHAT_TEXTS.show}
      aria-label={CHAT_TEXTS.show}
      onClick={() => {
        features.chatOpen.value = true;
      }}
    >
      <MessageSquare size={16} />
    </button>
  );
}

function ChatLine({ line, files }: { line: ChatMessage; files: FileControls }) {
  const own = line.sender === 'me';
  let content;
  if (line.fileUrl) content = <FileRow line={line} onSave={files.save} />;
  else content = line.text;
  return (
    <div class={own ? 'chat-line own' : 'chat-line'} data-sender={line.sender}>
      <div class={line.fileUrl ? 'chat-bubble file' : 'chat-bubble'}>{content}</div>
      <div class="chat-time">{line.time}</div>
    </div>
  );
}

function FileButton({ tabId, files }: { tabId: string; files: FileControls }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        class="chat-attach"
        title={CHAT_TEXTS.sendFile}
        aria-label={CHAT_TEXTS.sendFile}
        onClick={() => input.current?.click()}
      >
        <Paperclip size={16} />
      </button>
      <input
        ref={input}
        type="file"
        hidden
        onChange={(event) => {
          const element = event.currentTarget;
          const file = element.files?.[0];
          // Reset at once so that the same file can be chosen again.
          element.value = '';
          if (file) files.send(tabId, file);
        }}
      />
    </>
  );
}
