import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { Banner } from '../shell/views/Banner';
import { CloseConfirmDialog } from '../shell/views/Dialog';
import { SessionStatusNote } from '../shell/views/SessionStatus';
import { Sidebar } from '../shell/views/Sidebar';
import { TabBar } from '../shell/views/TabBar';
import { TabViews, type TabRenderers } from '../shell/views/TabViews';
import { TitleBar } from '../shell/views/TitleBar';
import { EngineContext } from './context';
import type { AppEngine } from './engine';

const defaultRenderers: TabRenderers = {
  session: (tab) => <SessionStatusNote tab={tab} />,
};

export interface AppProps {
  engine: AppEngine;
  renderers?: TabRenderers;
  /** Dialogs and hidden elements of the session features, above the frame's own. */
  overlays?: ComponentChildren;
}

/** The application frame: title bar, sidebar, tab bar with the stacked views, banner and dialogs. */
export function App({ engine, renderers = defaultRenderers, overlays }: AppProps) {
  useEffect(() => {
    engine.start();
    return () => engine.dispose();
  }, [engine]);
  const dark = engine.darkMode.value;
  return (
    <EngineContext.Provider value={engine}>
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
    </EngineContext.Provider>
  );
}
