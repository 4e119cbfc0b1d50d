import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { OrvantaApp } from '../app/createApp';
import type { Frame } from '../app/frame';

export const AppContext = createContext<OrvantaApp | null>(null);

/** The application of the surrounding App. */
export function useApp(): OrvantaApp {
  const app = useContext(AppContext);
  if (!app) throw new Error('useApp outside <App>');
  return app;
}

/** The frame's state and operations. */
export function useFrame(): Frame {
  return useApp().frame;
}
