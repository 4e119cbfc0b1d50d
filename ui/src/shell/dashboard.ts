// Pure rules of the dashboard's partner-address field.

import { ADDRESS_LENGTH, stripWhitespace } from './identity';

export const PARTNER_FIELD_MAX_LENGTH = 11;

/** Keeps only the digits 0-9 and white space of a new field text. */
export function filterPartnerInput(text: string): string {
  return text.replace(/[^0-9\s]/g, '').slice(0, PARTNER_FIELD_MAX_LENGTH);
}

/** Whether the start button may be pressed for this field text and signaling status. */
export function canStartConnection(fieldText: string, connected: boolean): boolean {
  return connected && stripWhitespace(fieldText).length >= ADDRESS_LENGTH;
}
