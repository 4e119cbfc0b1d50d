import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { Logger } from '../shell/logger';
import { MAX_LINES_PER_TAB, type ChatMessage } from '../session/tabs';
import { chatChange, createDraftStore, type ChatUpdate } from './recordingDrafts';
import { RECOVERY_TEXTS, recoverRecordings } from './recordingRecovery';
import { CHUNK_STORE, DB_NAME, DRAFT_STORE, STORE_NAME, createRecordingsStore, openRecordingsDb, requestResult, transactionDone } from './recordingsDb';
import { memoryLocks } from './testing/locks';

const P = '222333444';
const quiet: Logger = { error: () => undefined, warn: () => undefined, debug: () => undefined };
const line = (text: string, timestamp: number): ChatMessage => ({ sender: 'me', text, time: '10:00', timestamp });

function world() {
  const factory = new IDBFactory();
  const drafts = createDraftStore(() => factory, quiet);
  const store = createRecordingsStore(() => factory, quiet);
  const locks = memoryLocks();
  const banners: [string, string | undefined][] = [];
  let refreshed = 0;
  const recover = () =>
    recoverRecordings({
      drafts,
      locks,
      banner: { show: (text, tone) => banners.push([text, tone]) },
      logger: quiet,
      now: () => 9_000_000,
      onStored: () => refreshed++,
    });
  return { factory, drafts, store, locks, banners, recover, refreshed: () => refreshed };
}

describe('recordings left unfinished', () => {
  it('are finished from their stored pieces and chat at the next start, and nothing is left behind', async () => {
    const w = world();
    const key = await w.drafts.begin({ partnerId: P, startTimestamp: 1_000_000, chatLogs: [], lockName: 'gone' });
    const hello = line('hello', 1_000_500);
    await w.drafts.append(key, 0, [new Blob(['one '])], 1_001_000, { added: [hello] });
    await w.drafts.append(key, 1, [new Blob(['two'])], 1_020_400, { added: [line('still here', 1_015_000)] });

    expect(await w.recover()).toBe(1);
    const [record] = await w.store.getAll();
    expect(record).toMatchObject({ id: 1, partnerId: P, date: 9_000_000, startTimestamp: 1_000_000, endTimestamp: 1_020_400, duration: 20 });
    expect(await record!.videoBlob.text()).toBe('one two');
    expect(record!.videoBlob.type).toBe('video/webm');
    expect(record!.chatLogs.map((l) => l.text)).toEqual(['hello', 'still here']);
    const draft = { partnerId: P, lastChunkAt: 1_020_400 } as Parameters<typeof RECOVERY_TEXTS.recovered>[0];
    expect(w.banners).toEqual([[RECOVERY_TEXTS.recovered(draft), 'success']]);
    expect(w.refreshed()).toBe(1);
    expect(await w.drafts.list()).toEqual([]);
    expect(await w.drafts.pieces(key)).toEqual([]);
    expect(w.locks.held.size).toBe(0);
    // A second start finds nothing more to do.
    expect(await w.recover()).toBe(0);
  });

  it('leaves a recording alone that a living page still makes (it holds the lock)', async () => {
    const w = world();
    await w.locks.hold('busy');
    const key = await w.drafts.begin({ partnerId: P, startTimestamp: 1, chatLogs: [], lockName: 'busy' });
    await w.drafts.append(key, 0, [new Blob(['x'])], 2, null);
    expect(await w.recover()).toBe(0);
    expect(await w.store.getAll()).toEqual([]);
    expect((await w.drafts.list()).map((d) => d.key)).toEqual([key]);
    expect(w.banners).toEqual([]);
  });

  it('drops one that holds no video, saying so', async () => {
    const w = world();
    await w.drafts.begin({ partnerId: P, startTimestamp: 5, chatLogs: [line('hi', 6)], lockName: 'gone' });
    expect(await w.recover()).toBe(0);
    expect(await w.drafts.list()).toEqual([]);
    expect(await w.store.getAll()).toEqual([]);
    expect(w.banners.map(([text]) => text)).toEqual([RECOVERY_TEXTS.empty({ partnerId: P } as never)]);
  });
});

describe('the chat of an unfinished recording', () => {
  const [a, b, c] = ['a', 'b', 'c'].map((text, i) => line(text, i));
  const b2 = { ...b!, text: 'b, edited' };

  const cases: [string, ChatMessage[], ChatMessage[] | 'same', ChatUpdate | null][] = [
    ['the same list', [a!], 'same', null],
    ['an equal list', [a], [a], null],
    ['lines added', [a], [a, b, c], { added: [b, c] }],
    ['the first lines', [], [a, b], { added: [a, b] }],
    ['a line changed', [a, b], [a, b2], { all: [a, b2] }],
    ['the last line removed', [a, b], [a], { all: [a] }],
    ['a line removed from the front of a short list', [a, b], [b, c], { all: [b, c] }],
    ['every line removed', [a], [], { all: [] }],
  ];
  it.each(cases)('%s', (_name, stored, now, expected) => {
    expect(chatChange(stored, now === 'same' ? stored : [...now])).toEqual(expected);
  });

  it('goes with the pieces, and the draft keeps the lines the tab had at its last write', async () => {
    const w = world();
    const first = Array.from({ length: MAX_LINES_PER_TAB }, (_, i) => line(`line ${i}`, i));
    const key = await w.drafts.begin({ partnerId: P, startTimestamp: 0, chatLogs: first, lockName: 'gone' });
    let stored = first;
    let seq = 0;
    const write = async (lines: ChatMessage[], at: number) => {
      await w.drafts.append(key, seq++, [new Blob(['x'])], at, chatChange(stored, lines));
      stored = lines;
    };
    // A full tab: the oldest line gives way to the new one.
    const full = [...first.slice(1), line('newest', 600)];
    await write(full, 1_000);
    // A line that changed makes the draft take the whole list again.
    const edited = [...full.slice(0, -1), { ...full.at(-1)!, text: 'newest, edited' }];
    await write(edited, 2_000);
    await write(edited, 3_000);
    const last = [...edited.slice(1), line('after the edit', 700)];
    await write(last, 4_000);

    const [draft] = await w.drafts.list();
    expect(draft!.lastChunkAt).toBe(4_000);
    expect(draft!.chatLogs.map((l) => l.text)).toEqual(last.map((l) => l.text));
    // A write that only adds lines stores them, not the whole chat again.
    const db = await openRecordingsDb(w.factory);
    const raw = (store: string): Promise<unknown[]> => requestResult(db.transaction(store).objectStore(store).getAll());
    const pieces = (await raw(CHUNK_STORE)) as { chat?: ChatMessage[] }[];
    expect(pieces.map((piece) => piece.chat?.map((l) => l.text))).toEqual([['newest'], undefined, undefined, ['after the edit']]);
    const [row] = (await raw(DRAFT_STORE)) as { chatLogs: ChatMessage[] }[];
    expect(row!.chatLogs.at(-1)!.text).toBe('newest, edited');
    db.close();
  });

  it('of a draft that an older version left (its row kept the chat and the time) is recovered as it stood', async () => {
    const w = world();
    const db = await openRecordingsDb(w.factory);
    const transaction = db.transaction([DRAFT_STORE, CHUNK_STORE], 'readwrite');
    transaction.objectStore(DRAFT_STORE).add({ partnerId: P, startTimestamp: 1_000, lastChunkAt: 31_000, chatLogs: [a], lockName: 'gone' });
    transaction.objectStore(CHUNK_STORE).add({ draft: 1, seq: 0, data: new Blob(['old']) });
    await transactionDone(transaction);
    db.close();
    expect(await w.recover()).toBe(1);
    const [record] = await w.store.getAll();
    expect(record).toMatchObject({ endTimestamp: 31_000, duration: 30, chatLogs: [a] });
  });
});

describe('the database upgrade', () => {
  it('opens a version 1 database with its recordings kept, adding the stores for unfinished ones', async () => {
    const factory = new IDBFactory();
    // A database as the first version wrote it: one store, one record.
    await new Promise<void>((resolve, reject) => {
      const request = factory.open(DB_NAME, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE_NAME, { keyPath: 'id', autoIncrement: true });
      request.onsuccess = () => {
        const db = request.result;
        const transaction = db.transaction(STORE_NAME, 'readwrite');
        transaction.objectStore(STORE_NAME).add({
          partnerId: P,
          date: 5,
          startTimestamp: 1,
          endTimestamp: 4,
          duration: 0,
          videoBlob: new Blob(['old'], { type: 'video/webm' }),
          chatLogs: [],
        });
        transaction.oncomplete = () => {
          db.close();
          resolve();
        };
      };
      request.onerror = () => reject(request.error);
    });
    const store = createRecordingsStore(() => factory, quiet);
    const [old] = await store.getAll();
    expect(old).toMatchObject({ id: 1, partnerId: P, date: 5 });
    expect(await old!.videoBlob.text()).toBe('old');
    const db = await openRecordingsDb(factory);
    expect(db.version).toBe(2);
    expect([...db.objectStoreNames].sort()).toEqual(['recordingChunks', 'recordings', 'unfinishedRecordings']);
    db.close();
    // New records continue the old keys.
    await store.add({ ...old!, id: undefined } as never);
    expect((await store.getAll()).map((r) => r.id)).toEqual([1, 2]);
  });
});
