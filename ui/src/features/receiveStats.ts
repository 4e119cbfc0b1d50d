// What the viewer's toolbar shows of the received screen: its resolution, its frame
// rate and the connection's round-trip time. The picture's figures come from the video
// element every second; the statistics report, whose every reading costs the page
// memory that Chromium gives back only slowly, is read for the round-trip time once in
// a while, and every second only while the element cannot tell the picture itself.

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
  if (fps === null) fps = rateBetween(previous, sample);

  return {
    stats: { width: video.frameWidth as number, height: video.frameHeight as number, fps, rttMs: readRoundTrip(all) },
    sample,
  };
}

/** Frames per second between two counts; null where they tell none (a first count, a counter that went back). */
function rateBetween(previous: FrameSample | null, sample: FrameSample | null): number | null {
  if (!previous || !sample || sample.at <= previous.at || sample.frames < previous.frames) return null;
  return Math.round(((sample.frames - previous.frames) * 1000) / (sample.at - previous.at));
}

/** The round-trip time of the pair the transport uses, in whole milliseconds. */
function readRoundTrip(all: StatLike[]): number | null {
  // Without the transport's link, the nominated pair that works.
  const selectedId = all.find((stat) => stat.type === 'transport' && typeof stat.selectedCandidatePairId === 'string')
    ?.selectedCandidatePairId;
  const pairs = all.filter((stat) => stat.type === 'candidate-pair');
  const pair =
    pairs.find((stat) => stat.id === selectedId) ?? pairs.find((stat) => stat.nominated === true && stat.state === 'succeeded');
  const rtt = pair?.currentRoundTripTime;
  return finite(rtt) && rtt >= 0 ? Math.round(rtt * 1000) : null;
}

/** The video element as far as the toolbar reads it. */
export interface PictureElement {
  readonly videoWidth: number;
  readonly videoHeight: number;
  /** Frames shown so far; missing where the engine keeps no count. */
  getVideoPlaybackQuality?(): { totalVideoFrames: number };
}

/** The statistics report is read for the round-trip time every this many readings. */
export const ROUND_TRIP_EVERY = 10;

/**
 * Reads the figures once a second: `picture` gives the video element (null while none
 * is shown), `report` starts a statistics reading (null when there is no connection),
 * `now` is a clock in milliseconds. A reading resolves to null while nothing is received.
 */
export function createReceiveStatsReader(deps: {
  picture: () => PictureElement | null;
  report: () => Promise<StatsReportLike> | null;
  now: () => number;
}): { read(): Promise<ReceiveStats | null> } {
  let reportSample: FrameSample | null = null;
  let shownSample: FrameSample | null = null;
  let rttMs: number | null = null;
  let reportFps: number | null = null;
  let sinceReport = ROUND_TRIP_EVERY;

  const fromElement = (element: PictureElement | null): ReceiveStats | null => {
    if (!element || element.videoWidth <= 0 || element.videoHeight <= 0) return null;
    const quality = element.getVideoPlaybackQuality?.();
    const sample = quality && finite(quality.totalVideoFrames) ? { frames: quality.totalVideoFrames, at: deps.now() } : null;
    // Without a frame count of its own, the rate of the last report stands.
    const fps = sample ? rateBetween(shownSample, sample) : reportFps;
    shownSample = sample;
    return { width: element.videoWidth, height: element.videoHeight, fps, rttMs };
  };

  return {
    async read() {
      const shown = fromElement(deps.picture());
      sinceReport++;
      if (shown && sinceReport < ROUND_TRIP_EVERY) return shown;
      const pending = deps.report();
      if (!pending) return shown;
      sinceReport = 0;
      const reading = readReceiveStats(await pending, reportSample);
      reportSample = reading?.sample ?? null;
      if (!reading) return shown;
      rttMs = reading.stats.rttMs;
      reportFps = reading.stats.fps;
      if (!shown) return reading.stats;
      return { ...shown, fps: shown.fps ?? reading.stats.fps, rttMs };
    },
  };
}

/** The toolbar's text: "2560 × 1440 · 30 fps · 12 ms", the unknown parts left out. */
export function formatReceiveStats(stats: ReceiveStats): string {
  const parts = [`${stats.width} × ${stats.height}`];
  if (stats.fps !== null) parts.push(`${stats.fps} fps`);
  if (stats.rttMs !== null) parts.push(`${stats.rttMs} ms`);
  return parts.join(' · ');
}
