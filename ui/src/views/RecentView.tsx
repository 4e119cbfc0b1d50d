import './accounts.css';
import { ArrowRight, Clock, Monitor, Trash2, UserPlus } from 'lucide-preact';
import type { ReadonlySignal } from '@preact/signals';
import { formatDeviceAddress } from '../shell/identity';
import { recentDetailLine, type Contact, type RecentSession } from '../shell/lists';
import { CardHead, EmptyState } from './Card';

export interface RecentViewProps {
  recent: ReadonlySignal<RecentSession[]>;
  contacts: ReadonlySignal<Contact[]>;
  onClear(): void;
  onReconnect(address: string): void;
  /** Puts the address into the contact form and opens the contacts view. */
  onAddContact(address: string): void;
}

export function RecentView({ recent, contacts, onClear, onReconnect, onAddContact }: RecentViewProps) {
  const list = recent.value;
  const known = new Set(contacts.value.map((contact) => contact.id));
  return (
    <div class="page" data-testid="recent-view">
      <div class="page-head">
        <CardHead
          icon={<Clock size={18} />}
          level="h1"
          title="Recent Connections"
          subtitle="Quickly reconnect to your previous partners."
        />
        {list.length > 0 && (
          <button type="button" class="btn btn-outline" onClick={onClear}>
            <Trash2 size={14} />
            Clear History
          </button>
        )}
      </div>
      {list.length === 0 ? (
        <EmptyState
          class="card"
          icon={<Clock size={32} class="empty-icon" />}
          title="No Recent Sessions"
          text="When you connect to remote desks, they will appear here."
        />
      ) : (
        <ul class="card list-rows">
          {list.map((session) => (
            <li key={session.id} class="list-row" data-testid="recent-row" data-address={session.id}>
              <div class="icon-tile row-icon">
                <Monitor size={18} />
              </div>
              <div class="row-text">
                <div class="row-title mono">{formatDeviceAddress(session.id)}</div>
                <div class="row-detail">{recentDetailLine(session)}</div>
              </div>
              <div class="row-actions">
                {!known.has(session.id) && (
                  <button type="button" class="btn btn-secondary" title="Add to Contacts" onClick={() => onAddContact(session.id)}>
                    <UserPlus size={14} />
                    Add Contact
                  </button>
                )}
                <button type="button" class="btn btn-primary" onClick={() => onReconnect(session.id)}>
                  <ArrowRight size={14} />
                  Reconnect
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
