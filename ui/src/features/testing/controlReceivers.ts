// The control handler's receivers for tests: every receiver a mock and the partner
// known, with `overrides` in place of any of them.
import { vi } from 'vitest';
import type { ControlReceivers } from '../control';

export function mockReceivers(overrides: Partial<ControlReceivers> = {}): ControlReceivers {
  return {
    knowsPartner: () => true,
    chat: vi.fn(),
    input: vi.fn(),
    controlRequest: vi.fn(),
    controlDenied: vi.fn(),
    partnerStoppedSharing: vi.fn(),
    partnerViewOnly: vi.fn(),
    ...overrides,
  };
}
