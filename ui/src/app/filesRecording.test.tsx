// @vitest-environment jsdom
// File transfer and recording installed in the real application frame: the session
// features' placeholders are replaced and "My Recordings" reads the database each time
// it comes to the front.
import { IDBFactory } from 'fake-indexeddb';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from './App';
import { installFilesAndRecording } from './filesRecording';
import { createSessionApp, quietLogger as quiet } from './testing/sessionApp';

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) {
    render(null, root);
    root.remove();
    root = null;
  }
});

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));

function mountApp() {
  const { app, session, timers } = createSessionApp('111222333');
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
