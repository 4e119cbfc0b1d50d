import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { Logger } from '../shell/logger';
import type { ShareRole } from './sharing';
import { TabStore, makeOutgoingTab, type ChatMessage } from '../session/tabs';
import {
  RECORDER_TIMESLICE_MS,
  RECORDING_BLOB_TYPE,
  RECORDING_LOG,
  RECORDING_MIME_TYPE,
  RECORDING_TEXTS,
  SAVED_BANNER_MS,
  createRecording,
} from './recording';
import type { RecorderLike, StreamLike } from '../session/platform';
import { createRecordingsStore, saveFailureReason, type NewRecording, type RecordingsStore } from './recordingsDb';

const P = '222333444';
const Q = '555666777';

class FakeRecorder implements RecorderLike {
  state: RecordingState = 'inactive';
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: ((event: Event) => void) | null = null;
  timeslice: number | undefined;
  constructor(
    readonly stream: unknown,
    readonly options?: { mimeType: string },
  ) {}
  start(timeslice?: number) {
    this.timeslice = timeslice;
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.onstop?.({} as Event);
  }
  deliver(text: string) {
    this.ondataavailable?.({ data: new Blob([text]) });
  }
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function world(options: { supportsVp8?: boolean; refuseAll?: boolean; store?: RecordingsStore } = {}) {
  let now = 1_700_000_000_000;
  const tabs = new TabStore(() => now);
  const roles = new Map<string, ShareRole>();
  const received = new Map<string, object>();
  let capture: object | null = null;
  const recorders: FakeRecorder[] = [];
  const banners: [string, number | null, string?][] = [];
  const warnings: string[] = [];
  const added: NewRecording[] = [];
  let storedCount = 0;
  const logger: Logger = { error: () => undefined, warn: (text) => warnings.push(text), debug: () => undefined };
  const store: RecordingsStore = options.store ?? {
    add: async (record) => {
      added.push(record);
      return { stored: true };
    },
    getAll: async () => [],
    delete: async () => true,
  };
  const recording = createRecording({
    roleOf: (partner) => roles.get(partner) ?? 'none',
    // The recorder only hands the stream on; plain objects stand for streams here.
    captureStream: () => capture as StreamLike | null,
    receivedStream: (partner) => received.get(partner) as StreamLike | undefined,
    createRecorder: (stream, recorderOptions) => {
      if (options.refuseAll) throw new DOMException('no recorder here', 'NotSupportedError');
      if (recorderOptions && options.supportsVp8 === false) throw new DOMException('type', 'NotSupportedError');
      const recorder = new FakeRecorder(stream, recorderOptions);
      recorders.push(recorder);
      return recorder;
    },
    store,
    tabs,
    banner: { show: (text) => banners.push([text, null]), showFor: (text, ms, tone) => banners.push([text, ms, tone]) },
    logger,
    now: () => now,
    onStored: () => storedCount++,
  });
  const open = (partner: string) => {
    const tab = makeOutgoingTab(partner, now);
    tabs.appendSessionTab({ ...tab, status: 'connected' });
    return tab.id;
  };
  const say = (id: string, text: string, sender: 'me' | 'remote' = 'me') => {
    const line: ChatMessage = { sender, text, time: 'x', timestamp: now };
    tabs.appendTabLine(id, line);
  };
  return {
    tabs,
    roles,
    received,
    setCapture: (stream: object | null) => {
      capture = stream;
    },
    recorders,
    banners,
    warnings,
    added,
    recording,
    open,
    say,
    storedCount: () => storedCount,
    advance: (ms: number) => {
      now += ms;
    },
    get now() {
      return now;
    },
  };
}

describe('starting a recording', () => {
  it('records the shared capture as host and the partner\'s stream as viewer, in VP8/Opus WebM every second', () => {
    const w = world();
    const capture = { id: 'capture' };
    const remote = { id: 'remote' };
    w.setCapture(capture);
    w.received.set(Q, remote);
    w.roles.set(P, 'host');
    w.roles.set(Q, 'viewer');
    w.recording.start(P);
    w.recording.start(Q);
    expect(w.recorders.map((r) => [r.stream, r.options?.mimeType, r.timeslice, r.state])).toEqual([
      [capture, RECORDING_MIME_TYPE, RECORDER_TIMESLICE_MS, 'recording'],
      [remote, RECORDING_MIME_TYPE, RECORDER_TIMESLICE_MS, 'recording'],
    ]);
    expect([w.recording.isRecording(P), w.recording.isRecording(Q), w.recording.isRecording('999')]).toEqual([
      true,
      true,
      false,
    ]);
  });

  it.each<[string, ShareRole | undefined, boolean, boolean]>([
    ['no role', undefined, true, true],
    ['role none', 'none', true, true],
    ['host without a capture', 'host', false, true],
    ['viewer without a received stream', 'viewer', true, false],
  ])('%s: "Cannot record" and nothing starts', (_name, role, withCapture, withReceived) => {
    const w = world();
    if (role) w.roles.set(P, role);
    if (withCapture) w.setCapture({});
    if (withReceived) w.received.set(P, {});
    w.recording.start(P);
    expect(w.recorders).toEqual([]);
    expect(w.banners).toEqual([[RECORDING_TEXTS.noStream, null]]);
    expect(w.recording.isRecording(P)).toBe(false);
  });

  it('falls back to the default format with a warning', () => {
    const w = world({ supportsVp8: false });
    w.roles.set(P, 'viewer');
    w.received.set(P, {});
    w.recording.start(P);
    expect(w.warnings).toEqual([RECORDING_LOG.mimeFallback]);
    expect(w.recorders[0]?.options).toBeUndefined();
    expect(w.recording.isRecording(P)).toBe(true);
  });

  it('shows "Recording failed to start" when no recorder can be made, and the flag stays clear', () => {
    const w = world({ refuseAll: true });
    w.roles.set(P, 'viewer');
    w.received.set(P, {});
    w.recording.start(P);
    expect(w.banners).toEqual([[`${RECORDING_TEXTS.failedPrefix}no recorder here`, null]]);
    expect(w.recording.isRecording(P)).toBe(false);
  });
});

describe('stopping and storing', () => {
  it('stores the joined pieces as video/webm with times, rounded duration and the chat so far, then confirms for 3 s', async () => {
    const w = world();
    const id = w.open(P);
    w.say(id, 'before');
    w.roles.set(P, 'viewer');
    w.received.set(P, {});
    const started = w.now;
    w.recording.start(P);
    const recorder = w.recorders[0]!;
    recorder.deliver('ab');
    recorder.ondataavailable?.({ data: new Blob([]) }); // empty pieces are skipped
    w.advance(30_000);
    w.say(id, 'during', 'remote');
    w.advance(44_600);
    recorder.deliver('cd');
    w.recording.stop(P);
    expect(w.recording.isRecording(P)).toBe(true); // still being stored
    await tick();
    const [stored] = w.added;
    expect(stored).toMatchObject({
      partnerId: P,
      startTimestamp: started,
      endTimestamp: started + 74_600,
      duration: 75,
      date: started + 74_600,
    });
    expect(Object.keys(stored!)).toEqual(['partnerId', 'date', 'startTimestamp', 'endTimestamp', 'duration', 'videoBlob', 'chatLogs']);
    expect(stored!.videoBlob.type).toBe(RECORDING_BLOB_TYPE);
    expect(await stored!.videoBlob.text()).toBe('abcd');
    expect(stored!.chatLogs.map((m) => m.text)).toEqual(['before', 'during']);
    expect(w.banners).toEqual([[RECORDING_TEXTS.saved, SAVED_BANNER_MS, 'success']]);
    expect(w.recording.isRecording(P)).toBe(false);
    expect(w.storedCount()).toBe(1);
  });

  it('discards a recording that delivered nothing, silently', async () => {
    const w = world();
    w.open(P);
    w.roles.set(P, 'host');
    w.setCapture({});
    w.recording.start(P);
    w.recording.stop(P);
    await tick();
    expect(w.added).toEqual([]);
    expect(w.banners).toEqual([]);
    expect(w.recording.isRecording(P)).toBe(false);
  });

  it('runs the stop handler when the recorder stops by itself', async () => {
    const w = world();
    w.open(P);
    w.roles.set(P, 'host');
    w.setCapture({});
    w.recording.start(P);
    w.recorders[0]!.deliver('x');
    w.recorders[0]!.stop(); // every track ended
    await tick();
    expect(w.added).toHaveLength(1);
  });

  it.each([
    [new DOMException('quota', 'QuotaExceededError'), "there is not enough storage space (the disk or the browser's storage quota is full)."],
    [new Error('the database is gone'), 'the database is gone'],
  ])('a failed store says why in the banner and still clears the flag (%s)', async (error, reason) => {
    const w = world({
      store: { add: async () => ({ stored: false, reason: saveFailureReason(error) }), getAll: async () => [], delete: async () => true },
    });
    w.open(P);
    w.roles.set(P, 'host');
    w.setCapture({});
    w.recording.start(P);
    w.recorders[0]!.deliver('x');
    w.recording.stop(P);
    await tick();
    expect(w.banners.map(([text]) => text)).toEqual([RECORDING_TEXTS.saveFailed + reason]);
    expect(w.recording.isRecording(P)).toBe(false);
  });

  it('closing the tab while recording stores the lines the tab held when it closed', async () => {
    const w = world();
    const id = w.open(P);
    w.roles.set(P, 'viewer');
    w.received.set(P, {});
    w.recording.start(P);
    w.say(id, 'last words');
    w.recorders[0]!.deliver('v');
    // The teardown: stop first, then the flags are cleared and the tab removed, all
    // before the recorder's stop event is handled.
    const recorder = w.recorders[0]!;
    recorder.stop = () => {
      recorder.state = 'inactive';
      setTimeout(() => recorder.onstop?.({} as Event), 0);
    };
    w.recording.stop(P);
    w.recording.clearPartner(P);
    w.tabs.removeTab(id);
    expect(w.recording.isRecording(P)).toBe(true);
    await tick();
    await tick();
    expect(w.added[0]?.chatLogs.map((m) => m.text)).toEqual(['last words']);
    expect(w.banners).toEqual([[RECORDING_TEXTS.saved, SAVED_BANNER_MS, 'success']]);
    expect(w.recording.isRecording(P)).toBe(false);
  });

  it('stops a recording whose partner ended the session (its tabs went away)', async () => {
    const w = world();
    const id = w.open(P);
    w.roles.set(P, 'viewer');
    w.received.set(P, {});
    const dispose = w.recording.install();
    w.recording.start(P);
    w.say(id, 'bye');
    w.recorders[0]!.deliver('v');
    w.tabs.removePartnerTabs(P);
    await tick();
    expect(w.recorders[0]!.state).toBe('inactive');
    expect(w.added[0]?.chatLogs.map((m) => m.text)).toEqual(['bye']);
    dispose();
  });

  it('records two partners side by side, each into its own record', async () => {
    const w = world();
    w.open(P);
    w.open(Q);
    w.roles.set(P, 'host');
    w.roles.set(Q, 'viewer');
    w.setCapture({});
    w.received.set(Q, {});
    w.recording.start(P);
    w.recording.start(Q);
    w.recorders[0]!.deliver('p');
    w.recorders[1]!.deliver('q');
    w.recording.stop(Q);
    await tick();
    expect(w.recording.isRecording(P)).toBe(true);
    w.recording.stop(P);
    await tick();
    expect(await Promise.all(w.added.map(async (r) => [r.partnerId, await r.videoBlob.text()]))).toEqual([
      [Q, 'q'],
      [P, 'p'],
    ]);
  });

  it('a second recording of the same partner starts clean', async () => {
    const w = world();
    w.open(P);
    w.roles.set(P, 'host');
    w.setCapture({});
    w.recording.start(P);
    w.recorders[0]!.deliver('one');
    w.recording.stop(P);
    await tick();
    w.recording.start(P);
    w.recorders[1]!.deliver('two');
    w.recording.stop(P);
    await tick();
    expect(await Promise.all(w.added.map((r) => r.videoBlob.text()))).toEqual(['one', 'two']);
  });

  it('stores into the real database shape', async () => {
    const factory = new IDBFactory();
    const store = createRecordingsStore(() => factory, { error: () => undefined, warn: () => undefined, debug: () => undefined });
    const w = world({ store });
    w.open(P);
    w.roles.set(P, 'host');
    w.setCapture({});
    w.recording.start(P);
    w.recorders[0]!.deliver('video');
    w.advance(2_000);
    w.recording.stop(P);
    for (let i = 0; i < 20 && w.storedCount() === 0; i++) await new Promise((r) => setTimeout(r, 5));
    const [row] = await store.getAll();
    expect(row).toMatchObject({ id: 1, partnerId: P, duration: 2 });
  });
});
