import { describe, expect, it } from 'vitest';
import { TabStore, makeIncomingTab, makeOutgoingTab, type ChatMessage } from '../session/tabs';
import type { Logger } from '../shell/logger';
import { FakeTimers } from '../testing/fakes';
import {
  FILE_TEXTS,
  HIGH_WATER,
  LOW_WATER,
  createFileTransfer,
  saveFile,
  type FileChannelLike,
  type FileLike,
} from './fileTransfer';

const P = '222333444';
const Q = '555666777';

/** A data channel whose queue drains only when the test says so. */
class FakeChannel implements FileChannelLike {
  readyState: RTCDataChannelState = 'open';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  readonly frames: (string | ArrayBuffer)[] = [];
  peak = 0;
  private readonly listeners = new Map<string, Set<() => void>>();

  send(data: string | ArrayBuffer): void {
    if (this.readyState !== 'open') throw new DOMException('not open', 'InvalidStateError');
    this.frames.push(data);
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
    return this.frames.filter((f): f is ArrayBuffer => typeof f !== 'string').map((f) => new Uint8Array(f));
  }
  text(): string[] {
    return this.frames.filter((f): f is string => typeof f === 'string');
  }
}

function fileOf(bytes: Uint8Array, name = 'data.bin', type = ''): FileLike & { reads: number[] } {
  const blob = new Blob([bytes as BlobPart], { type });
  const reads: number[] = [];
  return {
    name,
    size: blob.size,
    type: blob.type,
    reads,
    slice(start, end) {
      reads.push(end - start);
      return blob.slice(start, end);
    },
  };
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

const quietLogger: Logger = { error: () => undefined, warn: () => undefined, debug: () => undefined };

function world() {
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
  return { timers, tabs, transfer, open, lines, urls, run };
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
    expect(channel.frames[0]).toBe('{"type":"file-start","name":"a.bin","size":40000,"fileType":"application/octet-stream"}');
    expect(channel.binary().map((b) => b.byteLength)).toEqual([16_384, 16_384, 7_232]);
    expect(channel.frames.at(-1)).toBe('{"type":"file-end"}');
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
    expect(Math.max(...file.reads)).toBeLessThan(size / 4);
    expect(file.reads.reduce((a, b) => a + b, 0)).toBe(size);
    expect(joined(channel.binary()).byteLength).toBe(size);
    expect(channel.listenerCount()).toBe(0);
  });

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
  });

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
  });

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

  it('reports a file that cannot be read', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    const file: FileLike = {
      name: 'gone.txt',
      size: 10,
      type: 'text/plain',
      slice: () => ({ arrayBuffer: () => Promise.reject(new DOMException('gone', 'NotReadableError')) }),
    };
    await w.run(w.transfer.send(id, file), channel);
    expect(w.lines(id)[0]?.text).toBe(`${FILE_TEXTS.failed}gone.txt${FILE_TEXTS.unreadable}`);
  });

  it('drops the choice silently when the channel is missing or not open, or the tab has no partner', async () => {
    const w = world();
    const { id, channel } = w.open(P);
    channel.readyState = 'connecting';
    await w.transfer.send(id, fileOf(new Uint8Array(5)));
    await w.transfer.send('dashboard', fileOf(new Uint8Array(5)));
    await w.transfer.send('no-such-tab', fileOf(new Uint8Array(5)));
    const other = w.open(Q);
    w.tabs.appendSessionTab({ ...makeIncomingTab('999888777', 0), status: 'connected' });
    await w.transfer.send('incoming-999888777', fileOf(new Uint8Array(5)));
    expect(channel.frames).toEqual([]);
    expect(other.channel.frames).toEqual([]);
    expect(w.lines(id)).toEqual([]);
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
  const start = (name: string, size: number, fileType = '') => JSON.stringify({ type: 'file-start', name, size, fileType });
  const end = '{"type":"file-end"}';

  it('round trip: what the sender sends arrives byte for byte, with the declared name, size and type', async () => {
    const sender = world();
    const { id, channel } = sender.open(P);
    const bytes = randomBytes(9 * 1_048_576 + 3, 11);
    await sender.run(sender.transfer.send(id, fileOf(bytes, 'pic.png', 'image/png')), channel);

    const receiver = world();
    const tab = receiver.open(Q, true);
    for (const frame of channel.frames) receiver.transfer.handleFrame(Q, frame);
    const [notice] = receiver.lines(tab.id);
    expect(notice).toMatchObject({
      sender: 'remote',
      text: 'File received: pic.png',
      fileName: 'pic.png',
      fileSize: bytes.byteLength,
      isImage: true,
    });
    const blob = receiver.urls.get(notice!.fileUrl!) as Blob;
    expect(blob.type).toBe('image/png');
    expect(same(new Uint8Array(await blob.arrayBuffer()), bytes)).toBe(true);
    expect(receiver.transfer.assembling()).toEqual([]);
  });

  it('an empty file gives a notice with size 0; an unknown type gives a blob without type, not an image', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('empty', 0));
    w.transfer.handleFrame(P, end);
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
  ])('ignores %s', (_name, frames) => {
    const w = world();
    const { id } = w.open(P);
    for (const frame of frames) w.transfer.handleFrame(P, frame);
    expect(w.lines(id)).toEqual([]);
    // The channel stays usable.
    w.transfer.handleFrame(P, start('ok', 1));
    w.transfer.handleFrame(P, new Uint8Array([9]).buffer);
    w.transfer.handleFrame(P, end);
    expect(w.lines(id).map((m) => m.text)).toEqual(['File received: ok']);
  });

  it('a new start replaces an unfinished transfer and discards its slices', async () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('cut', 10));
    w.transfer.handleFrame(P, new Uint8Array([1, 1, 1]).buffer);
    w.transfer.handleFrame(P, start('next', 2));
    w.transfer.handleFrame(P, new Uint8Array([7, 8]).buffer);
    w.transfer.handleFrame(P, end);
    const lines = w.lines(id);
    expect(lines.map((m) => m.text)).toEqual(['File received: next']);
    expect(new Uint8Array(await (w.urls.get(lines[0]!.fileUrl!) as Blob).arrayBuffer())).toEqual(new Uint8Array([7, 8]));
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
    w.transfer.handleFrame(Q, end);
    w.transfer.handleFrame(P, end);
    const read = async (line: ChatMessage | undefined) =>
      new Uint8Array(await (w.urls.get(line!.fileUrl!) as Blob).arrayBuffer());
    expect(w.lines(p.id).map((m) => m.text)).toEqual(['File received: p.bin']);
    expect(w.lines(q.id).map((m) => m.text)).toEqual(['File received: q.bin']);
    expect(same(await read(w.lines(p.id)[0]), pBytes)).toBe(true);
    expect(same(await read(w.lines(q.id)[0]), qBytes)).toBe(true);
  });

  it('shows the file in every tab of the partner, and drops it when the partner has none', () => {
    const w = world();
    const a = w.open(P);
    const b = w.open(P, true);
    w.transfer.handleFrame(P, start('both', 0));
    w.transfer.handleFrame(P, end);
    expect(w.lines(a.id)).toHaveLength(1);
    expect(w.lines(b.id)).toHaveLength(1);
    w.transfer.handleFrame(Q, start('nobody', 0));
    w.transfer.handleFrame(Q, end);
    expect(w.urls.size).toBe(1);
  });

  it('the declared size is shown, not checked', () => {
    const w = world();
    const { id } = w.open(P);
    w.transfer.handleFrame(P, start('liar', 999));
    w.transfer.handleFrame(P, new Uint8Array(3).buffer);
    w.transfer.handleFrame(P, end);
    expect(w.lines(id)[0]?.fileSize).toBe(999);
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
