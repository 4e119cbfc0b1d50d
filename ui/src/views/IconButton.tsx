import type { ComponentChildren } from 'preact';

interface IconButtonProps {
  class: string;
  /** Names the button for assistive technology and shows as its tooltip. */
  label: string;
  onClick(): void;
  children: ComponentChildren;
}

/** A button that shows only an icon: its label is its tooltip and its accessible name. */
export function IconButton({ class: className, label, onClick, children }: IconButtonProps) {
  return (
    <button type="button" class={className} title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}
