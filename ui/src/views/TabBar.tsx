import { Clock, House, Monitor, Plus, Settings, UserPlus, Video, X } from 'lucide-preact';
import type { ComponentType } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useApp } from './context';
import type { TabType } from '../session/tabs';

const TAB_ICONS: Record<TabType, ComponentType<{ size?: number; class?: string }>> = {
  dashboard: House,
  contacts: UserPlus,
  recordings: Video,
  recent: Clock,
  settings: Settings,
  profile: Monitor,
  session: Monitor,
};

export function TabBar() {
  const app = useApp();
  const frame = app.frame;
  const { tabs, activeId } = frame.tabs.signal.value;
  const bar = useRef<HTMLDivElement>(null);

  // Keep the active tab in sight when the tabs do not fit.
  useEffect(() => {
    const children = bar.current ? [...bar.current.children] : [];
    const tab = children.find((child) => (child as HTMLElement).dataset.tabId === activeId);
    if (tab && typeof tab.scrollIntoView === 'function') tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [activeId, tabs.length]);

  // The bar has no visible scroll bar: a vertical wheel scrolls it sideways.
  const onWheel = (event: WheelEvent) => {
    const element = bar.current;
    if (!element || event.deltaX !== 0 || element.scrollWidth <= element.clientWidth) return;
    element.scrollLeft += event.deltaY;
    event.preventDefault();
  };

  return (
    <div class="tabbar" role="tablist" aria-label="Tabs" ref={bar} onWheel={onWheel}>
      {tabs.map((tab) => {
        const Icon = TAB_ICONS[tab.type];
        const active = tab.id === activeId;
        return (
          <div
            key={tab.id}
            class={active ? 'tab active' : 'tab'}
            role="tab"
            aria-selected={active}
            data-tab-id={tab.id}
            title={tab.title}
            tabIndex={0}
            onClick={() => frame.activateTab(tab.id)}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget) return;
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                frame.activateTab(tab.id);
              }
            }}
          >
            <Icon size={14} class={tab.type === 'session' ? 'tab-icon tab-icon-session' : 'tab-icon'} />
            <span class="tab-title">{tab.title}</span>
            {tab.type === 'session' && <Unread count={app.features.unread(tab.id)} />}
            <button
              type="button"
              class="tab-close"
              aria-label={`Close ${tab.title}`}
              onClick={(event) => {
                event.stopPropagation();
                frame.requestClose(tab.id);
              }}
            >
              <X size={12} />
            </button>
          </div>
        );
      })}
      <button type="button" class="tab-new" title="New Tab" aria-label="New Tab" onClick={() => frame.newDashboardTab()}>
        <Plus size={14} />
      </button>
    </div>
  );
}

/** The number of partner lines a background tab received, as a small badge. */
function Unread({ count }: { count: number }) {
  if (count === 0) return null;
  return (
    <span class="tab-unread" data-testid="tab-unread" aria-label={`${count} unread`}>
      {count > 99 ? '99+' : count}
    </span>
  );
}
