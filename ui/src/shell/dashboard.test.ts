import { describe, expect, it } from 'vitest';
import { acceptPartnerInput, canStartConnection, filterPartnerInput } from './dashboard';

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

describe('a change with more digits than an address', () => {
  it.each([
    ['123456789', '1234567890', '123456789', true],
    ['', '12 345 678 90', '', true],
    ['12345678', '123456789', '123456789', false],
    ['', '123 456 789', '123 456 789', false],
    ['123456789', '123-456-789x', '123456789', false],
  ])('%j then %j keeps %j (refused=%s)', (previous, typed, text, refused) => {
    expect(acceptPartnerInput(previous, typed)).toEqual({ text, refused });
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
