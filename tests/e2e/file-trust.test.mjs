// Files a person can trust, between two browser devices over real WebRTC: progress on
// both sides, a checksum checked by the receiver, cancel from either side, a damaged
// file never offered, and a transfer to a partner who vanished that ends on its own.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { connectPair, grouped, missingPrerequisite, observeChannels, writeRandomFile } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();

/** Init script: flips one byte of the tenth binary frame sent on the file channel once armed. */
function alterOneSlice() {
  const send = RTCDataChannel.prototype.send;
  let binary = 0;
  RTCDataChannel.prototype.send = function (data) {
    const isBinary = data instanceof ArrayBuffer || ArrayBuffer.isView(data);
    if (window.__alterSlice && this.label === 'file-transfer' && isBinary && ++binary === 10) {
      const bytes = ArrayBuffer.isView(data) ? new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)) : new Uint8Array(data.slice(0));
      bytes[100] ^= 0xff;
      return send.call(this, bytes.buffer);
    }
    return send.call(this, data);
  };
}

describe('files a person can trust', { skip: skip ?? false }, () => {
  const rig = suiteRig();
  let workDir;
  let a;
  let b;

  const lastLine = (side) => side.view.locator('.chat-line').last();

  before(async () => {
    workDir = await mkdtemp(path.join(tmpdir(), 'orvanta-trust-'));
    a = await rig.device(observeChannels, alterOneSlice);
    b = await rig.device(observeChannels);
    await connectPair(a, b, ['control', 'file-transfer']);
  });

  after(async () => {
    if (workDir) await rm(workDir, { recursive: true, force: true });
  });

  it('a 200 MB file shows its progress on both sides and arrives verified, with a matching SHA-256', async () => {
    const file = path.join(workDir, 'big.bin');
    const digest = await writeRandomFile(file, 200);
    await a.view.locator('input[type="file"]').setInputFiles(file);
    // Both sides show the transfer on its way, with figures.
    for (const side of [a, b]) {
      const row = side.view.locator('[data-testid="transfer-row"][data-state="moving"]');
      await row.waitFor({ timeout: 30_000 });
      await side.page.waitForFunction(
        (selector) => {
          const bar = document.querySelector(`${selector} [data-testid="transfer-row"] [role="progressbar"]`);
          return bar && Number(bar.getAttribute('aria-valuenow')) > 0;
        },
        side === a ? `.tab-views [data-tab-id="session-${b.address}"]` : `.tab-views [data-tab-id="incoming-${a.address}"]`,
        { timeout: 30_000 },
      );
      const figures = await row.locator('[data-testid="transfer-figures"]').textContent();
      assert.match(figures, / of 200\.0 MB/);
    }
    // The bar steps as progress comes and is never animated: an animation while a file
    // moves draws the page on every frame, on the CPU the transfer itself needs.
    for (const side of [a, b]) {
      const animated = await side.page.evaluate(async () => {
        const seen = new Set();
        for (let i = 0; i < 20; i++) {
          for (const animation of document.getAnimations()) seen.add(animation.transitionProperty ?? animation.animationName);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return [...seen];
      });
      assert.deepEqual(animated, []);
    }
    const bRow = b.view.locator('[data-testid="file-row"]');
    await bRow.waitFor({ timeout: 240_000 });
    assert.equal(await bRow.getAttribute('data-integrity'), 'verified');
    assert.equal(await bRow.locator('.file-verified').textContent(), 'Verified');
    const [download] = await Promise.all([b.page.waitForEvent('download'), bRow.getByRole('button', { name: 'Save to System' }).click()]);
    const saved = await readFile(await download.path());
    assert.equal(createHash('sha256').update(saved).digest('hex'), digest);
    await a.view.locator('[data-testid="file-row"]').waitFor();
  });

  it('a transfer cancelled by the receiver at about half stops on both sides with nothing offered', async () => {
    const file = path.join(workDir, 'half.bin');
    await writeRandomFile(file, 60);
    const rowsBefore = await b.view.locator('[data-testid="file-row"]').count();
    await a.view.locator('input[type="file"]').setInputFiles(file);
    const incoming = b.view.locator('[data-testid="transfer-row"][data-state="moving"]');
    await incoming.waitFor({ timeout: 30_000 });
    await b.page.waitForFunction(
      (selector) => {
        const bar = document.querySelector(`${selector} [data-testid="transfer-row"] [role="progressbar"]`);
        return bar && Number(bar.getAttribute('aria-valuenow')) >= Number(bar.getAttribute('aria-valuemax')) / 2;
      },
      `.tab-views [data-tab-id="incoming-${a.address}"]`,
      { timeout: 60_000, polling: 20 },
    );
    // The row redraws its figures several times a second: click without waiting for it to hold still.
    await incoming.getByRole('button', { name: 'Cancel' }).dispatchEvent('click');
    await b.view.locator('.chat-line', { hasText: 'Cancelled: half.bin' }).waitFor();
    await a.view.locator('.chat-line', { hasText: 'Cancelled: half.bin' }).waitFor({ timeout: 15_000 });
    assert.equal(await b.view.locator('[data-testid="file-row"]').count(), rowsBefore);
    assert.equal(await a.view.locator('[data-testid="transfer-row"]').count(), 0);
    // The channel is still good for the next file.
    const next = path.join(workDir, 'next.bin');
    await writeRandomFile(next, 1);
    await a.view.locator('input[type="file"]').setInputFiles(next);
    await b.view.locator('[data-testid="file-row"]', { hasText: 'next.bin' }).waitFor({ timeout: 30_000 });
  });

  it('a slice altered in flight is reported damaged and not offered', async () => {
    const file = path.join(workDir, 'altered.bin');
    await writeRandomFile(file, 2);
    await a.page.evaluate(() => (window.__alterSlice = true));
    await a.view.locator('input[type="file"]').setInputFiles(file);
    await b.view.locator('.chat-line', { hasText: 'File damaged: altered.bin' }).waitFor({ timeout: 30_000 });
    await a.page.evaluate(() => (window.__alterSlice = false));
    assert.equal(await b.view.locator('[data-testid="file-row"]', { hasText: 'altered.bin' }).count(), 0);
    assert.match(await lastLine(b).textContent(), /do not match what the partner sent/);
  });

  // A receiver that closes its window says goodbye: the sender's session tab closes at
  // once and the banner says what did not arrive. One that dies without a word (a
  // crash, a lost network) leaves a connection that fails some seconds later, while its
  // data channel may still say "open".
  for (const [how, leave, failure] of [
    [
      'closes',
      (c) => c.context.close(),
      (c) => a.page.locator('.banner-text', { hasText: `File transfer failed: vanish.bin (the session with ${grouped(c.address)} ended)` }),
    ],
    [
      'crashes',
      async (c) => (await c.context.newCDPSession(c.page)).send('Page.crash').catch(() => {}),
      () => a.view.locator('.chat-line[data-delivery="failed"]', { hasText: 'File transfer failed: vanish.bin (the connection closed)' }),
    ],
  ]) {
    it(`a 60 MB transfer whose receiver ${how} after 1 s ends on the sender with the failure shown within 15 s`, async () => {
      const c = await rig.device(observeChannels);
      await a.page.locator('.tabbar [data-tab-id="dashboard"]').click();
      await connectPair(a, c, ['control', 'file-transfer']);
      const file = path.join(workDir, 'vanish.bin');
      await writeRandomFile(file, 60);
      await a.view.locator('input[type="file"]').setInputFiles(file);
      await c.view.locator('[data-testid="transfer-row"]').waitFor({ timeout: 30_000 });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      void leave(c);
      const leftAt = Date.now();
      await failure(c).waitFor({ timeout: 15_000 });
      console.log(`sender showed the failure ${Date.now() - leftAt} ms after the receiver ${how === 'closes' ? 'closed' : 'crashed'}`);
      assert.equal(await a.page.locator('[data-testid="transfer-row"]').count(), 0);
    });
  }
});
