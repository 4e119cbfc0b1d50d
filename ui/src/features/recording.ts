// Session recording: one MediaRecorder per partner over the screen being shared in
// that session (this side's capture when it is host, the partner's stream when it is
// viewer). Each piece the recorder delivers is written to the recordings database at
// once, beside the chat so far, so a closed window or a crash loses at most the piece
// on its way (the next start finishes such a recording, recordingRecovery.ts). On stop
// the pieces are joined, the video gets its duration so that it can be seeked, and the
// record replaces the pieces. The stop handler also runs when the recorder stops by
// itself (every track of its stream ended).

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import { errorMessage, type Logger } from '../shell/logger';
import type { CreateRecorder, RecorderLike, StreamLike } from '../session/platform';
import type { ShareRole } from './sharing';
import type { ChatMessage, SessionTab } from '../session/tabs';
import { recordingDuration, saveFailureReason, type NewRecording, type RecordingsStore, type StoreOutcome } from './recordingsDb';
import { chatChange, type DraftStore } from './recordingDrafts';
import type { RecordingLocks } from './recordingLocks';
import { makeSeekable } from './seekableWebm';
import { unchanged, type RecordedStream } from './recordingSource';

export const RECORDING_MIME_TYPE = 'video/webm;codecs=vp8,opus';
/** The type of every stored video, also when the recorder fell back to its default format. */
export const RECORDING_BLOB_TYPE = 'video/webm';
export const RECORDER_TIMESLICE_MS = 1_000;
export const SAVED_BANNER_MS = 3_000;

export const RECORDING_TEXTS = {
  noStream: 'Cannot record: Screen sharing is not active yet.',
  failedPrefix: 'Recording failed to start: ',
  saved: "Recording saved successfully! View it in 'My Recordings'.",
  saveFailed: 'The recording could not be saved: ',
  keptForLater: ' What was recorded is kept and saved at the next start.',
  empty: 'The recording held no video and was not saved.',
  notKept: (reason: string) => `The recording is no longer written to this computer as it runs: ${reason} It goes on in memory until it is stopped.`,
} as const;

export const RECORDING_LOG = {
  mimeFallback: 'MimeType VP8/Opus not supported, trying default.',
} as const;

/** The platform's MediaRecorder. */
export const browserRecorder: CreateRecorder = (stream, options) => new MediaRecorder(stream as MediaStream, options);

export interface RecordingTabs {
  readonly signal: ReadonlySignal<{ readonly tabs: readonly SessionTab[] }>;
  list(): readonly SessionTab[];
}

export interface RecordingDeps {
  roleOf(partner: string): ShareRole;
  /** The one shared capture (screen with the microphone added), while sharing. */
  captureStream(): StreamLike | null;
  /** The partner's received stream. */
  receivedStream(partner: string): StreamLike | undefined;
  /** What the recorder gets of the partner's stream (copies of its frames); the stream itself when left out. */
  recordReceived?(stream: StreamLike): RecordedStream;
  createRecorder: CreateRecorder;
  store: Pick<RecordingsStore, 'add'>;
  /** Where the pieces go as they arrive. */
  drafts: DraftStore;
  locks: RecordingLocks;
  /** A name no other page picks (the lock of one recording). */
  uniqueName(): string;
  tabs: RecordingTabs;
  banner: { show(text: string): void; showFor(text: string, ms: number, tone?: 'error' | 'success'): void };
  logger: Logger;
  now(): number;
  /** A record was stored (the library reads its list again). */
  onStored?(): void;
}

/** The Record button's operations (the session view reads `isRecording` as a signal). */
export interface SessionRecorder {
  /** Partners whose recording runs or is being stored. */
  readonly flags: ReadonlySignal<ReadonlySet<string>>;
  isRecording(partner: string): boolean;
  start(partner: string): void;
  stop(partner: string): void;
  /** A tab's teardown: nothing to forget while a recording is still being stored. */
  clearPartner(partner: string): void;
  /** Stops the recordings of partners that no session tab names any more. */
  install(): () => void;
}

interface Session {
  recorder: RecorderLike | null;
  startedAt: number;
  /** The draft's key once it is written; null when the database refused it. */
  draft: Promise<number | null>;
  /** Pieces not (yet) in the database: normally none, all of them when writing fails. */
  unsaved: Blob[];
  /** How many pieces the database holds. */
  saved: number;
  /** Writes of pieces, one after the other. */
  writes: Promise<void>;
  /** A failed write has been reported (once per recording). */
  reported: boolean;
  /** The tab's lines as the draft holds them. */
  chatStored: ChatMessage[];
  releaseLock: (() => void) | null;
  /** Lets go of the recorded stream's copies. */
  releaseStream: () => void;
}

export function createRecording(deps: RecordingDeps): SessionRecorder {
  const { logger } = deps;
  const flags = signal<ReadonlySet<string>>(new Set());
  /** The recorder table; a recorder leaves it once its recording is stored. */
  const recorders = new Map<string, RecorderLike>();
  /** The chunk and start tables, one entry per partner while a recording runs or is stored. */
  const sessions = new Map<string, Session>();
  /** The chat lines of each recorded partner's tab as last seen, for a tab that is gone by the time the recording is stored. */
  const lastLines = new Map<string, ChatMessage[]>();
  const noLines: ChatMessage[] = [];

  const setFlag = (partner: string, on: boolean) => {
    const current = flags.peek();
    if (current.has(partner) === on) return;
    const next = new Set(current);
    if (on) next.add(partner);
    else next.delete(partner);
    flags.value = next;
  };

  /** The tab's own list (replaced on every change, never changed in place). */
  function linesOf(partner: string): ChatMessage[] | undefined {
    const tab = deps.tabs.list().find((candidate) => candidate.targetId === partner);
    return tab ? (tab.messages ?? noLines) : undefined;
  }

  function chooseStream(partner: string): RecordedStream | null {
    const role = deps.roleOf(partner);
    if (role === 'host') {
      const capture = deps.captureStream();
      return capture ? unchanged(capture) : null;
    }
    if (role !== 'viewer') return null;
    const received = deps.receivedStream(partner);
    if (!received) return null;
    return deps.recordReceived ? deps.recordReceived(received) : unchanged(received);
  }

  function createRecorder(stream: StreamLike): RecorderLike {
    try {
      return deps.createRecorder(stream, { mimeType: RECORDING_MIME_TYPE });
    } catch {
      logger.warn(RECORDING_LOG.mimeFallback);
      return deps.createRecorder(stream);
    }
  }

  function reportUnkept(session: Session, error: unknown) {
    if (session.reported) return;
    session.reported = true;
    logger.error('Recording piece not written:', error);
    deps.banner.show(RECORDING_TEXTS.notKept(saveFailureReason(error)));
  }

  /** Writes the waiting pieces together; when that fails they stay waiting, for the next try. */
  async function writePieces(partner: string, session: Session) {
    const key = await session.draft;
    if (key === null) return;
    const pieces = [...session.unsaved];
    if (pieces.length === 0) return;
    const lines = linesOf(partner) ?? lastLines.get(partner) ?? session.chatStored;
    try {
      await deps.drafts.append(key, session.saved, pieces, deps.now(), chatChange(session.chatStored, lines));
    } catch (error) {
      reportUnkept(session, error);
      return;
    }
    session.chatStored = lines;
    session.unsaved.splice(0, pieces.length);
    session.saved += pieces.length;
  }

  async function startDraft(partner: string, session: Session): Promise<number | null> {
    const lockName = `orvanta-recording-${deps.uniqueName()}`;
    session.releaseLock = await deps.locks.hold(lockName);
    const lines = linesOf(partner) ?? noLines;
    try {
      const key = await deps.drafts.begin({ partnerId: partner, startTimestamp: session.startedAt, chatLogs: lines, lockName });
      session.chatStored = lines;
      return key;
    } catch (error) {
      reportUnkept(session, error);
      return null;
    }
  }

  /** The whole video: the stored pieces, then any that could not be written. */
  async function joinPieces(key: number | null, session: Session): Promise<Blob> {
    const stored = key !== null && session.saved > 0 ? await deps.drafts.pieces(key) : [];
    return new Blob([...stored, ...session.unsaved], { type: RECORDING_BLOB_TYPE });
  }

  async function onStopped(partner: string, session: Session) {
    const forget = () => {
      // Not earlier: when the copies stop while the recorder's stop event is handled,
      // Chromium keeps the recorder after the recording is stored.
      session.releaseStream();
      session.releaseLock?.();
      session.releaseLock = null;
      session.unsaved = [];
      if (session.recorder) {
        session.recorder.ondataavailable = null;
        session.recorder.onstop = null;
        if (recorders.get(partner) === session.recorder) recorders.delete(partner);
        session.recorder = null;
      }
      // A newer recording of the partner keeps its own entries.
      if (sessions.get(partner) !== session) return;
      sessions.delete(partner);
      lastLines.delete(partner);
      setFlag(partner, false);
    };
    const endTimestamp = deps.now();
    const chatLogs = linesOf(partner) ?? lastLines.get(partner) ?? [];
    await session.writes;
    const key = await session.draft;
    let outcome: StoreOutcome;
    try {
      const joined = await joinPieces(key, session);
      if (joined.size === 0) {
        if (key !== null) await deps.drafts.discard(key).catch((error) => logger.error('Dropping an empty recording failed:', error));
        forget();
        deps.banner.show(RECORDING_TEXTS.empty);
        return;
      }
      const startTimestamp = session.startedAt;
      const record: NewRecording = {
        partnerId: partner,
        date: deps.now(),
        startTimestamp,
        endTimestamp,
        duration: recordingDuration(startTimestamp, endTimestamp),
        videoBlob: await makeSeekable(joined, endTimestamp - startTimestamp),
        chatLogs,
      };
      outcome = key !== null ? await deps.drafts.finish(key, record) : await deps.store.add(record);
    } catch (error) {
      logger.error('Finishing the recording failed:', error);
      outcome = { stored: false, reason: saveFailureReason(error) };
    }
    const kept = key !== null && session.saved > 0;
    forget();
    if (!outcome.stored) {
      deps.banner.show(RECORDING_TEXTS.saveFailed + outcome.reason + (kept ? RECORDING_TEXTS.keptForLater : ''));
      return;
    }
    deps.banner.showFor(RECORDING_TEXTS.saved, SAVED_BANNER_MS, 'success');
    deps.onStored?.();
  }

  function stop(partner: string) {
    const lines = linesOf(partner);
    if (lines && sessions.has(partner)) lastLines.set(partner, lines);
    const recorder = recorders.get(partner);
    if (!recorder || recorder.state === 'inactive') return;
    try {
      recorder.stop();
    } catch (error) {
      logger.error('Stopping the recorder failed:', error);
    }
  }

  return {
    flags,
    isRecording: (partner) => flags.value.has(partner),

    start(partner) {
      const recorded = chooseStream(partner);
      if (!recorded) {
        deps.banner.show(RECORDING_TEXTS.noStream);
        return;
      }
      const session: Session = {
        recorder: null,
        startedAt: deps.now(),
        draft: Promise.resolve(null),
        unsaved: [],
        saved: 0,
        writes: Promise.resolve(),
        reported: false,
        chatStored: noLines,
        releaseLock: null,
        releaseStream: recorded.release,
      };
      let recorder: RecorderLike;
      try {
        recorder = createRecorder(recorded.stream);
        recorder.ondataavailable = (event) => {
          if (!event.data || event.data.size === 0) return;
          session.unsaved.push(event.data);
          session.writes = session.writes.then(() => writePieces(partner, session));
        };
        recorder.onstop = () => void onStopped(partner, session);
        session.recorder = recorder;
        recorder.start(RECORDER_TIMESLICE_MS);
      } catch (error) {
        recorded.release();
        deps.banner.show(RECORDING_TEXTS.failedPrefix + errorMessage(error));
        return;
      }
      recorders.set(partner, recorder);
      sessions.set(partner, session);
      session.draft = startDraft(partner, session);
      setFlag(partner, true);
    },

    stop,

    clearPartner(partner) {
      if (!sessions.has(partner)) setFlag(partner, false);
    },

    install() {
      // Keeps the last lines of every recorded partner's tab, and stops a recording whose
      // partner has no session tab any more (the partner ended the session): its video
      // is stored with the lines the tab held when it went.
      return effect(() => {
        const tabs = deps.tabs.signal.value.tabs;
        const recorded = flags.value;
        for (const partner of recorded) {
          const tab = tabs.find((candidate) => candidate.targetId === partner);
          if (tab) lastLines.set(partner, tab.messages ?? noLines);
          else stop(partner);
        }
      });
    },
  };
}
