// The views of all open tabs exist at the same time, stacked in the content
// area; only the active one is visible and takes input. Session tabs rely on
// this: their media elements keep running while another tab is in front.

import type { VNode } from 'preact';
import { useEngine } from '../../app/context';
import type { SessionTab } from '../../session/tabs';
import { Dashboard } from './Dashboard';
import { SettingsView } from './SettingsView';

export interface TabRenderers {
  /** A session tab: status panels until connected, then the session view. */
  session: (tab: SessionTab, active: boolean) => VNode | null;
  /** Views that later parts provide (contacts, recordings, recent, profile). */
  contacts?: (tab: SessionTab) => VNode | null;
  recordings?: (tab: SessionTab) => VNode | null;
  recent?: (tab: SessionTab) => VNode | null;
  profile?: (tab: SessionTab) => VNode | null;
}

function PendingView({ title }: { title: string }) {
  return (
    <div class="page">
      <h1 class="page-title">{title}</h1>
    </div>
  );
}

function renderTab(tab: SessionTab, active: boolean, renderers: TabRenderers): VNode | null {
  switch (tab.type) {
    case 'dashboard':
      return <Dashboard tabId={tab.id} />;
    case 'settings':
      return <SettingsView />;
    case 'session':
      return renderers.session(tab, active);
    case 'profile':
      return renderers.profile ? renderers.profile(tab) : null;
    default: {
      const render = renderers[tab.type];
      return render ? render(tab) : <PendingView title={tab.title} />;
    }
  }
}

export function TabViews({ renderers }: { renderers: TabRenderers }) {
  const engine = useEngine();
  const { tabs, activeId } = engine.tabs.signal.value;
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
            {renderTab(tab, active, renderers)}
          </div>
        );
      })}
    </div>
  );
}
