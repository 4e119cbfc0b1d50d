import { signal } from '@preact/signals';
import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../session/tabs';
import type { Recording, RecordingsStore } from './recordingsDb';
import { createRecordingsLibrary, recordingSummary, visibleChatLines } from './recordingsLibrary';

const line = (text: string, timestamp: number): ChatMessage => ({ sender: 'me', text, time: '', timestamp });

describe('chat lines by playback position', () => {
  const start = 10_000;
  const logs = [line('before', 9_000), line('at start', 10_000), line('at 2.5s', 12_500), line('at 4s', 14_000)];
  it.each([
    [0, ['before', 'at start']],
    [2.4, ['before', 'at start']],
    [2.5, ['before', 'at start', 'at 2.5s']],
    [3.99, ['before', 'at start', 'at 2.5s']],
    [4, ['before', 'at start', 'at 2.5s', 'at 4s']],
    [60, ['before', 'at start', 'at 2.5s', 'at 4s']],
  ])('at %ss', (position, expected) => {
    expect(visibleChatLines(logs, start, position).map((m) => m.text)).toEqual(expected);
  });

  it('keeps the stored order, not the time order', () => {
    const shuffled = [line('b', 12_000), line('a', 11_000)];
    expect(visibleChatLines(shuffled, start, 5).map((m) => m.text)).toEqual(['b', 'a']);
    expect(visibleChatLines([], start, 5)).toEqual([]);
  });
});

describe('card summary', () => {
  it('shows seconds without conversion to minutes', () => {
    const date = new Date(2024, 4, 6, 14, 5, 9).getTime();
    expect(recordingSummary({ date, duration: 75 }, 'en-GB')).toBe('06/05/2024, 14:05:09 • 75s');
  });
});

function fakeStore(initial: Recording[]) {
  let rows = [...initial];
  const control = { failDelete: false, pendingReads: [] as ((rows: Recording[]) => void)[], holdReads: false };
  const store: RecordingsStore = {
    add: async () => ({ stored: true }),
    getAll: () => {
      const snapshot = [...rows];
      if (!control.holdReads) return Promise.resolve(snapshot);
      return new Promise((resolve) => control.pendingReads.push(() => resolve(snapshot)));
    },
    delete: async (id) => {
      if (control.failDelete) return false;
      rows = rows.filter((r) => r.id !== id);
      return true;
    },
  };
  return { store, control, setRows: (next: Recording[]) => (rows = next) };
}

const rec = (id: number, date: number): Recording =>
  ({ id, date, partnerId: '111222333', startTimestamp: date, endTimestamp: date, duration: 1, videoBlob: new Blob([String(id)]), chatLogs: [] }) as Recording;

function world(rows: Recording[]) {
  const { store, control, setRows } = fakeStore(rows);
  const activeTabId = signal('dashboard');
  const created: string[] = [];
  const revoked: string[] = [];
  const exported: Recording[] = [];
  const library = createRecordingsLibrary({
    store,
    createObjectUrl: () => {
      const url = `blob:rec/${created.length + 1}`;
      created.push(url);
      return url;
    },
    revokeObjectUrl: (url) => revoked.push(url),
    activeTabId,
    exportRecording: (record) => exported.push(record),
  });
  return { library, control, setRows, activeTabId, created, revoked, exported };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the library', () => {
  it('reads the list each time the library tab comes to the front, newest first', async () => {
    const w = world([rec(1, 100), rec(2, 300), rec(3, 200)]);
    const dispose = w.library.install();
    await flush();
    expect(w.library.recordings.value).toEqual([]);
    w.activeTabId.value = 'recordings';
    await flush();
    expect(w.library.recordings.value.map((r) => r.id)).toEqual([2, 3, 1]);
    w.setRows([rec(4, 50)]);
    w.activeTabId.value = 'recordings';
    await flush();
    expect(w.library.recordings.value.map((r) => r.id)).toEqual([2, 3, 1]); // not re-entered
    w.activeTabId.value = 'dashboard';
    w.activeTabId.value = 'recordings';
    await flush();
    expect(w.library.recordings.value.map((r) => r.id)).toEqual([4]);
    dispose();
  });

  it('a slow early read never replaces what a later read found', async () => {
    const w = world([rec(1, 100)]);
    w.control.holdReads = true;
    const first = w.library.refresh();
    w.setRows([rec(1, 100), rec(2, 200)]);
    const second = w.library.refresh();
    w.control.pendingReads[1]!([]);
    w.control.pendingReads[0]!([]);
    await Promise.all([first, second]);
    expect(w.library.recordings.value.map((r) => r.id)).toEqual([2, 1]);
  });

  it('plays a record from position 0 with a new URL each time, and going back revokes it', () => {
    const w = world([]);
    const record = rec(7, 1);
    w.library.play(record);
    w.library.setPosition(12.5);
    expect([w.library.selected.value, w.library.playbackUrl.value, w.library.position.value]).toEqual([record, 'blob:rec/1', 12.5]);
    w.library.back();
    expect([w.library.selected.value, w.library.playbackUrl.value]).toEqual([null, null]);
    expect(w.revoked).toEqual(['blob:rec/1']);
    w.library.play(record);
    expect([w.library.playbackUrl.value, w.library.position.value]).toEqual(['blob:rec/2', 0]);
  });

  it('a playback that leaves the screen gives its URL back, and gets a new one when it is shown again', () => {
    const w = world([]);
    const record = rec(7, 1);
    w.library.play(record);
    const hidden = w.library.shown();
    expect(w.library.playbackUrl.value).toBe('blob:rec/1');
    hidden(); // the library tab was closed
    expect(w.revoked).toEqual(['blob:rec/1']);
    expect([w.library.selected.value, w.library.playbackUrl.value]).toEqual([record, null]);
    const again = w.library.shown();
    expect(w.library.playbackUrl.value).toBe('blob:rec/2');
    w.library.back();
    again(); // leaving after "Back" has nothing more to give back
    expect(w.revoked).toEqual(['blob:rec/1', 'blob:rec/2']);
  });

  it('deleting reads the list again and closes the playback of that record', async () => {
    const w = world([rec(1, 100), rec(2, 200)]);
    await w.library.refresh();
    w.library.play(w.library.recordings.value[1]!);
    await w.library.remove(2);
    expect(w.library.recordings.value.map((r) => r.id)).toEqual([1]);
    expect(w.library.selected.value?.id).toBe(1);
    await w.library.remove(1);
    expect(w.library.recordings.value).toEqual([]);
    expect(w.library.selected.value).toBeNull();
    expect(w.revoked).toEqual(['blob:rec/1']);
  });

  it('a failed delete leaves the list as it was', async () => {
    const w = world([rec(1, 100)]);
    await w.library.refresh();
    w.control.failDelete = true;
    w.setRows([]);
    await w.library.remove(1);
    expect(w.library.recordings.value.map((r) => r.id)).toEqual([1]);
  });
});
