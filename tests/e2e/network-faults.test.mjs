// A session over a real, faulty link: each device in a network namespace of its own,
// the two joined by a veth pair (see netns.mjs). Random loss must only slow a file
// down, never corrupt it; a link that goes away for 5 s must show as lost and then
// recover by itself, keeping the tab and its chat.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { createReadStream } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { connectPair, observeChannels } from './harness.mjs';
import { netnsPrerequisite, startNetRig } from './netns.mjs';
import { suiteRig } from './suite.mjs';

const skip = netnsPrerequisite();
const LOST = 'Connection lost. Trying to reconnect…';
const FILE_BYTES = 20 * 1024 * 1024;
const OUTAGE_MS = 5_000;

const sha256OfFile = (file) =>
  new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    createReadStream(file)
      .on('data', (chunk) => hash.update(chunk))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });

/** Page function: notes in `window.__lostShownAt` when the lost notice first shows. */
function watchLost(text) {
  window.__lostShownAt = null;
  const observer = new MutationObserver(() => {
    if (document.body.textContent.includes(text)) {
      window.__lostShownAt = Date.now();
      observer.disconnect();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
}

async function chat(from, to, text) {
  await from.view.locator('.chat-input').fill(text);
  await from.view.locator('.chat-send').click();
  await to.view.locator('.chat-line:not(.own) .chat-bubble', { hasText: text }).waitFor({ timeout: 15_000 });
}

describe('a session across a faulty link between two namespaces', { skip: skip ?? false }, () => {
  const rig = suiteRig(startNetRig);
  let a;
  let b;

  before(async () => {
    a = await rig.device('a', observeChannels);
    b = await rig.device('b', observeChannels);
    await connectPair(a, b, ['control', 'file-transfer']);
  });

  it('survives 3 % random loss, and a 20 MB file crosses it intact', async () => {
    const bytes = crypto.randomBytes(FILE_BYTES);
    const sent = path.join(rig.dir, 'lossy.bin');
    await writeFile(sent, bytes);
    const digest = crypto.createHash('sha256').update(bytes).digest('hex');

    rig.link.setLoss(3);
    try {
      await chat(a, b, 'through the loss');
      await a.view.locator('input[type="file"]').setInputFiles(sent);
      const row = b.view.locator('[data-testid="file-row"]', { hasText: 'lossy.bin' });
      await row.waitFor({ timeout: 90_000 });
      const [download] = await Promise.all([b.page.waitForEvent('download'), row.getByRole('button', { name: 'Save to System' }).click()]);
      assert.equal(await sha256OfFile(await download.path()), digest);
      // The rules did drop packets on the way: the transfer was not lucky.
      assert.ok(rig.link.droppedPackets() > 0, 'no packet was dropped');
    } finally {
      rig.link.clearLoss();
    }
    assert.equal(await a.view.getByText(LOST).count(), 0);
    assert.deepEqual([a.errors, b.errors], [[], []]);
  });

  it('shows a 5 s outage as lost, then recovers keeping the tab and its chat', async () => {
    await chat(a, b, 'before the outage');

    // The lost notice may come and go between two polls: each page notes when it showed.
    for (const side of [a, b]) await side.page.evaluate(watchLost, LOST);
    rig.link.down();
    const downAt = Date.now();
    let upAt;
    try {
      await a.page.waitForTimeout(OUTAGE_MS);
      // Silence counts as loss after 5 s: on a loaded machine a side may need a moment
      // longer to say so, and the link stays away until both have (within 10 s of the cut).
      for (const side of [a, b]) {
        await side.page.waitForFunction(() => window.__lostShownAt, null, { timeout: Math.max(1, downAt + 10_000 - Date.now()) });
      }
    } finally {
      rig.link.up();
      upAt = Date.now();
    }
    for (const side of [a, b]) console.log(`# link down -> lost shown: ${(await side.page.evaluate(() => window.__lostShownAt)) - downAt} ms`);
    console.log(`# link down for ${upAt - downAt} ms`);
    await Promise.all([a, b].map((side) => side.view.getByText(LOST).waitFor({ state: 'detached', timeout: 30_000 })));
    console.log(`# link back -> session recovered: ${Date.now() - upAt} ms`);

    // The same tab on each side, with its lobby and the chat from before the outage.
    for (const [side, partner] of [[a, b], [b, a]]) {
      assert.equal(await side.page.locator(`.tabbar [data-tab-id$="-${partner.address}"]`).count(), 1);
      await side.view.locator('[data-testid="session-lobby"]').waitFor();
      assert.equal(await side.view.locator('.chat-bubble', { hasText: 'before the outage' }).count(), 1);
    }
    await chat(a, b, 'after the outage, from A');
    await chat(b, a, 'after the outage, from B');
    assert.deepEqual([a.errors, b.errors], [[], []]);
  });
});
