// The contacts view's fields: the search and the add-contact form. They are
// application state, so that a recent entry's "Add Contact" can fill the address and
// the form keeps what was typed while the contacts tab is closed.

import { signal } from '@preact/signals';
import { filterContactAddress, type ListStore } from './lists';
import type { Logger } from './logger';
import type { PictureReader } from './pictures';

export class ContactForm {
  readonly search = signal('');
  readonly name = signal('');
  readonly address = signal('');
  readonly avatar = signal('');

  constructor(
    private readonly lists: Pick<ListStore, 'addContact'>,
    private readonly readPicture: PictureReader,
    private readonly logger: Pick<Logger, 'error'>,
  ) {}

  /** Keeps only the digits of the typed text; returns what the field shows. */
  setAddress(text: string): string {
    const digits = filterContactAddress(text);
    this.address.value = digits;
    return digits;
  }

  /** Saves the contact; the fields are emptied only when it was added. */
  submit(): void {
    const added = this.lists.addContact({ name: this.name.peek(), address: this.address.peek(), avatar: this.avatar.peek() });
    if (!added) return;
    this.name.value = '';
    this.address.value = '';
    this.avatar.value = '';
  }

  /** Takes the first picked picture, scaled down; nothing picked or unreadable leaves the field as it was. */
  async pickPicture(file: Blob | null | undefined): Promise<void> {
    if (!file) return;
    try {
      this.avatar.value = await this.readPicture(file);
    } catch (error) {
      this.logger.error('Picture read error:', error);
    }
  }
}
