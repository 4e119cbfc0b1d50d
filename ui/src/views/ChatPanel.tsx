// The chat panel beside the main area of a session: header, voice row, the tab's
// lines, and the input row. The message box shows and edits the one chat input text
// that every session tab shares. The list follows the conversation: it scrolls to a
// new line when the user sent it or was already at the bottom; otherwise a "New
// messages" marker waits at the bottom. Only the newest lines are drawn while the list
// follows the conversation, as every drawn line holds memory for as long as it stays
// in the page; scrolling to the top draws the earlier ones, a window at a time.

import { Lock, MessageSquare, Mic, MicOff, PanelRightClose, Paperclip, Send } from 'lucide-preact';
import { Component } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ChatMessage, SessionTab } from '../session/tabs';
import { canSendChat } from '../features/chat';
import { FileRow, TransferRow } from './FileRow';
import { IconButton } from './IconButton';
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
  connecting: 'connecting…',
  newMessages: 'New messages',
  sending: 'sending…',
  notDelivered: 'Not delivered',
  sendAgain: 'Send again',
} as const;

/** How close to the end of the list still counts as at the bottom, in pixels. */
const BOTTOM_SLACK_PX = 24;
/** How close to the top of the list draws the earlier lines, in pixels. */
const TOP_SLACK_PX = 120;
/** How many lines are drawn while the list follows the conversation, and added at a time above. */
export const DRAWN_LINES = 100;

/**
 * The index of the first line the list draws. Following the conversation, the newest
 * `DRAWN_LINES`; scrolled up, from the line that was first drawn, so that nothing moves
 * under the reader's eyes while lines arrive (or from the front, once that line left it).
 */
function firstDrawn(lines: readonly ChatMessage[], firstKey: string | null, following: boolean): number {
  const newest = Math.max(0, lines.length - DRAWN_LINES);
  if (following || firstKey === null) return newest;
  const at = lines.findIndex((line) => keyOf(line) === firstKey);
  return at < 0 ? 0 : Math.min(at, newest);
}

export function ChatPanel({ tab, active = true, features }: { tab: SessionTab; active?: boolean; features: SessionFeatures }) {
  const partner = tab.targetId ?? '';
  const micOn = features.sharing.microphoneFlags.value.get(partner) === true;
  const text = features.chatInput.value;
  const { files } = features;
  const lines = tab.messages ?? [];
  const list = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [unseen, setUnseen] = useState(false);
  const last = lines.at(-1);
  // The first drawn line, and the list's height and position when earlier lines were asked for.
  const firstKey = useRef<string | null>(null);
  const lastKey = useRef<string | null>(null);
  const growFrom = useRef<{ height: number; top: number } | null>(null);
  const [, redraw] = useState(0);
  // The user's own new line brings the list back to the conversation's end.
  const ownNewLine = last !== undefined && last.sender === 'me' && keyOf(last) !== lastKey.current;
  const following = atBottom.current || ownNewLine;
  const start = firstDrawn(lines, firstKey.current, following);
  firstKey.current = lines[start] ? keyOf(lines[start]) : null;
  lastKey.current = last ? keyOf(last) : null;
  const toBottom = () => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
    atBottom.current = true;
    setUnseen(false);
  };
  useLayoutEffect(() => {
    if (!last) return;
    if (following) toBottom();
    else setUnseen(true);
  }, [last && keyOf(last)]);
  // Earlier lines were drawn above: the reader's line stays where it was on screen.
  useLayoutEffect(() => {
    const element = list.current;
    const from = growFrom.current;
    if (!element || !from) return;
    growFrom.current = null;
    element.scrollTop = from.top + (element.scrollHeight - from.height);
  });
  // A hidden tab's list has no size: it catches up when the tab comes to the front.
  useEffect(() => {
    if (active && atBottom.current) toBottom();
  }, [active]);
  // Until the channel opens, lines and files wait; the box says so instead of looking ready.
  const connecting = !features.channelOpen(partner);
  const filesConnecting = !features.channelOpen(partner, 'file');

  return (
    <aside class="chat-panel" data-testid="chat-panel">
      <header class="chat-header">
        <MessageSquare size={16} class="accent-icon" />
        <span class="chat-title">{CHAT_TEXTS.title}</span>
        <span class="chat-lock" title={CHAT_TEXTS.encrypted}>
          <Lock size={14} />
        </span>
        <IconButton class="chat-hide" label={CHAT_TEXTS.hide} onClick={() => (features.chatOpen.value = false)}>
          <PanelRightClose size={16} />
        </IconButton>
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
      <div
        class="chat-list"
        data-testid="chat-list"
        ref={list}
        onScroll={(event) => {
          const element = event.currentTarget;
          atBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX;
          if (atBottom.current) setUnseen(false);
          else if (start > 0 && element.scrollTop <= TOP_SLACK_PX && !growFrom.current) {
            firstKey.current = keyOf(lines[Math.max(0, start - DRAWN_LINES)]!);
            growFrom.current = { height: element.scrollHeight, top: element.scrollTop };
            redraw((n) => n + 1);
          }
        }}
      >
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
          lines.slice(start).map((line) => <ChatLine key={keyOf(line)} line={line} files={files} tabId={tab.id} features={features} />)
        )}
      </div>
      {unseen && (
        <button type="button" class="chat-new-messages" data-testid="chat-new-messages" onClick={toBottom}>
          {CHAT_TEXTS.newMessages} ↓
        </button>
      )}
      <form class="chat-input-row" onSubmit={(event) => features.chat.submit(event)}>
        <FileButton tabId={tab.id} files={files} connecting={filesConnecting} />
        <input
          type="text"
          class={connecting ? 'chat-input connecting' : 'chat-input'}
          data-testid="chat-input"
          placeholder={connecting ? CHAT_TEXTS.connecting : CHAT_TEXTS.placeholder}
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
    <IconButton class="chat-reopen" label={CHAT_TEXTS.show} onClick={() => (features.chatOpen.value = true)}>
      <MessageSquare size={16} />
    </IconButton>
  );
}

const lineKeys = new WeakMap<ChatMessage, string>();
let keyCount = 0;

/**
 * A key that stays with a line while older lines leave the front of the list, so
 * that a new line draws one element instead of the whole list.
 */
function keyOf(line: ChatMessage): string {
  if (line.id) return line.id;
  let key = lineKeys.get(line);
  if (!key) lineKeys.set(line, (key = `k${++keyCount}`));
  return key;
}

interface ChatLineProps {
  line: ChatMessage;
  files: FileControls;
  tabId: string;
  features: SessionFeatures;
}

// Lines never change once drawn (a changed line is a new object), so a line whose
// props are the same is not drawn again. (A class rather than `memo`, which would
// bring in the React compatibility layer and change how focus events are delivered.)
class ChatLine extends Component<ChatLineProps> {
  override shouldComponentUpdate(next: ChatLineProps): boolean {
    const props = this.props;
    return next.line !== props.line || next.files !== props.files || next.tabId !== props.tabId || next.features !== props.features;
  }

  override render() {
    return chatLine(this.props);
  }
}

function chatLine({ line, files, tabId, features }: ChatLineProps) {
  const onResend = () => {
    if (!line.id) return;
    if (line.fileName !== undefined) files.resend(tabId, line.id);
    else features.chat.resend(tabId, line.id);
  };
  const own = line.sender === 'me';
  let content;
  if (line.fileUrl) content = <FileRow line={line} onSave={files.save} />;
  else if (line.transferId) content = <TransferRow line={line} files={files} now={features.now} />;
  else content = line.text;
  const classes = ['chat-line'];
  if (own) classes.push('own');
  if (line.delivery) classes.push(line.delivery);
  return (
    <div class={classes.join(' ')} data-sender={line.sender} data-delivery={line.delivery ?? 'sent'}>
      <div class={line.fileUrl || line.transferId ? 'chat-bubble file' : 'chat-bubble'}>{content}</div>
      <div class="chat-time">
        {line.delivery === 'failed' ? (
          <>
            <span class="chat-undelivered">{CHAT_TEXTS.notDelivered}</span>
            <button type="button" class="chat-resend" onClick={onResend}>
              {CHAT_TEXTS.sendAgain}
            </button>
          </>
        ) : line.delivery === 'sending' ? (
          CHAT_TEXTS.sending
        ) : (
          line.time
        )}
      </div>
    </div>
  );
}

function FileButton({ tabId, files, connecting }: { tabId: string; files: FileControls; connecting: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        class={connecting ? 'chat-attach connecting' : 'chat-attach'}
        title={connecting ? `${CHAT_TEXTS.sendFile}: ${CHAT_TEXTS.connecting}` : CHAT_TEXTS.sendFile}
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
