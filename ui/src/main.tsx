import { render } from 'preact';
import './styles.css';
import { installGlobalErrorHandlers } from './shell/errorPanel';
import { currentWindowHandle } from './shell/nativeWindow';
import { browserTimers } from './session/timers';
import { config } from './config';
import { AppEngine } from './app/engine';
import { App } from './app/App';
import { installSessionEngine } from './app/session';
import { installFilesAndRecording } from './app/filesRecording';
import { browserPeerConnection } from './session/peers';

// Registered before anything else runs, so that an error while the application
// is being built still reaches the error panel.
installGlobalErrorHandlers(window);

const engine = new AppEngine({
  config,
  storage: window.localStorage,
  createSocket: (url) => new WebSocket(url),
  timers: browserTimers,
  now: () => Date.now(),
  prefersDark: () => window.matchMedia('(prefers-color-scheme: dark)').matches,
  themeRoot: document.documentElement,
  windowHandle: currentWindowHandle(),
  writeClipboard: (text) => navigator.clipboard.writeText(text),
  openExternal: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
});

const session = installSessionEngine(engine, {
  storage: window.localStorage,
  timers: browserTimers,
  now: () => Date.now(),
  iceSettings: import.meta.env,
  createPeerConnection: browserPeerConnection,
  createMediaStream: () => new MediaStream(),
  findVideo: (id) => document.getElementById(id) as HTMLVideoElement | null,
});

const filesAndRecording = installFilesAndRecording(engine, session.features, () => session.engine.transport);

render(
  <App
    engine={engine}
    renderers={{ ...session.renderers, ...filesAndRecording.renderers }}
    overlays={
      <>
        {session.overlays}
        {filesAndRecording.overlays}
      </>
    }
  />,
  document.getElementById('root')!,
);
