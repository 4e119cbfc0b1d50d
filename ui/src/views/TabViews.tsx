// The views of all open tabs exist at the same time, stacked in the content
// area; only the active one is visible and takes input. Session tabs rely on
// this: their media elements keep running while another tab is in front.

import type { VNode } from 'preact';
import type { OrvantaApp } from '../app/createApp';
import { type SessionTab } from '../session/tabs';
import { useApp } from './context';
import { ContactsView } from './ContactsView';
import { Dashboard } from './Dashboard';
import { ProfileView } from './ProfileView';
import { RecentView } from './RecentView';
import { RecordingsView } from './RecordingsView';
import { SessionView } from './SessionView';
import { SettingsView } from './SettingsView';
import { StatusPanel, showsStatusPanel } from './StatusPanel';

/** A session tab: status panels until connected, then the session view. */
function SessionTabView({ tab, active, app }: { tab: SessionTab; active: boolean; app: OrvantaApp }) {
  if (!showsStatusPanel(tab.status)) return <SessionView tab={tab} active={active} features={app.features} />;
  return <StatusPanel tab={tab} actions={app.session.handshake} />;
}

function renderTab(tab: SessionTab, active: boolean, app: OrvantaApp): VNode | null {
  switch (tab.type) {
    case 'dashboard':
      return <Dashboard tabId={tab.id} />;
    case 'settings':
      return <SettingsView />;
    case 'session':
      return <SessionTabView tab={tab} active={active} app={app} />;
    case 'recordings':
      return <RecordingsView library={app.library} />;
    case 'recent':
      return (
        <RecentView
          recent={app.lists.recent}
          contacts={app.lists.contacts}
          onClear={() => app.lists.clearRecentSessions()}
          onReconnect={(address) => app.session.handshake.openSession(address)}
          onAddContact={(address) => {
            app.contactForm.address.value = address;
            app.frame.openView('contacts');
          }}
        />
      );
    case 'contacts':
      return (
        <ContactsView
          contacts={app.lists.contacts}
          form={app.contactForm}
          onConnect={(address) => app.session.handshake.openSession(address)}
          onDelete={(address) => app.lists.deleteContact(address)}
        />
      );
    case 'profile':
      return <ProfileView user={app.account.currentUser} onLogOut={() => app.account.logOut()} />;
  }
}

export function TabViews() {
  const app = useApp();
  const { tabs, activeId } = app.frame.tabs.signal.value;
  return (
    <div class="tab-views">
      {tabs.map((tab) => {
        const active = tab.id === activeId;
        return (
          <div
            key={tab.id}
            class={active ? 'tab-view active' : 'tab-view'}
            role="tabpanel"
            data-tab-id={tab.id}
            aria-hidden={!active}
            {...(active ? {} : { inert: true })}
          >
            {renderTab(tab, active, app)}
          </div>
        );
      })}
    </div>
  );
}
