// @vitest-environment jsdom
// File transfer and recording installed in the real application frame: the session
// features' placeholders are replaced and "My Recordings" reads the database each time
// it comes to the front.
import { IDBFactory } from 'fake-indexeddb';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { readBuildConfig } from '../config';
import { FakeMediaStream, FakePeerConnection } from '../session/testing/fakes';
import { FakeSocket, FakeTimers } from '../testing/fakes';
import { MemoryStorage } from '../testing/memoryStorage';
import { App } from './App';
import { AppEngine } from './engine';
import { installFilesAndRecording } from './filesRecording';
import { installSessionEngine } from './session';

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) {
    render(null, root);
    root.remove();
    root = null;
  }
});

const quiet = { error: () => {}, warn: () => {}, debug: () => {} };
const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));

function mountApp() {
  const timers = new FakeTimers();
  timers.now = 1_700_000_000_000;
  const storage = new MemoryStorage({ deviceId: '111222333' });
  const app = new AppEngine({
    config: readBuildConfig({}),
    storage,
    createSocket: (url) => new FakeSocket(url),
    timers,
    now: () => timers.now,
    prefersDark: () => false,
    themeRoot: null,
    windowHandle: null,
    writeClipboard: async () => {},
    openExternal: () => {},
  });
  const session = installSessionEngine(app, {
    storage,
    timers,
    now: () => timers.now,
    iceSettings: {},
    createPeerConnection: (config) => new FakePeerConnection(config),
    createMediaStream: () => new FakeMediaStream(),
    findVideo: () => null,
    logger: quiet,
  });
  const factory = new IDBFactory();
  const installed = installFilesAndRecording(app, session.features, () => session.engine.transport, {
    indexedDB: () => factory,
    createObjectUrl: () => 'blob:test/1',
    revokeObjectUrl: () => {},
    logger: quiet,
    now: () => timers.now,
  });
  root = document.createElement('div');
  document.body.append(root);
  act(() =>
    render(
      <App
        engine={app}
        renderers={{ ...session.renderers, ...installed.renderers }}
        overlays={
          <>
            {session.overlays}
            {installed.overlays}
          </>
        }
      />,
      root!,
    ),
  );
  return { app, session, installed };
}

describe('files and recording in the application', () => {
  it('replaces the placeholders of the session features', () => {
    const { session } = mountApp();
    expect(session.features.recording.value.available).toBe(true);
    expect(session.features.files.value?.renderRow).toBeTypeOf('function');
    expect(session.features.files.value?.handleFrame).toBeTypeOf('function');
  });

  it('"My Recordings" shows the stored recordings, read again each time the tab comes to the front', async () => {
    const { app, installed } = mountApp();
    act(() => app.openView('recordings'));
    await flush();
    const view = () => root!.querySelector('.tab-views [data-tab-id="recordings"]')!;
    expect(view().querySelector('[data-testid="recordings-empty"]')).not.toBeNull();

    await installed.store.add({
      partnerId: '444555666',
      date: 5,
      startTimestamp: 1,
      endTimestamp: 5,
      duration: 0,
      videoBlob: new Blob(['v'], { type: 'video/webm' }),
      chatLogs: [],
    });
    act(() => app.showDashboard());
    act(() => app.openView('recordings'));
    await flush();
    expect(view().querySelector('.recording-item-title')?.textContent).toBe('Partner 444555666');
  });
});
