import type { ComponentType } from 'preact';
import './session.css';

interface BadgeProps {
  tone: 'accent' | 'error';
  icon: ComponentType<{ size?: number }>;
  iconSize?: number;
}

/** The round mark above a session panel's heading. */
export function Badge({ tone, icon: Icon, iconSize = 32 }: BadgeProps) {
  return (
    <div class={`session-badge session-badge-${tone}`}>
      <Icon size={iconSize} />
    </div>
  );
}
