// File transfer and session recording between two browser contexts, each its own
// device, over the real signaling server and a real WebRTC connection on loopback:
// a large random file arrives intact while chat still flows, an image shows as a
// preview on both sides, an empty file gives notices of 0 KB, and a recording made
// while sharing and chatting is stored, listed, played back with its chat log, and
// deleted.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { connectPair, grouped, missingPrerequisite, observeChannels, watchBanner } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const HOST = '[data-testid="session-host"]';
const BIG_FILE_BYTES = 50 * 1024 * 1024;

const view = (page, tabId) => page.locator(`.tab-views [data-tab-id="${tabId}"]`);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** A small valid PNG of w × h pixels (RGB, a gradient). */
function makePng(w, h) {
  const table = new Int32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  const crc = (buffer) => {
    let c = -1;
    for (const byte of buffer) c = table[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) row.set([(x * 255) / w, (y * 255) / h, 128], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The recordings stored in the page's database, summarised in the page (a video blob cannot leave it). */
function storedRecordings(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('OrvantaDB');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const request = db.transaction('recordings', 'readonly').objectStore('recordings').getAll();
          request.onsuccess = () =>
            resolve(
              request.result.map((r) => ({
                id: r.id,
                partnerId: r.partnerId,
                date: r.date,
                duration: r.duration,
                span: r.endTimestamp - r.startTimestamp,
                type: r.videoBlob.type,
                size: r.videoBlob.size,
                lines: r.chatLogs.map((m) => [m.sender, m.text, m.timestamp - r.startTimestamp]),
              })),
            );
          request.onerror = () => reject(request.error);
        };
      }),
  );
}

/** Waits until the banner has shown `text` since the last call. */
async function bannerShown(page, text) {
  await page.waitForFunction((t) => window.__banners.includes(t), text);
  await page.evaluate(() => (window.__banners = []));
}

describe('file transfer and session recording between two devices', { skip: skip ?? false }, () => {
  const rig = suiteRig();
  let workDir;
  let a; // asks for the session; later shares its screen
  let b; // accepts; later views and records

  /** Saves a file row's file through "Save to System" and returns the download's name and bytes. */
  async function save(side, row) {
    const [download] = await Promise.all([side.page.waitForEvent('download'), row.getByRole('button', { name: 'Save to System' }).click()]);
    const file = await download.path();
    return { name: download.suggestedFilename(), bytes: await readFile(file) };
  }

  before(async () => {
    workDir = await mkdtemp(path.join(tmpdir(), 'orvanta-files-'));
    a = await rig.device(observeChannels);
    b = await rig.device(observeChannels);
    await b.page.evaluate(watchBanner);
    await connectPair(a, b, ['control', 'file-transfer']);
  });

  after(async () => {
    if (workDir) await rm(workDir, { recursive: true, force: true });
  });

  it('a 50 MB file of random bytes arrives intact while chat lines flow both ways during the transfer', async () => {
    const bytes = randomBytes(BIG_FILE_BYTES);
    const digest = sha256(bytes);
    const file = path.join(workDir, 'random data.bin');
    await writeFile(file, bytes);

    // Mid-transfer, each side writes a chat line through its own chat form: A once it
    // has queued 10 MB, B once it has received 20 MB. Both must arrive long before
    // the rest of the file.
    const chatAt = (selector, threshold, text, direction) => {
      const channel = window.__channels.find((c) => c.label === 'file-transfer');
      let count = 0;
      let done = false;
      const fire = () => {
        done = true;
        const input = document.querySelector(`${selector} .chat-input`);
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.closest('form').requestSubmit();
        window.__chatSentAt = count;
      };
      if (direction === 'sent') {
        const send = channel.send.bind(channel);
        channel.send = (data) => {
          send(data);
          if (typeof data !== 'string') count += data.byteLength;
          if (!done && count >= threshold) fire();
        };
      } else {
        channel.addEventListener('message', (event) => {
          if (typeof event.data !== 'string') count += event.data.byteLength;
          if (!done && count >= threshold) fire();
        });
      }
    };
    const aTab = `.tab-views [data-tab-id="session-${b.address}"]`;
    const bTab = `.tab-views [data-tab-id="incoming-${a.address}"]`;
    await a.page.evaluate(`(${chatAt})(${JSON.stringify(aTab)}, ${10 * 2 ** 20}, 'from A mid-transfer', 'sent')`);
    await b.page.evaluate(`(${chatAt})(${JSON.stringify(bTab)}, ${20 * 2 ** 20}, 'from B mid-transfer', 'received')`);

    await a.view.locator('input[type="file"]').setInputFiles(file);
    const bRow = b.view.locator('[data-testid="file-row"]');
    await bRow.waitFor({ timeout: 90_000 });
    const aRow = a.view.locator('[data-testid="file-row"]');
    await aRow.waitFor({ timeout: 30_000 });

    // Each side's chat: the file's line shows from the start of the transfer (with its
    // progress), and the chat lines written during it follow.
    const order = async (side) =>
      side.view.locator('.chat-line').evaluateAll((lines) =>
        lines.map((line) => (line.querySelector('[data-testid="file-row"]') ? 'file' : line.querySelector('.chat-bubble').textContent)),
      );
    assert.deepEqual(await order(b), ['file', 'from A mid-transfer', 'from B mid-transfer']);
    assert.deepEqual(await order(a), ['file', 'from A mid-transfer', 'from B mid-transfer']);
    assert.equal(await bRow.getAttribute('data-integrity'), 'verified');

    for (const [side, row] of [
      [b, bRow],
      [a, aRow],
    ]) {
      assert.equal(await row.locator('.file-name').textContent(), 'random data.bin');
      assert.equal(await row.locator('.file-size').textContent(), '50.0 MB');
      const saved = await save(side, row);
      assert.equal(saved.name, 'random data.bin');
      assert.equal(saved.bytes.length, BIG_FILE_BYTES);
      assert.equal(sha256(saved.bytes), digest);
    }
    // The sender never queued more than a few MiB on the channel.
    const channelState = await a.page.evaluate(() => {
      const channel = window.__channels.find((c) => c.label === 'file-transfer');
      return { readyState: channel.readyState, threshold: channel.bufferedAmountLowThreshold };
    });
    assert.deepEqual(channelState, { readyState: 'open', threshold: 1024 * 1024 });
  });

  it('a PNG shows as a preview on both sides, each with "Save to System"; an empty file shows 0 KB on both', async () => {
    const png = makePng(64, 48);
    await a.view.locator('input[type="file"]').setInputFiles({ name: 'pixel art.png', mimeType: 'image/png', buffer: png });
    for (const side of [a, b]) {
      const img = side.view.locator('[data-testid="file-row"] img[alt="pixel art.png"]');
      await img.waitFor();
      await side.page.waitForFunction((el) => el.complete && el.naturalWidth === 64 && el.naturalHeight === 48, await img.elementHandle());
      const row = side.view.locator('[data-testid="file-row"]', { has: side.page.locator('img[alt="pixel art.png"]') });
      const saved = await save(side, row);
      assert.equal(saved.name, 'pixel art.png');
      assert.equal(sha256(saved.bytes), sha256(png));
    }

    await b.view.locator('input[type="file"]').setInputFiles({ name: 'empty.txt', mimeType: 'text/plain', buffer: Buffer.alloc(0) });
    for (const side of [a, b]) {
      const row = side.view.locator('[data-testid="file-row"]', { hasText: 'empty.txt' });
      await row.waitFor();
      assert.equal(await row.locator('.file-size').textContent(), '0 KB');
      assert.equal(await row.locator('img').count(), 0);
    }
    // B sent it (own line, right), A received it (partner's line, left).
    assert.equal(await b.view.locator('.chat-line.own [data-testid="file-row"]', { hasText: 'empty.txt' }).count(), 1);
    assert.equal(await a.view.locator('.chat-line:not(.own) [data-testid="file-row"]', { hasText: 'empty.txt' }).count(), 1);
  });

  it('a recording made while sharing and chatting is stored, listed newest first, played back with its chat log, and deleted', async () => {
    const say = async (side, text) => {
      await side.view.locator('.chat-input').fill(text);
      await side.view.locator('.chat-input').press('Enter');
    };

    await a.view.getByRole('button', { name: 'Give Control' }).click();
    await a.view.locator(HOST).waitFor();
    await b.view.locator(`#video-${a.address}`).waitFor();
    await b.page.waitForFunction((id) => document.getElementById(id)?.videoWidth > 0, `video-${a.address}`, { timeout: 15_000 });

    const record = b.view.getByRole('button', { name: 'Record', exact: true });
    const stop = b.view.getByRole('button', { name: 'Stop Recording', exact: true });

    // A first, short recording without new chat.
    await record.click();
    await stop.waitFor();
    await b.page.waitForTimeout(1_500);
    await stop.click();
    await bannerShown(b.page, "Recording saved successfully! View it in 'My Recordings'.");
    await record.waitFor();

    // The second one, with lines from before and during the recording.
    await say(a, 'line before the recording');
    await b.view.locator('.chat-line', { hasText: 'line before the recording' }).waitFor();
    await record.click();
    await stop.waitFor();
    await b.page.waitForTimeout(2_000);
    await say(a, 'host line at two seconds');
    await b.page.waitForTimeout(2_000);
    await say(b, 'viewer line at four seconds');
    await b.page.waitForTimeout(1_500);
    await stop.click();
    await bannerShown(b.page, "Recording saved successfully! View it in 'My Recordings'.");

    const stored = await storedRecordings(b.page);
    assert.equal(stored.length, 2);
    const [first, second] = stored;
    for (const r of stored) {
      assert.equal(r.partnerId, a.address);
      assert.equal(r.type, 'video/webm');
      assert.ok(r.size > 1000, `video data stored: ${r.size}`);
      assert.equal(r.duration, Math.round(r.span / 1000));
    }
    assert.ok(second.date > first.date);
    assert.ok(second.duration >= 5 && second.duration <= 30, `duration ${second.duration}`);
    const texts = second.lines.map(([, text]) => text);
    assert.ok(texts.includes('line before the recording'));
    const during = second.lines.filter(([, text]) => text.includes('seconds'));
    assert.deepEqual(
      during.map(([sender, text]) => [sender, text]),
      [
        ['remote', 'host line at two seconds'],
        ['me', 'viewer line at four seconds'],
      ],
    );
    assert.ok(second.lines.find(([, text]) => text === 'line before the recording')[2] < 0);

    // The library: newest first, with the durations in seconds.
    await b.page.locator('.sidebar button', { hasText: 'My Recordings' }).click();
    const library = view(b.page, 'recordings');
    const cards = library.locator('[data-testid="recording-card"]');
    await cards.nth(1).waitFor();
    assert.deepEqual(await cards.evaluateAll((els) => els.map((el) => Number(el.dataset.recordingId))), [second.id, first.id]);
    assert.equal(await cards.first().locator('.recording-item-title').textContent(), `Partner ${grouped(a.address)}`);
    assert.match(await cards.first().locator('.recording-item-meta').textContent(), new RegExp(` • ${second.duration}s$`));
    assert.match(await cards.nth(1).locator('.recording-item-meta').textContent(), new RegExp(` • ${first.duration}s$`));

    // Playback: the line from before shows at once, the others as the video passes their times.
    await cards.first().getByRole('button', { name: 'Play Recording' }).click();
    const video = library.locator('[data-testid="recording-video"]');
    await video.waitFor();
    // Every line written before the recording began shows at once, and only those.
    const earlier = second.lines.filter(([, , offset]) => offset <= 0);
    const labels = (lines) => lines.map(([sender]) => (sender === 'me' ? 'Me:' : 'Partner:'));
    const overlayLines = () => library.locator('[data-testid="chat-log-line"] .chat-log-text').allTextContents();
    assert.deepEqual(await overlayLines(), earlier.map(([, text]) => text));
    assert.equal(earlier.at(-1)[1], 'line before the recording');
    assert.deepEqual(await library.locator('.chat-log-label').allTextContents(), labels(earlier));
    await video.evaluate((el) => {
      el.muted = true;
      window.__appearances = [];
      const overlay = el.parentElement.querySelector('[data-testid="chat-log-overlay"]');
      const seen = new Set();
      new MutationObserver(() => {
        for (const node of overlay.querySelectorAll('.chat-log-text')) {
          if (seen.has(node.textContent)) continue;
          seen.add(node.textContent);
          window.__appearances.push([node.textContent, el.currentTime]);
        }
      }).observe(overlay, { childList: true, subtree: true, characterData: true });
      return el.play();
    });
    const later = ['host line at two seconds', 'viewer line at four seconds'];
    await b.page.waitForFunction((texts) => texts.every((t) => window.__appearances.some(([seen]) => seen === t)), later, {
      timeout: 30_000,
    });
    const appearances = (await b.page.evaluate(() => window.__appearances)).filter(([text]) => later.includes(text));
    const offsets = Object.fromEntries(second.lines.map(([, text, offset]) => [text, offset / 1000]));
    assert.deepEqual(
      appearances.map(([text]) => text),
      later,
    );
    for (const [text, at] of appearances) {
      assert.ok(at >= offsets[text], `${text} appeared at ${at}s, written at ${offsets[text]}s`);
      assert.ok(at <= offsets[text] + 2.5, `${text} appeared at ${at}s, written at ${offsets[text]}s`);
    }
    assert.deepEqual(await overlayLines(), second.lines.map(([, text]) => text));
    assert.deepEqual(await library.locator('.chat-log-label').allTextContents(), labels(second.lines));

    // "Save to System": the video as a WebM file and its chat log beside it as text.
    const downloads = [];
    const collect = (download) => downloads.push(download);
    b.page.on('download', collect);
    await library.locator('.recording-playback-top').getByRole('button', { name: 'Save to System' }).click();
    for (let i = 0; i < 100 && downloads.length < 2; i++) await b.page.waitForTimeout(100);
    b.page.off('download', collect);
    const base = `Orvanta recording ${grouped(a.address)} `;
    assert.deepEqual(
      downloads.map((d) => d.suggestedFilename().startsWith(base) && d.suggestedFilename().slice(base.length).replace(/^\d{4}-\d\d-\d\d \d\d-\d\d/, 'DATE')),
      ['DATE.webm', 'DATE chat.txt'],
    );
    const [videoFile, chatFile] = await Promise.all(downloads.map(async (d) => readFile(await d.path())));
    assert.equal(videoFile.length, second.size);
    assert.deepEqual([...videoFile.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    const chatText = chatFile.toString('utf8');
    for (const text of ['line before the recording', 'host line at two seconds', 'viewer line at four seconds']) assert.ok(chatText.includes(text), chatText);

    // Back to the list, then delete both, each once confirmed; the last deletion shows the empty state.
    await library.getByRole('button', { name: '← Back to Recordings List' }).click();
    for (const expected of [1, 0]) {
      const card = cards.first();
      await card.hover();
      await card.getByRole('button', { name: 'Delete recording' }).click();
      await b.page.locator('.dialog-card').getByRole('button', { name: 'Yes, Delete It' }).click();
      await b.page.waitForFunction((n) => document.querySelectorAll('[data-testid="recording-card"]').length === n, expected);
    }
    await library.locator('[data-testid="recordings-empty"]', { hasText: 'No Local Recordings' }).waitFor();
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });

  it('a recording that cannot be saved because the storage is full says so in the banner', async () => {
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"]`).click();
    const before = (await storedRecordings(b.page)).length;
    // The database refuses every new record, as it does when the disk or the quota is full.
    await b.page.evaluate(() => {
      const add = IDBObjectStore.prototype.add;
      window.__restoreAdd = () => (IDBObjectStore.prototype.add = add);
      IDBObjectStore.prototype.add = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    await b.view.getByRole('button', { name: 'Record', exact: true }).click();
    const stop = b.view.getByRole('button', { name: 'Stop Recording', exact: true });
    await stop.waitFor();
    await b.page.waitForTimeout(1_500);
    await stop.click();
    const banner = b.page.locator('.banner[data-tone="error"] .banner-text', {
      hasText: "The recording could not be saved: there is not enough storage space (the disk or the browser's storage quota is full).",
    });
    await banner.waitFor();
    await b.page.evaluate(() => window.__restoreAdd());
    assert.equal((await storedRecordings(b.page)).length, before);
    await b.page.locator('.banner-close').click();
  });

  it('closing the session tab while recording stores the recording with the chat it held', async () => {
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"]`).click();
    const say = async (text) => {
      await b.view.locator('.chat-input').fill(text);
      await b.view.locator('.chat-input').press('Enter');
    };
    await say('said before recording');
    await b.view.getByRole('button', { name: 'Record', exact: true }).click();
    await b.view.getByRole('button', { name: 'Stop Recording', exact: true }).waitFor();
    await b.page.waitForTimeout(300);
    await say('said just before closing');
    await b.page.waitForTimeout(1_500);
    await b.page.locator(`.tabbar [data-tab-id="incoming-${a.address}"] .tab-close`).click();
    await b.page.locator('.dialog-card').getByRole('button', { name: 'Yes, Close It' }).click();
    await bannerShown(b.page, "Recording saved successfully! View it in 'My Recordings'.");

    await b.page.locator('.sidebar button', { hasText: 'My Recordings' }).click();
    const library = view(b.page, 'recordings');
    const card = library.locator('[data-testid="recording-card"]');
    await card.waitFor();
    assert.equal(await card.count(), 1);
    await card.getByRole('button', { name: 'Play Recording' }).click();
    const shown = await library.locator('[data-testid="chat-log-line"] .chat-log-text').allTextContents();
    assert.equal(shown.at(-1), 'said before recording');
    const stored = (await storedRecordings(b.page)).map((r) => r.lines.map(([, text]) => text));
    assert.equal(stored.length, 1);
    assert.deepEqual(stored[0].slice(-2), ['said before recording', 'said just before closing']);
    assert.deepEqual(b.errors, []);
  });
});
