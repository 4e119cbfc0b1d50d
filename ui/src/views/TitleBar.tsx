import { useFrame } from './context';
import type { WindowOperation } from '../shell/nativeWindow';

const GLYPH = { width: 10, height: 10, viewBox: '0 0 10 10', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.2 };

function WindowButton({ operation, label, children }: { operation: WindowOperation; label: string; children: preact.ComponentChildren }) {
  const frame = useFrame();
  return (
    <button
      type="button"
      class={operation === 'close' ? 'win-btn win-btn-close' : 'win-btn'}
      aria-label={label}
      title={label}
      onClick={() => frame.window.run(operation)}
    >
      {children}
    </button>
  );
}

/**
 * The custom title bar. The whole bar is the drag region: a press anywhere outside
 * the three buttons starts moving the window; the shell recognises two presses in
 * quick succession as a double click and toggles maximisation. Outside the native
 * shell the buttons are left out.
 */
export function TitleBar() {
  const frame = useFrame();
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest('.win-btn')) return;
    event.preventDefault();
    frame.window.run('startDragging');
  };
  return (
    <header class="titlebar" data-drag-region onMouseDown={onMouseDown}>
      <div class="titlebar-brand">
        <img class="titlebar-mark" src="/orvanta.svg" alt="logo" height={16} width={16} draggable={false} />
        <span class="titlebar-name">Orvanta</span>
        <span class="titlebar-edition">Pioneer Edition - Free Forever</span>
      </div>
      <div class="titlebar-right">
        <span class="titlebar-version">v0.1</span>
        {/* A plain browser has its own window frame: these would do nothing there. */}
        {frame.window.available && (
          <>
            <WindowButton operation="minimize" label="Minimize">
              <svg {...GLYPH} aria-hidden="true">
                <path d="M0 5.5h10" />
              </svg>
            </WindowButton>
            <WindowButton operation="toggleMaximize" label="Maximize">
              <svg {...GLYPH} aria-hidden="true">
                <rect x="0.6" y="0.6" width="8.8" height="8.8" />
              </svg>
            </WindowButton>
            <WindowButton operation="close" label="Close">
              <svg {...GLYPH} aria-hidden="true">
                <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
              </svg>
            </WindowButton>
          </>
        )}
      </div>
    </header>
  );
}
