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
import { createDraftStore, type DraftStore } from './recordingDrafts';
import { memoryLocks } from './testing/locks';
import type { RecordedStream } from './recordingSource';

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

/** Waits (in event-loop turns, for the database's work) until `done` holds. */
async function until(done: () => boolean) {
  for (let i = 0; i < 2_000 && !done(); i++) await tick();
  expect(done()).toBe(true);
}

const quiet: Logger = { error: () => undefined, warn: () => undefined, debug: () => undefined };

function world(
  options: {
    supportsVp8?: boolean;
    refuseAll?: boolean;
    store?: RecordingsStore;
    drafts?: Partial<DraftStore>;
    recordReceived?: (stream: StreamLike) => RecordedStream;
  } = {},
) {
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
  // The real database (in memory); `added` sees every record on its way in.
  const factory = new IDBFactory();
  const database = createRecordingsStore(() => factory, quiet);
  const realDrafts = createDraftStore(() => factory, quiet);
  const store: RecordingsStore = options.store ?? {
    ...database,
    add: async (record) => {
      added.push(record);
      return database.add(record);
    },
  };
  const drafts: DraftStore = {
    ...realDrafts,
    finish: async (key, record) => {
      added.push(record);
      return realDrafts.finish(key, record);
    },
    ...options.drafts,
  };
  const locks = memoryLocks();
  let names = 0;
  const recording = createRecording({
    roleOf: (partner) => roles.get(partner) ?? 'none',
    // The recorder only hands the stream on; plain objects stand for streams here.
    captureStream: () => capture as StreamLike | null,
    receivedStream: (partner) => received.get(partner) as StreamLike | undefined,
    recordReceived: options.recordReceived,
    createRecorder: (stream, recorderOptions) => {
      if (options.refuseAll) throw new DOMException('no recorder here', 'NotSupportedError');
      if (recorderOptions && options.supportsVp8 === false) throw new DOMException('type', 'NotSupportedError');
      const recorder = new FakeRecorder(stream, recorderOptions);
      recorders.push(recorder);
      return recorder;
    },
    store,
    drafts,
    locks,
    uniqueName: () => `r${++names}`,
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
    factory,
    database,
    drafts: realDrafts,
    locks,
    tabs,
    roles,
    received,
    setCapture: (stream: object | null) => {
      capture = stream;
    },
    /** This side shares its screen with the partner: it has the host's role and a capture. */
    hosting: (partner: string) => {
      roles.set(partner, 'host');
      capture = {};
    },
    /** This side views the partner's screen: it has the viewer's role and the partner's stream. */
    viewing: (partner: string) => {
      roles.set(partner, 'viewer');
      received.set(partner, {});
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
    w.viewing(P);
    w.recording.start(P);
    expect(w.warnings).toEqual([RECORDING_LOG.mimeFallback]);
    expect(w.recorders[0]?.options).toBeUndefined();
    expect(w.recording.isRecording(P)).toBe(true);
  });

  it('shows "Recording failed to start" when no recorder can be made, and the flag stays clear', () => {
    const w = world({ refuseAll: true });
    w.viewing(P);
    w.recording.start(P);
    expect(w.banners).toEqual([[`${RECORDING_TEXTS.failedPrefix}no recorder here`, null]]);
    expect(w.recording.isRecording(P)).toBe(false);
  });
});

describe('what the viewer records', () => {
  /** Hands the recorder a stand-in for the copies and counts how often they are let go. */
  function copies() {
    const released: unknown[] = [];
    const recordReceived = (stream: StreamLike) => ({ stream: { copyOf: stream } as unknown as StreamLike, release: () => released.push(stream) });
    return { released, recordReceived };
  }

  it('records copies of the partner\'s stream and lets them go once the recording is stored; the host\'s capture is recorded as it is', async () => {
    const { released, recordReceived } = copies();
    const w = world({ recordReceived });
    const remote = { id: 'remote' };
    const capture = { id: 'capture' };
    w.open(P);
    w.open(Q);
    w.received.set(P, remote);
    w.roles.set(P, 'viewer');
    w.setCapture(capture);
    w.roles.set(Q, 'host');
    w.recording.start(P);
    w.recording.start(Q);
    expect(w.recorders.map((r) => r.stream)).toEqual([{ copyOf: remote }, capture]);
    w.recorders[0]!.deliver('ab');
    w.recording.stop(P);
    expect(released).toEqual([]); // still being stored
    expect(w.recording.isRecording(P)).toBe(true);
    await until(() => !w.recording.isRecording(P));
    expect(released).toEqual([remote]);
    expect(await w.added[0]!.videoBlob.text()).toBe('ab');
  });

  it('lets the copies go when no recorder can be made', () => {
    const { released, recordReceived } = copies();
    const w = world({ refuseAll: true, recordReceived });
    const remote = { id: 'remote' };
    w.received.set(P, remote);
    w.roles.set(P, 'viewer');
    w.recording.start(P);
    expect(released).toEqual([remote]);
    expect(w.recording.isRecording(P)).toBe(false);
  });
});

describe('stopping and storing', () => {
  it('stores the joined pieces as video/webm with times, rounded duration and the chat so far, then confirms for 3 s', async () => {
    const w = world();
    const id = w.open(P);
    w.say(id, 'before');
    w.viewing(P);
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
    await until(() => !w.recording.isRecording(P));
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

  it('drops a recording that delivered nothing, and says so', async () => {
    const w = world();
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(w.added).toEqual([]);
    expect(w.banners).toEqual([[RECORDING_TEXTS.empty, null]]);
    expect(await w.drafts.list()).toEqual([]);
    expect(w.locks.held.size).toBe(0);
  });

  it('runs the stop handler when the recorder stops by itself', async () => {
    const w = world();
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    w.recorders[0]!.deliver('x');
    w.recorders[0]!.stop(); // every track ended
    await until(() => !w.recording.isRecording(P));
    expect(w.added).toHaveLength(1);
  });

  it.each([
    [new DOMException('quota', 'QuotaExceededError'), "there is not enough storage space (the disk or the browser's storage quota is full)."],
    [new Error('the database is gone'), 'the database is gone'],
  ])('a failed store says why, keeps the pieces for the next start and clears the flag (%s)', async (error, reason) => {
    const w = world({ drafts: { finish: async () => ({ stored: false, reason: saveFailureReason(error) }) } });
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    w.recorders[0]!.deliver('x');
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(w.banners.map(([text]) => text)).toEqual([RECORDING_TEXTS.saveFailed + reason + RECORDING_TEXTS.keptForLater]);
    const [draft] = await w.drafts.list();
    expect(await Promise.all((await w.drafts.pieces(draft!.key)).map((piece) => piece.text()))).toEqual(['x']);
    expect(w.locks.held.size).toBe(0);
  });

  it('closing the tab while recording stores the lines the tab held when it closed', async () => {
    const w = world();
    const id = w.open(P);
    w.viewing(P);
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
    await until(() => !w.recording.isRecording(P));
    expect(w.added[0]?.chatLogs.map((m) => m.text)).toEqual(['last words']);
    expect(w.banners).toEqual([[RECORDING_TEXTS.saved, SAVED_BANNER_MS, 'success']]);
    expect(w.recording.isRecording(P)).toBe(false);
  });

  it('stops a recording whose partner ended the session (its tabs went away)', async () => {
    const w = world();
    const id = w.open(P);
    w.viewing(P);
    const dispose = w.recording.install();
    w.recording.start(P);
    w.say(id, 'bye');
    w.recorders[0]!.deliver('v');
    w.tabs.removePartnerTabs(P);
    await until(() => !w.recording.isRecording(P));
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
    await until(() => !w.recording.isRecording(Q));
    expect(w.recording.isRecording(P)).toBe(true);
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(await Promise.all(w.added.map(async (r) => [r.partnerId, await r.videoBlob.text()]))).toEqual([
      [Q, 'q'],
      [P, 'p'],
    ]);
  });

  it('a second recording of the same partner starts clean', async () => {
    const w = world();
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    w.recorders[0]!.deliver('one');
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    w.recording.start(P);
    w.recorders[1]!.deliver('two');
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(await Promise.all(w.added.map((r) => r.videoBlob.text()))).toEqual(['one', 'two']);
  });

  it('stores into the real database shape and leaves no draft behind', async () => {
    const w = world();
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    w.recorders[0]!.deliver('video');
    w.advance(2_000);
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    const [row] = await w.database.getAll();
    expect(row).toMatchObject({ id: 1, partnerId: P, duration: 2 });
    expect(await w.drafts.list()).toEqual([]);
    expect(await w.drafts.pieces(1)).toEqual([]);
  });
});

describe('pieces on disk as they arrive', () => {
  it('writes each piece and the chat so far while recording, under a lock that the page holds', async () => {
    const w = world();
    const id = w.open(P);
    w.viewing(P);
    const started = w.now;
    w.recording.start(P);
    w.recorders[0]!.deliver('a');
    w.advance(1_000);
    w.say(id, 'while recording');
    w.recorders[0]!.deliver('b');
    const draftNow = async () => (await w.drafts.list())[0];
    let draft = await draftNow();
    for (let i = 0; i < 200 && draft?.lastChunkAt !== started + 1_000; i++) {
      await tick();
      draft = await draftNow();
    }
    expect(draft).toMatchObject({ partnerId: P, startTimestamp: started, lastChunkAt: started + 1_000 });
    expect(draft!.chatLogs.map((line) => line.text)).toEqual(['while recording']);
    expect(await Promise.all((await w.drafts.pieces(draft!.key)).map((piece) => piece.text()))).toEqual(['a', 'b']);
    expect([...w.locks.held]).toEqual([draft!.lockName]);
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(w.locks.held.size).toBe(0);
  });

  it('a piece that cannot be written is reported once; the recording goes on and keeps every piece', async () => {
    const pieces: Blob[] = [];
    const w = world({
      drafts: {
        append: async (_key, seq, data) => {
          if (seq >= 1) throw new DOMException('quota', 'QuotaExceededError');
          pieces.push(...data);
        },
        pieces: async () => pieces,
      },
    });
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    for (const text of ['a', 'b', 'c', 'd']) {
      w.recorders[0]!.deliver(text);
      for (let i = 0; i < 20; i++) await tick();
    }
    expect(w.banners.map(([text]) => text)).toEqual([RECORDING_TEXTS.notKept(saveFailureReason(new DOMException('q', 'QuotaExceededError')))]);
    expect(w.recording.isRecording(P)).toBe(true);
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(await w.added[0]!.videoBlob.text()).toBe('abcd');
    expect(w.banners.at(-1)).toEqual([RECORDING_TEXTS.saved, SAVED_BANNER_MS, 'success']);
  });

  it('without a draft (the database refused it) the pieces stay in memory and are stored at the end', async () => {
    const w = world({
      drafts: {
        begin: async () => {
          throw new DOMException('quota', 'QuotaExceededError');
        },
      },
    });
    w.open(P);
    w.hosting(P);
    w.recording.start(P);
    w.recorders[0]!.deliver('a');
    w.recorders[0]!.deliver('b');
    w.recording.stop(P);
    await until(() => !w.recording.isRecording(P));
    expect(w.banners).toHaveLength(2);
    expect(await w.added[0]!.videoBlob.text()).toBe('ab');
    expect((await w.database.getAll()).map((r) => r.partnerId)).toEqual([P]);
  });

});
