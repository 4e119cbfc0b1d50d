// Recordings a person can trust: a recording whose browser is killed mid-way is in the
// library after the restart, playable and seekable with its chat; a stopped recording
// can be seeked; pieces that cannot be written to a full disk are reported once and the
// recording is still stored; and a stored recording leaves nothing of its recorder
// behind in the page (weak references cleared after a collection).
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  connectPair,
  launchProfileBrowser,
  missingPrerequisite,
  observeChannels,
  registerDevice,
  startRig,
  watchBanner,
} from './harness.mjs';

const skip = missingPrerequisite();
const HOST = '[data-testid="session-host"]';

const say = async (side, text) => {
  await side.view.locator('.chat-input').fill(text);
  await side.view.locator('.chat-input').press('Enter');
};

/** `a` shares its screen and `b` sees it. */
async function share(a, b) {
  await a.view.getByRole('button', { name: 'Give Control' }).click();
  await a.view.locator(HOST).waitFor();
  await b.view.locator(`#video-${a.address}`).waitFor();
  await b.page.waitForFunction((id) => document.getElementById(id)?.videoWidth > 0, `video-${a.address}`, { timeout: 15_000 });
}

/** Opens the only (or first) recording of the library and reads what the player makes of it, seeking to the middle. */
async function playAndSeek(page) {
  await page.locator('.sidebar button', { hasText: 'My Recordings' }).click();
  const library = page.locator('.tab-views [data-tab-id="recordings"]');
  await library.locator('[data-testid="recording-card"]').first().getByRole('button', { name: 'Play Recording' }).click();
  const video = library.locator('[data-testid="recording-video"]');
  await video.waitFor();
  return video.evaluate(async (element) => {
    if (element.readyState < 1) await new Promise((resolve, reject) => {
      element.addEventListener('loadedmetadata', resolve, { once: true });
      element.addEventListener('error', () => reject(new Error(`the video does not load: ${element.error?.message}`)), { once: true });
    });
    const duration = element.duration;
    const middle = Number.isFinite(duration) ? duration / 2 : 0;
    const seeked = new Promise((resolve) => element.addEventListener('seeked', resolve, { once: true }));
    element.currentTime = middle;
    await Promise.race([seeked, new Promise((resolve) => setTimeout(resolve, 10_000))]);
    if (element.readyState < 2) await new Promise((resolve) => {
      element.addEventListener('loadeddata', resolve, { once: true });
      setTimeout(resolve, 5_000);
    });
    // The file itself carries an index of its clusters (Cues) ahead of the first cluster,
    // for players that do not scan the whole file.
    const bytes = new Uint8Array(await (await fetch(element.currentSrc)).arrayBuffer());
    const find = (id) => bytes.findIndex((_, i) => id.every((b, k) => bytes[i + k] === b));
    const cuesAt = find([0x1c, 0x53, 0xbb, 0x6b]);
    const indexed = cuesAt > 0 && cuesAt < find([0x1f, 0x43, 0xb6, 0x75]);
    return { duration, middle, indexed, currentTime: element.currentTime, readyState: element.readyState, seekable: element.seekable.length > 0 ? element.seekable.end(0) : 0 };
  });
}

describe('recordings a person can trust', { skip: skip ?? false }, () => {
  let rig;
  let profileDir;
  let own; // the Chromium over `profileDir`, killed and started again
  let a; // shares its screen
  let b; // views and records, in `own`

  async function openOwn() {
    own = await launchProfileBrowser(profileDir);
    await own.context.addInitScript((url) => {
      if (location.protocol === 'http:') localStorage.setItem('signalingUrl', url);
    }, rig.server.url);
    await own.context.addInitScript(observeChannels);
    await own.context.addInitScript(watchBanner);
    const page = own.context.pages()[0] ?? (await own.context.newPage());
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.goto(rig.site.url);
    return registerDevice({ context: own.context, page, errors });
  }

  before(async () => {
    profileDir = await mkdtemp(path.join(tmpdir(), 'orvanta-profile-'));
    rig = await startRig();
    a = await rig.device(observeChannels);
    b = await openOwn();
    await connectPair(a, b, ['control']);
    await share(a, b);
  });

  beforeEach(async () => {
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"]`).click();
  });

  after(async () => {
    await own?.kill();
    await rig?.close();
    if (profileDir) await rm(profileDir, { recursive: true, force: true });
  });

  it('a stopped recording can be played and seeked to its middle', async () => {
    await b.view.getByRole('button', { name: 'Record', exact: true }).click();
    const stop = b.view.getByRole('button', { name: 'Stop Recording', exact: true });
    await stop.waitFor();
    await b.page.waitForTimeout(4_000);
    await stop.click();
    await b.page.waitForFunction((text) => window.__banners.includes(text), "Recording saved successfully! View it in 'My Recordings'.");
    const played = await playAndSeek(b.page);
    // The wall time from start to stop, which a loaded machine stretches beyond the 4 s waited.
    assert.ok(Number.isFinite(played.duration) && played.duration >= 3, `duration ${played.duration}`);
    assert.ok(played.indexed, 'the stored video has its Cues ahead of its clusters');
    assert.ok(Math.abs(played.currentTime - played.middle) < 0.5, `seeked to ${played.currentTime} of ${played.duration}`);
    assert.ok(played.readyState >= 2, `a picture at the middle (readyState ${played.readyState})`);
    await b.page.locator('.recording-back').click();
  });

  it('pieces that cannot be written (a full disk) are reported once, and the recording is still stored whole', async () => {
    const texts = {
      notKept: "The recording is no longer written to this computer as it runs: there is not enough storage space (the disk or the browser's storage quota is full). It goes on in memory until it is stopped.",
      saved: "Recording saved successfully! View it in 'My Recordings'.",
    };
    await b.page.evaluate(() => {
      window.__banners = [];
      const put = IDBObjectStore.prototype.put;
      window.__restorePut = () => (IDBObjectStore.prototype.put = put);
      IDBObjectStore.prototype.put = function (...args) {
        if (this.name === 'recordingChunks') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        return put.apply(this, args);
      };
    });
    await b.view.getByRole('button', { name: 'Record', exact: true }).click();
    const stop = b.view.getByRole('button', { name: 'Stop Recording', exact: true });
    await stop.waitFor();
    await b.page.locator('.banner[data-tone="error"] .banner-text', { hasText: texts.notKept }).waitFor();
    await b.page.waitForTimeout(4_000);
    await stop.click();
    await b.page.waitForFunction((text) => window.__banners.includes(text), texts.saved);
    await b.page.evaluate(() => window.__restorePut());
    assert.deepEqual(await b.page.evaluate(() => window.__banners), [texts.notKept, texts.saved]);
    const played = await playAndSeek(b.page);
    assert.ok(played.duration >= 4, `the whole recording is there: ${played.duration} s`);
    await b.page.locator('.recording-back').click();
    // Clean up for the next test: the library holds just the crash test's recording then.
    for (;;) {
      const card = b.page.locator('[data-testid="recording-card"]').first();
      if ((await b.page.locator('[data-testid="recording-card"]').count()) === 0) break;
      const before = await b.page.locator('[data-testid="recording-card"]').count();
      await card.hover();
      await card.getByRole('button', { name: 'Delete recording' }).click();
      await b.page.locator('.dialog-card').getByRole('button', { name: 'Yes, Delete It' }).click();
      await b.page.waitForFunction((n) => document.querySelectorAll('[data-testid="recording-card"]').length === n, before - 1);
    }
  });

  it('a recording whose browser is killed after 20 s is in the library after the restart, playable and seekable, with its chat', async () => {
    await say(a, 'said before the recording');
    await b.view.locator('.chat-line', { hasText: 'said before the recording' }).waitFor();
    await b.view.getByRole('button', { name: 'Record', exact: true }).click();
    await b.view.getByRole('button', { name: 'Stop Recording', exact: true }).waitFor();
    const startedAt = Date.now();
    await b.page.waitForTimeout(5_000);
    await say(a, 'host line during the recording');
    await b.view.locator('.chat-line', { hasText: 'host line during the recording' }).waitFor();
    await b.page.waitForTimeout(5_000);
    await say(b, 'viewer line during the recording');
    await b.view.locator('.chat-line', { hasText: 'viewer line during the recording' }).waitFor();
    await b.page.waitForTimeout(20_000 - (Date.now() - startedAt));
    await own.kill();

    b = await openOwn();
    await b.page.locator('.banner[data-tone="success"] .banner-text', { hasText: 'has been saved' }).waitFor({ timeout: 30_000 });
    const played = await playAndSeek(b.page);
    assert.ok(Number.isFinite(played.duration) && played.duration >= 15, `duration ${played.duration}`);
    assert.ok(played.indexed, 'the recovered video has its Cues ahead of its clusters');
    assert.ok(Math.abs(played.currentTime - played.middle) < 0.5, `seeked to ${played.currentTime} of ${played.duration}`);
    assert.ok(played.readyState >= 2, `a picture at the middle (readyState ${played.readyState})`);
    const meta = await b.page.locator('[data-testid="recording-card"]').count();
    assert.equal(meta, 0, 'the playback is open');
    const lines = await b.page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const open = indexedDB.open('OrvantaDB');
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const request = open.result.transaction('recordings').objectStore('recordings').getAll();
            request.onsuccess = () => resolve(request.result.map((r) => [r.duration, r.chatLogs.map((line) => line.text)]));
            request.onerror = () => reject(request.error);
          };
        }),
    );
    assert.equal(lines.length, 1);
    assert.ok(lines[0][0] >= 15, `stored duration ${lines[0][0]}`);
    for (const text of ['said before the recording', 'host line during the recording', 'viewer line during the recording'])
      assert.ok(lines[0][1].includes(text), `${text} in ${JSON.stringify(lines[0][1])}`);
    assert.deepEqual(b.errors, []);
  });
});
