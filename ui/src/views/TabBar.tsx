import { ChevronLeft, ChevronRight, Clock, House, Monitor, Plus, Settings, UserPlus, Video, X } from 'lucide-preact';
import type { ComponentType } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { IconButton } from './IconButton';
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

export const TAB_BAR_TEXTS = {
  scrollLeft: 'Scroll Tabs Left',
  scrollRight: 'Scroll Tabs Right',
  newTab: 'New Tab',
} as const;

/** Which ends of the strip hide tabs; both false while every tab fits. */
interface Hidden {
  start: boolean;
  end: boolean;
}

/** The strip's element of the tab with that id. */
function tabElement(strip: HTMLElement | null, id: string): HTMLElement | undefined {
  return [...(strip?.children ?? [])].find((child) => (child as HTMLElement).dataset.tabId === id) as HTMLElement | undefined;
}

/** Brings `tab` fully into the strip's view, scrolling the strip only (never the page). */
function reveal(strip: HTMLElement, tab: HTMLElement) {
  const left = tab.offsetLeft;
  const right = left + tab.offsetWidth;
  if (left < strip.scrollLeft) strip.scrollLeft = left;
  else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
}

/**
 * Watches the strip for tabs beyond its edges. The scroll buttons take room of their
 * own, so once shown they stay until the tabs would fit without them.
 */
function useHiddenTabs(strip: { current: HTMLElement | null }, buttonsWidth: () => number, deps: unknown[]) {
  const [hidden, setHidden] = useState<Hidden>({ start: false, end: false });
  const shown = hidden.start || hidden.end;
  const measure = () => {
    const element = strip.current;
    if (!element) return;
    const room = element.clientWidth + (shown ? buttonsWidth() : 0);
    const overflowing = element.scrollWidth > room + 1;
    const next = overflowing
      ? { start: element.scrollLeft > 1, end: element.scrollLeft + element.clientWidth < element.scrollWidth - 1 }
      : { start: false, end: false };
    // Overflowing with the strip scrolled to neither end cannot hide nothing: keep the buttons.
    if (overflowing && !next.start && !next.end) next.end = true;
    setHidden((old) => (old.start === next.start && old.end === next.end ? old : next));
  };
  const latest = useRef(measure);
  latest.current = measure;
  useLayoutEffect(measure, [...deps, shown]);
  useEffect(() => {
    const element = strip.current;
    if (!element || typeof ResizeObserver !== 'function') return;
    // Measured in the next frame: showing the buttons resizes the strip, which must not
    // happen inside the observer's own callback.
    let frameId = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frameId);
      frameId = requestAnimationFrame(() => latest.current());
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frameId);
    };
  }, []);
  return { hidden, measure };
}

export function TabBar() {
  const app = useApp();
  const frame = app.frame;
  const { tabs, activeId } = frame.tabs.signal.value;
  const strip = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const buttonsWidth = () =>
    [...(bar.current?.querySelectorAll<HTMLElement>('.tab-scroll') ?? [])].reduce((sum, button) => sum + button.offsetWidth, 0);
  const { hidden, measure } = useHiddenTabs(strip, buttonsWidth, [tabs.length]);
  const overflowing = hidden.start || hidden.end;

  // Keep the active tab in sight when the tabs do not fit: a new tab, one switched to
  // by keyboard or from the sidebar, and after the strip itself changed width.
  useLayoutEffect(() => {
    const element = strip.current;
    const tab = tabElement(element, activeId);
    if (element && tab) reveal(element, tab);
    measure();
  }, [activeId, tabs.length, overflowing]);

  // A vertical wheel scrolls the strip sideways (it has no visible scroll bar).
  const onWheel = (event: WheelEvent) => {
    const element = strip.current;
    if (!element || event.deltaX !== 0 || element.scrollWidth <= element.clientWidth) return;
    element.scrollLeft += event.deltaY;
    event.preventDefault();
  };

  const scrollBy = (direction: -1 | 1) => {
    const element = strip.current;
    if (element) element.scrollBy({ left: direction * Math.max(160, element.clientWidth * 0.75), behavior: 'smooth' });
  };

  // Arrow keys, Home and End move between tabs (and show the one reached); Delete closes one.
  const onTabKey = (event: KeyboardEvent, index: number) => {
    const target =
      event.key === 'ArrowLeft' ? index - 1
      : event.key === 'ArrowRight' ? index + 1
      : event.key === 'Home' ? 0
      : event.key === 'End' ? tabs.length - 1
      : null;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      frame.activateTab(tabs[index]!.id);
    } else if (event.key === 'Delete') {
      event.preventDefault();
      frame.requestClose(tabs[index]!.id);
    } else if (target !== null && target >= 0 && target < tabs.length) {
      event.preventDefault();
      const id = tabs[target]!.id;
      frame.activateTab(id);
      tabElement(strip.current, id)?.querySelector<HTMLElement>('[role="tab"]')?.focus();
    }
  };

  return (
    <div class={overflowing ? 'tabbar overflowing' : 'tabbar'} ref={bar}>
      {overflowing && <ScrollButton side="start" enabled={hidden.start} onClick={() => scrollBy(-1)} />}
      <div class="tab-strip" role="tablist" aria-label="Tabs" ref={strip} onWheel={onWheel} onScroll={measure}>
        {tabs.map((tab, index) => {
          const Icon = TAB_ICONS[tab.type];
          const active = tab.id === activeId;
          return (
            // The tab is the label; the close button beside it is for the pointer only (the
            // keyboard closes a tab with Delete), so that the tab list holds nothing but tabs.
            <div
              key={tab.id}
              class={active ? 'tab active' : 'tab'}
              data-tab-id={tab.id}
              title={tab.title}
              onClick={() => frame.activateTab(tab.id)}
              onKeyDown={(event) => onTabKey(event, index)}
            >
              <div class="tab-label" role="tab" aria-selected={active} aria-keyshortcuts="Delete" tabIndex={active ? 0 : -1}>
                <Icon size={14} class={tab.type === 'session' ? 'tab-icon tab-icon-session' : 'tab-icon'} />
                <span class="tab-title">{tab.title}</span>
                {tab.type === 'session' && <Unread count={app.features.unread(tab.id)} />}
              </div>
              <button
                type="button"
                class="tab-icon-button tab-close"
                tabIndex={-1}
                aria-hidden="true"
                title={`Close ${tab.title}`}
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
      </div>
      {overflowing && <ScrollButton side="end" enabled={hidden.end} onClick={() => scrollBy(1)} />}
      <IconButton class="tab-icon-button tab-new" label={TAB_BAR_TEXTS.newTab} onClick={() => frame.newDashboardTab()}>
        <Plus size={14} />
      </IconButton>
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

/** The button at one end of an overflowing strip; disabled while no tab hides beyond it. */
function ScrollButton({ side, enabled, onClick }: { side: keyof Hidden; enabled: boolean; onClick: () => void }) {
  const label = side === 'start' ? TAB_BAR_TEXTS.scrollLeft : TAB_BAR_TEXTS.scrollRight;
  const Chevron = side === 'start' ? ChevronLeft : ChevronRight;
  return (
    <button type="button" class={`tab-icon-button tab-scroll tab-scroll-${side}`} aria-label={label} title={label} disabled={!enabled} onClick={onClick}>
      <Chevron size={14} />
    </button>
  );
}
