// The administrator flag: whether the signed-in e-mail, in lower case, has the SHA-256
// digest given at build time. It only decides whether the settings view shows the
// network configuration.

import { signal, type ReadonlySignal } from '@preact/signals';

export type Sha256 = (data: Uint8Array<ArrayBuffer>) => Promise<ArrayBuffer>;

export const browserSha256: Sha256 = (data) => crypto.subtle.digest('SHA-256', data);

export async function emailDigest(email: string, sha256: Sha256): Promise<string> {
  const bytes = new Uint8Array(await sha256(new TextEncoder().encode(email.toLowerCase())));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export class AdministratorFlag {
  private readonly flag = signal(false);
  private latest = 0;

  /** `digest`: 64 lower-case hex digits, or empty when nobody is administrator. */
  constructor(
    private readonly digest: string,
    private readonly sha256: Sha256,
  ) {}

  get value(): ReadonlySignal<boolean> {
    return this.flag;
  }

  /** Follows a change of the signed-in e-mail; the flag keeps its value until the digest is known. */
  async follow(email: string | null): Promise<void> {
    const call = ++this.latest;
    if (!email || !this.digest) {
      this.flag.value = false;
      return;
    }
    let matches = false;
    try {
      matches = (await emailDigest(email, this.sha256)) === this.digest;
    } catch {
      matches = false;
    }
    // An answer for an e-mail that has been replaced meanwhile is dropped.
    if (call === this.latest) this.flag.value = matches;
  }
}
