import './accounts.css';
import { Camera, Search, Trash2, UserCheck, UserPlus } from 'lucide-preact';
import type { ReadonlySignal } from '@preact/signals';
import { useRef } from 'preact/hooks';
import type { ContactForm } from '../shell/contactForm';
import { formatDeviceAddress } from '../shell/identity';
import { filterContacts, type Contact } from '../shell/lists';
import { CardHead, EmptyState } from './Card';

export interface ContactsViewProps {
  contacts: ReadonlySignal<Contact[]>;
  form: ContactForm;
  onConnect(address: string): void;
  onDelete(address: string): void;
}

function Initials({ name }: { name: string }) {
  return <div class="avatar avatar-initials">{name.slice(0, 2).toUpperCase()}</div>;
}

function ContactRow({ contact, onConnect, onDelete }: { contact: Contact; onConnect(a: string): void; onDelete(a: string): void }) {
  return (
    <li class="list-row" data-testid="contact-row" data-address={contact.id}>
      {contact.avatar ? <img class="avatar" src={contact.avatar} alt="" /> : <Initials name={contact.name} />}
      <div class="row-text">
        <div class="row-title">{contact.name}</div>
        <div class="row-detail mono">{formatDeviceAddress(contact.id)}</div>
      </div>
      <div class="row-actions">
        <button type="button" class="btn btn-primary" onClick={() => onConnect(contact.id)}>
          Connect
        </button>
        <button type="button" class="btn btn-icon" title="Delete Contact" aria-label="Delete Contact" onClick={() => onDelete(contact.id)}>
          <Trash2 size={14} />
        </button>
      </div>
    </li>
  );
}

function AddContactForm({ form }: { form: ContactForm }) {
  const picker = useRef<HTMLInputElement>(null);
  const avatar = form.avatar.value;
  return (
    <section class="card contact-form-panel">
      <CardHead icon={<UserPlus size={18} />} title="Add New Contact" />
      <form
        onSubmit={(event) => {
          event.preventDefault();
          form.submit();
        }}
      >
        <label class="field-label" for="contact-name">
          Contact Name
        </label>
        <input
          id="contact-name"
          class="text-input"
          type="text"
          required
          placeholder="e.g. John Doe"
          value={form.name.value}
          onInput={(event) => (form.name.value = event.currentTarget.value)}
        />
        <label class="field-label" for="contact-address">
          9-Digit Address
        </label>
        <input
          id="contact-address"
          class="text-input mono"
          type="text"
          required
          inputMode="numeric"
          placeholder="e.g. 123456789"
          value={form.address.value}
          onInput={(event) => {
            const input = event.currentTarget;
            input.value = form.setAddress(input.value);
          }}
        />
        <div class="field-label">Profile Pic (Optional)</div>
        <div class="picture-row">
          {avatar ? (
            <img class="avatar avatar-large" src={avatar} alt="" data-testid="new-contact-picture" />
          ) : (
            <div class="avatar avatar-large avatar-empty">
              <Camera size={18} />
            </div>
          )}
          <button type="button" class="btn btn-secondary" onClick={() => picker.current?.click()}>
            Upload Pic
          </button>
          <input
            ref={picker}
            type="file"
            accept="image/*"
            hidden
            data-testid="contact-picture-input"
            onChange={(event) => {
              const input = event.currentTarget;
              void form.pickPicture(input.files?.[0]);
              input.value = '';
            }}
          />
        </div>
        <button type="submit" class="btn btn-primary btn-block">
          Save Contact
        </button>
      </form>
    </section>
  );
}

export function ContactsView({ contacts, form, onConnect, onDelete }: ContactsViewProps) {
  const all = contacts.value;
  const shown = filterContacts(all, form.search.value);
  return (
    <div class="page contacts-layout" data-testid="contacts-view">
      <section class="card contacts-list-panel">
        <CardHead
          icon={<UserCheck size={18} />}
          level="h1"
          title="Saved Contacts"
          subtitle="Click a contact to start connection immediately."
        />
        <div class="search-field">
          <Search size={14} class="search-icon" />
          <input
            class="text-input"
            type="text"
            placeholder="Search contact by name or ID..."
            value={form.search.value}
            onInput={(event) => (form.search.value = event.currentTarget.value)}
          />
        </div>
        {all.length === 0 ? (
          <EmptyState
            icon={<UserCheck size={32} class="empty-icon" />}
            title="No Contacts Found"
            text="Use the panel on the right to add a contact."
          />
        ) : (
          <ul class="list-rows contacts-scroll">
            {shown.map((contact) => (
              <ContactRow key={contact.id} contact={contact} onConnect={onConnect} onDelete={onDelete} />
            ))}
          </ul>
        )}
      </section>
      <AddContactForm form={form} />
    </div>
  );
}
