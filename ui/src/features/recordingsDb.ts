// The recordings database: IndexedDB "OrvantaDB". The object store "recordings" holds
// the finished recordings, keyed by an auto-incremented "id"; since version 2 two more
// stores hold the recordings still being made (see recordingDrafts.ts), so that a
// recording survives a crash. Recordings live only on this machine.
//
// Every operation opens its own connection and closes it when its transaction has
// ended. Failures are logged with a fixed text and turned into a plain outcome: a
// store that did not happen, an empty list, a delete that did not happen.

import { errorMessage, type Logger } from '../shell/logger';
import type { ChatMessage } from '../session/tabs';

export const DB_NAME = 'OrvantaDB';
export const DB_VERSION = 2;
export const STORE_NAME = 'recordings';
/** One row per recording being made: who, since when, the chat so far. */
export const DRAFT_STORE = 'unfinishedRecordings';
/** The recorder's pieces of those recordings, keyed by [draft key, piece number]. */
export const CHUNK_STORE = 'recordingChunks';

export const DB_LOG = {
  save: 'IndexedDB save error:',
  get: 'IndexedDB get error:',
  delete: 'IndexedDB delete error:',
} as const;

/** One stored session recording. */
export interface Recording {
  partnerId: string;
  /** When the record was stored, in ms since the epoch. */
  date: number;
  startTimestamp: number;
  endTimestamp: number;
  /** Whole seconds, rounded to the nearest. */
  duration: number;
  videoBlob: Blob;
  /** The session's chat lines up to the end of the recording. */
  chatLogs: ChatMessage[];
  /** Assigned by the store, from 1. */
  id: number;
}

export type NewRecording = Omit<Recording, 'id'>;

/** What became of an add: stored, or why not, in words for the person. */
export type StoreOutcome = { stored: true } | { stored: false; reason: string };

/** Why a recording could not be written, as the banner says it. */
export function saveFailureReason(error: unknown): string {
  const name = error && typeof error === 'object' && 'name' in error ? (error as { name: unknown }).name : undefined;
  if (name === 'QuotaExceededError') return "there is not enough storage space (the disk or the browser's storage quota is full).";
  return errorMessage(error) || 'the recordings database could not be written.';
}

export interface RecordingsStore {
  /** Adds a record; says once it is stored, or why it was not. */
  add(record: NewRecording): Promise<StoreOutcome>;
  /** Every record, in key order; an empty list when reading fails. */
  getAll(): Promise<Recording[]>;
  /** Deletes the record with that key; true once the delete has gone through. */
  delete(id: number): Promise<boolean>;
}

/** Seconds between start and end, rounded to the nearest whole second. */
export function recordingDuration(startTimestamp: number, endTimestamp: number): number {
  return Math.round((endTimestamp - startTimestamp) / 1000);
}

/** The records ordered by `date`, newest first (the list the library shows). */
export function newestFirst(records: readonly Recording[]): Recording[] {
  return [...records].sort((a, b) => b.date - a.date);
}

export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error ?? new DOMException('Transaction aborted', 'AbortError'));
  });
}

/**
 * Opens the database, creating the stores that are missing when the database is new or
 * upgraded; the records of an older version stay as they are.
 */
export function openRecordingsDb(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DB_NAME, DB_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE_NAME)) db.createObjectStore(STORE_NAME, { keyPath: 'id', autoIncrement: true });
      if (!db.objectStoreNames.contains(DRAFT_STORE)) db.createObjectStore(DRAFT_STORE, { keyPath: 'key', autoIncrement: true });
      if (!db.objectStoreNames.contains(CHUNK_STORE)) db.createObjectStore(CHUNK_STORE, { keyPath: ['draft', 'seq'] });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** Runs `work` on a connection of its own, closed when the work has ended. */
export async function withRecordingsDb<T>(factory: () => IDBFactory | undefined, work: (db: IDBDatabase) => Promise<T>): Promise<T> {
  const idb = factory();
  if (!idb) throw new DOMException('IndexedDB is not available', 'NotSupportedError');
  const db = await openRecordingsDb(idb);
  try {
    return await work(db);
  } finally {
    db.close();
  }
}

/** The record as stored: the fields in their documented order; the store adds `id`. */
export function storedShape(record: NewRecording): NewRecording {
  return {
    partnerId: record.partnerId,
    date: record.date,
    startTimestamp: record.startTimestamp,
    endTimestamp: record.endTimestamp,
    duration: record.duration,
    videoBlob: record.videoBlob,
    chatLogs: record.chatLogs,
  };
}

/**
 * The three store operations over the platform's IndexedDB. `factory` is looked up
 * at each use; without one (a page without IndexedDB) every operation fails as a
 * failed open would.
 */
export function createRecordingsStore(factory: () => IDBFactory | undefined, logger: Logger): RecordingsStore {
  const withDb = <T>(work: (db: IDBDatabase) => Promise<T>) => withRecordingsDb(factory, work);

  return {
    async add(record) {
      try {
        await withDb(async (db) => {
          const transaction = db.transaction(STORE_NAME, 'readwrite');
          const done = transactionDone(transaction);
          await Promise.all([requestResult(transaction.objectStore(STORE_NAME).add(storedShape(record))), done]);
        });
        return { stored: true };
      } catch (error) {
        logger.error(DB_LOG.save, error);
        return { stored: false, reason: saveFailureReason(error) };
      }
    },

    async getAll() {
      try {
        return await withDb(async (db) => {
          const transaction = db.transaction(STORE_NAME, 'readonly');
          return (await requestResult(transaction.objectStore(STORE_NAME).getAll())) as Recording[];
        });
      } catch (error) {
        logger.error(DB_LOG.get, error);
        return [];
      }
    },

    async delete(id) {
      try {
        await withDb(async (db) => {
          const transaction = db.transaction(STORE_NAME, 'readwrite');
          const done = transactionDone(transaction);
          await Promise.all([requestResult(transaction.objectStore(STORE_NAME).delete(id)), done]);
        });
        return true;
      } catch (error) {
        logger.error(DB_LOG.delete, error);
        return false;
      }
    },
  };
}
