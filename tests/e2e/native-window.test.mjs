// The front end inside the real application window: the frame is drawn, and the
// title bar's own buttons and drag region work the window through the shell.
// Driven with the real pointer (xdotool) on a private Xvfb with a window manager.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  APP_PATH,
  fakeUrlHandler,
  sleep,
  startApp,
  startWindowManager,
  startXvfb,
  waitFor,
  windowDriver,
  tempDir,
} from '../integration/harness.mjs';

const SCREEN = { width: 1920, height: 1080 };
const skip = existsSync(APP_PATH) ? false : `no application at ${APP_PATH}`;

describe('front end in the native window', { skip }, () => {
  let xvfb;
  let wm;
  let app;
  let windowId;
  let opener;
  let x, xprop, geometry, waitForGeometry, innerSize, waitForInnerSize; // the window's driver, once it is open

  /** Screen position of the centre of the element, or of a point inside it. */
  async function screenPoint(selector, { dx = null, dy = null } = {}) {
    const rect = await app.evaluate(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    })()`);
    const win = await geometry();
    return {
      x: Math.round(win.x + rect.left + (dx ?? rect.width / 2)),
      y: Math.round(win.y + rect.top + (dy ?? rect.height / 2)),
    };
  }

  /** Counts the presses that reach the element, so a test knows its pointer input arrived. */
  async function watchPresses(selector) {
    await app.evaluate(`(() => {
      window.__presses = 0;
      document.addEventListener('mousedown', (event) => {
        if (event.target.closest(${JSON.stringify(selector)})) window.__presses++;
      }, true);
      return true;
    })()`);
  }

  /**
   * A real click on the element. On a loaded machine the X server can drop a
   * synthetic press before the window takes input; such a press never reaches
   * the page and is sent again (at most twice more).
   */
  async function click(selector) {
    await watchPresses(selector);
    for (let attempt = 0; attempt < 3; attempt++) {
      const point = await screenPoint(selector);
      await sleep(600); // past the double-click interval of any earlier press
      await x('mousemove', '--sync', String(point.x), String(point.y));
      await x('click', '1');
      try {
        await waitFor(() => app.evaluate('window.__presses > 0'), `a press on ${selector}`, 3000);
        return;
      } catch (error) {
        if (attempt === 2) throw error;
      }
    }
  }

  let downloads;

  before(async () => {
    xvfb = await startXvfb(SCREEN);
    wm = await startWindowManager(xvfb.display);
    opener = fakeUrlHandler();
    downloads = tempDir('orvanta-downloads-');
    // Unattended: downloads go straight into that folder instead of a save dialog.
    app = await startApp({ display: xvfb.display, env: { ...opener.env, ORVANTA_DOWNLOAD_DIR: downloads } });
    windowId = await app.windowId();
    ({ x, xprop, geometry, waitForGeometry, innerSize, waitForInnerSize } = windowDriver(xvfb.display, app, windowId));
    await waitFor(() => app.evaluate('!!document.querySelector("[data-testid=own-address]")'), 'the dashboard');
    await x('windowactivate', '--sync', windowId);
    await waitFor(() => app.evaluate('document.hasFocus()'), 'the page to have the focus');
  });

  after(async () => {
    await app?.stop();
    await wm?.stop();
    await xvfb?.stop();
  });

  test('shows the frame: title bar, sidebar, tab bar and dashboard', async () => {
    const frame = await app.evaluate(`(() => {
      const bar = document.querySelector('.titlebar');
      const style = getComputedStyle(bar);
      return {
        title: document.title,
        barHeight: bar.getBoundingClientRect().height,
        barBackground: style.backgroundColor,
        barLine: style.borderBottomColor,
        brand: document.querySelector('.titlebar-name').textContent,
        edition: document.querySelector('.titlebar-edition').textContent,
        version: document.querySelector('.titlebar-version').textContent,
        buttons: [...document.querySelectorAll('.win-btn')].map((b) => [b.getAttribute('aria-label'), b.getBoundingClientRect().width]),
        sidebarWidth: document.querySelector('.sidebar').getBoundingClientRect().width,
        tabs: [...document.querySelectorAll('.tab .tab-title')].map((t) => t.textContent),
        address: document.querySelector('[data-testid=own-address]').textContent,
        font: getComputedStyle(document.body).fontFamily,
        interLoaded: document.fonts.check('13px Inter'),
        bridge: typeof window.nativeBridge.window.startDragging,
      };
    })()`);
    assert.equal(frame.title, 'Orvanta');
    assert.equal(frame.barHeight, 30);
    assert.equal(frame.barBackground, 'rgb(10, 10, 10)');
    assert.equal(frame.barLine, 'rgb(255, 130, 0)');
    assert.deepEqual([frame.brand, frame.edition, frame.version], ['Orvanta', 'Pioneer Edition - Free Forever', 'v0.1']);
    assert.deepEqual(frame.buttons, [['Minimize', 44], ['Maximize', 44], ['Close', 44]]);
    assert.equal(frame.sidebarWidth, 220);
    assert.deepEqual(frame.tabs, ['New Connection']);
    assert.match(frame.address, /^[1-9]\d{2} \d{3} \d{3}$/);
    assert.match(frame.font, /^Inter/);
    assert.equal(frame.interLoaded, true);
    assert.equal(frame.bridge, 'function');
    assert.deepEqual(await innerSize(), [960, 640]);
  });

  test('the help card opens the product web site with the system handler', async () => {
    await click('.help-card .btn-outline');
    const opened = await waitFor(() => opener.opened().length > 0 && opener.opened(), 'the web site to be opened');
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^https:\/\//);
    assert.equal(await app.evaluate('location.origin'), 'orvanta://localhost');
  });

  test('dragging the title bar moves the window', async () => {
    await watchPresses('.titlebar');
    const start = await geometry();
    const from = await screenPoint('.titlebar', { dx: 400, dy: 15 });
    await sleep(600);
    await x('mousemove', '--sync', String(from.x), String(from.y));
    await x('mousedown', '1');
    // The press travels page -> bridge -> shell before the shell follows the pointer.
    await waitFor(() => app.evaluate('window.__presses > 0'), 'the press on the title bar');
    await sleep(400);
    for (let step = 1; step <= 6; step++) {
      await x('mousemove', '--sync', String(from.x + 20 * step), String(from.y + 15 * step));
      await sleep(80);
    }
    await sleep(400);
    await x('mouseup', '1');
    await waitForGeometry({ x: start.x + 120, y: start.y + 90 }, 'the window to follow the drag');
    assert.deepEqual(await innerSize(), [960, 640]);
  });

  test('the maximise button maximises and restores', async () => {
    await click('.win-btn[aria-label="Maximize"]');
    await waitForInnerSize(SCREEN.width, SCREEN.height);
    assert.match(await xprop('_NET_WM_STATE'), /MAXIMIZED/);
    // The bar stretches with the window: the buttons stay at its right end.
    const right = await app.evaluate('document.querySelector(".win-btn-close").getBoundingClientRect().right');
    assert.equal(right, SCREEN.width);
    await click('.win-btn[aria-label="Maximize"]');
    await waitForInnerSize(960, 640);
    assert.doesNotMatch(await xprop('_NET_WM_STATE'), /MAXIMIZED/);
  });

  test('the minimise button iconifies the window', async () => {
    await click('.win-btn[aria-label="Minimize"]');
    await waitFor(async () => /window state: Iconic/.test(await xprop('WM_STATE')), 'the window to be iconic');
    await waitFor(async () => (await app.evaluate('document.visibilityState')) === 'hidden', 'the page to be hidden');
    await x('windowactivate', '--sync', windowId);
    await waitFor(async () => (await app.evaluate('document.visibilityState')) === 'visible', 'the page to show again');
    await waitFor(() => app.evaluate('document.hasFocus()'), 'the page to have the focus again');
  });

  test('with an unattended download folder, downloads are saved there without a dialog, never over a file', async () => {
    const save = (name) => app.download(name, `saved ${name}`);
    const saved = () => readdirSync(downloads).filter((f) => !f.endsWith('.download') && !f.startsWith('.')).sort();
    await save('notes.txt');
    await waitFor(() => saved().length === 1, 'the first file', 15000);
    await save('notes.txt');
    await waitFor(() => saved().length === 2, 'the second file', 15000);
    assert.deepEqual(saved(), ['notes (2).txt', 'notes.txt']);
    assert.equal(readFileSync(path.join(downloads, 'notes (2).txt'), 'utf8'), 'saved notes.txt');
  });

  test('the close button closes the window and ends the application', async () => {
    await watchPresses('.win-btn[aria-label="Close"]');
    const point = await screenPoint('.win-btn[aria-label="Close"]');
    await sleep(600);
    await x('mousemove', '--sync', String(point.x), String(point.y));
    await x('click', '1');
    const exit = await Promise.race([app.exit, sleep(15000).then(() => 'still running')]);
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});
