import { describe, expect, it } from 'vitest';
import { fitWithin } from './pictures';

describe('scaling a contact picture', () => {
  it.each([
    [600, 400, 256, 171],
    [400, 600, 171, 256],
    [256, 256, 256, 256],
    [100, 50, 100, 50],
    [5000, 1, 256, 1],
  ])('%i × %i fits as %i × %i', (width, height, w, h) => {
    expect(fitWithin(width, height)).toEqual({ width: w, height: h });
  });
});
