// Every view of the front end, in the light and the dark theme, checked by axe-core
// for text contrast (WCAG AA) and for controls without an accessible name. The views
// are reached the way a user reaches them: two devices over the real signaling server
// and a real connection, so the session tab shows real chat lines and file rows.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import { connectPair, missingPrerequisite, observeChannels } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const require = createRequire(import.meta.url);

// Contrast and names; the other WCAG A/AA rules run too, so that a broken role or
// attribute does not hide a missing name.
const AXE_OPTIONS = {
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
  resultTypes: ['violations'],
};

const view = (page, tabId) => page.locator(`.tab-views [data-tab-id="${tabId}"]`);
const field = (page) => page.locator('.tab-view.active .partner-input');
const start = (page) => page.locator('.tab-view.active button.btn-start');

/** Init script: the answering side never completes the negotiation, so its tab stays "connecting". */
function stallNegotiation() {
  RTCPeerConnection.prototype.setRemoteDescription = () => new Promise(() => {});
}

/** Waits until no colour transition is running (a theme switch fades). */
async function settle(page) {
  await page.evaluate(async () => {
    const running = document.getAnimations().filter((animation) => animation instanceof CSSTransition);
    await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
}

async function setTheme(page, dark) {
  const isDark = await page.evaluate(() => document.documentElement.classList.contains('dark'));
  if (isDark !== dark) {
    // The sidebar's own button, pressed from the script: an open dialog covers it.
    await page.locator('nav.sidebar').getByRole('button', { name: dark ? 'Dark Mode' : 'Light Mode' }).evaluate((button) => button.click());
    await page.waitForFunction((want) => document.documentElement.classList.contains('dark') === want, dark);
  }
  await settle(page);
}

/** One line per violating node: rule, target and axe's summary (contrast figures included). */
function describeViolations(violations) {
  return violations.flatMap((violation) =>
    violation.nodes.map((node) => `${violation.id} ${node.target.join(' ')}: ${node.failureSummary.replace(/\s+/g, ' ')}`),
  );
}

describe('contrast and accessible names in both themes', { skip: skip ?? false }, () => {
  const rig = suiteRig();
  let axeSource;
  const found = [];

  /** Runs axe over the page as it is now, in both themes, and records what fails. */
  async function check(side, label) {
    for (const dark of [false, true]) {
      await setTheme(side.page, dark);
      await side.page.evaluate(axeSource);
      const { violations } = await side.page.evaluate((options) => window.axe.run(document, options), AXE_OPTIONS);
      for (const line of describeViolations(violations)) found.push(`[${label}, ${dark ? 'dark' : 'light'}] ${line}`);
    }
    await setTheme(side.page, false);
  }

  function assertNoViolations() {
    const lines = found.splice(0);
    assert.deepEqual(lines, [], `axe found violations:\n${lines.join('\n')}`);
  }

  before(async () => {
    axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  });

  it('the frame, the dashboard and the views of the sidebar', async () => {
    const a = await rig.device();
    const b = await rig.device();
    await check(a, 'dashboard');

    await field(a.page).fill(b.address);
    await a.page.locator('[data-testid="partner-status"]', { hasText: 'Partner is Online & Ready to Connect' }).waitFor();
    await check(a, 'dashboard with a partner online');
    await field(a.page).fill('');
    await field(a.page).pressSequentially('1234567890');
    await a.page.locator('[data-testid="partner-field-hint"]').waitFor();
    await check(a, 'dashboard with the address hint');

    const nav = a.page.locator('nav.sidebar');
    await nav.getByRole('button', { name: 'Settings' }).click();
    await check(a, 'settings');

    await nav.getByRole('button', { name: 'Contacts' }).click();
    await a.page.locator('#contact-name, input[name="name"], .contacts-page input').first().waitFor();
    await check(a, 'contacts, empty');

    await nav.getByRole('button', { name: 'Recent Sessions' }).click();
    await check(a, 'recent sessions, empty');

    await nav.getByRole('button', { name: 'My Recordings' }).click();
    await a.page.locator('[data-testid="recordings-view"]').waitFor();
    await check(a, 'recordings, empty');

    await nav.getByRole('button', { name: 'Collapse Sidebar' }).click();
    await check(a, 'collapsed sidebar');
    await nav.getByRole('button', { name: 'Expand Sidebar' }).click();

    // Many tabs: the tab strip overflows.
    for (let i = 0; i < 8; i++) await a.page.getByRole('button', { name: 'New Tab' }).click();
    await check(a, 'overflowing tab bar');

    await nav.getByRole('button', { name: 'Log In / Sync' }).click();
    const dialog = a.page.locator('.dialog-card');
    await dialog.waitFor();
    await check(a, 'log-in dialog');
    for (const mode of ['Sign up', 'Forgot password']) {
      const link = dialog.getByRole('button', { name: new RegExp(mode, 'i') });
      if ((await link.count()) === 0) continue;
      await link.first().click();
      await check(a, `account dialog: ${mode}`);
    }
    await a.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // The close confirmation of a waiting request.
    await a.page.locator('nav.sidebar').getByRole('button', { name: 'Dashboard' }).click();
    await field(a.page).fill(b.address);
    await start(a.page).click();
    await view(a.page, `session-${b.address}`).locator('[data-status="waiting"]').waitFor();
    await check(a, 'waiting for the partner');
    const incoming = view(b.page, `incoming-${a.address}`);
    await incoming.locator('[data-status="incoming"]').waitFor();
    await check(b, 'incoming request');
    await view(a.page, `session-${b.address}`).getByRole('button', { name: 'Cancel Request' }).click();
    await a.page.locator('.dialog-card').waitFor();
    await check(a, 'close confirmation');
    await a.page.keyboard.press('Escape');

    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
    assertNoViolations();
    // The session test that follows shares a screen: leave it the machine.
    await a.context.close();
    await b.context.close();
  });

  it('a session tab: connecting, connected with chat and files, sharing, control request, lost, error', async () => {
    const a = await rig.device(observeChannels);
    const b = await rig.device(observeChannels);

    // Connecting: the partner accepts but its side never completes the negotiation.
    const c = await rig.device(stallNegotiation);
    await field(a.page).fill(c.address);
    await start(a.page).click();
    await view(c.page, `incoming-${a.address}`).getByRole('button', { name: 'Accept' }).click();
    await view(c.page, `incoming-${a.address}`).locator('[data-status="connecting"]').waitFor();
    await check(c, 'connecting');
    await c.context.close();

    // Error: a request to an address nobody holds.
    const nobody = (b.address[0] === '9' ? '1' : '9') + b.address.slice(1);
    await a.page.locator('nav.sidebar').getByRole('button', { name: 'Dashboard' }).click();
    await field(a.page).fill(nobody);
    await start(a.page).click();
    await view(a.page, `session-${nobody}`).locator('[data-status="error"]').waitFor();
    await check(a, 'request failed');

    // Connected: chat lines of both sides, files of both sides (one an image).
    await a.page.locator('nav.sidebar').getByRole('button', { name: 'Dashboard' }).click();
    await connectPair(a, b, ['control', 'file-transfer']);
    await check(a, 'session lobby');
    for (const [side, text] of [
      [a, 'Hello from A'],
      [b, 'Hello from B, with a longer line that wraps inside its bubble.'],
    ]) {
      await side.view.locator('.chat-input').fill(text);
      await side.view.locator('.chat-input').press('Enter');
    }
    await a.view.locator('.chat-line:not(.own)').waitFor();
    await b.view.locator('.chat-line:not(.own)').waitFor();
    await a.view.locator('input[type="file"]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('notes') });
    await b.view.locator('input[type="file"]').setInputFiles({ name: 'report.txt', mimeType: 'text/plain', buffer: Buffer.from('report') });
    for (const side of [a, b]) {
      await side.view.locator('[data-testid="file-row"]', { hasText: 'notes.txt' }).waitFor();
      await side.view.locator('[data-testid="file-row"]', { hasText: 'report.txt' }).waitFor();
    }
    await check(a, 'session with chat and files');
    await check(b, 'session with chat and files, answering side');

    // A control request, then sharing: host and viewer.
    await b.view.getByRole('button', { name: 'Request Control' }).click();
    await a.page.locator('.dialog-card').waitFor();
    await check(a, 'control request dialog');
    await check(b, 'control request waiting');
    await a.page.locator('.dialog-card').getByRole('button', { name: 'Accept' }).click();
    await a.view.locator('[data-testid="session-host"]').waitFor();
    await b.page.waitForFunction((id) => document.getElementById(id)?.videoWidth > 0, `video-${a.address}`, { timeout: 15_000 });
    // Recording first, while the session is fresh.
    await b.view.getByRole('button', { name: 'Record', exact: true }).click();
    const stop = b.view.getByRole('button', { name: 'Stop Recording', exact: true });
    await stop.waitFor();
    await check(b, 'viewer while recording');
    // On a loaded machine the partner's stream may have restarted meanwhile, which ends
    // the recording by itself; it is stored either way, and the banner says so.
    if (await stop.isVisible()) await stop.click();
    await b.page.locator('.banner').waitFor();
    await check(b, 'banner');
    await check(a, 'host while sharing');
    await check(b, 'viewer with the video');

    // The library with the recording, and its player.
    await b.page.locator('nav.sidebar').getByRole('button', { name: 'My Recordings' }).click();
    const card = b.page.locator('[data-testid="recording-card"]').first();
    await card.waitFor();
    await check(b, 'recordings library');
    await card.getByRole('button', { name: /play/i }).first().click();
    await b.page.locator('[data-testid="recording-video"]').waitFor();
    await check(b, 'recording player');
    await b.page.keyboard.press('Escape');

    // Lost: the partner's page dies without a word.
    const cdp = await b.context.newCDPSession(b.page);
    void cdp.send('Page.crash').catch(() => {});
    await a.view.getByText('Connection lost. Trying to reconnect…').waitFor({ timeout: 15_000 });
    await check(a, 'partner lost');

    assert.deepEqual(a.errors, []);
    assertNoViolations();
  });

});
