import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { Banner } from '../shell/views/Banner';
import { CloseConfirmDialog } from '../shell/views/Dialog';
import { SessionStatusNote } from '../shell/views/SessionStatus';
import { Sidebar } from '../shell/views/Sidebar';
import { TabBar } from '../shell/views/TabBar';
import { TabViews, type TabRenderers } from '../shell/views/TabViews';
import { TitleBar } from '../shell/views/TitleBar';
import { EngineContext, useEngine } from './context';
import { FailSafe } from './FailSafe';
import type { AppEngine } from './engine';

const defaultRenderers: TabRenderers = {
  session: (tab) => <SessionStatusNote tab={tab} />,
};

export interface AppProps {
  engine: AppEngine;
  /** Where an error while building the view goes (tests); by default to the error panel. */
  reportError?: (error: unknown) => void;
  renderers?: TabRenderers;
  /** Dialogs and hidden elements of the session features, above the frame's own. */
  overlays?: ComponentChildren;
}

/** The application frame: title bar, sidebar, tab bar with the stacked views, banner and dialogs. */
export function App({ engine, renderers = defaultRenderers, overlays, reportError }: AppProps) {
  useEffect(() => {
    engine.start();
    return () => engine.dispose();
  }, [engine]);
  return (
    <FailSafe {...(reportError ? { report: reportError } : {})}>
      <EngineContext.Provider value={engine}>
        <Frame renderers={renderers} overlays={overlays} />
      </EngineContext.Provider>
    </FailSafe>
  );
}

function Frame({ renderers, overlays }: { renderers: TabRenderers; overlays?: ComponentChildren }) {
  const engine = useEngine();
  const dark = engine.darkMode.value;
  return (
    <div class={dark ? 'app dark' : 'app'}>
      <TitleBar />
      <div class="app-body">
        <Sidebar onAccount={() => undefined} />
        <main class="main-column">
          <TabBar />
          <TabViews renderers={renderers} />
          <Banner />
        </main>
      </div>
      <CloseConfirmDialog />
      {overlays}
    </div>
  );
}
