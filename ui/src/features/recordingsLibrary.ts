// The recordings library ("My Recordings"): the list of stored recordings, newest
// first, and the playback of one of them with its chat lines appearing as the
// playback passes the times they were written. One library serves the whole front
// end; a playback left open while the tab is closed is there again when it reopens.

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import type { ChatMessage } from '../session/tabs';
import { newestFirst, type Recording, type RecordingsStore } from './recordingsDb';

export const RECORDINGS_TAB_ID = 'recordings';

/**
 * The chat lines shown at a playback position (seconds into the video): those written
 * up to start + position, in their stored order. Lines from before the recording
 * began show from the start.
 */
export function visibleChatLines(chatLogs: readonly ChatMessage[], startTimestamp: number, position: number): ChatMessage[] {
  const until = startTimestamp + 1000 * position;
  return chatLogs.filter((line) => line.timestamp <= until);
}

/** The second line of a recording's card: local date and time, " • ", seconds and "s". */
export function recordingSummary(record: Pick<Recording, 'date' | 'duration'>, locale?: string | string[]): string {
  return `${new Date(record.date).toLocaleString(locale ?? [])} • ${record.duration}s`;
}

/** Bytes a recording takes on this computer (its video; the chat lines are small). */
export function recordingBytes(record: Pick<Recording, 'videoBlob'>): number {
  return record.videoBlob?.size ?? 0;
}

export interface LibraryDeps {
  store: RecordingsStore;
  createObjectUrl(blob: Blob): string;
  revokeObjectUrl(url: string): void;
  /** The tab list's active id; the list is read each time the library tab comes to the front. */
  activeTabId: ReadonlySignal<string>;
  /** "Save to System": the video and its chat log as files of the person's choosing. */
  exportRecording(record: Recording): void;
}

export interface RecordingsLibrary {
  readonly recordings: ReadonlySignal<Recording[]>;
  readonly selected: ReadonlySignal<Recording | null>;
  readonly playbackUrl: ReadonlySignal<string | null>;
  /** The playback video's current time, in seconds. */
  readonly position: ReadonlySignal<number>;
  /** Reads every record again; the list shows them newest first. */
  refresh(): Promise<void>;
  play(record: Recording): void;
  /** "Back to Recordings List". */
  back(): void;
  /**
   * The playback is on screen: it gets a URL when it has none (a playback left open
   * while the library tab was closed); the returned function, called when it leaves the
   * screen, revokes that URL, so a video no one sees holds no memory.
   */
  shown(): () => void;
  setPosition(seconds: number): void;
  /** "Save to System". */
  save(record: Recording): void;
  /** The recording whose deletion waits for the person's answer. */
  readonly pendingDelete: ReadonlySignal<Recording | null>;
  /** The delete button: asks first, as a deleted recording cannot be brought back. */
  askRemove(record: Recording): void;
  /** The answer to that question; only a yes deletes. */
  answerRemove(confirmed: boolean): Promise<void>;
  remove(id: number): Promise<void>;
  install(): () => void;
}

export function createRecordingsLibrary(deps: LibraryDeps): RecordingsLibrary {
  const recordings = signal<Recording[]>([]);
  const selected = signal<Recording | null>(null);
  const playbackUrl = signal<string | null>(null);
  const position = signal(0);
  const pendingDelete = signal<Recording | null>(null);
  // Reads may overlap; only the latest one started sets the list, so a slow early read
  // never hides what a later one found.
  let readSeq = 0;

  async function refresh() {
    const seq = ++readSeq;
    const records = await deps.store.getAll();
    if (seq === readSeq) recordings.value = newestFirst(records);
  }

  function closePlayback() {
    const url = playbackUrl.peek();
    if (url) deps.revokeObjectUrl(url);
    selected.value = null;
    playbackUrl.value = null;
  }

  async function remove(id: number) {
    if (!(await deps.store.delete(id))) return;
    await refresh();
    if (selected.peek()?.id === id) closePlayback();
  }

  return {
    recordings,
    selected,
    playbackUrl,
    position,
    refresh,

    play(record) {
      const previous = playbackUrl.peek();
      if (previous) deps.revokeObjectUrl(previous);
      position.value = 0;
      playbackUrl.value = deps.createObjectUrl(record.videoBlob);
      selected.value = record;
    },

    back: closePlayback,

    shown() {
      const record = selected.peek();
      if (record && !playbackUrl.peek()) playbackUrl.value = deps.createObjectUrl(record.videoBlob);
      const url = playbackUrl.peek();
      return () => {
        if (!url || playbackUrl.peek() !== url) return;
        deps.revokeObjectUrl(url);
        playbackUrl.value = null;
      };
    },

    setPosition(seconds) {
      if (Number.isFinite(seconds) && seconds >= 0) position.value = seconds;
    },

    save: (record) => deps.exportRecording(record),

    pendingDelete,

    askRemove(record) {
      pendingDelete.value = record;
    },

    async answerRemove(confirmed) {
      const record = pendingDelete.peek();
      pendingDelete.value = null;
      if (confirmed && record) await remove(record.id);
    },

    remove,

    install() {
      let wasActive = false;
      return effect(() => {
        const active = deps.activeTabId.value === RECORDINGS_TAB_ID;
        if (active && !wasActive) void refresh();
        wasActive = active;
      });
    },
  };
}
