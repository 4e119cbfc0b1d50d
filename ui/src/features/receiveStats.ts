// What the viewer's toolbar shows of the received screen: its resolution, its frame
// rate and the connection's round-trip time, read from the peer connection's
// statistics about once a second.

import type { StatLike, StatsReportLike } from '../session/platform';

export interface ReceiveStats {
  width: number;
  height: number;
  /** Frames per second, rounded; null until it can be told. */
  fps: number | null;
  /** Round-trip time in whole milliseconds; null until measured. */
  rttMs: number | null;
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The decoded-frame count and its time, kept between readings for the frame rate. */
export interface FrameSample {
  frames: number;
  at: number;
}

/**
 * The received video's figures in one report; null while no video is received.
 * `previous` is the sample of the last reading: the frame rate is worked out from it
 * where the platform does not report one. The returned sample is for the next reading.
 */
export function readReceiveStats(
  report: StatsReportLike,
  previous: FrameSample | null,
): { stats: ReceiveStats; sample: FrameSample | null } | null {
  const all: StatLike[] = [];
  report.forEach((stat) => all.push(stat));
  const video = all
    .filter((stat) => stat.type === 'inbound-rtp' && (stat.kind ?? stat.mediaType) === 'video')
    .find((stat) => finite(stat.frameWidth) && finite(stat.frameHeight) && (stat.frameWidth as number) > 0);
  if (!video) return null;

  let fps: number | null = finite(video.framesPerSecond) ? Math.round(video.framesPerSecond as number) : null;
  const sample = finite(video.framesDecoded) && finite(video.timestamp) ? { frames: video.framesDecoded as number, at: video.timestamp as number } : null;
  if (fps === null && sample && previous && sample.at > previous.at && sample.frames >= previous.frames) {
    fps = Math.round(((sample.frames - previous.frames) * 1000) / (sample.at - previous.at));
  }

  // The pair the transport uses; without that link, the nominated pair that works.
  const selectedId = all.find((stat) => stat.type === 'transport' && typeof stat.selectedCandidatePairId === 'string')
    ?.selectedCandidatePairId;
  const pairs = all.filter((stat) => stat.type === 'candidate-pair');
  const pair =
    pairs.find((stat) => stat.id === selectedId) ?? pairs.find((stat) => stat.nominated === true && stat.state === 'succeeded');
  const rtt = pair?.currentRoundTripTime;
  const rttMs = finite(rtt) && rtt >= 0 ? Math.round(rtt * 1000) : null;

  return {
    stats: { width: video.frameWidth as number, height: video.frameHeight as number, fps, rttMs },
    sample,
  };
}

/** The toolbar's text: "2560 × 1440 · 30 fps · 12 ms", the unknown parts left out. */
export function formatReceiveStats(stats: ReceiveStats): string {
  const parts = [`${stats.width} × ${stats.height}`];
  if (stats.fps !== null) parts.push(`${stats.fps} fps`);
  if (stats.rttMs !== null) parts.push(`${stats.rttMs} ms`);
  return parts.join(' · ');
}
