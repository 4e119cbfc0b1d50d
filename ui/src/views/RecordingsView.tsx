// "My Recordings": the list of recordings stored on this machine, and the playback of
// one of them with the floating chat log over the video. The view only reads the
// library's state and calls its operations.

import { formatDeviceAddress } from '../shell/identity';
import { Download, Play, Trash2, Video } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { formatFileSize } from '../features/fileFormat';
import type { Recording } from '../features/recordingsDb';
import { recordingBytes, recordingSummary, visibleChatLines, type RecordingsLibrary } from '../features/recordingsLibrary';
import { CardHead } from './Card';
import { IconButton } from './IconButton';
import { DialogShell, WarningBadge } from './Dialog';
import './files-recording.css';

export const RECORDINGS_TEXTS = {
  heading: 'My Local Recordings',
  subtitle: 'Watch screen recordings and playback synced live P2P chat logs overlays.',
  emptyTitle: 'No Local Recordings',
  emptyText:
    "You can record the screen of any session. All recordings are stored offline directly in your computer's browser cache (IndexedDB) and are never uploaded to the cloud.",
  partner: 'Partner ',
  delete: 'Delete recording',
  play: 'Play Recording',
  save: 'Save to System',
  saveHint: 'Save the video (WebM) and its chat log (text) as files',
  back: '← Back to Recordings List',
  recordedWith: 'Recorded with partner ',
  on: ' on ',
  chatHeading: 'Floating Chat Logs',
  noMessages: 'No messages recorded in this session.',
  me: 'Me',
  remote: 'Partner',
  used: (count: number, bytes: number) => `${count} ${count === 1 ? 'recording' : 'recordings'} • ${formatFileSize(bytes)} used`,
  confirmTitle: 'Delete Recording?',
  confirmMessage: (record: Recording) =>
    `The recording with partner ${formatDeviceAddress(record.partnerId)} of ${new Date(record.date).toLocaleString()} ` +
    `(${formatFileSize(recordingBytes(record))}) and its chat log are deleted from this computer. This cannot be undone.`,
  cancel: 'Cancel',
  confirm: 'Yes, Delete It',
} as const;

export function RecordingsView({ library }: { library: RecordingsLibrary }) {
  const selected = library.selected.value;
  return (
    <div class="recordings-page" data-testid="recordings-view">
      {selected ? <Playback record={selected} library={library} /> : <RecordingsList library={library} />}
      <DeleteConfirmDialog library={library} />
    </div>
  );
}

function RecordingsList({ library }: { library: RecordingsLibrary }) {
  const records = library.recordings.value;
  return (
    <section class="card recordings-card">
      <CardHead icon={<Video size={18} />} level="h1" title={RECORDINGS_TEXTS.heading}>
        <p class="recordings-subtitle">{RECORDINGS_TEXTS.subtitle}</p>
        {records.length > 0 && (
          <p class="recordings-usage" data-testid="recordings-usage">
            {RECORDINGS_TEXTS.used(records.length, records.reduce((sum, record) => sum + recordingBytes(record), 0))}
          </p>
        )}
      </CardHead>
      {records.length === 0 ? (
        <div class="recordings-empty" data-testid="recordings-empty">
          <Video size={56} class="recordings-empty-icon" />
          <h2>{RECORDINGS_TEXTS.emptyTitle}</h2>
          <p>{RECORDINGS_TEXTS.emptyText}</p>
        </div>
      ) : (
        <div class="two-columns recordings-grid">
          {records.map((record) => (
            <RecordingCard key={record.id} record={record} library={library} />
          ))}
        </div>
      )}
    </section>
  );
}

function RecordingCard({ record, library }: { record: Recording; library: RecordingsLibrary }) {
  return (
    <article class="recording-item" data-testid="recording-card" data-recording-id={record.id}>
      <div class="recording-item-head">
        <span class="recording-item-icon">
          <Video size={18} />
        </span>
        <div class="recording-item-text">
          <div class="recording-item-title">
            {RECORDINGS_TEXTS.partner}
            {formatDeviceAddress(record.partnerId)}
          </div>
          <div class="recording-item-meta">{recordingSummary(record)}</div>
          <div class="recording-item-size">{formatFileSize(recordingBytes(record))}</div>
        </div>
        <IconButton class="recording-delete" label={RECORDINGS_TEXTS.delete} onClick={() => library.askRemove(record)}>
          <Trash2 size={16} />
        </IconButton>
      </div>
      <div class="recording-actions">
        <button type="button" class="recording-play" onClick={() => library.play(record)}>
          <Play size={14} fill="currentColor" />
          {RECORDINGS_TEXTS.play}
        </button>
        <SaveButton record={record} library={library} />
      </div>
    </article>
  );
}

function SaveButton({ record, library }: { record: Recording; library: RecordingsLibrary }) {
  return (
    <button type="button" class="recording-save" title={RECORDINGS_TEXTS.saveHint} onClick={() => library.save(record)}>
      <Download size={14} />
      {RECORDINGS_TEXTS.save}
    </button>
  );
}

function DeleteConfirmDialog({ library }: { library: RecordingsLibrary }) {
  const pending = library.pendingDelete.value;
  if (!pending) return null;
  return (
    <DialogShell labelledBy="delete-recording-title" describedBy="delete-recording-message" onEscape={() => void library.answerRemove(false)}>
      <WarningBadge />
      <h2 id="delete-recording-title" class="dialog-title">
        {RECORDINGS_TEXTS.confirmTitle}
      </h2>
      <p id="delete-recording-message" class="dialog-message">
        {RECORDINGS_TEXTS.confirmMessage(pending)}
      </p>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" data-autofocus onClick={() => void library.answerRemove(false)}>
          {RECORDINGS_TEXTS.cancel}
        </button>
        <button type="button" class="btn btn-danger" onClick={() => void library.answerRemove(true)}>
          {RECORDINGS_TEXTS.confirm}
        </button>
      </div>
    </DialogShell>
  );
}

function Playback({ record, library }: { record: Recording; library: RecordingsLibrary }) {
  const url = library.playbackUrl.value ?? undefined;
  useEffect(() => library.shown(), [library, record]);
  return (
    <section class="recording-playback">
      <div class="recording-playback-top">
        <button type="button" class="recording-back" onClick={() => library.back()}>
          {RECORDINGS_TEXTS.back}
        </button>
        <span class="recording-playback-title">
          {RECORDINGS_TEXTS.recordedWith}
          {formatDeviceAddress(record.partnerId)}
          {RECORDINGS_TEXTS.on}
          {new Date(record.date).toLocaleDateString()}
        </span>
        <SaveButton record={record} library={library} />
      </div>
      <div class="recording-video-box">
        <video
          class="recording-video"
          data-testid="recording-video"
          src={url}
          controls
          onTimeUpdate={(event) => library.setPosition(event.currentTarget.currentTime)}
        />
        <ChatLogOverlay record={record} position={library.position.value} />
      </div>
    </section>
  );
}

function ChatLogOverlay({ record, position }: { record: Recording; position: number }) {
  const list = useRef<HTMLDivElement>(null);
  const lines = visibleChatLines(record.chatLogs, record.startTimestamp, position);
  // Scrolled to its end each time it is drawn, so the newest line is in sight.
  useLayoutEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  });
  return (
    <aside class="chat-log-overlay" data-testid="chat-log-overlay">
      <div class="chat-log-heading">{RECORDINGS_TEXTS.chatHeading}</div>
      {/* Focusable, so that a long log can be scrolled from the keyboard. */}
      <div class="chat-log-lines" ref={list} tabIndex={0} role="log" aria-label={RECORDINGS_TEXTS.chatHeading}>
        {record.chatLogs.length === 0 ? (
          <p class="chat-log-empty">{RECORDINGS_TEXTS.noMessages}</p>
        ) : (
          lines.map((line, index) => (
            <div class="chat-log-line" key={index} data-testid="chat-log-line">
              <span class={line.sender === 'me' ? 'chat-log-label me' : 'chat-log-label remote'}>
                {line.sender === 'me' ? RECORDINGS_TEXTS.me : RECORDINGS_TEXTS.remote}:
              </span>
              <div class="chat-log-text">{line.text}</div>
            </div>
          ))
        )}
      </div>
    </aside>
  );
}
