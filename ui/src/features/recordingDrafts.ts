// Recordings still being made, kept in the recordings database as they grow: a draft
// row (partner, start, chat so far) and the recorder's pieces beside it. A window that
// is closed or crashes loses at most the piece on its way; the next start finishes the
// draft from its pieces. Finishing writes the record and drops the draft and its pieces
// in one transaction, so a recording is never stored twice nor lost in between.

import type { ChatMessage } from '../session/tabs';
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

interface Piece {
  draft: number;
  seq: number;
  data: Blob;
}

export interface DraftStore {
  /** Creates a draft; its key. Throws when the database cannot be written. */
  begin(draft: Omit<Draft, 'key' | 'lastChunkAt'>): Promise<number>;
  /**
   * Stores pieces numbered from `seq` on, and the chat so far, in one transaction (pieces
   * that queued up behind a slow disk go together). Throws when the database cannot be written.
   */
  append(key: number, seq: number, data: readonly Blob[], at: number, chatLogs: ChatMessage[]): Promise<void>;
  /** The stored pieces of a draft, in order. */
  pieces(key: number): Promise<Blob[]>;
  /** Every draft in the database. */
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

    append(key, seq, data, at, chatLogs) {
      return withDb(async (db) => {
        const transaction = db.transaction([DRAFT_STORE, CHUNK_STORE], 'readwrite', durable);
        const done = transactionDone(transaction);
        const drafts = transaction.objectStore(DRAFT_STORE);
        const row = (await requestResult(drafts.get(key))) as Draft | undefined;
        if (!row) {
          transaction.abort();
          await done.catch(() => undefined);
          throw new DOMException('The unfinished recording is gone from the database', 'NotFoundError');
        }
        const chunks = transaction.objectStore(CHUNK_STORE);
        await Promise.all([
          ...data.map((piece, index) => requestResult(chunks.put({ draft: key, seq: seq + index, data: piece } satisfies Piece))),
          requestResult(drafts.put({ ...row, lastChunkAt: at, chatLogs })),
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
        const transaction = db.transaction(DRAFT_STORE, 'readonly');
        return (await requestResult(transaction.objectStore(DRAFT_STORE).getAll())) as Draft[];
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
