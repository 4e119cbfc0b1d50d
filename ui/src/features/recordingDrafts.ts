// Recordings still being made, kept in the recordings database as they grow: a draft
// row (partner, start, chat) and the recorder's pieces beside it. A window that is
// closed or crashes loses at most the piece on its way; the next start finishes the
// draft from its pieces. Finishing writes the record and drops the draft and its pieces
// in one transaction, so a recording is never stored twice nor lost in between.
//
// The chat goes in as it grows: a write carries the lines that came since the last
// one, with its first piece, and rewrites the draft's own list only when an earlier
// line changed. Rewriting the whole chat with every piece (once a second) filled the
// database's write buffer with copies of it, several megabytes a recording.

import { MAX_LINES_PER_TAB, type ChatMessage } from '../session/tabs';
import {
  CHUNK_STORE,
  DB_LOG,
  DRAFT_STORE,
  STORE_NAME,
  requestResult,
  saveFailureReason,
  storedShape,
  transactionDone,
  withRecordingsDb,
  type NewRecording,
  type StoreOutcome,
} from './recordingsDb';
import type { Logger } from '../shell/logger';

export interface Draft {
  key: number;
  partnerId: string;
  startTimestamp: number;
  /** When the last stored piece arrived; the start while there is none. */
  lastChunkAt: number;
  chatLogs: ChatMessage[];
  /** The lock held by the page making the recording; free once that page is gone. */
  lockName: string;
}

/** The draft as stored: the chat of `chatLogs` goes on in the pieces numbered from `chatFrom` on. */
interface DraftRow extends Draft {
  chatFrom?: number;
}

interface Piece {
  draft: number;
  seq: number;
  data: Blob;
  /** When it was written; older pieces have none (their draft row kept the time). */
  at?: number;
  /** Chat lines that came after those stored before this piece. */
  chat?: ChatMessage[];
}

/** What a write stores of the chat: the lines added since the last write, or the whole list. */
export type ChatUpdate = { readonly added: ChatMessage[] } | { readonly all: ChatMessage[] };

/**
 * What to store of the chat `now`, when the draft holds `stored`; null when nothing
 * changed. A tab's list is replaced on every change, never changed in place, so its
 * lines compare by identity. Lines that dropped off the front of a full list (the tab
 * keeps the newest ones) are not a change: the draft keeps as many lines as the tab.
 */
export function chatChange(stored: readonly ChatMessage[], now: ChatMessage[]): ChatUpdate | null {
  if (now === stored) return null;
  const last = stored.length === 0 ? -1 : now.lastIndexOf(stored[stored.length - 1]!);
  const kept = last + 1;
  const dropped = stored.length - kept;
  const unchanged =
    (stored.length === 0 || last >= 0) &&
    dropped >= 0 &&
    (dropped === 0 || now.length >= MAX_LINES_PER_TAB) &&
    now.slice(0, kept).every((line, index) => line === stored[dropped + index]);
  if (!unchanged) return { all: now };
  return now.length > kept ? { added: now.slice(kept) } : null;
}

/** The draft with the chat and the time of its pieces. */
function withPieces(row: DraftRow, pieces: readonly Piece[]): Draft {
  const { chatFrom = 0, ...draft } = row;
  const added = pieces.filter((piece) => piece.seq >= chatFrom).flatMap((piece) => piece.chat ?? []);
  const lastChunkAt = pieces.reduce((latest, piece) => Math.max(latest, piece.at ?? 0), draft.lastChunkAt);
  return { ...draft, lastChunkAt, chatLogs: added.length > 0 ? [...draft.chatLogs, ...added].slice(-MAX_LINES_PER_TAB) : draft.chatLogs };
}

export interface DraftStore {
  /** Creates a draft; its key. Throws when the database cannot be written. */
  begin(draft: Omit<Draft, 'key' | 'lastChunkAt'>): Promise<number>;
  /**
   * Stores pieces numbered from `seq` on, and what changed of the chat (`chatChange`),
   * in one transaction (pieces that queued up behind a slow disk go together). Throws
   * when the database cannot be written.
   */
  append(key: number, seq: number, data: readonly Blob[], at: number, chat: ChatUpdate | null): Promise<void>;
  /** The stored pieces of a draft, in order. */
  pieces(key: number): Promise<Blob[]>;
  /** Every draft in the database, with its chat and the time of its last piece. */
  list(): Promise<Draft[]>;
  /** Stores the record and drops the draft with its pieces, all or nothing. */
  finish(key: number, record: NewRecording): Promise<StoreOutcome>;
  /** Drops the draft with its pieces. */
  discard(key: number): Promise<void>;
}

const piecesOf = (key: number) => IDBKeyRange.bound([key, 0], [key, Number.MAX_SAFE_INTEGER]);

// A piece is worth a flush to disk: a power cut must not take it once it is reported stored.
const durable: IDBTransactionOptions = { durability: 'strict' };

export function createDraftStore(factory: () => IDBFactory | undefined, logger: Logger): DraftStore {
  const withDb = <T>(work: (db: IDBDatabase) => Promise<T>) => withRecordingsDb(factory, work);

  return {
    begin(draft) {
      return withDb(async (db) => {
        const transaction = db.transaction(DRAFT_STORE, 'readwrite', durable);
        const done = transactionDone(transaction);
        const row: Omit<Draft, 'key'> = { ...draft, lastChunkAt: draft.startTimestamp };
        const [key] = await Promise.all([requestResult(transaction.objectStore(DRAFT_STORE).add(row)), done]);
        return key as number;
      });
    },

    append(key, seq, data, at, chat) {
      return withDb(async (db) => {
        const transaction = db.transaction([DRAFT_STORE, CHUNK_STORE], 'readwrite', durable);
        const done = transactionDone(transaction);
        const drafts = transaction.objectStore(DRAFT_STORE);
        const all = chat && 'all' in chat ? chat.all : null;
        // The row (with its chat) is read and written only when its chat is replaced.
        const row = all ? ((await requestResult(drafts.get(key))) as DraftRow | undefined) : undefined;
        const exists = all ? row !== undefined : (await requestResult(drafts.count(key))) > 0;
        if (!exists) {
          transaction.abort();
          await done.catch(() => undefined);
          throw new DOMException('The unfinished recording is gone from the database', 'NotFoundError');
        }
        const added = chat && 'added' in chat ? chat.added : [];
        const chunks = transaction.objectStore(CHUNK_STORE);
        await Promise.all([
          ...data.map((piece, index) =>
            requestResult(chunks.put({ draft: key, seq: seq + index, data: piece, at, ...(index === 0 && added.length > 0 ? { chat: added } : {}) } satisfies Piece)),
          ),
          ...(row && all ? [requestResult(drafts.put({ ...row, lastChunkAt: at, chatLogs: all, chatFrom: seq + data.length } satisfies DraftRow))] : []),
          done,
        ]);
      });
    },

    pieces(key) {
      return withDb(async (db) => {
        const transaction = db.transaction(CHUNK_STORE, 'readonly');
        const rows = (await requestResult(transaction.objectStore(CHUNK_STORE).getAll(piecesOf(key)))) as Piece[];
        return rows.map((row) => row.data);
      });
    },

    list() {
      return withDb(async (db) => {
        const transaction = db.transaction([DRAFT_STORE, CHUNK_STORE], 'readonly');
        const rows = (await requestResult(transaction.objectStore(DRAFT_STORE).getAll())) as DraftRow[];
        const chunks = transaction.objectStore(CHUNK_STORE);
        return Promise.all(rows.map(async (row) => withPieces(row, (await requestResult(chunks.getAll(piecesOf(row.key)))) as Piece[])));
      });
    },

    async finish(key, record) {
      try {
        await withDb(async (db) => {
          const transaction = db.transaction([STORE_NAME, DRAFT_STORE, CHUNK_STORE], 'readwrite', durable);
          const done = transactionDone(transaction);
          await Promise.all([
            requestResult(transaction.objectStore(STORE_NAME).add(storedShape(record))),
            requestResult(transaction.objectStore(CHUNK_STORE).delete(piecesOf(key))),
            requestResult(transaction.objectStore(DRAFT_STORE).delete(key)),
            done,
          ]);
        });
        return { stored: true };
      } catch (error) {
        logger.error(DB_LOG.save, error);
        return { stored: false, reason: saveFailureReason(error) };
      }
    },

    discard(key) {
      return withDb(async (db) => {
        const transaction = db.transaction([DRAFT_STORE, CHUNK_STORE], 'readwrite');
        const done = transactionDone(transaction);
        await Promise.all([
          requestResult(transaction.objectStore(CHUNK_STORE).delete(piecesOf(key))),
          requestResult(transaction.objectStore(DRAFT_STORE).delete(key)),
          done,
        ]);
      });
    },
  };
}
