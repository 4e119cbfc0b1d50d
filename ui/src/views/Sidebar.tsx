import { Clock, House, Moon, PanelLeftClose, PanelLeftOpen, Settings, Sun, UserCheck, UserPlus, UserX, Video } from 'lucide-preact';
import type { ComponentType } from 'preact';
import { useFrame } from './context';
import { SidebarLogo } from './Logo';

interface EntryProps {
  icon: ComponentType<{ size?: number; class?: string }>;
  label: string;
  selected?: boolean;
  onClick: () => void;
}

export const SIDEBAR_TEXTS = {
  collapse: 'Collapse Sidebar',
  expand: 'Expand Sidebar',
} as const;

function Entry({ icon: Icon, label, selected = false, onClick }: EntryProps) {
  // The label stays the button's name and tooltip when the collapsed sidebar hides it.
  return (
    <button
      type="button"
      class={selected ? 'nav-entry selected' : 'nav-entry'}
      aria-current={selected ? 'page' : undefined}
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      <Icon size={16} class="nav-icon" />
      <span>{label}</span>
    </button>
  );
}

export function Sidebar({ onAccount }: { onAccount: () => void }) {
  const frame = useFrame();
  const activeId = frame.tabs.signal.value.activeId;
  const dark = frame.darkMode.value;
  const user = frame.currentUser.value;
  const collapsed = frame.sidebarCollapsed.value;
  return (
    <nav class={collapsed ? 'sidebar collapsed' : 'sidebar'} aria-label="Main">
      <div class="sidebar-logo-wrap">
        <SidebarLogo dark={dark} />
      </div>
      <div class="nav-group">
        <Entry icon={House} label="Dashboard" selected={activeId === 'dashboard'} onClick={() => frame.showDashboard()} />
        <Entry icon={UserPlus} label="Contacts" selected={activeId === 'contacts'} onClick={() => frame.openView('contacts')} />
        <Entry icon={Video} label="My Recordings" selected={activeId === 'recordings'} onClick={() => frame.openView('recordings')} />
        <Entry icon={Clock} label="Recent Sessions" selected={activeId === 'recent'} onClick={() => frame.openView('recent')} />
      </div>
      <div class="nav-group nav-group-bottom">
        {user ? (
          <Entry icon={UserCheck} label="Profile" selected={activeId === 'profile'} onClick={() => frame.openView('profile')} />
        ) : (
          <Entry icon={UserX} label="Log In / Sync" onClick={onAccount} />
        )}
        <Entry icon={dark ? Sun : Moon} label={dark ? 'Light Mode' : 'Dark Mode'} onClick={() => frame.toggleTheme()} />
        <Entry icon={Settings} label="Settings" selected={activeId === 'settings'} onClick={() => frame.openView('settings')} />
        <Entry
          icon={collapsed ? PanelLeftOpen : PanelLeftClose}
          label={collapsed ? SIDEBAR_TEXTS.expand : SIDEBAR_TEXTS.collapse}
          onClick={() => frame.toggleSidebar()}
        />
      </div>
    </nav>
  );
}
