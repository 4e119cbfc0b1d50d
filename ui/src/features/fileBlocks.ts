// Reading a chosen file as blocks of a fixed size, in one pass through its stream.
//
// A read per block (slice, then arrayBuffer) costs the browser several times what one
// stream of the whole file does, and on a machine whose cores the connection keeps
// busy that cost comes straight off the transfer's speed. The stream's chunks come in
// whatever sizes the browser picks, so they are gathered into blocks here.

/** A file's bytes in order, as much as sending it needs. */
export interface StreamableFile {
  readonly size: number;
  stream(): ReadableStream<Uint8Array>;
}

export interface FileBlocks {
  /**
   * The next block: `blockBytes` long, the last one shorter; null after the last.
   * Rejects when the file can no longer be read or holds fewer bytes than its size.
   * One call at a time: the next waits until this one settled.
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
  const reader = file.stream().getReader();
  let left = file.size;
  /** What is left of the last chunk after the block it finished. */
  let carry: Uint8Array | null = null;
  return {
    async next() {
      if (left <= 0) return null;
      const block = new Uint8Array(Math.min(blockBytes, left));
      let filled = 0;
      while (filled < block.byteLength) {
        let chunk = carry;
        carry = null;
        if (!chunk) {
          const { done, value } = await reader.read();
          if (done) throw new FileEndedEarly();
          chunk = value;
        }
        const taken = Math.min(chunk.byteLength, block.byteLength - filled);
        block.set(taken === chunk.byteLength ? chunk : chunk.subarray(0, taken), filled);
        filled += taken;
        if (taken < chunk.byteLength) carry = chunk.subarray(taken);
      }
      left -= block.byteLength;
      return block;
    },
    release() {
      carry = null;
      // A file that grew after it was chosen still has bytes in the stream; they are not sent.
      reader.cancel().catch(() => undefined);
    },
  };
}
