import { describe, expect, it } from 'vitest';
import { patchHead, withDuration } from './webmDuration';
import { recordedWebm } from './testing/recordedWebm';

const recorded = recordedWebm();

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

describe('the duration of a recorded WebM', () => {
  it('is written into the Info, and everything after the Info is kept byte for byte', async () => {
    expect(durationOf(recorded)).toBeNull();
    const fixed = await bytesOf(await withDuration(new Blob([recorded], { type: 'video/webm' }), 2_345.5));
    expect(durationOf(fixed)).toBe(2_345.5);
    expect(fixed.length).toBe(recorded.length + 11);
    // The Info grew by the 11 bytes of the Duration and says so in its size.
    const infoAt = fixed.findIndex((_, i) => fixed[i] === 0x15 && fixed[i + 1] === 0x49 && fixed[i + 2] === 0xa9 && fixed[i + 3] === 0x66);
    expect(fixed[infoAt + 4]).toBe(recorded[infoAt + 4]! + 11);
    expect(fixed.subarray(fixed.length - (recorded.length - infoAt - 30))).toEqual(recorded.subarray(infoAt + 30));
  });

  it('replaces a duration that is there already', async () => {
    const once = await bytesOf(await withDuration(new Blob([recorded]), 1_000));
    const twice = await bytesOf(await withDuration(new Blob([once]), 7_000));
    expect(twice.length).toBe(once.length);
    expect(durationOf(twice)).toBe(7_000);
  });

  it.each([
    ['not a WebM', new TextEncoder().encode('just some bytes, not a video')],
    ['a WebM cut off before its Info ends', recorded.subarray(0, 60)],
    ['an empty file', new Uint8Array(0)],
  ])('leaves %s alone', async (_name, bytes) => {
    expect(patchHead(bytes, 1_000)).toBeNull();
    const blob = new Blob([bytes as BlobPart]);
    expect(await withDuration(blob, 1_000)).toBe(blob);
  });

  it('leaves the video alone when there is no length to write', async () => {
    const blob = new Blob([recorded]);
    expect(await withDuration(blob, 0)).toBe(blob);
  });
});
