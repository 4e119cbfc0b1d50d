// What the recorder gets of the partner's video: copies of its frames. A recorder that
// falls behind keeps the frames it has not encoded yet (up to ten), and when those are
// the video decoder's own frames, the decoder's frame pool grows by as many and keeps
// them for as long as the connection lives: about 36 MB at 1920 x 1080 after the first
// recording, never given back. A copy is freed once it is encoded. Where the engine
// cannot hand out a track's frames, the recorder gets the stream itself.

import type { StreamLike, TrackLike } from '../session/platform';

/** A stream to record, and how to let it go once the recorder is done with it. */
export interface RecordedStream {
  readonly stream: StreamLike;
  release(): void;
}

interface FrameLike {
  readonly format: string | null;
  readonly codedWidth: number;
  readonly codedHeight: number;
  readonly timestamp: number;
  allocationSize(): number;
  copyTo(destination: Uint8Array): Promise<unknown>;
  close(): void;
}

/** The parts of the engine that copying needs (WebCodecs and the track processor). */
export interface FrameEngine {
  MediaStreamTrackProcessor?: new (init: { track: TrackLike }) => { readonly readable: ReadableStream<FrameLike> };
  MediaStreamTrackGenerator?: new (init: { kind: 'video' }) => TrackLike & { readonly writable: WritableStream<unknown> };
  VideoFrame?: new (data: Uint8Array, init: Record<string, unknown>) => unknown;
  MediaStream?: new () => StreamLike;
}

/** The stream itself, with nothing to let go. */
export function unchanged(stream: StreamLike): RecordedStream {
  return { stream, release: () => {} };
}

export function copiedFrames(stream: StreamLike, engine: FrameEngine): RecordedStream {
  const { MediaStreamTrackProcessor: Processor, MediaStreamTrackGenerator: Generator, VideoFrame: Frame, MediaStream: Stream } = engine;
  if (!Processor || !Generator || !Frame || !Stream || stream.getVideoTracks().length === 0) return unchanged(stream);
  const copied = new Stream();
  const stops: (() => void)[] = [];
  const release = () => {
    for (const stop of stops.splice(0)) stop();
  };
  try {
    for (const track of stream.getVideoTracks()) {
      const copy = copyTrack(track, Processor, Generator, Frame);
      stops.push(copy.stop);
      copied.addTrack(copy.track);
    }
  } catch {
    // A track the engine will not read (one that ended meanwhile) is recorded as it is.
    release();
    return unchanged(stream);
  }
  for (const track of stream.getAudioTracks()) copied.addTrack(track);
  return { stream: copied, release };
}

function copyTrack(
  track: TrackLike,
  Processor: NonNullable<FrameEngine['MediaStreamTrackProcessor']>,
  Generator: NonNullable<FrameEngine['MediaStreamTrackGenerator']>,
  Frame: NonNullable<FrameEngine['VideoFrame']>,
): { track: TrackLike; stop(): void } {
  const frames = new Processor({ track }).readable;
  const generator = new Generator({ kind: 'video' });
  const ending = new AbortController();
  // One buffer for every copy: the engine's frame takes its own copy of it.
  let scratch = new Uint8Array(0);
  const copy = new TransformStream<FrameLike, unknown>({
    async transform(frame, controller) {
      // A frame without a readable format (one held on the GPU) goes as it is.
      if (!frame.format) {
        controller.enqueue(frame);
        return;
      }
      try {
        const size = frame.allocationSize();
        if (scratch.byteLength !== size) scratch = new Uint8Array(size);
        const layout = await frame.copyTo(scratch);
        const { format, codedWidth, codedHeight, timestamp } = frame;
        controller.enqueue(new Frame(scratch, { format, codedWidth, codedHeight, timestamp, layout }));
      } catch {
        // A frame that cannot be copied is left out, as a recorder that falls behind leaves frames out.
      } finally {
        frame.close();
      }
    },
  });
  frames
    .pipeThrough(copy, { signal: ending.signal })
    .pipeTo(generator.writable, { signal: ending.signal })
    .catch(() => undefined);
  return {
    track: generator,
    stop: () => {
      ending.abort();
      generator.stop();
    },
  };
}
