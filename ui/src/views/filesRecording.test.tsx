// @vitest-environment jsdom
// "My Recordings" in the running application reads the database each time it comes to
// the front.
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRecordingsStore } from '../features/recordingsDb';
import { mountApp, unmountAll } from './testing/mountApp';

afterEach(unmountAll);

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));

describe('files and recording in the application', () => {
  it('"My Recordings" shows the stored recordings, read again each time the tab comes to the front', async () => {
    const t = mountApp({ deviceId: '111222333' });
    const app = t.frame;
    act(() => app.openView('recordings'));
    const view = () => t.root.querySelector('.tab-views [data-tab-id="recordings"]')!;
    await vi.waitFor(async () => {
      await flush();
      expect(view().querySelector('[data-testid="recordings-empty"]')).not.toBeNull();
    });

    // Another writer of the same database: the next read shows its record.
    await createRecordingsStore(t.platform.indexedDB, t.logger).add({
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
    // The read goes through the in-memory database; on a loaded machine it may take a while.
    await vi.waitFor(async () => {
      await flush();
      expect(view().querySelector('.recording-item-title')?.textContent).toBe('Partner 444 555 666');
    });
  });
});
