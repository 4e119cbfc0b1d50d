// Reading a chosen file as blocks of a fixed size, in one pass through its stream.
//
// A read per block (slice, then arrayBuffer) costs the browser several times what one
// stream of the whole file does, and on a machine whose cores the connection keeps
// busy that cost comes straight off the transfer's speed. For the same reason the
// blocks are two buffers filled in turn rather than a new one each time: a freshly
// allocated megabyte costs the page more than copying into one it already has. Where
// the file's stream is a byte stream, it reads straight into them; otherwise its
// chunks, in whatever sizes the browser picks, are copied in.

/** A file's bytes in order, as much as sending it needs. */
export interface StreamableFile {
  readonly size: number;
  stream(): ReadableStream<Uint8Array>;
}

export interface FileBlocks {
  /**
   * The next block: `blockBytes` long, the last one shorter; null after the last.
   * Rejects when the file can no longer be read or holds fewer bytes than its size.
   * One call at a time: the next waits until this one settled. A block stays as it
   * is until the call after the next one, which fills its buffer again.
   */
  next(): Promise<Uint8Array<ArrayBuffer> | null>;
  /** Stops reading; a transfer that ends early calls it. */
  release(): void;
}

export class FileEndedEarly extends Error {
  constructor() {
    super('the file holds fewer bytes than when it was chosen');
  }
}

export function fileBlocks(file: StreamableFile, blockBytes: number): FileBlocks {
  const stream = file.stream();
  const byteReader = byobReader(stream);
  const reader = byteReader ?? stream.getReader();
  let left = file.size;
  const buffers: ArrayBuffer[] = [];
  let turn = 0;
  /** What is left of the last chunk after the block it finished (chunk reads only). */
  let carry: Uint8Array | null = null;

  /** Reads `length` bytes into the start of `buffer`, which a byte stream hands back as a new object. */
  async function readInto(buffer: ArrayBuffer, length: number): Promise<ArrayBuffer> {
    let filled = 0;
    if (byteReader) {
      while (filled < length) {
        const { done, value } = await byteReader.read(new Uint8Array(buffer, filled, length - filled));
        if (done || !value) throw new FileEndedEarly();
        buffer = value.buffer;
        filled += value.byteLength;
      }
      return buffer;
    }
    const block = new Uint8Array(buffer, 0, length);
    while (filled < length) {
      let chunk = carry;
      carry = null;
      if (!chunk) {
        const { done, value } = await (reader as ReadableStreamDefaultReader<Uint8Array>).read();
        if (done) throw new FileEndedEarly();
        chunk = value;
      }
      const taken = Math.min(chunk.byteLength, length - filled);
      block.set(taken === chunk.byteLength ? chunk : chunk.subarray(0, taken), filled);
      filled += taken;
      if (taken < chunk.byteLength) carry = chunk.subarray(taken);
    }
    return buffer;
  }

  return {
    async next() {
      if (left <= 0) return null;
      const length = Math.min(blockBytes, left);
      const slot = turn++ % 2;
      const buffer = await readInto(buffers[slot] ?? new ArrayBuffer(Math.min(blockBytes, file.size)), length);
      buffers[slot] = buffer;
      left -= length;
      return new Uint8Array(buffer, 0, length);
    },
    release() {
      carry = null;
      // A file that grew after it was chosen still has bytes in the stream; they are not sent.
      reader.cancel().catch(() => undefined);
    },
  };
}

/** A reader that fills buffers of ours, where the stream is a byte stream. */
function byobReader(stream: ReadableStream<Uint8Array>): ReadableStreamBYOBReader | null {
  try {
    return stream.getReader({ mode: 'byob' });
  } catch {
    // Not a byte stream: it stays unlocked, for a reader of its chunks.
    return null;
  }
}
