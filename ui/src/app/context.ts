import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { AppEngine } from './engine';

export const EngineContext = createContext<AppEngine | null>(null);

/** The application engine of the surrounding App. */
export function useEngine(): AppEngine {
  const engine = useContext(EngineContext);
  if (!engine) throw new Error('useEngine outside <App>');
  return engine;
}
