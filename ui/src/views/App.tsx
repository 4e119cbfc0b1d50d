import type { OrvantaApp } from '../app/createApp';
import { AccountDialog } from './AccountDialog';
import { Banner } from './Banner';
import { AppContext, useApp } from './context';
import { CloseConfirmDialog } from './Dialog';
import { FailSafe } from './FailSafe';
import { SessionOverlays } from './SessionOverlays';
import { SharingBar } from './SharingBar';
import { Sidebar } from './Sidebar';
import { TabBar } from './TabBar';
import { TabViews } from './TabViews';
import { TitleBar } from './TitleBar';

export interface AppProps {
  app: OrvantaApp;
  /** Where an error while building the view goes (tests); by default to the error panel. */
  reportError?: (error: unknown) => void;
}

/** The application frame: title bar, the host's sharing bar, sidebar, tab bar with the stacked views, banner and dialogs. */
export function App({ app, reportError }: AppProps) {
  return (
    <FailSafe {...(reportError ? { report: reportError } : {})}>
      <AppContext.Provider value={app}>
        <Frame />
      </AppContext.Provider>
    </FailSafe>
  );
}

function Frame() {
  const app = useApp();
  const { frame } = app;
  const dark = frame.darkMode.value;
  return (
    <div class={dark ? 'app dark' : 'app'}>
      <TitleBar />
      <SharingBar features={app.features} nativeShell={frame.window.available} />
      <div class="app-body">
        <Sidebar onAccount={() => app.account.openDialog()} />
        <main class="main-column">
          <TabBar />
          <TabViews />
          <Banner />
        </main>
      </div>
      <CloseConfirmDialog />
      <AccountDialog account={app.account} />
      <SessionOverlays features={app.features} />
    </div>
  );
}
