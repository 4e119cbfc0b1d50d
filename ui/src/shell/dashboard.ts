// Pure rules of the dashboard's partner-address field.

import { ADDRESS_LENGTH, stripWhitespace } from './identity';

export const PARTNER_FIELD_MAX_LENGTH = 11;

/** Keeps only the digits 0-9 and white space of a new field text. */
export function filterPartnerInput(text: string): string {
  return text.replace(/[^0-9\s]/g, '').slice(0, PARTNER_FIELD_MAX_LENGTH);
}

export const TOO_MANY_DIGITS_HINT = 'An address has only 9 digits.';

/**
 * The field text after a change: filtered, or the previous text when the change would
 * hold more digits than an address has (refused, so the user is told rather than the
 * digit silently vanishing).
 */
export function acceptPartnerInput(previous: string, typed: string): { text: string; refused: boolean } {
  if (stripWhitespace(typed.replace(/[^0-9\s]/g, '')).length > ADDRESS_LENGTH) return { text: previous, refused: true };
  return { text: filterPartnerInput(typed), refused: false };
}

/** Whether the start button may be pressed for this field text and signaling status. */
export function canStartConnection(fieldText: string, connected: boolean): boolean {
  return connected && stripWhitespace(fieldText).length >= ADDRESS_LENGTH;
}
