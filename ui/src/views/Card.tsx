import type { ComponentChildren } from 'preact';

interface CardHeadProps {
  icon: ComponentChildren;
  title: ComponentChildren;
  /** A page's own heading is `h1`; a card among others on a page is `h2`. */
  level?: 'h1' | 'h2';
  /** A line about the card, under its title. */
  subtitle?: string;
  /** What else stands under the title: a status line, figures. */
  children?: ComponentChildren;
}

/** A card's heading: its icon, its title and what stands under the title. */
export function CardHead({ icon, title, level: Title = 'h2', subtitle, children }: CardHeadProps) {
  return (
    <div class="card-head">
      <div class="icon-tile card-icon">{icon}</div>
      <div>
        <Title class="card-title">{title}</Title>
        {subtitle && <div class="card-subtitle">{subtitle}</div>}
        {children}
      </div>
    </div>
  );
}

/** What a list shows while it has nothing in it. */
export function EmptyState({ icon, title, text, class: extra }: { icon: ComponentChildren; title: string; text: string; class?: string }) {
  return (
    <div class={extra ? `${extra} empty-state` : 'empty-state'}>
      {icon}
      <h2 class="card-title">{title}</h2>
      <p class="card-subtitle">{text}</p>
    </div>
  );
}
