import { describe, expect, it } from 'vitest';
import { makeSeekable, patchHead } from './seekableWebm';
import { recordedWebm } from './testing/recordedWebm';

const recorded = recordedWebm();
const CLUSTER = [0x1f, 0x43, 0xb6, 0x75];
const CUES = 0x1c53bb6b;

/** The Duration (in ms, the recorder's timecode scale) found in the Info of `bytes`, or null. */
function durationOf(bytes: Uint8Array): number | null {
  for (let at = 0; at + 11 <= bytes.length; at++) {
    if (bytes[at] === 0x44 && bytes[at + 1] === 0x89 && bytes[at + 2] === 0x88)
      return new DataView(bytes.buffer, bytes.byteOffset + at + 3, 8).getFloat64(0);
  }
  return null;
}

async function bytesOf(blob: Blob): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await blob.arrayBuffer());
}

// --- a small EBML reader and writer of the tests' own --------------------------------

interface Element {
  id: number;
  at: number;
  dataStart: number;
  end: number;
}

function vint(bytes: Uint8Array, at: number, keepMarker: boolean): [value: number, length: number] {
  let length = 1;
  while (!(bytes[at]! & (0x80 >> (length - 1)))) length++;
  let value = keepMarker ? bytes[at]! : bytes[at]! & (0xff >> length);
  for (let i = 1; i < length; i++) value = value * 256 + bytes[at + i]!;
  return [value, length];
}

/** The elements from `from` to `to`; an unknown size (all ones) runs to `to`. */
function children(bytes: Uint8Array, from = 0, to = bytes.length): Element[] {
  const out: Element[] = [];
  for (let at = from; at < to; ) {
    const [id, idLength] = vint(bytes, at, true);
    const [size, sizeLength] = vint(bytes, at + idLength, false);
    const dataStart = at + idLength + sizeLength;
    const unknown = size === 2 ** (7 * sizeLength) - 1;
    out.push({ id, at, dataStart, end: unknown ? to : dataStart + size });
    at = unknown ? dataStart : dataStart + size; // walk into an unknown-size element
  }
  return out;
}

function uint(bytes: Uint8Array, e: Element): number {
  let value = 0;
  for (let i = e.dataStart; i < e.end; i++) value = value * 256 + bytes[i]!;
  return value;
}

/** The cues of `bytes` as [time, position relative to the Segment's data], and that origin. */
function cuesOf(bytes: Uint8Array): { points: [number, number][]; origin: number } {
  const all = children(bytes);
  const origin = all.find((e) => e.id === 0x18538067)!.dataStart;
  const cues = all.filter((e) => e.id === CUES);
  expect(cues.length).toBeLessThanOrEqual(1);
  if (cues.length === 0) return { points: [], origin };
  const points = children(bytes, cues[0]!.dataStart, cues[0]!.end).filter((e) => e.id === 0xbb);
  return {
    origin,
    points: points.map((point) => {
      const fields = children(bytes, point.dataStart, point.end);
      const positions = fields.find((e) => e.id === 0xb7)!;
      const position = children(bytes, positions.dataStart, positions.end).find((e) => e.id === 0xf1)!;
      return [uint(bytes, fields.find((e) => e.id === 0xb3)!), uint(bytes, position)];
    }),
  };
}

const el = (id: number[], ...body: (number[] | Uint8Array)[]): number[] => {
  const data = body.flatMap((part) => [...part]);
  if (data.length > 126) throw new Error('test element too large');
  return [...id, 0x80 | data.length, ...data];
};
const unknownSize = (id: number[], ...body: number[][]): number[] => [...id, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, ...body.flat()];
const VP8_KEY = 0x10;
const VP8_DELTA = 0x11;
/** A SimpleBlock: track, time relative to its cluster, flags, one payload byte and filler. */
const simple = (track: number, relative: number, key: boolean, payload: number) =>
  el([0xa3], [0x80 | track, (relative >> 8) & 0xff, relative & 0xff, key ? 0x80 : 0x00, payload, 0, 0]);
const group = (track: number, relative: number, payload: number, referenced: boolean) =>
  el([0xa0], el([0xa1], [0x80 | track, 0, relative, 0x00, payload, 0, 0]), ...(referenced ? [el([0xfb], [0xd8])] : []));
const cluster = (time: number, ...blocks: number[][]) => unknownSize(CLUSTER, el([0xe7], [time >> 8, time & 0xff]), ...blocks);

/** A recorder's layout: unknown-size Segment and clusters, a video (1) and an audio (2) track. */
function webm(...clusters: number[][]): Uint8Array<ArrayBuffer> {
  const info = el([0x15, 0x49, 0xa9, 0x66], el([0x2a, 0xd7, 0xb1], [0x0f, 0x42, 0x40]));
  const track = (number: number, type: number, codec: string) =>
    el([0xae], el([0xd7], [number]), el([0x83], [type]), el([0x86], new TextEncoder().encode(codec)));
  const tracks = el([0x16, 0x54, 0xae, 0x6b], track(1, 1, 'V_VP8'), track(2, 2, 'A_OPUS'));
  return new Uint8Array([
    ...el([0x1a, 0x45, 0xdf, 0xa3], el([0x42, 0x82], [0x77, 0x65, 0x62, 0x6d])),
    ...unknownSize([0x18, 0x53, 0x80, 0x67], info, tracks, ...clusters),
  ]);
}

describe('making a recorded WebM seekable', () => {
  it('writes the duration into the Info and indexes the clusters, keeping every cluster byte for byte', async () => {
    expect(durationOf(recorded)).toBeNull();
    const fixed = await bytesOf(await makeSeekable(new Blob([recorded], { type: 'video/webm' }), 2_345.5));
    expect(durationOf(fixed)).toBe(2_345.5);
    const firstCluster = (bytes: Uint8Array) => children(bytes).find((e) => e.id === 0x1f43b675)!.at;
    expect(fixed.subarray(firstCluster(fixed))).toEqual(recorded.subarray(firstCluster(recorded)));

    const { points, origin } = cuesOf(fixed);
    expect(points.length).toBeGreaterThan(0);
    expect(points[0]![0]).toBe(0);
    for (const [time, position] of points) {
      expect([...fixed.subarray(origin + position, origin + position + 4)]).toEqual(CLUSTER);
      // The cluster's own time code (its first child) is where the cue says.
      const timecode = children(fixed, origin + position + 12, origin + position + 12 + 8)[0]!;
      expect(timecode.id).toBe(0xe7);
      expect(uint(fixed, timecode)).toBeLessThanOrEqual(time);
    }
    expect(points.map(([time]) => time)).toEqual([...points.map(([time]) => time)].sort((a, b) => a - b));
  });

  it('indexes only the clusters whose first video block is a key frame, at that frame', async () => {
    const video = webm(
      cluster(0, simple(1, 0, true, VP8_KEY), simple(2, 5, true, 0xfc)),
      cluster(1000, simple(1, 0, false, VP8_DELTA), simple(1, 40, true, VP8_KEY)),
      cluster(2000, simple(2, 0, true, 0xfc), simple(1, 40, true, VP8_KEY)),
      cluster(3000, group(1, 0, VP8_KEY, false)),
      cluster(4000, group(1, 0, VP8_DELTA, true)),
      cluster(5000, simple(1, 0, true, VP8_DELTA)), // flagged key, but the picture says otherwise
      // Cut off by a crash in the middle of its block: its head is there, its block is not.
      cluster(6000, simple(1, 0, true, VP8_KEY)).slice(0, 16),
    );
    const fixed = await bytesOf(await makeSeekable(new Blob([video]), 6_000));
    const { points, origin } = cuesOf(fixed);
    const clusterTimes = points.map(([, position]) => {
      const timecode = children(fixed, origin + position + 12, origin + position + 12 + 4)[0]!;
      return uint(fixed, timecode);
    });
    expect(points.map(([time]) => time)).toEqual([0, 2040, 3000]);
    expect(clusterTimes).toEqual([0, 2000, 3000]);
  });

  it('adds no second index to a file that has one, and still writes its duration', async () => {
    const cues = el([0x1c, 0x53, 0xbb, 0x6b], el([0xbb], el([0xb3], [0])));
    const video = webm(cues, cluster(0, simple(1, 0, true, VP8_KEY)));
    const fixed = await bytesOf(await makeSeekable(new Blob([video]), 1_000));
    expect(durationOf(fixed)).toBe(1_000);
    expect(children(fixed).filter((e) => e.id === CUES)).toHaveLength(1);
  });

  it('replaces a duration that is there already', async () => {
    const once = await bytesOf(await makeSeekable(new Blob([recorded]), 1_000));
    const twice = await bytesOf(await makeSeekable(new Blob([once]), 7_000));
    expect(durationOf(twice)).toBe(7_000);
    expect(cuesOf(twice).points).toEqual(cuesOf(once).points);
  });

  it.each([
    ['not a WebM', new TextEncoder().encode('just some bytes, not a video')],
    ['a WebM cut off before its Info ends', recorded.subarray(0, 60)],
    ['an empty file', new Uint8Array(0)],
  ])('leaves %s alone', async (_name, bytes) => {
    expect(patchHead(bytes, 1_000)).toBeNull();
    const blob = new Blob([bytes as BlobPart]);
    expect(await makeSeekable(blob, 1_000)).toBe(blob);
  });

  it('leaves the video alone when there is no length to write', async () => {
    const blob = new Blob([recorded]);
    expect(await makeSeekable(blob, 0)).toBe(blob);
  });
});
