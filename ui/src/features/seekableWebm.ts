// A WebM written piece by piece (MediaRecorder) starts before its length is known: its
// Segment Info carries no Duration and it has no Cues, so a player can neither show
// its length nor jump in it without reading it all. This writes the Duration into the
// Info and an index of the clusters that start with a video key frame (Cues) in front
// of the first cluster. The head of the file is rewritten; the clusters are scanned
// for their first blocks and handed on as they are (a slice of the blob, never copied).

const ID = {
  ebml: 0x1a45dfa3,
  segment: 0x18538067,
  seekHead: 0x114d9b74,
  info: 0x1549a966,
  timecodeScale: 0x2ad7b1,
  duration: 0x4489,
  tracks: 0x1654ae6b,
  trackEntry: 0xae,
  trackNumber: 0xd7,
  trackType: 0x83,
  codecId: 0x86,
  cluster: 0x1f43b675,
  timecode: 0xe7,
  simpleBlock: 0xa3,
  blockGroup: 0xa0,
  block: 0xa1,
  referenceBlock: 0xfb,
  cues: 0x1c53bb6b,
  tags: 0x1254c367,
  chapters: 0x1043a770,
  attachments: 0x1941a469,
} as const;

/** Elements that sit beside the clusters: one of them ends a cluster of unknown size. */
const SEGMENT_CHILDREN: ReadonlySet<number> = new Set([
  ID.cluster,
  ID.cues,
  ID.seekHead,
  ID.info,
  ID.tracks,
  ID.tags,
  ID.chapters,
  ID.attachments,
]);

/** The Segment Info and Tracks sit in the first few hundred bytes; this is plenty. */
const HEAD_BYTES = 64 * 1024;
const DEFAULT_TIMECODE_SCALE = 1_000_000;
const VIDEO_TRACK_TYPE = 1;
/** How much of the blob is read at once while the clusters are scanned. */
const SCAN_WINDOW_BYTES = 1024 * 1024;
/** Bytes enough for any element header, or a block's track, timecode, flags and first payload byte. */
const PEEK_BYTES = 16;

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

interface PatchedHead {
  /** The file up to the end of the rewritten Info. */
  head: Uint8Array;
  /** Where the untouched rest of the original begins (the end of its Info). */
  restAt: number;
  /** Where the Segment's data begins, the origin of cluster positions (the same in both). */
  segmentDataStart: number;
}

/**
 * The head of `bytes` rewritten with the duration, and where the untouched rest
 * begins; null when the file is not laid out as expected (then it is left alone).
 */
export function patchHead(bytes: Uint8Array, durationMs: number): PatchedHead | null {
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
  return { head, restAt: infoEnd, segmentDataStart: segment.dataStart };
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

interface VideoTrack {
  number: number;
  codec: string;
}

/**
 * What lies between the Info and the first cluster: the video track, and where the
 * first cluster begins; null when there is nothing to index or an index exists.
 */
function layoutAfterInfo(bytes: Uint8Array, at: number): { video: VideoTrack; firstClusterAt: number } | null {
  let video: VideoTrack | null = null;
  for (;;) {
    const child = readHeader(bytes, at);
    if (!child || child.id === ID.cues || child.id === ID.seekHead) return null;
    if (child.id === ID.cluster) return video ? { video, firstClusterAt: at } : null;
    if (child.size === null || child.dataStart + child.size > bytes.length) return null;
    if (child.id === ID.tracks) video = videoTrackIn(bytes, child.dataStart, child.dataStart + child.size);
    at = child.dataStart + child.size;
  }
}

function videoTrackIn(bytes: Uint8Array, from: number, to: number): VideoTrack | null {
  for (let at = from; at < to; ) {
    const entry = readHeader(bytes, at);
    if (!entry || entry.size === null) return null;
    const end = entry.dataStart + entry.size;
    if (entry.id === ID.trackEntry) {
      let number = 0;
      let type = 0;
      let codec = '';
      for (let field = entry.dataStart; field < end; ) {
        const header = readHeader(bytes, field);
        if (!header || header.size === null) return null;
        if (header.id === ID.trackNumber && header.size <= 6) number = readUint(bytes, header.dataStart, header.size);
        if (header.id === ID.trackType && header.size === 1) type = bytes[header.dataStart]!;
        if (header.id === ID.codecId) codec = String.fromCharCode(...bytes.subarray(header.dataStart, header.dataStart + header.size));
        field = header.dataStart + header.size;
      }
      if (type === VIDEO_TRACK_TYPE && number > 0) return { number, codec };
    }
    at = end;
  }
  return null;
}

/** Reads a blob in windows, so that a long recording is never held whole. */
class BlobReader {
  private windowAt = 0;
  private window = new Uint8Array(0);

  constructor(readonly blob: Blob) {}

  /** Up to `length` bytes at `at` (fewer at the end of the blob). */
  async peek(at: number, length: number): Promise<Uint8Array> {
    if (at < this.windowAt || at + length > this.windowAt + this.window.length) {
      if (at >= this.blob.size) return new Uint8Array(0);
      this.windowAt = at;
      this.window = new Uint8Array(await this.blob.slice(at, at + Math.max(SCAN_WINDOW_BYTES, length)).arrayBuffer());
    }
    return this.window.subarray(at - this.windowAt, at - this.windowAt + length);
  }

  async header(at: number): Promise<Header | null> {
    const header = readHeader(await this.peek(at, PEEK_BYTES), 0);
    return header && { ...header, dataStart: at + header.dataStart };
  }
}

interface CuePoint {
  /** In the Segment's timecode units. */
  time: number;
  /** Offset of the cluster in the original file. */
  clusterAt: number;
}

/** Whether a frame of `codec` is a key frame, from its first payload byte; null when unknown. */
function keyFrame(codec: string, first: number): boolean | null {
  if (codec === 'V_VP8') return (first & 0x01) === 0;
  if (codec === 'V_VP9') {
    // frame_marker(2) profile_low(1) profile_high(1) [reserved(1) in profile 3] show_existing(1) frame_type(1)
    const profile = ((first >> 5) & 1) | (((first >> 4) & 1) << 1);
    const shift = profile === 3 ? 2 : 3;
    return ((first >> shift) & 1) === 0 && ((first >> (shift - 1)) & 1) === 0;
  }
  return null;
}

/**
 * A block's track, its time relative to its cluster and whether it starts a picture the
 * player can decode alone. `flags` are a SimpleBlock's; a Block in a BlockGroup has none
 * that say so, and counts as a key frame when its group names no earlier block.
 */
function readBlockHead(bytes: Uint8Array, codec: string, simple: boolean, referenced: boolean) {
  const trackLength = vintLength(bytes[0] ?? 0);
  if (trackLength === 0 || bytes.length < trackLength + 4) return null;
  const track = readUint(bytes, 1, trackLength - 1) + (bytes[0]! & (0xff >> trackLength)) * 256 ** (trackLength - 1);
  const relative = new DataView(bytes.buffer, bytes.byteOffset + trackLength, 2).getInt16(0);
  const flags = bytes[trackLength + 2]!;
  const byPayload = keyFrame(codec, bytes[trackLength + 3]!);
  const key = simple ? (flags & 0x80) !== 0 && byPayload !== false : !referenced && byPayload !== false;
  return { track, relative, key };
}

/**
 * The cue points of the clusters from `firstClusterAt` on: one for each cluster whose
 * first video block is a key frame. Stops at the end of what can be read (a recording
 * cut off by a crash keeps the cues of its whole clusters); null when the file already
 * has an index there or is not laid out as expected.
 */
async function scanClusters(reader: BlobReader, firstClusterAt: number, video: VideoTrack): Promise<CuePoint[] | null> {
  const points: CuePoint[] = [];
  const size = reader.blob.size;
  let at = firstClusterAt;
  while (at < size) {
    const cluster = await reader.header(at);
    if (!cluster) break;
    if (cluster.id === ID.cues || cluster.id === ID.seekHead) return null;
    if (cluster.id !== ID.cluster) {
      if (cluster.size === null) break;
      at = cluster.dataStart + cluster.size;
      continue;
    }
    const end = cluster.size === null ? size : Math.min(size, cluster.dataStart + cluster.size);
    let clusterTime: number | null = null;
    let decided = false;
    let child = cluster.dataStart;
    while (child < end) {
      const header = await reader.header(child);
      if (!header || header.size === null || SEGMENT_CHILDREN.has(header.id)) break;
      const next = header.dataStart + header.size;
      if (next > size) {
        child = size;
        break;
      }
      if (header.id === ID.timecode && header.size <= 8) {
        clusterTime = readUint(await reader.peek(header.dataStart, header.size), 0, header.size);
      } else if (!decided && clusterTime !== null && (header.id === ID.simpleBlock || header.id === ID.blockGroup)) {
        const block = await blockOf(reader, header, video.codec);
        if (block && block.track === video.number) {
          decided = true;
          if (block.key) points.push({ time: clusterTime + block.relative, clusterAt: at });
        }
      }
      child = next;
    }
    at = cluster.size === null ? child : cluster.dataStart + cluster.size;
  }
  return points;
}

async function blockOf(reader: BlobReader, header: Header, codec: string) {
  if (header.id === ID.simpleBlock) return readBlockHead(await reader.peek(header.dataStart, PEEK_BYTES), codec, true, false);
  let block: Header | null = null;
  let referenced = false;
  for (let at = header.dataStart; at < header.dataStart + header.size!; ) {
    const child = await reader.header(at);
    if (!child || child.size === null) return null;
    if (child.id === ID.block) block = child;
    if (child.id === ID.referenceBlock) referenced = true;
    at = child.dataStart + child.size;
  }
  return block && readBlockHead(await reader.peek(block.dataStart, PEEK_BYTES), codec, false, referenced);
}

/** An element with a one-byte ID. */
function element(id: number, parts: Uint8Array[]): Uint8Array {
  const body = concat(parts);
  return concat([new Uint8Array([id]), encodeSize(body.length, sizeWidth(body.length, 1)), body]);
}

function uint8Bytes(value: number): Uint8Array {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, BigInt(value));
  return out;
}

/**
 * The Cues element, each position given relative to the Segment's data. Every number
 * takes eight bytes, so that its size is known before the positions are.
 */
function cuesElement(points: CuePoint[], track: number, position: (clusterAt: number) => number): Uint8Array {
  const cuePoints = points.map((point) =>
    element(0xbb, [
      element(0xb3, [uint8Bytes(point.time)]),
      element(0xb7, [element(0xf7, [new Uint8Array([track])]), element(0xf1, [uint8Bytes(position(point.clusterAt))])]),
    ]),
  );
  const body = concat(cuePoints);
  return concat([new Uint8Array([0x1c, 0x53, 0xbb, 0x6b]), encodeSize(body.length, 8), body]);
}

/**
 * The video with its duration and an index of its clusters written in, so that a
 * player can show its length and seek in it. A blob that is not a WebM laid out as a
 * recorder writes it comes back unchanged; one whose clusters cannot be indexed gets
 * its duration only.
 */
export async function makeSeekable(video: Blob, durationMs: number): Promise<Blob> {
  if (!(durationMs > 0)) return video;
  const head = new Uint8Array(await video.slice(0, HEAD_BYTES).arrayBuffer());
  const patched = patchHead(head, durationMs);
  if (!patched) return video;
  const withDuration = () => new Blob([patched.head as BlobPart, video.slice(patched.restAt)], { type: video.type });

  const layout = layoutAfterInfo(head, patched.restAt);
  if (!layout || layout.video.number > 255) return withDuration();
  const points = await scanClusters(new BlobReader(video), layout.firstClusterAt, layout.video);
  if (!points || points.length === 0) return withDuration();

  const between = head.subarray(patched.restAt, layout.firstClusterAt);
  const cuesBytes = cuesElement(points, layout.video.number, () => 0).length;
  const firstCluster = patched.head.length + between.length + cuesBytes - patched.segmentDataStart;
  const cues = cuesElement(points, layout.video.number, (clusterAt) => firstCluster + clusterAt - layout.firstClusterAt);
  return new Blob([patched.head as BlobPart, between as BlobPart, cues as BlobPart, video.slice(layout.firstClusterAt)], {
    type: video.type,
  });
}
