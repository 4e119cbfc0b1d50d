// A stored recording leaves nothing behind in the page: its recorder and the pieces it
// delivered are collected once the record is stored, the library's playback gives its
// object URL back when it is closed, and the recorded stream goes with its session.
// Weak references taken in the page are read after forced collections (Chromium with
// --expose-gc).
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { connectPair, missingPrerequisite, observeChannels, startRig } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();

/** Init script: weak references to every recorder, its stream and its pieces; the live object URLs. */
function trackRecorders() {
  const Native = window.MediaRecorder;
  const weak = { recorders: [], streams: [], pieces: [] };
  window.__weak = weak;
  window.MediaRecorder = class extends Native {
    constructor(stream, options) {
      super(stream, options);
      weak.recorders.push(new WeakRef(this));
      weak.streams.push(new WeakRef(stream));
      this.addEventListener('dataavailable', (event) => weak.pieces.push(new WeakRef(event.data)));
    }
  };
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  const live = new Set();
  window.__liveUrls = live;
  URL.createObjectURL = (object) => {
    const url = create(object);
    live.add(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    live.delete(url);
    revoke(url);
  };
}

/** How many of each kind are still reachable after several full collections. */
function held(page) {
  return page.evaluate(async () => {
    for (let i = 0; i < 6; i++) {
      window.gc();
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const alive = (refs) => refs.filter((ref) => ref.deref() !== undefined).length;
    const { recorders, streams, pieces } = window.__weak;
    return { recorders: alive(recorders), streams: alive(streams), pieces: alive(pieces), totalPieces: pieces.length };
  });
}

describe('a recorder lets go of its memory', { skip: skip ?? false }, () => {
  const rig = suiteRig(() => startRig({ browserArgs: ['--js-flags=--expose-gc'] }));
  let a;
  let b;

  before(async () => {
    a = await rig.device(observeChannels);
    b = await rig.device(observeChannels, trackRecorders);
    await connectPair(a, b, ['control']);
  });

  it('after the record is stored, no recorder, piece or playback URL is held; the stream goes with its session', async () => {
    await a.view.getByRole('button', { name: 'Give Control' }).click();
    await b.page.waitForFunction((id) => document.getElementById(id)?.videoWidth > 0, `video-${a.address}`, { timeout: 15_000 });
    for (let round = 0; round < 2; round++) {
      await b.view.getByRole('button', { name: 'Record', exact: true }).click();
      const stop = b.view.getByRole('button', { name: 'Stop Recording', exact: true });
      await stop.waitFor();
      await b.page.waitForTimeout(3_000);
      await stop.click();
      // Stored once the button is back (the confirmation shows for 3 s only, too short to
      // wait for on a loaded machine); the library then lists it.
      await b.view.getByRole('button', { name: 'Record', exact: true }).waitFor({ timeout: 60_000 });
    }
    const stored = await held(b.page);
    assert.ok(stored.totalPieces >= 4, `pieces delivered: ${stored.totalPieces}`);
    assert.equal(stored.recorders, 0, 'recorders held after storing');
    assert.equal(stored.pieces, 0, 'pieces held after storing');

    // Watching a recording and going back gives its URL back.
    await b.page.locator('.sidebar button', { hasText: 'My Recordings' }).click();
    const library = b.page.locator('.tab-views [data-tab-id="recordings"]');
    await b.page.waitForFunction(() => document.querySelectorAll('[data-testid="recording-card"]').length === 2);
    await library.locator('[data-testid="recording-card"]').first().getByRole('button', { name: 'Play Recording' }).click();
    await library.locator('[data-testid="recording-video"]').waitFor();
    assert.equal(await b.page.evaluate(() => window.__liveUrls.size), 1);
    await library.locator('.recording-back').click();
    // A playback left open when the library tab closes gives its URL back as well.
    await library.locator('[data-testid="recording-card"]').first().getByRole('button', { name: 'Play Recording' }).click();
    await library.locator('[data-testid="recording-video"]').waitFor();
    await b.page.locator('.tabbar [data-tab-id="recordings"] .tab-close').click();
    await b.page.waitForFunction(() => window.__liveUrls.size === 0);

    // The recorded stream is the session's: it goes when the session ends.
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"] .tab-close`).click();
    await b.page.locator('.dialog-card').getByRole('button', { name: 'Yes, Close It' }).click();
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"]`).waitFor({ state: 'detached' });
    await b.page.waitForTimeout(500);
    const ended = await held(b.page);
    assert.deepEqual({ recorders: ended.recorders, pieces: ended.pieces, streams: ended.streams }, { recorders: 0, pieces: 0, streams: 0 });
    assert.deepEqual(b.errors, []);
  });
});
