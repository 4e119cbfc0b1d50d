import { describe, expect, it } from 'vitest';
import { TabStore, makeIncomingTab, makeOutgoingTab, type ChatMessage } from '../session/tabs';
import type { Logger } from '../shell/logger';
import { FakeTimers } from '../testing/fakes';
import {
  DRAIN_POLL_MS,
  FILE_TEXTS,
  HIGH_WATER,
  LOST_AFTER_MS,
  PROGRESS_REPORT_MS,
  LOW_WATER,
  READ_BLOCK_BYTES,
  createFileTransfer,
  saveFile,
  type FileChannelLike,
  type FileLike,
} from './fileTransfer';
import { OUTBOX_LIMITS } from './outbox';

const sha256Hex = async (bytes: Uint8Array) =>
  Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource)), (b) =>
    b.toString(16).padStart(2, '0'),
  ).join('');

const P = '222333444';
const Q = '555666777';

/** A data channel whose queue drains only when the test says so. */
class FakeChannel implements FileChannelLike {
  readyState: RTCDataChannelState = 'open';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  readonly frames: (string | ArrayBuffer | ArrayBufferView<ArrayBuffer>)[] = [];
  peak = 0;
  private readonly listeners = new Map<string, Set<() => void>>();

  send(data: string | ArrayBuffer | ArrayBufferView<ArrayBuffer>): void {
    if (this.readyState !== 'open') throw new DOMException('not open', 'InvalidStateError');
    // A copy, as a real channel takes one: the sender fills its buffers again.
    this.frames.push(typeof data === 'string' ? data : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice() : data.slice(0));
    this.bufferedAmount += typeof data === 'string' ? data.length : data.byteLength;
    this.peak = Math.max(this.peak, this.bufferedAmount);
  }
  addEventListener(type: string, listener: () => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: () => void): void {
    this.listeners.get(type)?.delete(listener);
  }
  listenerCount(): number {
    return [...this.listeners.values()].reduce((sum, set) => sum + set.size, 0);
  }
  /** The network takes everything queued. */
  drain(): void {
    const wasAbove = this.bufferedAmount > this.bufferedAmountLowThreshold;
    this.bufferedAmount = 0;
    if (wasAbove) for (const listener of [...(this.listeners.get('bufferedamountlow') ?? [])]) listener();
  }
  close(): void {
    this.readyState = 'closed';
    for (const listener of [...(this.listeners.get('close') ?? [])]) listener();
  }
  binary(): Uint8Array[] {
    return this.frames
      .filter((f) => typeof f !== 'string')
      .map((f) => (ArrayBuffer.isView(f) ? new Uint8Array(f.buffer, f.byteOffset, f.byteLength) : new Uint8Array(f)));
  }
  text(): string[] {
    return this.frames.filter((f): f is string => typeof f === 'string');
  }
}

/**
 * A chosen file whose stream gives chunks of an odd size (so blocks are gathered from
 * several), read only when asked; `pulled` counts the bytes read so far, and
 * `released` tells whether the reader let go of an unfinished stream.
 */
function fileOf(bytes: Uint8Array, name = 'data.bin', type = '', chunkBytes = 100_003): FileLike & { pulled: number; released: boolean } {
  const file = {
    name,
    size: bytes.byteLength,
    type,
    pulled: 0,
    released: false,
    stream() {
      let at = 0;
      return new ReadableStream<Uint8Array>(
        {
          pull(controller) {
            if (at >= bytes.byteLength) return controller.close();
            const chunk = bytes.slice(at, at + chunkBytes);
            at += chunk.byteLength;
            file.pulled += chunk.byteLength;
            controller.enqueue(chunk);
          },
          cancel() {
            file.released = true;
          },
        },
        { highWaterMark: 0 },
      );
    },
  };
  return file;
}

function randomBytes(size: number, seed = 1): Uint8Array {
  const bytes = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1_103_515_245 + 12_345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

/** Tests that push megabytes through the sender (and its hashing) on a loaded shared machine. */
const HEAVY_TEST_MS = 60_000;

const quietLogger: Logger = { error: () => undefined, warn: () => undefined, debug: () => undefined };

function world(
  options: { maxFileBytes?: number; connectionState?: () => RTCPeerConnectionState; notify?: (text: string) => void } = {},
) {
  const timers = new FakeTimers();
  const tabs = new TabStore(() => 1_000);
  const channels = new Map<string, FakeChannel>();
  const urls = new Map<string, Blob | FileLike>();
  const transfer = createFileTransfer({
    tabs,
    fileChannel: (partner) => channels.get(partner),
    createObjectUrl: (data) => {
      const url = `blob:test/${urls.size + 1}`;
      urls.set(url, data);
      return url;
    },
    timers,
    logger: quietLogger,
    now: () => 1_700_000_000_000 + timers.time,
    formatTime: () => '12:00',
    ...options,
  });
  const open = (partner: string, incoming = false) => {
    const tab = incoming ? makeIncomingTab(partner, 0) : makeOutgoingTab(partner, 0);
    tabs.appendSessionTab({ ...tab, status: 'connected' });
    tabs.activate(tab.id);
    const channel = new FakeChannel();
    channels.set(partner, channel);
    return { id: tab.id, channel };
  };
  const lines = (id: string): ChatMessage[] => tabs.find(id)?.messages ?? [];
  /** Lets the sender run, draining the channel whenever it waits, until it is done. */
  const run = async (done: Promise<void>, channel: FakeChannel) => {
    let finished = false;
    void done.then(() => (finished = true));
    for (let i = 0; i < 100_000 && !finished; i++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (channel.listenerCount() > 0) channel.drain();
    }
    await done;
  };
  /** The end frame of a partner's file, then time for its digest to be checked. */
  const end = async (partner: string, frame = '{"type":"file-end"}') => {
    transfer.handleFrame(partner, frame);
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { timers, tabs, transfer, open, lines, urls, run, channels, end };
}

const start = (name: string, size: number, fileType = '') => JSON.stringify({ type: 'file-start', name, size, fileType });

async function flushMicrotasks() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

/** Byte-for-byte equality (deep equality of large typed arrays is far too slow). */
function same(a: Uint8Array, b: Uint8Array): boolean {
  if (a.byteLength !== b.byteLength) return false;
  for (let i = 0; i < a.byteLength; i++) if (a[i] !== b[i]) return false;
  return true;
}

function joined(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

describe('sending a file', () => {
  it('sends a start frame, slices of 16384 bytes and an end frame, then shows the notice', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const bytes = randomBytes(40_000);
    await w.run(w.transfer.send(id, fileOf(bytes, 'a.bin', 'application/octet-stream')), channel);
    // The frame's own keys in order, then the added id of the transfer, which a receiver's cancel names.
    expect(channel.frames[0]).toBe(
      '{"type":"file-start","name":"a.bin","size":40000,"fileType":"application/octet-stream","transfer":"file-1700000000000-1"}',
    );
    expect(channel.binary().map((b) => b.byteLength)).toEqual([16_384, 16_384, 7_232]);
    // The end frame carries the digest of the bytes sent, after its type.
    expect(channel.frames.at(-1)).toBe(`{"type":"file-end","sha256":"${await sha256Hex(bytes)}"}`);
    expect(same(joined(channel.binary()), bytes)).toBe(true);
    const [notice] = w.lines(id);
    expect(notice).toMatchObject({
      sender: 'me',
      text: 'Sent file: a.bin',
      fileName: 'a.bin',
      fileSize: 40_000,
      isImage: false,
      fileUrl: 'blob:test/1',
    });
  });

  it.each([
    ['an empty file', 0, 0],
    ['exactly one slice', 16_384, 1],
  ])('%s', async (_name, size, slices) => {
    const w = world();
    const { id, channel } = w.open(P);
    await w.run(w.transfer.send(id, fileOf(new Uint8Array(size), 'x.png', 'image/png')), channel);
    expect(channel.text()).toHaveLength(2);
    expect(channel.binary()).toHaveLength(slices);
    expect(w.lines(id)[0]).toMatchObject({ text: 'Sent file: x.png', fileSize: size, isImage: true });
  });

  it('reads the file a block at a time and never queues more than the high-water mark', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const size = 3 * HIGH_WATER + 12_345;
    const file = fileOf(new Uint8Array(size));
    await w.run(w.transfer.send(id, file), channel);
    expect(channel.peak).toBeLessThanOrEqual(HIGH_WATER + 200);
    expect(channel.bufferedAmountLowThreshold).toBe(LOW_WATER);
    expect(file.pulled).toBe(size);
    expect(joined(channel.binary()).byteLength).toBe(size);
    expect(channel.listenerCount()).toBe(0);
  }, HEAVY_TEST_MS);

  it('reads the next block while the channel drains, so the disk never holds the channel up, and no further', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const file = fileOf(new Uint8Array(HIGH_WATER + 2 * READ_BLOCK_BYTES));
    void w.transfer.send(id, file);
    // The sender fills the queue and waits for it to drain.
    for (let i = 0; i < 500 && channel.listenerCount() === 0; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(channel.listenerCount()).toBeGreaterThan(0);
    const sent = channel.binary().reduce((n, frame) => n + frame.byteLength, 0);
    // Read: the blocks sent whole, the one going out, and the one after it, up to the
    // end of the chunk that finished it.
    const gathered = (Math.floor(sent / READ_BLOCK_BYTES) + 2) * READ_BLOCK_BYTES;
    expect(file.pulled).toBeGreaterThanOrEqual(gathered);
    expect(file.pulled).toBeLessThan(gathered + 100_003);
    w.transfer.cancel(w.lines(id)[0]!.transferId!);
    channel.drain();
  }, HEAVY_TEST_MS);

  it('keeps waiting while the queue is full and goes on when the channel reports it low', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 2)));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    const queued = channel.binary().length;
    expect(queued * 16_384).toBeLessThanOrEqual(HIGH_WATER);
    // A poll alone does not let it on while the queue stays full.
    w.timers.advance(2_000);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(channel.binary().length).toBe(queued);
    await w.run(done, channel);
    expect(channel.binary().length).toBe(512);
  }, HEAVY_TEST_MS);

  it('goes on after a poll when the low event never comes', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER + 65_536)));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(channel.text()).toHaveLength(1);
    channel.bufferedAmount = 0; // drained without an event
    w.timers.advance(600);
    await done;
    expect(channel.text()).toHaveLength(2);
  });

  it('reports a transfer cut short by a closed channel instead of the sent notice', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 3), 'big.iso'));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    channel.close();
    await done;
    expect(channel.text()).toHaveLength(1); // the start frame only
    expect(w.lines(id).map((m) => [m.sender, m.text, m.fileUrl])).toEqual([
      ['me', `${FILE_TEXTS.failed}big.iso${FILE_TEXTS.closed}`, undefined],
    ]);
    expect(channel.listenerCount()).toBe(0);
  }, HEAVY_TEST_MS);

  it('notices a channel that closes without an event at the next poll', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 2), 'b'));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    channel.readyState = 'closed';
    w.timers.advance(600);
    await done;
    expect(w.lines(id)[0]?.text).toBe(`${FILE_TEXTS.failed}b${FILE_TEXTS.closed}`);
  });

  it.each([
    ['that can no longer be read', () => new ReadableStream<Uint8Array>({ pull: (c) => c.error(new DOMException('gone', 'NotReadableError')) })],
    ['that shrank after it was chosen', () => fileOf(new Uint8Array(4)).stream()],
  ])('reports a file %s, and tells the receiver to drop it', async (_, stream) => {
    const w = world();
    const { id, channel } = w.open(P);
    const file: FileLike = { name: 'gone.txt', size: 10, type: 'text/plain', stream };
    await w.run(w.transfer.send(id, file), channel);
    expect(w.lines(id)[0]?.text).toBe(`${FILE_TEXTS.failed}gone.txt${FILE_TEXTS.unreadable}`);
    expect(channel.text().at(-1)).toBe('{"type":"file-cancel","side":"sender"}');
  });

  it('does nothing for a tab without a partner', async () => {
    const w = world();
    const { channel } = w.open(P);
    await w.transfer.send('dashboard', fileOf(new Uint8Array(5)));
    await w.transfer.send('no-such-tab', fileOf(new Uint8Array(5)));
    expect(channel.frames).toEqual([]);
    expect(w.tabs.list().flatMap((tab) => tab.messages ?? [])).toEqual([]);
  });

  it.each([
    ['connecting', true],
    ['not there yet', false],
  ])('waits for a channel that is %s, showing "sending", and goes out when it opens', async (_name, present) => {
    const w = world();
    const { id, channel } = w.open(P);
    channel.readyState = 'connecting';
    if (!present) w.channels.delete(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(100), 'early.txt'));
    await flushMicrotasks();
    expect(w.lines(id).map((m) => [m.text, m.delivery])).toEqual([['Sending file: early.txt', 'sending']]);
    w.timers.advance(OUTBOX_LIMITS.waitMs - 1);
    w.channels.set(P, channel);
    channel.readyState = 'open';
    w.transfer.channelsChanged();
    await w.run(done, channel);
    expect(channel.text()).toHaveLength(2);
    expect(w.lines(id)).toEqual([expect.objectContaining({ text: 'Sent file: early.txt', fileUrl: 'blob:test/1' })]);
    expect(w.lines(id)[0]!.delivery).toBeUndefined();
  });

  it.each([
    ['a channel that never opens in time', 'connecting' as const, OUTBOX_LIMITS.waitMs, FILE_TEXTS.unopened],
    ['a closed channel', 'closed' as const, 0, FILE_TEXTS.unopened],
  ])('marks the file not delivered for %s and sends it again on request', async (_name, state, wait, reason) => {
    const w = world();
    const { id, channel } = w.open(P);
    channel.readyState = state;
    const done = w.transfer.send(id, fileOf(new Uint8Array(100), 'late.txt'));
    await flushMicrotasks();
    w.timers.advance(wait);
    await done;
    expect(channel.frames).toEqual([]);
    const [failed] = w.lines(id);
    expect(failed).toMatchObject({ text: `${FILE_TEXTS.failed}late.txt${reason}`, delivery: 'failed' });
    expect(failed!.fileUrl).toBeUndefined();
    channel.readyState = 'open';
    await w.run(w.transfer.resend(id, failed!.id!), channel);
    expect(channel.text()).toHaveLength(2);
    expect(w.lines(id).map((m) => [m.text, m.delivery])).toEqual([['Sent file: late.txt', undefined]]);
  });

  it('sends two files chosen back to back one after the other, each with its notice', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const first = randomBytes(HIGH_WATER + 100, 3);
    const second = randomBytes(20_000, 4);
    const a = w.transfer.send(id, fileOf(first, 'one'));
    const b = w.transfer.send(id, fileOf(second, 'two'));
    await w.run(Promise.all([a, b]).then(() => undefined), channel);
    const texts = channel.text();
    expect(texts.map((t) => JSON.parse(t).type)).toEqual(['file-start', 'file-end', 'file-start', 'file-end']);
    // The second start frame comes after the first file's last slice.
    const secondStart = channel.frames.indexOf(texts[2]!);
    expect(channel.frames.indexOf(texts[1]!)).toBe(secondStart - 1);
    expect(w.lines(id).map((m) => m.text)).toEqual(['Sent file: one', 'Sent file: two']);
  });

  it('puts the notice on the tab the file was chosen in, even when another tab is in front', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const other = w.open(Q);
    const done = w.transfer.send(id, fileOf(new Uint8Array(100), 'n'));
    w.tabs.activate(other.id);
    await w.run(done, channel);
    expect(w.lines(id).map((m) => m.text)).toEqual(['Sent file: n']);
    expect(w.lines(other.id)).toEqual([]);
  });
});

describe('receiving files', () => {
  const end = '{"type":"file-end"}';

  it('round trip: what the sender sends arrives byte for byte, with the declared name, size and type', async () => {
    const sender = world();
    const { id, channel } = sender.open(P);
    const bytes = randomBytes(9 * 1_048_576 + 3, 11);
    await sender.run(sender.transfer.send(id, fileOf(bytes, 'pic.png', 'image/png')), channel);

    const receiver = world();
    const tab = receiver.open(Q, true);
    for (const frame of channel.frames.slice(0, -1)) receiver.transfer.handleFrame(Q, frame);
    await receiver.end(Q, channel.frames.at(-1) as string);
    const [notice] = receiver.lines(tab.id);
    expect(notice).toMatchObject({
      sender: 'remote',
      text: 'File received: pic.png',
      fileName: 'pic.png',
      fileSize: bytes.byteLength,
      isImage: true,
      integrity: 'verified',
    });
    const blob = receiver.urls.get(notice!.fileUrl!) as Blob;
    expect(blob.type).toBe('image/png');
    expect(same(new Uint8Array(await blob.arrayBuffer()), bytes)).toBe(true);
    expect(receiver.transfer.assembling()).toEqual([]);
  }, HEAVY_TEST_MS);

  it('slices of another size, straddling where the bytes are joined, arrive byte for byte', async () => {
    const receiver = world();
    const tab = receiver.open(Q, true);
    const bytes = randomBytes(9 * 1_048_576 + 5, 12);
    receiver.transfer.handleFrame(Q, start('odd.bin', bytes.byteLength));
    for (let at = 0; at < bytes.byteLength; at += 1_000_003) {
      // Each slice in a buffer of its own, as the channel delivers them.
      receiver.transfer.handleFrame(Q, bytes.slice(at, at + 1_000_003).buffer);
    }
    await receiver.end(Q, `{"type":"file-end","sha256":"${await sha256Hex(bytes)}"}`);
    const [notice] = receiver.lines(tab.id);
    expect(notice).toMatchObject({ fileSize: bytes.byteLength, integrity: 'verified' });
    const blob = receiver.urls.get(notice!.fileUrl!) as Blob;
    expect(same(new Uint8Array(await blob.arrayBuffer()), bytes)).toBe(true);
  }, HEAVY_TEST_MS);

  it('an empty file gives a notice with size 0; an unknown type gives a blob without type, not an image', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('empty', 0));
    await w.end(P);
    const [notice] = w.lines(id);
    expect(notice).toMatchObject({ text: 'File received: empty', fileSize: 0, isImage: false });
    const blob = w.urls.get(notice!.fileUrl!) as Blob;
    expect(blob.size).toBe(0);
    expect(blob.type).toBe('');
  });

  it.each([
    ['slices without a start frame', [new Uint8Array([1, 2]).buffer, end]],
    ['an end frame without a start frame', [end]],
    ['text that is not JSON or of another type', ['garbage', '{"type":"chat","text":"hi"}', '{"type":"file-end"']],
  ])('ignores %s', async (_name, frames) => {
    const w = world();
    const { id } = w.open(P);
    for (const frame of frames) w.transfer.handleFrame(P, frame);
    expect(w.lines(id)).toEqual([]);
    // The channel stays usable.
    w.transfer.handleFrame(P, start('ok', 1));
    w.transfer.handleFrame(P, new Uint8Array([9]).buffer);
    await w.end(P);
    expect(w.lines(id).map((m) => m.text)).toEqual(['File received: ok']);
  });

  it('a new start replaces an unfinished transfer and discards its slices', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('cut', 10));
    w.transfer.handleFrame(P, new Uint8Array([1, 1, 1]).buffer);
    w.transfer.handleFrame(P, start('next', 2));
    w.transfer.handleFrame(P, new Uint8Array([7, 8]).buffer);
    await w.end(P);
    const lines = w.lines(id);
    expect(lines.map((m) => m.text)).toEqual([`${FILE_TEXTS.notReceived}cut${FILE_TEXTS.replaced}`, 'File received: next']);
    expect(new Uint8Array(await (w.urls.get(lines[1]!.fileUrl!) as Blob).arrayBuffer())).toEqual(new Uint8Array([7, 8]));
  });

  it('assembles transfers of two partners side by side, each into its own tabs', async () => {
    const w = world();
    const p = w.open(P);
    const q = w.open(Q);
    const pBytes = randomBytes(40_000, 5);
    const qBytes = randomBytes(20_000, 6);
    w.transfer.handleFrame(P, start('p.bin', pBytes.length));
    w.transfer.handleFrame(Q, start('q.bin', qBytes.length));
    for (let offset = 0; offset < 40_000; offset += 16_384) {
      w.transfer.handleFrame(P, pBytes.slice(offset, offset + 16_384).buffer);
      if (offset < 20_000) w.transfer.handleFrame(Q, qBytes.slice(offset, offset + 16_384).buffer);
    }
    await w.end(Q);
    await w.end(P);
    const read = async (line: ChatMessage | undefined) =>
      new Uint8Array(await (w.urls.get(line!.fileUrl!) as Blob).arrayBuffer());
    expect(w.lines(p.id).map((m) => m.text)).toEqual(['File received: p.bin']);
    expect(w.lines(q.id).map((m) => m.text)).toEqual(['File received: q.bin']);
    expect(same(await read(w.lines(p.id)[0]), pBytes)).toBe(true);
    expect(same(await read(w.lines(q.id)[0]), qBytes)).toBe(true);
  });

  it('shows the file in every tab of the partner, and drops it when the partner has none', async () => {
    const w = world();
    const a = w.open(P);
    const b = w.open(P, true);
    w.transfer.handleFrame(P, start('both', 0));
    await w.end(P);
    expect(w.lines(a.id)).toHaveLength(1);
    expect(w.lines(b.id)).toHaveLength(1);
    w.transfer.handleFrame(Q, start('nobody', 0));
    await w.end(Q);
    expect(w.urls.size).toBe(1);
  });

  it('marks a file with fewer bytes than announced damaged, showing what arrived, and offers none of it', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('liar', 999));
    w.transfer.handleFrame(P, new Uint8Array(3).buffer);
    await w.end(P);
    expect(w.lines(id)).toEqual([
      expect.objectContaining({ text: `${FILE_TEXTS.damaged}liar${FILE_TEXTS.incomplete}`, fileSize: 3, integrity: 'damaged' }),
    ]);
    expect(w.lines(id)[0]!.fileUrl).toBeUndefined();
    expect(w.urls.size).toBe(0);
  });

  it.each([
    ['matches', true],
    ['does not match', false],
  ])('checks the digest of the end frame: a file whose digest %s', async (_name, intact) => {
    const w = world();
    const { id } = w.open(P);
    const bytes = randomBytes(40_000, 9);
    w.transfer.handleFrame(P, start('checked.bin', bytes.length));
    const received = bytes.slice();
    if (!intact) received[20_000] ^= 1;
    for (let offset = 0; offset < bytes.length; offset += 16_384) {
      w.transfer.handleFrame(P, received.slice(offset, offset + 16_384).buffer);
    }
    await w.end(P, `{"type":"file-end","sha256":"${await sha256Hex(bytes)}"}`);
    const [notice] = w.lines(id);
    if (intact) {
      expect(notice).toMatchObject({ text: 'File received: checked.bin', integrity: 'verified', fileUrl: 'blob:test/1' });
    } else {
      expect(notice).toMatchObject({ text: `${FILE_TEXTS.damaged}checked.bin${FILE_TEXTS.mismatch}`, integrity: 'damaged' });
      expect(notice!.fileUrl).toBeUndefined();
    }
  });

  it('ends a file whose bytes pass its declared size, keeps none of it and ignores the rest', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('endless', 10));
    w.transfer.handleFrame(P, new Uint8Array(8).buffer);
    w.transfer.handleFrame(P, new Uint8Array(8).buffer);
    expect(w.transfer.assembling()).toEqual([]);
    for (let i = 0; i < 1000; i++) w.transfer.handleFrame(P, new Uint8Array(16_384).buffer);
    await w.end(P);
    expect(w.lines(id).map((m) => [m.text, m.fileUrl])).toEqual([
      [`${FILE_TEXTS.notReceived}endless${FILE_TEXTS.overrun}`, undefined],
    ]);
    expect(w.urls.size).toBe(0);
  });

  it('refuses a file announced as larger than the limit, on both sides', async () => {
    const w = world({ maxFileBytes: 1000 });
    const { id, channel } = w.open(P);
    w.transfer.handleFrame(P, start('huge', 1001));
    w.transfer.handleFrame(P, new Uint8Array(10).buffer);
    await w.end(P);
    expect(w.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.notReceived}huge (larger than the allowed 1 KB)`]);
    expect(w.urls.size).toBe(0);
    // A file within the limit is taken.
    w.transfer.handleFrame(P, start('fits', 1000));
    w.transfer.handleFrame(P, new Uint8Array(1000).buffer);
    await w.end(P);
    expect(w.lines(id).at(-1)).toMatchObject({ text: 'File received: fits', fileSize: 1000 });
    // The sender does not start a file the limit would refuse.
    await w.transfer.send(id, fileOf(new Uint8Array(1001), 'mine'));
    expect(channel.frames).toEqual([]);
    expect(w.lines(id).at(-1)).toMatchObject({ text: `${FILE_TEXTS.failed}mine (larger than the allowed 1 KB)`, delivery: 'failed' });
  });

  it('drops a half-received file when its channel closes, and says so', () => {
    const w = world();
    const { id, channel } = w.open(P);
    w.transfer.handleFrame(P, start('half', 100));
    w.transfer.handleFrame(P, new Uint8Array(50).buffer);
    w.transfer.channelsChanged();
    expect(w.transfer.assembling()).toEqual([P]);
    channel.readyState = 'closed';
    w.transfer.channelsChanged();
    expect(w.transfer.assembling()).toEqual([]);
    expect(w.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.notReceived}half${FILE_TEXTS.lost}`]);
  });

  it('shows a received name without direction controls or control characters', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('photo\u202egpj.exe\u0007', 0));
    await w.end(P);
    expect(w.lines(id)[0]).toMatchObject({ text: 'File received: photogpj.exe', fileName: 'photogpj.exe' });
  });

  it('says "not received" a few times a second at most, however fast a partner provokes it', () => {
    const w = world({ maxFileBytes: 10 });
    const { id } = w.open(P);
    for (let i = 0; i < 10_000; i++) w.transfer.handleFrame(P, start(`f${i}`, 11));
    expect(w.lines(id).length).toBeLessThanOrEqual(5);
  });

  it('forgetting a partner drops its unfinished file', () => {
    const w = world();
    w.open(P);
    w.transfer.handleFrame(P, start('x', 5));
    expect(w.transfer.assembling()).toEqual([P]);
    w.transfer.forget(P);
    expect(w.transfer.assembling()).toEqual([]);
  });
});

describe('progress and cancel', () => {
  it('the sender shows its queue and the progress of the file on its way', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const first = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 2), 'one'));
    const second = w.transfer.send(id, fileOf(new Uint8Array(10), 'two'));
    await flushMicrotasks();
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    const states = [...w.transfer.progress.value.values()].map((p) => [p.state, p.size]);
    expect(states).toEqual([
      ['moving', HIGH_WATER * 2],
      ['queued', 10],
    ]);
    w.timers.advance(1000);
    channel.drain();
    await w.run(Promise.all([first, second]).then(() => undefined), channel);
    expect(w.lines(id).map((m) => m.text)).toEqual(['Sent file: one', 'Sent file: two']);
    expect(w.transfer.progress.value.size).toBe(0);
  });

  it('the receiver shows bytes received as they come', () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('big', 100_000));
    const [line] = w.lines(id);
    expect(line).toMatchObject({ text: 'Receiving file: big', transferId: line!.id });
    w.timers.advance(PROGRESS_REPORT_MS);
    w.transfer.handleFrame(P, new Uint8Array(16_384).buffer);
    expect(w.transfer.progress.value.get(line!.id!)).toMatchObject({ direction: 'in', bytes: 16_384, size: 100_000 });
  });

  it('a sender that cancels stops sending and tells the receiver, which drops the file', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const file = fileOf(new Uint8Array(HIGH_WATER * 3), 'stop.bin');
    const done = w.transfer.send(id, file);
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    const transferId = w.lines(id)[0]!.transferId!;
    w.transfer.cancel(transferId);
    channel.drain();
    await done;
    // The rest of the file is never read.
    expect(file.released).toBe(true);
    expect(file.pulled).toBeLessThan(HIGH_WATER * 2);
    expect(channel.text().map((t) => JSON.parse(t).type)).toEqual(['file-start', 'file-cancel']);
    expect(channel.text()[1]).toBe('{"type":"file-cancel","side":"sender"}');
    expect(w.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.cancelled}stop.bin`]);
    expect(w.transfer.progress.value.size).toBe(0);

    const receiver = world();
    const tab = receiver.open(Q, true);
    for (const frame of channel.frames) receiver.transfer.handleFrame(Q, frame);
    expect(receiver.transfer.assembling()).toEqual([]);
    expect(receiver.lines(tab.id).map((m) => [m.text, m.fileUrl])).toEqual([[`${FILE_TEXTS.cancelled}stop.bin`, undefined]]);
  });

  it('a receiver that cancels tells the sender, which stops', async () => {
    const receiver = world();
    const tab = receiver.open(Q, true);
    receiver.transfer.handleFrame(Q, start('theirs', 1_000_000));
    receiver.transfer.cancel(receiver.lines(tab.id)[0]!.transferId!);
    expect(tab.channel.text()).toEqual(['{"type":"file-cancel","side":"receiver"}']);
    expect(receiver.lines(tab.id).map((m) => m.text)).toEqual([`${FILE_TEXTS.cancelled}theirs`]);
    // Slices still on their way are dropped.
    receiver.transfer.handleFrame(Q, new Uint8Array(10).buffer);
    expect(receiver.transfer.heldBytes()).toBe(0);

    const sender = world();
    const { id, channel } = sender.open(P);
    const done = sender.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 3), 'theirs'));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    sender.transfer.handleFrame(P, tab.channel.text()[0]!);
    channel.drain();
    await done;
    expect(channel.text().map((t) => JSON.parse(t).type)).toEqual(['file-start']);
    expect(sender.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.cancelled}theirs`]);
  });

  it('a receiver that names the transfer stops that file only, even after its end frame crossed the cancel', async () => {
    const sender = world();
    const { id, channel } = sender.open(P);
    await sender.run(sender.transfer.send(id, fileOf(new Uint8Array(100), 'first.bin')), channel);
    expect(sender.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.sent}first.bin`]);
    const second = sender.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 3), 'second.bin'));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));

    // The receiver cancelled the first file before it read the end frame.
    const receiver = world();
    const tab = receiver.open(Q, true);
    const firstStart = channel.text()[0]!;
    receiver.transfer.handleFrame(Q, firstStart);
    receiver.transfer.cancel(receiver.lines(tab.id)[0]!.transferId!);
    const cancel = tab.channel.text()[0]!;
    expect(JSON.parse(cancel)).toEqual({ type: 'file-cancel', side: 'receiver', transfer: JSON.parse(firstStart).transfer });

    sender.transfer.handleFrame(P, cancel);
    await sender.run(second, channel);
    expect(sender.lines(id).map((m) => [m.text, m.fileUrl !== undefined])).toEqual([
      [`${FILE_TEXTS.cancelled}first.bin`, false],
      [`${FILE_TEXTS.sent}second.bin`, true],
    ]);
    // Said again, or by another partner, it changes nothing.
    sender.transfer.handleFrame(P, cancel);
    sender.transfer.handleFrame(Q, cancel);
    expect(sender.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.cancelled}first.bin`, `${FILE_TEXTS.sent}second.bin`]);
  });

  it.each([
    ['failed', 'failed' as const, 0],
    ['disconnected for good', 'disconnected' as const, LOST_AFTER_MS],
  ])('a transfer to a partner whose connection %s ends within seconds, though its channel still says open', async (_name, state, grace) => {
    let connection: RTCPeerConnectionState = 'connected';
    const w = world({ connectionState: () => connection });
    const { id } = w.open(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 3), 'gone.bin'));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    connection = state;
    // The queue never drains: the partner is gone.
    w.timers.advance(DRAIN_POLL_MS);
    w.timers.advance(grace + DRAIN_POLL_MS);
    await done;
    expect(w.lines(id).map((m) => [m.text, m.delivery])).toEqual([[`${FILE_TEXTS.failed}gone.bin${FILE_TEXTS.closed}`, 'failed']]);
  });

  it('a session that ends stops the files on their way in both directions and says once which did not arrive', async () => {
    const notices: string[] = [];
    const w = world({ notify: (text) => notices.push(text) });
    const { id, channel } = w.open(P);
    const first = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 3), 'one.bin'));
    const second = w.transfer.send(id, fileOf(new Uint8Array(10), 'two.bin'));
    w.transfer.handleFrame(P, start('theirs', 100));
    w.transfer.handleFrame(P, new Uint8Array(10).buffer);
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(w.transfer.partners()).toEqual([P]);

    // The partner closed its window: its tab went, with it every line.
    w.tabs.removePartnerTabs(P);
    w.transfer.forget(P);
    channel.drain();
    await Promise.all([first, second]);
    expect(notices).toEqual([
      `${FILE_TEXTS.failed}one.bin; ${FILE_TEXTS.failed}two.bin; ${FILE_TEXTS.notReceived}theirs${FILE_TEXTS.sessionEnded(P)}`,
    ]);
    // The partner, if it still listens, drops the half-sent file; the queued one never started.
    expect(channel.text().map((t) => JSON.parse(t).type)).toEqual(['file-start', 'file-cancel']);
    expect([w.transfer.partners(), w.transfer.heldBytes(), w.transfer.progress.value.size]).toEqual([[], 0, 0]);
    w.transfer.forget(Q);
    expect(notices).toHaveLength(1);
  });

  it('a file that failed a moment before its session ended is named when its line goes with the tab', async () => {
    const notices: string[] = [];
    const w = world({ notify: (text) => notices.push(text) });
    const { id, channel } = w.open(P);
    const done = w.transfer.send(id, fileOf(new Uint8Array(HIGH_WATER * 3), 'late.bin'));
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    channel.close();
    await done;
    expect(w.lines(id).map((m) => m.delivery)).toEqual(['failed']);
    expect(notices).toEqual([]);
    w.tabs.removePartnerTabs(P);
    w.transfer.forget(P);
    expect(notices).toEqual([`${FILE_TEXTS.failed}late.bin${FILE_TEXTS.sessionEnded(P)}`]);
    expect(w.transfer.partners()).toEqual([]);
  });

  it('the receiver drops a half-received file when the connection fails', () => {
    let connection: RTCPeerConnectionState = 'connected';
    const w = world({ connectionState: () => connection });
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('half', 100));
    w.transfer.handleFrame(P, new Uint8Array(10).buffer);
    connection = 'failed';
    w.transfer.channelsChanged();
    expect(w.transfer.heldBytes()).toBe(0);
    expect(w.lines(id).map((m) => m.text)).toEqual([`${FILE_TEXTS.notReceived}half${FILE_TEXTS.lost}`]);
  });
});

describe('saving a file', () => {
  function fakeDocument() {
    const clicked: { href: string; download: string }[] = [];
    const body = { children: [] as unknown[], appendChild: (node: unknown) => body.children.push(node) };
    return {
      clicked,
      body,
      createElement: () => {
        const link = {
          href: '',
          download: '',
          rel: '',
          style: { display: '' },
          click: () => clicked.push({ href: link.href, download: link.download }),
          remove: () => body.children.splice(body.children.indexOf(link), 1),
        };
        return link as unknown as HTMLAnchorElement;
      },
    };
  }

  it.each([
    ['report.pdf', 'report.pdf'],
    ['', 'file'],
    [undefined, 'file'],
    ['../../.ssh/authorized_keys', '_.._.ssh_authorized_keys'],
  ])('%j is offered as %j and the link is removed again', (fileName, expected) => {
    const doc = fakeDocument();
    saveFile({ fileUrl: 'blob:x/1', fileName }, doc);
    expect(doc.clicked).toEqual([{ href: 'blob:x/1', download: expected }]);
    expect(doc.body.children).toEqual([]);
  });

  it('does nothing for a line without a file', () => {
    const doc = fakeDocument();
    saveFile({ fileName: 'a' }, doc);
    expect(doc.clicked).toEqual([]);
  });
});
