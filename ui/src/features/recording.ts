// Session recording: one MediaRecorder per partner over the screen being shared in
// that session (this side's capture when it is host, the partner's stream when it is
// viewer). The pieces the recorder delivers stay in memory until it stops; then the
// video and a copy of the session's chat are stored as one record in the recordings
// database. The stop handler also runs when the recorder stops by itself (every track
// of its stream ended).

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import { errorMessage, type Logger } from '../shell/logger';
import type { CreateRecorder, RecorderLike, StreamLike } from '../session/platform';
import type { ShareRole } from './sharing';
import type { ChatMessage, SessionTab } from '../session/tabs';
import { recordingDuration, saveFailureReason, type RecordingsStore, type StoreOutcome } from './recordingsDb';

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
  createRecorder: CreateRecorder;
  store: Pick<RecordingsStore, 'add'>;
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
  chunks: Blob[];
  startedAt: number;
}

export function createRecording(deps: RecordingDeps): SessionRecorder {
  const { logger } = deps;
  const flags = signal<ReadonlySet<string>>(new Set());
  /** The recorder table; a stopped recorder stays until the next start replaces it. */
  const recorders = new Map<string, RecorderLike>();
  /** The chunk and start tables, one entry per partner while a recording runs or is stored. */
  const sessions = new Map<string, Session>();
  /** The chat lines of each recorded partner's tab as last seen, for a tab that is gone by the time the recording is stored. */
  const lastLines = new Map<string, ChatMessage[]>();

  const setFlag = (partner: string, on: boolean) => {
    const current = flags.peek();
    if (current.has(partner) === on) return;
    const next = new Set(current);
    if (on) next.add(partner);
    else next.delete(partner);
    flags.value = next;
  };

  function linesOf(partner: string): ChatMessage[] | undefined {
    const tab = deps.tabs.list().find((candidate) => candidate.targetId === partner);
    return tab ? [...(tab.messages ?? [])] : undefined;
  }

  function chooseStream(partner: string): StreamLike | null {
    const role = deps.roleOf(partner);
    if (role === 'host') return deps.captureStream() ?? null;
    if (role === 'viewer') return deps.receivedStream(partner) ?? null;
    return null;
  }

  function createRecorder(stream: StreamLike): RecorderLike {
    try {
      return deps.createRecorder(stream, { mimeType: RECORDING_MIME_TYPE });
    } catch {
      logger.warn(RECORDING_LOG.mimeFallback);
      return deps.createRecorder(stream);
    }
  }

  async function onStopped(partner: string, session: Session) {
    const forget = () => {
      // A newer recording of the partner keeps its own entries.
      if (sessions.get(partner) !== session) return;
      sessions.delete(partner);
      lastLines.delete(partner);
      setFlag(partner, false);
    };
    if (session.chunks.length === 0) {
      forget();
      return;
    }
    const videoBlob = new Blob(session.chunks, { type: RECORDING_BLOB_TYPE });
    const startTimestamp = session.startedAt;
    const endTimestamp = deps.now();
    const chatLogs = linesOf(partner) ?? lastLines.get(partner) ?? [];
    let outcome: StoreOutcome;
    try {
      outcome = await deps.store.add({
        partnerId: partner,
        date: deps.now(),
        startTimestamp,
        endTimestamp,
        duration: recordingDuration(startTimestamp, endTimestamp),
        videoBlob,
        chatLogs,
      });
    } catch (error) {
      outcome = { stored: false, reason: saveFailureReason(error) };
    } finally {
      forget();
    }
    if (!outcome.stored) {
      deps.banner.show(RECORDING_TEXTS.saveFailed + outcome.reason);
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
      const stream = chooseStream(partner);
      if (!stream) {
        deps.banner.show(RECORDING_TEXTS.noStream);
        return;
      }
      const session: Session = { recorder: null, chunks: [], startedAt: deps.now() };
      sessions.set(partner, session);
      let recorder: RecorderLike;
      try {
        recorder = createRecorder(stream);
        recorder.ondataavailable = (event) => {
          if (event.data && event.data.size > 0) session.chunks.push(event.data);
        };
        recorder.onstop = () => void onStopped(partner, session);
        session.recorder = recorder;
        recorders.set(partner, recorder);
        recorder.start(RECORDER_TIMESLICE_MS);
      } catch (error) {
        if (sessions.get(partner) === session) sessions.delete(partner);
        deps.banner.show(RECORDING_TEXTS.failedPrefix + errorMessage(error));
        return;
      }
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
          if (tab) lastLines.set(partner, [...(tab.messages ?? [])]);
          else stop(partner);
        }
      });
    },
  };
}
