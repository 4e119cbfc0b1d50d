// Reading a file as blocks over both kinds of stream a browser gives: one of chunks in
// sizes of its own, and a byte stream that fills the reader's buffers.
import { describe, expect, it } from 'vitest';
import { FileEndedEarly, fileBlocks, type StreamableFile } from './fileBlocks';

const BLOCK = 1_000;
const STEP = 337;

/** Bytes that show where they came from. */
const content = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 8)) & 0xff);

/** A stream of chunks of STEP bytes, holding `bytes` but claiming `size`. */
function chunkFile(bytes: Uint8Array, size = bytes.byteLength): StreamableFile {
  return {
    size,
    stream() {
      let at = 0;
      return new ReadableStream<Uint8Array>({
        pull(controller) {
          if (at >= bytes.byteLength) return controller.close();
          controller.enqueue(bytes.slice(at, (at += STEP)));
        },
      });
    },
  };
}

/** A byte stream that answers each read with at most STEP bytes. */
function byteFile(bytes: Uint8Array, size = bytes.byteLength): StreamableFile {
  return {
    size,
    stream() {
      let at = 0;
      return new ReadableStream({
        type: 'bytes',
        pull(controller) {
          const request = controller.byobRequest!;
          if (at >= bytes.byteLength) {
            controller.close();
            request.respond(0);
            return;
          }
          const into = request.view as Uint8Array;
          const part = bytes.subarray(at, at + Math.min(STEP, into.byteLength));
          into.set(part);
          at += part.byteLength;
          request.respond(part.byteLength);
        },
      }) as ReadableStream<Uint8Array>;
    },
  };
}

describe.each([
  ['chunks', chunkFile],
  ['a byte stream', byteFile],
])('file blocks from %s', (_, fileOf) => {
  it('hands out the file in order, each block whole until the call after the next', async () => {
    const bytes = content(4 * BLOCK + 123);
    const blocks = fileBlocks(fileOf(bytes), BLOCK);
    const got: number[] = [];
    let previous = await blocks.next();
    // Read ahead as the sender does: the block going out must survive the next read.
    for (;;) {
      const copy = previous ? Array.from(previous) : null;
      const next = await blocks.next();
      expect(previous ? Array.from(previous) : null).toEqual(copy);
      if (!copy) break;
      got.push(...copy);
      previous = next;
    }
    expect(got).toEqual(Array.from(bytes));
    expect(await blocks.next()).toBeNull();
  });

  it('rejects a file that ends before its size', async () => {
    const blocks = fileBlocks(fileOf(content(BLOCK + 10), 2 * BLOCK), BLOCK);
    expect((await blocks.next())?.byteLength).toBe(BLOCK);
    await expect(blocks.next()).rejects.toBeInstanceOf(FileEndedEarly);
  });

  it('gives nothing for an empty file', async () => {
    expect(await fileBlocks(fileOf(new Uint8Array(0)), BLOCK).next()).toBeNull();
  });
});
