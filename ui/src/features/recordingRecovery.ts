// At start: recordings that a closed or crashed window left unfinished are finished
// from the pieces that reached the database, with the chat they had by then, and show
// in the library like any other. A draft another open page is still recording (it
// holds the draft's lock) is left alone; one without any video is dropped, saying so.

import { formatDeviceAddress } from '../shell/identity';
import type { Logger } from '../shell/logger';
import type { DraftStore, Draft } from './recordingDrafts';
import type { RecordingLocks } from './recordingLocks';
import { recordingDuration } from './recordingsDb';
import { RECORDING_BLOB_TYPE } from './recording';
import { makeSeekable } from './seekableWebm';

export const RECOVERY_TEXTS = {
  recovered: (draft: Draft) =>
    `A recording with partner ${formatDeviceAddress(draft.partnerId)} that was cut short on ${new Date(draft.lastChunkAt).toLocaleString()} ` +
    "has been saved. View it in 'My Recordings'.",
  empty: (draft: Draft) => `An unfinished recording with partner ${formatDeviceAddress(draft.partnerId)} held no video and was dropped.`,
  failed: (reason: string) => `An unfinished recording could not be saved: ${reason} It is tried again at the next start.`,
} as const;

export interface RecoveryDeps {
  drafts: DraftStore;
  locks: RecordingLocks;
  banner: { show(text: string, tone?: 'error' | 'success'): void };
  logger: Logger;
  now(): number;
  /** A record was stored (the library reads its list again). */
  onStored(): void;
}

/** Finishes every abandoned draft; how many records it stored. */
export async function recoverRecordings(deps: RecoveryDeps): Promise<number> {
  let drafts: Draft[];
  try {
    drafts = await deps.drafts.list();
  } catch (error) {
    deps.logger.error('Reading unfinished recordings failed:', error);
    return 0;
  }
  let stored = 0;
  for (const draft of drafts) {
    const release = await deps.locks.take(draft.lockName);
    if (!release) continue;
    try {
      if (await recoverOne(draft, deps)) stored++;
    } catch (error) {
      deps.logger.error('Recovering a recording failed:', error);
    } finally {
      release();
    }
  }
  if (stored > 0) deps.onStored();
  return stored;
}

async function recoverOne(draft: Draft, deps: RecoveryDeps): Promise<boolean> {
  const joined = new Blob(await deps.drafts.pieces(draft.key), { type: RECORDING_BLOB_TYPE });
  if (joined.size === 0) {
    await deps.drafts.discard(draft.key);
    deps.banner.show(RECOVERY_TEXTS.empty(draft));
    return false;
  }
  const { startTimestamp, lastChunkAt: endTimestamp } = draft;
  const outcome = await deps.drafts.finish(draft.key, {
    partnerId: draft.partnerId,
    date: deps.now(),
    startTimestamp,
    endTimestamp,
    duration: recordingDuration(startTimestamp, endTimestamp),
    videoBlob: await makeSeekable(joined, endTimestamp - startTimestamp),
    chatLogs: draft.chatLogs,
  });
  if (!outcome.stored) {
    deps.banner.show(RECOVERY_TEXTS.failed(outcome.reason));
    return false;
  }
  deps.banner.show(RECOVERY_TEXTS.recovered(draft), 'success');
  return true;
}
