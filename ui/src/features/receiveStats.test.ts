import { describe, expect, it } from 'vitest';
import type { StatLike } from '../session/platform';
import { formatReceiveStats, readReceiveStats, type FrameSample } from './receiveStats';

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
