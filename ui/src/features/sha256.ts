// An incremental SHA-256: the platform's digest takes a whole buffer at once, which
// would mean holding a whole file or reading it twice. This one is fed each block as
// it passes (a small WebAssembly implementation).

import { createSHA256 } from 'hash-wasm';

export interface Sha256 {
  update(bytes: Uint8Array): void;
  /** The digest in lower-case hex; the hasher is finished afterwards. */
  hex(): string;
}

export async function createSha256(): Promise<Sha256> {
  const hasher = await createSHA256();
  hasher.init();
  return {
    update: (bytes) => void hasher.update(bytes),
    hex: () => hasher.digest('hex'),
  };
}

/** Whether a text is a SHA-256 digest in hex as the end frame carries it. */
export function isSha256Hex(value: unknown): value is string {
  return typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
}
