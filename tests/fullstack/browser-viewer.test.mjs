// A partner without the application: plain Chromium opens the front end that the
// signaling server itself serves (--web-root), finds that server from the page's own
// origin, and reaches the native application on a private Xvfb display. The browser
// asks for control, the native side accepts and shares its screen, the browser sees
// it, and its click over the picture moves the display's pointer (read back with
// XQueryPointer); then a file goes each way, checked by its SHA-256 on arrival.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { APP_PATH, startApp, startXvfb, tempDir, waitFor } from '../integration/harness.mjs';
import { chromiumPath, distDir, launchBrowser, signalServerBinary, startSignalServer } from '../e2e/harness.mjs';
import { clickTargetOutside, pictureOf, pointer, waitForPointerAt, windowBox } from './pointer.mjs';
import { awaitControlRequest, waitForRegistered } from './session.mjs';

const WIDTH = 1920;
const HEIGHT = 1080;

function missing() {
  if (!existsSync(APP_PATH)) return `no application at ${APP_PATH} (set ORVANTA_APP)`;
  if (!signalServerBinary()) return 'ORVANTA_SIGNAL_BIN is not set to a built signaling server';
  if (!existsSync(path.join(distDir, 'index.html'))) return `no built front end in ${distDir}`;
  for (const tool of ['/usr/bin/Xvfb', '/usr/bin/xdotool', chromiumPath]) if (!existsSync(tool)) return `${tool} is missing`;
  return null;
}

const skip = missing();

/** Chooses `file` in the paperclip's file field under `scope`, as the file picker would. */
async function chooseNativeFile(app, scope, file) {
  const { root } = await app.session.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await app.session.send('DOM.querySelector', { nodeId: root.nodeId, selector: `${scope} input[type="file"]` });
  assert.ok(nodeId, 'the file field of the native session tab');
  await app.session.send('DOM.setFileInputFiles', { nodeId, files: [file] });
}

describe('a viewer in a plain browser and the native application', { skip: skip ?? false }, () => {
  let xvfb;
  let server;
  let host;
  let browser;
  let page;
  let own;
  let hostTab;
  let viewerTab;

  before(async () => {
    xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
    server = await startSignalServer({ extraArgs: ['--web-root', distDir] });
    host = await startApp({
      display: xvfb.display,
      args: ['--signaling-url', server.url],
      env: { ORVANTA_INPUT_BACKEND: 'x11' },
    });
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    page.on('pageerror', (error) => console.log(`# page error: ${error.message}`));
  });

  after(async () => {
    if (browser) await browser.close();
    if (host) await host.stop();
    if (server) await server.stop();
    if (xvfb) await xvfb.stop();
  });

  it('the page served by the signaling server registers through it, without window buttons, and says once what it can do', async () => {
    await page.goto(`http://127.0.0.1:${server.port}/`);
    const status = page.locator('[data-testid="signaling-status"]');
    await waitFor(async () => (await status.textContent())?.includes('Ready for Connections'), 'the browser to register', 30_000, 200);
    assert.equal(await page.evaluate(() => localStorage.getItem('signalingUrl')), null);
    own = (await page.locator('[data-testid="own-address"]').textContent()).replace(/\s+/g, '');
    assert.match(own, /^\d{9}$/);
    assert.equal(await page.locator('.win-btn').count(), 0);

    const notice = page.locator('[data-testid="browser-notice"]');
    assert.match(await notice.textContent(), /cannot be controlled/);
    await notice.getByRole('button', { name: 'Got it' }).click();
    await page.reload();
    await waitFor(async () => (await status.textContent())?.includes('Ready for Connections'), 'the browser to register again', 30_000, 200);
    assert.equal(await notice.count(), 0);

    await waitForRegistered(host);
  });

  it('the browser asks, the native side accepts and shares its screen, and the browser sees it', async () => {
    await page.locator('.partner-input').fill(host.address);
    await page.getByRole('button', { name: 'Start Connection' }).click();
    hostTab = `.tab-views [data-tab-id="incoming-${own}"]`;
    await waitFor(() => host.clickButton(hostTab, 'Accept'), 'the request on the native side', 20_000, 200);
    viewerTab = page.locator(`.tab-views [data-tab-id="session-${host.address}"]`);
    await viewerTab.locator('[data-testid="session-lobby"]').waitFor({ timeout: 30_000 });
    // The browser told the native side that it cannot be controlled itself.
    await waitFor(() => host.exists(`${hostTab} [data-testid="partner-view-only"]`), 'the view-only note on the native side', 15_000, 100);

    await awaitControlRequest(host, () => viewerTab.getByRole('button', { name: 'Request Control' }).click(), own);
    assert.equal(await host.exists('[data-testid="control-request-view-only"]'), false);
    assert.equal(await host.clickButton('[role="alertdialog"]', 'Accept'), true);

    const video = viewerTab.locator(`#video-${host.address}`);
    const size = await waitFor(
      () => video.evaluate((v) => (v.videoWidth > 0 ? [v.videoWidth, v.videoHeight] : null)).catch(() => null),
      "the native screen in the browser's video",
      60_000,
      250,
    );
    assert.ok(size[0] > 0 && size[1] > 0, `video size ${size}`);
  });

  it("the browser's click over the picture moves the native display's pointer to the mapped position", async () => {
    const video = viewerTab.locator(`#video-${host.address}`);
    const box = await video.evaluate((v) => {
      const r = v.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height, videoWidth: v.videoWidth, videoHeight: v.videoHeight };
    });
    const picture = pictureOf(box, box.videoWidth, box.videoHeight);
    const answer = await host.invoke('screen_geometry', {});
    const geometry = answer.ok ? answer.value : null;
    if (geometry) assert.deepEqual(geometry, { x: 0, y: 0, width: WIDTH, height: HEIGHT });
    const target = clickTargetOutside(picture, geometry, [await windowBox(host)]);
    assert.ok(target, 'no grid position outside the native window');
    const before = await pointer(xvfb.display);
    assert.notDeepEqual(before, target.mapped);

    await page.mouse.move(target.cx, target.cy);
    await page.mouse.click(target.cx, target.cy);
    const moved = await waitForPointerAt(xvfb.display, target.mapped);
    assert.deepEqual(moved, target.mapped);
  });

  it('a file goes each way and arrives whole', async () => {
    // Browser to native, through the paperclip's file field.
    const up = randomBytes(300_000);
    await viewerTab.locator('input[type="file"]').setInputFiles({ name: 'from the browser.bin', mimeType: 'application/octet-stream', buffer: up });
    const arrived = `${hostTab} [data-testid="file-row"][data-integrity="verified"]`;
    await waitFor(() => host.exists(arrived), 'the verified file on the native side', 30_000, 200);
    assert.equal(await host.evaluate(`document.querySelector(${JSON.stringify(`${arrived} .file-name`)}).textContent`), 'from the browser.bin');

    // Native to browser, the file chosen in the native paperclip's field.
    const down = randomBytes(200_000);
    const file = path.join(tempDir('orvanta-browser-viewer-'), 'from the app.bin');
    writeFileSync(file, down);
    await chooseNativeFile(host, hostTab, file);
    const row = viewerTab.locator('[data-testid="file-row"][data-integrity="verified"]');
    await row.waitFor({ timeout: 30_000 });
    assert.equal(await row.locator('.file-name').textContent(), 'from the app.bin');
    const [download] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: 'Save to System' }).click()]);
    assert.equal(download.suggestedFilename(), 'from the app.bin');
    assert.ok((await readFile(await download.path())).equals(down), 'the saved bytes are the sent ones');
  });
});
