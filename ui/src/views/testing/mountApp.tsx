// The whole application on a fake platform, started and drawn as main.tsx does, with
// small helpers to find what the user sees.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { createApp } from '../../app/createApp';
import { fakePlatform, type FakePlatformOptions } from '../../app/testing/fakePlatform';
import { App } from '../App';

const mounted: (() => void)[] = [];

export function mountApp(options: FakePlatformOptions & { reportError?: (error: unknown) => void } = {}) {
  const fake = fakePlatform(options);
  const app = createApp(fake.platform);
  app.start();
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(<App app={app} {...(options.reportError ? { reportError: options.reportError } : {})} />, root));
  mounted.push(() => {
    act(() => render(null, root));
    root.remove();
    app.dispose();
  });
  const $ = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector);
  const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
  const socket = () => fake.sockets[fake.sockets.length - 1]!;
  return { ...fake, app, frame: app.frame, root, $, $$, socket };
}

/** Unmounts and disposes every application mounted by the test (for afterEach). */
export function unmountAll(): void {
  for (const unmount of mounted.splice(0)) unmount();
}
