import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { Logger } from '../shell/logger';
import {
  DB_LOG,
  DB_NAME,
  STORE_NAME,
  createRecordingsStore,
  newestFirst,
  recordingDuration,
  type NewRecording,
  type Recording,
} from './recordingsDb';

function logger() {
  const errors: [string, unknown][] = [];
  const log: Logger = { error: (text, error) => errors.push([text, error]), warn: () => undefined, debug: () => undefined };
  return { log, errors };
}

function record(partnerId: string, date: number, text = 'hi'): NewRecording {
  return {
    partnerId,
    date,
    startTimestamp: date - 5_000,
    endTimestamp: date,
    duration: 5,
    videoBlob: new Blob([text], { type: 'video/webm' }),
    chatLogs: [{ sender: 'me', text, time: '10:00', timestamp: date - 1_000 }],
  };
}

describe('recording duration', () => {
  it.each([
    [0, 74_600, 75],
    [0, 74_400, 74],
    [0, 74_500, 75],
    [1_000, 1_000, 0],
    [0, 499, 0],
    [0, 3_600_000, 3600],
  ])('%i -> %i is %is', (start, end, seconds) => {
    expect(recordingDuration(start, end)).toBe(seconds);
  });
});

describe('list order', () => {
  it('orders by date, newest first, whatever the key order', () => {
    const rows = [
      { id: 1, date: 200 },
      { id: 2, date: 900 },
      { id: 3, date: 500 },
    ] as Recording[];
    expect(newestFirst(rows).map((r) => r.id)).toEqual([2, 3, 1]);
    expect(rows.map((r) => r.id)).toEqual([1, 2, 3]);
  });
});

describe('the recordings store', () => {
  it('creates OrvantaDB version 2 with an auto-increment recordings store without indexes', async () => {
    const factory = new IDBFactory();
    const store = createRecordingsStore(() => factory, logger().log);
    expect(await store.getAll()).toEqual([]);
    const db = await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open(DB_NAME);
      request.onsuccess = () => resolve(request.result);
    });
    expect(db.version).toBe(2);
    const objectStore = db.transaction(STORE_NAME, 'readonly').objectStore(STORE_NAME);
    expect(objectStore.keyPath).toBe('id');
    expect(objectStore.autoIncrement).toBe(true);
    expect([...objectStore.indexNames]).toEqual([]);
    db.close();
  });

  it('adds records with ids from 1, reads them back with their video and chat, and deletes by id', async () => {
    const factory = new IDBFactory();
    const { log, errors } = logger();
    const store = createRecordingsStore(() => factory, log);
    expect(await store.add(record('111222333', 1_000, 'first'))).toEqual({ stored: true });
    expect(await store.add(record('444555666', 2_000, 'second'))).toEqual({ stored: true });
    const all = await store.getAll();
    expect(all.map((r) => [r.id, r.partnerId])).toEqual([
      [1, '111222333'],
      [2, '444555666'],
    ]);
    expect(Object.keys(all[0]!)).toEqual([
      'partnerId',
      'date',
      'startTimestamp',
      'endTimestamp',
      'duration',
      'videoBlob',
      'chatLogs',
      'id',
    ]);
    expect(await all[1]!.videoBlob.text()).toBe('second');
    expect(all[1]!.videoBlob.type).toBe('video/webm');
    expect(all[1]!.chatLogs).toEqual([{ sender: 'me', text: 'second', time: '10:00', timestamp: 1_000 }]);

    expect(await store.delete(1)).toBe(true);
    expect((await store.getAll()).map((r) => r.id)).toEqual([2]);
    // Keys are never reused.
    await store.add(record('111222333', 3_000));
    expect((await store.getAll()).map((r) => r.id)).toEqual([2, 3]);
    expect(errors).toEqual([]);
  });

  it('reports failures with their texts and plain outcomes', async () => {
    const { log, errors } = logger();
    const missing = createRecordingsStore(() => undefined, log);
    expect(await missing.add(record('111222333', 1))).toEqual({ stored: false, reason: 'IndexedDB is not available' });
    expect(await missing.getAll()).toEqual([]);
    expect(await missing.delete(1)).toBe(false);
    expect(errors.map(([text]) => text)).toEqual([DB_LOG.save, DB_LOG.get, DB_LOG.delete]);

    // A value the store cannot keep (a function cannot be cloned) fails the add.
    const factory = new IDBFactory();
    const failing = logger();
    const store = createRecordingsStore(() => factory, failing.log);
    const bad = { ...record('111222333', 1), chatLogs: [() => 1] } as unknown as NewRecording;
    expect(await store.add(bad)).toMatchObject({ stored: false, reason: expect.stringMatching(/.+/) });
    expect(failing.errors.map(([text]) => text)).toEqual([DB_LOG.save]);
    expect(await store.getAll()).toEqual([]);
  });

  it('a newer database version on disk fails the open and is logged', async () => {
    const factory = new IDBFactory();
    await new Promise<void>((resolve) => {
      const request = factory.open(DB_NAME, 5);
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
    });
    const { log, errors } = logger();
    const store = createRecordingsStore(() => factory, log);
    expect(await store.getAll()).toEqual([]);
    expect(errors[0]?.[0]).toBe(DB_LOG.get);
  });
});
