// A session between two browser contexts when things go wrong: a partner whose page
// dies without a word, and two people who ask each other at the same moment.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { connectPair, grouped, missingPrerequisite, observeChannels, startSignalServer } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const LOBBY = '[data-testid="session-lobby"]';
const LOST = 'Connection lost. Trying to reconnect…';

const view = (page, tabId) => page.locator(`.tab-views [data-tab-id="${tabId}"]`);
const sessionTabs = (page, partner) => page.locator(`.tabbar [data-tab-id$="-${partner}"]`);

describe('sessions that notice and settle', { skip: skip ?? false }, () => {
  const rig = suiteRig();

  it('a partner whose page dies is shown lost within 10 s, and its session ends offering Retry', async () => {
    const a = await rig.device(observeChannels);
    const b = await rig.device(observeChannels);
    await connectPair(a, b, ['control', 'file-transfer']);
    // Let a few heartbeats pass, so that silence is the partner's and not a start-up gap.
    await a.page.waitForTimeout(2500);

    // The renderer is gone at once: no unload, no "cancel", no closed channel handshake.
    const cdp = await b.context.newCDPSession(b.page);
    const died = Date.now();
    // The reply never comes: the page that would send it is gone.
    void cdp.send('Page.crash').catch(() => {});
    await a.view.getByText(LOST).waitFor({ timeout: 10_000 });
    const lostAfter = Date.now() - died;
    console.log(`# partner's death to "lost": ${lostAfter} ms`);
    assert.ok(lostAfter < 10_000);

    // Nobody answers the restarts: the tab stays, with the address, and offers Retry.
    const failed = view(a.page, `session-${b.address}`);
    await failed.getByText('The connection to your partner was lost.').waitFor({ timeout: 45_000 });
    // Retry asks the same address again, from the same tab; the partner is still gone,
    // so the server's answer replaces the lost notice.
    await failed.getByRole('button', { name: 'Retry' }).click();
    await failed.getByText('Partner is offline or not registered.').waitFor();
    assert.equal(await sessionTabs(a.page, b.address).count(), 1);
    assert.deepEqual(a.errors, []);
  });

  it('crossed requests end in one session with one tab on each side, and chat flows both ways', async () => {
    const a = await rig.device(observeChannels);
    const b = await rig.device(observeChannels);
    await a.page.locator('.partner-input').fill(grouped(b.address));
    await b.page.locator('.partner-input').fill(grouped(a.address));
    // Both press Start at once. Whichever request arrives first, each side must end with
    // one tab for the other; an incoming request may already cover the dashboard, so the
    // press does not wait for the button to be visible.
    await Promise.all([a, b].map((side) => side.page.locator('button.btn-start').dispatchEvent('click')));

    a.view = a.page.locator(`.tab-views [data-tab-id$="-${b.address}"]`);
    b.view = b.page.locator(`.tab-views [data-tab-id$="-${a.address}"]`);
    await a.view.locator(LOBBY).waitFor({ timeout: 20_000 });
    await b.view.locator(LOBBY).waitFor({ timeout: 20_000 });
    // Give a stray incoming tab the time to appear, were there one.
    await a.page.waitForTimeout(500);
    assert.equal(await sessionTabs(a.page, b.address).count(), 1);
    assert.equal(await sessionTabs(b.page, a.address).count(), 1);

    await a.view.locator('.chat-input').fill('from A');
    await a.view.locator('.chat-send').click();
    await b.view.locator('.chat-line:not(.own) .chat-bubble', { hasText: 'from A' }).waitFor();
    await b.view.locator('.chat-input').fill('from B');
    await b.view.locator('.chat-send').click();
    await a.view.locator('.chat-line:not(.own) .chat-bubble', { hasText: 'from B' }).waitFor();
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });

  it('a session goes on while the signaling server restarts, and a new one starts once it is back', async () => {
    const a = await rig.device(observeChannels);
    const b = await rig.device(observeChannels);
    await connectPair(a, b, ['control', 'file-transfer']);
    // The status sits on the dashboard, behind the session tab: read, not seen.
    const status = (side, text) =>
      side.page.waitForFunction(
        (wanted) => document.querySelector('[data-testid="signaling-status"]')?.textContent.includes(wanted),
        text,
        { timeout: 15_000 },
      );

    const port = rig.server.port;
    await rig.server.stop();
    try {
      await status(a, 'Signaling Offline');
      // Peer to peer: the session needs no server while it runs.
      await a.view.locator('.chat-input').fill('while the server is away');
      await a.view.locator('.chat-send').click();
      await b.view.locator('.chat-line:not(.own) .chat-bubble', { hasText: 'while the server is away' }).waitFor();
    } finally {
      rig.server = await startSignalServer({ port });
    }
    await status(a, 'Ready for Connections');
    await status(b, 'Ready for Connections');
    assert.equal(await a.view.locator(LOBBY).count(), 1);
    assert.equal(await a.view.getByText(LOST).count(), 0);

    // Both registered again under their addresses: a third device reaches one of them.
    const c = await rig.device(observeChannels);
    await connectPair(c, a, ['control']);
    await c.view.locator('.chat-input').fill('after the restart');
    await c.view.locator('.chat-send').click();
    await a.view.locator('.chat-line:not(.own) .chat-bubble', { hasText: 'after the restart' }).waitFor();
    assert.deepEqual([a.errors, b.errors, c.errors], [[], [], []]);
  });
});
