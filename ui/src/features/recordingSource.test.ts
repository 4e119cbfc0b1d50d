import { describe, expect, it } from 'vitest';
import type { StreamLike, TrackLike } from '../session/platform';
import { copiedFrames, type FrameEngine } from './recordingSource';

const track = (kind: string): TrackLike => ({
  kind,
  enabled: true,
  stop: () => undefined,
  addEventListener: () => undefined,
  removeEventListener: () => undefined,
});

class FakeStream implements StreamLike {
  readonly tracks: TrackLike[] = [];
  constructor(tracks: TrackLike[] = []) {
    this.tracks.push(...tracks);
  }
  getTracks = () => [...this.tracks];
  getAudioTracks = () => this.tracks.filter((t) => t.kind === 'audio');
  getVideoTracks = () => this.tracks.filter((t) => t.kind === 'video');
  addTrack = (t: TrackLike) => void this.tracks.push(t);
}

/** A decoded frame of the partner's video: two bytes of picture, closed once let go. */
function decoded(timestamp: number, bytes: number[], format: string | null = 'I420') {
  return {
    format,
    codedWidth: 2,
    codedHeight: 1,
    timestamp,
    closed: false,
    allocationSize: () => bytes.length,
    async copyTo(destination: Uint8Array) {
      destination.set(bytes);
      return [{ offset: 0, stride: 2 }];
    },
    close() {
      this.closed = true;
    },
  };
}

/** An engine whose track processor hands out `frames` and then waits, as a live track does. */
function engine(frames: ReturnType<typeof decoded>[]) {
  const seen = { cancelled: false, stopped: false, written: [] as unknown[] };
  class Processor {
    readonly readable = new ReadableStream({
      start(controller) {
        for (const frame of frames) controller.enqueue(frame);
      },
      cancel() {
        seen.cancelled = true;
      },
    });
  }
  class Generator {
    readonly kind = 'video';
    enabled = true;
    readonly writable = new WritableStream({ write: (chunk) => void seen.written.push(chunk) });
    stop() {
      seen.stopped = true;
    }
    addEventListener() {}
    removeEventListener() {}
  }
  class Copy {
    readonly data: number[];
    constructor(
      data: Uint8Array,
      readonly init: Record<string, unknown>,
    ) {
      this.data = [...data];
    }
  }
  const parts: FrameEngine = {
    MediaStreamTrackProcessor: Processor as unknown as FrameEngine['MediaStreamTrackProcessor'],
    MediaStreamTrackGenerator: Generator as unknown as FrameEngine['MediaStreamTrackGenerator'],
    VideoFrame: Copy,
    MediaStream: FakeStream,
  };
  return { parts, seen };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe('what the recorder gets of the partner\'s video', () => {
  it('gets a copy of every frame, the original closed at once; the sound is shared; release stops reading', async () => {
    const held = decoded(40, [9, 9], null);
    const frames = [decoded(0, [1, 2]), decoded(33, [3, 4]), held];
    const { parts, seen } = engine(frames);
    const audio = track('audio');
    const source = new FakeStream([track('video'), audio]);
    const recorded = copiedFrames(source, parts);
    await settle();
    expect(recorded.stream).not.toBe(source);
    expect(recorded.stream.getAudioTracks()).toEqual([audio]);
    expect(recorded.stream.getVideoTracks()).toHaveLength(1);
    expect(seen.written.slice(0, 2)).toEqual([
      { data: [1, 2], init: { format: 'I420', codedWidth: 2, codedHeight: 1, timestamp: 0, layout: [{ offset: 0, stride: 2 }] } },
      { data: [3, 4], init: { format: 'I420', codedWidth: 2, codedHeight: 1, timestamp: 33, layout: [{ offset: 0, stride: 2 }] } },
    ]);
    expect(frames.slice(0, 2).map((f) => f.closed)).toEqual([true, true]);
    // A frame whose bytes cannot be read goes as it is, still open for the recorder.
    expect(seen.written[2]).toBe(held);
    expect(held.closed).toBe(false);
    expect([seen.cancelled, seen.stopped]).toEqual([false, false]);
    recorded.release();
    await settle();
    expect([seen.cancelled, seen.stopped]).toEqual([true, true]);
  });

  it('a frame that cannot be copied is left out and closed', async () => {
    const broken = decoded(0, [1, 2]);
    broken.copyTo = () => Promise.reject(new Error('gone'));
    const { parts, seen } = engine([broken, decoded(33, [3, 4])]);
    copiedFrames(new FakeStream([track('video')]), parts);
    await settle();
    expect(seen.written).toEqual([expect.objectContaining({ data: [3, 4] })]);
    expect(broken.closed).toBe(true);
  });

  it.each<[string, Partial<FrameEngine>, TrackLike[]]>([
    ['an engine without a track processor', { MediaStreamTrackProcessor: undefined }, [track('video')]],
    ['an engine without WebCodecs frames', { VideoFrame: undefined }, [track('video')]],
    ['a stream without video', {}, [track('audio')]],
    [
      'a track the engine will not read',
      {
        MediaStreamTrackProcessor: class {
          constructor() {
            throw new TypeError('the track has ended');
          }
        } as unknown as FrameEngine['MediaStreamTrackProcessor'],
      },
      [track('video'), track('audio')],
    ],
  ])('%s: the recorder gets the stream itself', (_name, missing, tracks) => {
    const source = new FakeStream(tracks);
    const recorded = copiedFrames(source, { ...engine([]).parts, ...missing });
    expect(recorded.stream).toBe(source);
    recorded.release();
  });
});
