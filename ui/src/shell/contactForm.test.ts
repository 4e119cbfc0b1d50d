import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../testing/memoryStorage';
import { ContactForm } from './contactForm';
import { LIST_TEXTS, ListStore } from './lists';

function setup(readPicture = async (_file: Blob) => 'data:image/jpeg;base64,AA') {
  const banners: string[] = [];
  const errors: string[] = [];
  const lists = new ListStore({ storage: new MemoryStorage(), now: () => 0, logger: { error: () => {} }, showBanner: (t) => banners.push(t) });
  const form = new ContactForm(lists, readPicture, { error: (text) => errors.push(text) });
  return { lists, form, banners, errors };
}

describe('the add-contact form', () => {
  it('empties its fields after a save, and keeps them after a refusal', async () => {
    const s = setup();
    s.form.name.value = 'Ann';
    expect(s.form.setAddress('12 34a5678')).toBe('12345678');
    s.form.submit();
    expect(s.banners).toEqual([LIST_TEXTS.badAddress]);
    expect([s.form.name.value, s.form.address.value]).toEqual(['Ann', '12345678']);
    s.form.setAddress('123456789');
    await s.form.pickPicture(new Blob(['x']));
    s.form.submit();
    expect(s.lists.contacts.value).toEqual([{ id: '123456789', name: 'Ann', avatar: 'data:image/jpeg;base64,AA' }]);
    expect([s.form.name.value, s.form.address.value, s.form.avatar.value]).toEqual(['', '', '']);
  });

  it('leaves the picture unchanged when nothing was picked or the picture cannot be read', async () => {
    const s = setup(async () => {
      throw new Error('broken');
    });
    s.form.avatar.value = 'data:image/png;base64,OLD';
    await s.form.pickPicture(undefined);
    await s.form.pickPicture(new Blob(['x']));
    expect(s.form.avatar.value).toBe('data:image/png;base64,OLD');
    expect(s.errors).toEqual(['Picture read error:']);
  });
});
