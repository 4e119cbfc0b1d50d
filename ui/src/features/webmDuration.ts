// A WebM written piece by piece (MediaRecorder) starts before its length is known, so
// its Segment Info carries no Duration and a player cannot seek in it. This writes the
// Duration into the Segment Info. Only the head of the file is read and rewritten; the
// clusters after it are handed on as they are (a slice of the blob, never copied).

const ID = {
  ebml: 0x1a45dfa3,
  segment: 0x18538067,
  seekHead: 0x114d9b74,
  info: 0x1549a966,
  timecodeScale: 0x2ad7b1,
  duration: 0x4489,
  cluster: 0x1f43b675,
} as const;

/** The Segment Info sits in the first few hundred bytes; this is plenty. */
const HEAD_BYTES = 64 * 1024;
const DEFAULT_TIMECODE_SCALE = 1_000_000;

interface Header {
  id: number;
  /** Byte offset of the element's data. */
  dataStart: number;
  /** Data size; null when the element's size is unknown (a live stream's Segment). */
  size: number | null;
  /** Bytes taken by the size field. */
  sizeLength: number;
}

function vintLength(first: number): number {
  for (let length = 1; length <= 8; length++) if (first & (0x80 >> (length - 1))) return length;
  return 0;
}

/** Reads an element header at `at`; null when it does not fit in the bytes at hand. */
function readHeader(bytes: Uint8Array, at: number): Header | null {
  if (at >= bytes.length) return null;
  const idLength = vintLength(bytes[at]!);
  if (idLength === 0 || idLength > 4 || at + idLength >= bytes.length) return null;
  let id = 0;
  for (let i = 0; i < idLength; i++) id = id * 256 + bytes[at + i]!;
  const sizeAt = at + idLength;
  const sizeLength = vintLength(bytes[sizeAt]!);
  if (sizeLength === 0 || sizeAt + sizeLength > bytes.length) return null;
  let size = bytes[sizeAt]! & (0xff >> sizeLength);
  let allOnes = size === 0xff >> sizeLength;
  for (let i = 1; i < sizeLength; i++) {
    const byte = bytes[sizeAt + i]!;
    size = size * 256 + byte;
    allOnes &&= byte === 0xff;
  }
  return { id, dataStart: sizeAt + sizeLength, size: allOnes ? null : size, sizeLength };
}

/** A size field of exactly `length` bytes (1 to 8). */
function encodeSize(size: number, length: number): Uint8Array {
  const out = new Uint8Array(length);
  let rest = size;
  for (let i = length - 1; i >= 0; i--) {
    out[i] = rest % 256;
    rest = Math.floor(rest / 256);
  }
  out[0]! |= 0x80 >> (length - 1);
  return out;
}

/** The shortest width that holds `size` (all ones in a width means "unknown"). */
function sizeWidth(size: number, atLeast: number): number {
  for (let length = atLeast; length < 8; length++) if (size < 2 ** (7 * length) - 1) return length;
  return 8;
}

function readUint(bytes: Uint8Array, start: number, length: number): number {
  let value = 0;
  for (let i = 0; i < length; i++) value = value * 256 + bytes[start + i]!;
  return value;
}

function float64(value: number): Uint8Array {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setFloat64(0, value);
  return out;
}

/**
 * The head of `bytes` rewritten with the duration, and where the untouched rest
 * begins; null when the file is not laid out as expected (then it is left alone).
 */
export function patchHead(bytes: Uint8Array, durationMs: number): { head: Uint8Array; restAt: number } | null {
  const ebml = readHeader(bytes, 0);
  if (!ebml || ebml.id !== ID.ebml || ebml.size === null) return null;
  const segmentAt = ebml.dataStart + ebml.size;
  const segment = readHeader(bytes, segmentAt);
  if (!segment || segment.id !== ID.segment) return null;

  // Find the Info among the Segment's first children; a SeekHead would hold offsets
  // that the larger Info moves, so such a file is left as it is.
  let at = segment.dataStart;
  let info: Header | null = null;
  let infoAt = 0;
  while (!info) {
    const child = readHeader(bytes, at);
    if (!child || child.size === null || child.id === ID.seekHead || child.id === ID.cluster) return null;
    if (child.id === ID.info) {
      info = child;
      infoAt = at;
    } else at = child.dataStart + child.size;
  }
  const infoEnd = info.dataStart + info.size!;
  if (infoEnd > bytes.length) return null;

  let scale = DEFAULT_TIMECODE_SCALE;
  const kept: Uint8Array[] = [];
  for (let child = info.dataStart; child < infoEnd; ) {
    const header = readHeader(bytes, child);
    if (!header || header.size === null || header.dataStart + header.size > infoEnd) return null;
    const end = header.dataStart + header.size;
    if (header.id === ID.timecodeScale && header.size >= 1 && header.size <= 6) scale = readUint(bytes, header.dataStart, header.size) || scale;
    // An existing duration (of zero, or a wrong one) is replaced.
    if (header.id !== ID.duration) kept.push(bytes.subarray(child, end));
    child = end;
  }
  const duration = new Uint8Array([0x44, 0x89, 0x88, ...float64((durationMs * 1_000_000) / scale)]);
  const infoSize = kept.reduce((sum, part) => sum + part.length, 0) + duration.length;
  const infoHead = new Uint8Array([...bytes.subarray(infoAt, info.dataStart - info.sizeLength), ...encodeSize(infoSize, sizeWidth(infoSize, info.sizeLength))]);
  const newInfo = concat([infoHead, ...kept, duration]);
  const growth = newInfo.length - (infoEnd - infoAt);

  let segmentHead = bytes.subarray(segmentAt, segment.dataStart);
  if (segment.size !== null) {
    const size = segment.size + growth;
    const idBytes = bytes.subarray(segmentAt, segment.dataStart - segment.sizeLength);
    segmentHead = concat([idBytes, encodeSize(size, sizeWidth(size, segment.sizeLength))]);
    // A known Segment size whose field had to grow moves everything after it.
    if (segmentHead.length !== segment.dataStart - segmentAt) return null;
  }
  const head = concat([bytes.subarray(0, segmentAt), segmentHead, bytes.subarray(segment.dataStart, infoAt), newInfo]);
  return { head, restAt: infoEnd };
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * The video with its duration written in, so that a player can seek in it. A blob
 * that is not a WebM laid out as a recorder writes it comes back unchanged.
 */
export async function withDuration(video: Blob, durationMs: number): Promise<Blob> {
  if (!(durationMs > 0)) return video;
  const head = new Uint8Array(await video.slice(0, HEAD_BYTES).arrayBuffer());
  const patched = patchHead(head, durationMs);
  if (!patched) return video;
  return new Blob([patched.head as BlobPart, video.slice(patched.restAt)], { type: video.type });
}
