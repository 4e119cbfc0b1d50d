import { describe, expect, it } from 'vitest';
import { canStartConnection, filterPartnerInput } from './dashboard';

describe('partner field filter', () => {
  it.each([
    ['123-456-789', '123456789'],
    ['123 456 789', '123 456 789'],
    ['abc123', '123'],
    ['12.34,56', '123456'],
    ['１２３', ''],
    ['12\t34', '12\t34'],
    ['', ''],
    ['123 456 789 0', '123 456 789'],
  ])('%j keeps %j', (typed, kept) => {
    expect(filterPartnerInput(typed)).toBe(kept);
  });
});

describe('start button', () => {
  it.each([
    ['123 456 789', true, true],
    ['12345678', true, false],
    ['1234567890', true, true],
    ['12345678901', true, true],
    ['123 456 78 ', true, false],
    ['123456789', false, false],
  ])('%j while connected=%s: enabled=%s', (field, connected, enabled) => {
    expect(canStartConnection(field, connected)).toBe(enabled);
  });
});
