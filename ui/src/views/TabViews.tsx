// The views of all open tabs exist at the same time, stacked in the content
// area; only the active one is visible and takes input. Session tabs rely on
// this: their media elements keep running while another tab is in front.

import type { VNode } from 'preact';
import type { OrvantaApp } from '../app/createApp';
import { type SessionTab } from '../session/tabs';
import { useApp } from './context';
import { Dashboard } from './Dashboard';
import { RecordingsView } from './RecordingsView';
import { SessionView } from './SessionView';
import { SettingsView } from './SettingsView';
import { StatusPanel, showsStatusPanel } from './StatusPanel';

/** A view tab that has no content of its own yet: its title. */
function PendingView({ title }: { title: string }) {
  return (
    <div class="page">
      <h1 class="page-title">{title}</h1>
    </div>
  );
}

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
    case 'profile':
      return null;
    default:
      return <PendingView title={tab.title} />;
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
