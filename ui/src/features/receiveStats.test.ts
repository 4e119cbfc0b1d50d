import { describe, expect, it } from 'vitest';
import type { StatLike } from '../session/platform';
import { createReceiveStatsReader, formatReceiveStats, readReceiveStats, ROUND_TRIP_EVERY, type FrameSample, type PictureElement } from './receiveStats';

const report = (...stats: StatLike[]) => ({ forEach: (callback: (stat: StatLike) => void) => stats.forEach((s) => callback(s)) });
const video = (fields: Record<string, unknown>): StatLike => ({
  type: 'inbound-rtp',
  kind: 'video',
  frameWidth: 2560,
  frameHeight: 1440,
  timestamp: 10_000,
  ...fields,
});
const pair = (id: string, rtt: number, fields: Record<string, unknown> = {}): StatLike => ({
  type: 'candidate-pair',
  id,
  currentRoundTripTime: rtt,
  ...fields,
});

describe('reading the received picture from the statistics', () => {
  it.each<[string, StatLike[], FrameSample | null, string | null]>([
    ['frame rate and the transport’s pair', [video({ framesPerSecond: 29.6 }), pair('a', 0.5), pair('b', 0.0124), { type: 'transport', selectedCandidatePairId: 'b' }], null, '2560 × 1440 · 30 fps · 12 ms'],
    ['the nominated working pair without a transport link', [video({ framesPerSecond: 30 }), pair('a', 0.2, { nominated: false, state: 'succeeded' }), pair('b', 0.003, { nominated: true, state: 'succeeded' })], null, '2560 × 1440 · 30 fps · 3 ms'],
    ['the frame rate from decoded frames since the last reading', [video({ framesDecoded: 150 })], { frames: 120, at: 9_000 }, '2560 × 1440 · 30 fps'],
    ['no frame rate on the first reading without one', [video({ framesDecoded: 150 })], null, '2560 × 1440'],
    ['a counter that went back tells no rate', [video({ framesDecoded: 10 })], { frames: 120, at: 9_000 }, '2560 × 1440'],
    ['mediaType of older reports', [{ ...video({ framesPerSecond: 24 }), kind: undefined, mediaType: 'video' }], null, '2560 × 1440 · 24 fps'],
    ['audio only', [{ type: 'inbound-rtp', kind: 'audio' }, pair('a', 0.01)], null, null],
    ['no picture decoded yet', [video({ frameWidth: undefined, frameHeight: undefined })], null, null],
  ])('%s', (_name, stats, previous, expected) => {
    const reading = readReceiveStats(report(...stats), previous);
    expect(reading ? formatReceiveStats(reading.stats) : null).toBe(expected);
  });

  it('hands back the sample for the next reading', () => {
    expect(readReceiveStats(report(video({ framesDecoded: 90 })), null)?.sample).toEqual({ frames: 90, at: 10_000 });
  });
});

describe('reading the figures every second', () => {
  // A picture of 1920 × 1080 shown at 25 frames a second, and a report that says 30 fps
  // and 12 ms; `counts` says whether the element keeps a frame count.
  const rig = (element: { width: number; counts: boolean } | null) => {
    let clock = 0;
    const reports: number[] = [];
    const picture: PictureElement | null = element && {
      get videoWidth() {
        return element.width;
      },
      videoHeight: element.width ? 1080 : 0,
      ...(element.counts ? { getVideoPlaybackQuality: () => ({ totalVideoFrames: clock / 40 }) } : {}),
    };
    const reader = createReceiveStatsReader({
      picture: () => picture,
      report: () => {
        reports.push(clock);
        return Promise.resolve(report(video({ framesPerSecond: 30, frameWidth: 1280, frameHeight: 720 }), pair('a', 0.012, { nominated: true, state: 'succeeded' })));
      },
      now: () => clock,
    });
    const readings = async (count: number) => {
      const shown: (string | null)[] = [];
      for (let i = 0; i < count; i++, clock += 1000) {
        const reading = await reader.read();
        shown.push(reading ? formatReceiveStats(reading) : null);
      }
      return shown;
    };
    return { reports, readings };
  };

  it('takes the picture from the element and reads the report only for the round-trip time, once in a while', async () => {
    const t = rig({ width: 1920, counts: true });
    const shown = await t.readings(2 * ROUND_TRIP_EVERY + 1);
    expect(t.reports).toEqual([0, ROUND_TRIP_EVERY * 1000, 2 * ROUND_TRIP_EVERY * 1000]);
    expect(shown[0]).toBe('1920 × 1080 · 30 fps · 12 ms');
    expect(new Set(shown.slice(1))).toEqual(new Set(['1920 × 1080 · 25 fps · 12 ms']));
  });

  it.each([
    ['an element without a frame count keeps the report’s rate', { width: 1920, counts: false }, 1, '1920 × 1080 · 30 fps · 12 ms'],
    ['an element that shows no picture yet leaves it to the report every second', { width: 0, counts: true }, 3, '1280 × 720 · 30 fps · 12 ms'],
    ['no element at all', null, 3, '1280 × 720 · 30 fps · 12 ms'],
  ])('%s', async (_name, element, reports, last) => {
    const t = rig(element);
    const shown = await t.readings(3);
    expect(t.reports).toHaveLength(reports);
    expect(shown.at(-1)).toBe(last);
  });
});
