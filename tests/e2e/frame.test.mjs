// The application frame, the dashboard and the signaling client in Chromium,
// against the real signaling server.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { missingPrerequisite, ownAddress, startSignalServer } from './harness.mjs';
import { suiteRig } from './suite.mjs';

const skip = missingPrerequisite();
const STATUS = '[data-testid="signaling-status"]';
const PARTNER = '[data-testid="partner-status"]';
const FIELD = '.partner-input';
const START = 'button.btn-start';

describe('application frame with the real signaling server', { skip: skip ?? false }, () => {
  const rig = suiteRig();

  const open = (options) => rig.open(options);

  it('registers and shows "Ready for Connections" with the own address', async () => {
    const { page, errors } = await open();
    await page.locator(STATUS, { hasText: 'Ready for Connections' }).waitFor();
    const shown = await page.locator('[data-testid="own-address"]').textContent();
    assert.match(shown, /^[1-9]\d{2} \d{3} \d{3}$/);
    assert.equal(await page.title(), 'Orvanta');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.locator('.tab').count(), 1);
    assert.equal(await page.locator('.tab.active .tab-title').textContent(), 'New Connection');
    assert.deepEqual(errors, []);
  });

  it('shows a second device online and an unknown address offline', async () => {
    const a = await open();
    const b = await open();
    await a.page.locator(STATUS, { hasText: 'Ready for Connections' }).waitFor();
    await b.page.locator(STATUS, { hasText: 'Ready for Connections' }).waitFor();
    const bAddress = await ownAddress(b.page);

    await a.page.locator(FIELD).fill(`${bAddress.slice(0, 3)} ${bAddress.slice(3, 6)} ${bAddress.slice(6)}`);
    await a.page.locator(PARTNER, { hasText: 'Partner is Online & Ready to Connect' }).waitFor();
    assert.equal(await a.page.locator(START).isEnabled(), true);
    assert.equal(await a.page.locator(START).textContent(), 'Start Connection');

    // An address nobody registered (the first digit differs from B's).
    const unknown = (bAddress[0] === '9' ? '1' : '9') + bAddress.slice(1);
    await a.page.locator(FIELD).fill(unknown);
    await a.page.locator(PARTNER, { hasText: 'Partner is Offline / Not Found' }).waitFor();

    // Letters and hyphens are dropped as typed; a tenth digit is refused and the field says why.
    await a.page.locator(FIELD).fill('');
    await a.page.locator(FIELD).pressSequentially('12a3-456-78x9');
    assert.equal(await a.page.locator(FIELD).inputValue(), '123456789');
    await a.page.locator(FIELD).pressSequentially('0');
    await a.page.locator('[data-testid="partner-field-hint"]', { hasText: 'An address has only 9 digits.' }).waitFor();
    assert.equal(await a.page.locator(FIELD).inputValue(), '123456789');
  });

  it('refuses the own address with its banner and opens no tab', async () => {
    const { page } = await open();
    await page.locator(STATUS, { hasText: 'Ready for Connections' }).waitFor();
    const own = await page.locator('[data-testid="own-address"]').textContent();
    await page.locator(FIELD).fill(own);
    await page.locator(FIELD).press('Enter');
    const banner = page.locator('.banner');
    await banner.waitFor();
    assert.equal(await banner.locator('.banner-text').textContent(), 'You cannot connect to your own device.');
    assert.equal(await page.locator('.tab').count(), 1);
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    await banner.waitFor({ state: 'detached' });
  });

  it('goes offline when the server stops and reconnects by itself when it is back', async () => {
    const { page } = await open();
    await page.locator(STATUS, { hasText: 'Ready for Connections' }).waitFor();
    const port = rig.server.port;
    await rig.server.stop();
    try {
      await page.locator(STATUS, { hasText: 'Signaling Offline' }).waitFor();
      await page.getByText('You are currently offline. Please check your internet connection or the signaling server URL in settings.').waitFor();
      assert.equal(await page.locator(START).isDisabled(), true);
      assert.equal(await page.locator(START).textContent(), 'Signaling Server Offline');
      assert.equal(await page.locator(FIELD).isDisabled(), true);
    } finally {
      rig.server = await startSignalServer({ port });
    }
    await page.locator(STATUS, { hasText: 'Ready for Connections' }).waitFor({ timeout: 15000 });
    assert.equal(await page.locator('.offline-notice').count(), 0);
    assert.equal(await page.locator(FIELD).isEnabled(), true);
  });

  it('shows markup characters in the error panel literally', async () => {
    const { page } = await open();
    await page.locator(STATUS).waitFor();
    const text = '<b id="injected">bold</b> & <img src=x onerror="window.__pwned=1">';
    await page.evaluate((message) => {
      setTimeout(() => {
        throw new Error(message);
      });
      Promise.reject(new Error(`${message} (rejected)`));
    }, text);
    const panels = page.locator('.error-panel');
    await panels.nth(1).waitFor();
    const headings = await panels.locator('h1').allTextContents();
    assert.deepEqual(headings.sort(), ['Error', 'Promise Error']);
    for (const detail of await panels.locator('pre').allTextContents()) assert.ok(detail.includes(text), detail);
    assert.equal(await page.locator('#injected').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const style = await panels.first().evaluate((el) => {
      const s = getComputedStyle(el);
      return { position: s.position, zIndex: s.zIndex, top: s.top, left: s.left, padding: s.padding };
    });
    assert.deepEqual(style, { position: 'fixed', zIndex: '999999', top: '0px', left: '0px', padding: '20px' });
  });

  it('outside the shell the window buttons are left out, and a press on the title bar reports nothing', async () => {
    const { page, errors } = await open();
    const messages = [];
    page.on('console', (message) => messages.push(message.text()));
    await page.locator(STATUS).waitFor();
    assert.equal(await page.locator('.win-btn').count(), 0);
    for (const name of ['Minimize', 'Maximize', 'Close']) assert.equal(await page.getByRole('button', { name, exact: true }).count(), 0);
    await page.locator('.titlebar-name').dispatchEvent('mousedown', { button: 0, detail: 1 });
    assert.deepEqual(errors, []);
    assert.deepEqual(messages.filter((text) => /window/i.test(text)), []);
    assert.equal(await page.locator('.error-panel').count(), 0);
    assert.equal(await page.locator('.tab').count(), 1);
  });

  it('keeps tabs and theme as the sidebar and tab bar drive them', async () => {
    const { page } = await open({ colorScheme: 'dark' });
    await page.locator(STATUS).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'dark');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);

    const nav = page.getByRole('navigation', { name: 'Main' });
    await nav.getByRole('button', { name: 'Contacts' }).click();
    await nav.getByRole('button', { name: 'Dashboard' }).click();
    await nav.getByRole('button', { name: 'Contacts' }).click();
    assert.deepEqual(await page.locator('.tab .tab-title').allTextContents(), ['New Connection', 'Contacts']);
    assert.equal(await page.locator('.tab.active .tab-title').textContent(), 'Contacts');

    await page.getByRole('button', { name: 'New Tab' }).click();
    assert.equal(await page.locator('.tab').count(), 3);
    // Both dashboards show the same partner field.
    await page.locator('.tab-view.active ' + FIELD).fill('123');
    await page.locator('.tab').first().click();
    assert.equal(await page.locator('.tab-view.active ' + FIELD).inputValue(), '123');

    // Closing the first of three tabs while it is active activates the third.
    await page.locator('.tab').first().locator('.tab-close').click();
    assert.deepEqual(await page.locator('.tab .tab-title').allTextContents(), ['Contacts', 'New Connection']);
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab-id'), await page.locator('.tab').nth(1).getAttribute('data-tab-id'));

    // Settings without administrator rights: only the capture engine card.
    await nav.getByRole('button', { name: 'Settings' }).click();
    await page.locator('[data-testid="capture-card"]').waitFor();
    assert.equal(await page.locator('[data-testid="network-card"]').count(), 0);

    await nav.getByRole('button', { name: 'Light Mode' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'light');
    await page.reload();
    await page.locator(STATUS).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    await nav.getByRole('button', { name: 'Dark Mode' }).waitFor();
  });

  it('notifications are asked for from the settings, and a choice made in the browser shows at once', async () => {
    const { context, page } = await open();
    await page.locator(STATUS).waitFor();
    assert.equal(await page.evaluate(() => Notification.permission), 'default');
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Settings' }).click();
    const card = page.locator('[data-testid="notifications-card"]');
    await card.getByRole('button', { name: 'Allow Notifications' }).waitFor();

    await context.grantPermissions(['notifications'], { origin: new URL(page.url()).origin });
    await card.locator('[data-testid="notifications-state"]', { hasText: 'Notifications are on.' }).waitFor({ timeout: 5000 });
    assert.equal(await card.getByRole('button').count(), 0);
  });

  it('tabs that do not fit: scroll buttons, the active tab kept in view, the wheel scrolls sideways', async () => {
    const a = await rig.device();
    const { page } = a;
    const strip = page.locator('[role="tablist"]');
    const left = page.getByRole('button', { name: 'Scroll Tabs Left' });
    const right = page.getByRole('button', { name: 'Scroll Tabs Right' });
    const scrollLeft = () => strip.evaluate((element) => element.scrollLeft);
    /** Whether the active tab lies wholly inside the strip's visible part. */
    const activeInView = () =>
      page.evaluate(() => {
        const box = document.querySelector('[role="tablist"]').getBoundingClientRect();
        const tab = document.querySelector('.tab.active').getBoundingClientRect();
        return tab.left >= box.left - 1 && tab.right <= box.right + 1;
      });

    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'New Tab' }).click();
    assert.equal(await page.locator('.tab-scroll').count(), 0, 'four tabs fit: no scroll buttons');

    for (let i = 0; i < 5; i++) await page.getByRole('button', { name: 'New Tab' }).click();
    await right.waitFor();
    assert.equal(await activeInView(), true, 'the new tab is scrolled into view');
    await page.waitForFunction(() => document.querySelector('.tab-scroll-end').disabled);
    assert.equal(await left.isEnabled(), true);

    // The keyboard: Home goes to the first tab, which comes into view.
    await page.locator('.tab.active [role="tab"]').focus();
    await page.keyboard.press('Home');
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab-id'), 'dashboard');
    assert.equal(await activeInView(), true, 'the first tab is scrolled into view');
    assert.equal(await scrollLeft(), 0);
    await page.waitForFunction(() => document.querySelector('.tab-scroll-start').disabled);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab-id'), await page.locator('.tab').nth(1).getAttribute('data-tab-id'));
    assert.equal(await page.evaluate(() => document.activeElement.closest('.tab').classList.contains('active')), true);

    // The wheel over the strip scrolls it sideways; the buttons scroll it too.
    await strip.hover();
    await page.mouse.wheel(0, 200);
    await page.waitForFunction(() => document.querySelector('[role="tablist"]').scrollLeft > 0);
    const before = await scrollLeft();
    await left.click();
    await page.waitForFunction((was) => document.querySelector('[role="tablist"]').scrollLeft < was, before);

    // A request from another device opens a tab at the far end, in front and in view.
    await page.keyboard.press('Home');
    const b = await rig.device();
    await b.page.locator(FIELD).fill(a.address);
    await b.page.locator(START).click();
    await page.locator(`.tab.active[data-tab-id="incoming-${b.address}"]`).waitFor();
    await page.waitForFunction(() => {
      const box = document.querySelector('[role="tablist"]').getBoundingClientRect();
      const tab = document.querySelector('.tab.active').getBoundingClientRect();
      return tab.left >= box.left - 1 && tab.right <= box.right + 1;
    });

    // Once the tabs fit again, the buttons go.
    while ((await page.locator('.tab').count()) > 3) {
      const tab = page.locator('.tab:not(.active)').last();
      await tab.hover();
      await tab.locator('.tab-close').click();
    }
    await page.locator('.tab-scroll').first().waitFor({ state: 'detached' });
  });

  it('stacks the dashboard cards below a window width of 768 px', async () => {
    const { page } = await open({ viewport: { width: 760, height: 640 } });
    const cards = page.locator('.dashboard-cards > .card');
    await cards.first().waitFor();
    const [narrowA, narrowB] = [await cards.nth(0).boundingBox(), await cards.nth(1).boundingBox()];
    assert.ok(narrowB.y >= narrowA.y + narrowA.height, 'stacked below 768 px');
    await page.setViewportSize({ width: 960, height: 640 });
    const [wideA, wideB] = [await cards.nth(0).boundingBox(), await cards.nth(1).boundingBox()];
    assert.equal(Math.round(wideA.y), Math.round(wideB.y));
    assert.ok(wideB.x > wideA.x + wideA.width - 1, 'side by side from 768 px');
  });
});
