// The whole path in the native application: two instances of Orvanta on one private
// Xvfb display, the real signaling server on loopback. The viewer asks for control,
// the host accepts and shares its screen (Qt WebEngine's own display capture), and a
// click of the viewer over the remote video moves the display's pointer, through the
// control channel, the host's command bridge and XTest, to the mapped position, read
// back with XQueryPointer (xdotool getmouselocation). The viewer maps the picture
// onto the 1920 x 1080 grid, the host maps the grid onto its 2560 x 1440 screen.
// Then the host user's global shortcut, pressed on the display, ends the share.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { run, sleep, waitFor } from '../integration/harness.mjs';
import { grouped } from '../e2e/harness.mjs';
import { clickTargetOutside, pictureOf, pointer, waitForPointerAt, windowBox } from './pointer.mjs';
import { missingForPair, openControlSession, startPair, videoBox } from './session.mjs';

const WIDTH = 2560;
const HEIGHT = 1440;

const skip = missingForPair();

describe('remote control between two native instances', { skip: skip ?? false }, () => {
  let pair;
  let xvfb;
  let host;
  let viewer;

  before(async () => {
    pair = await startPair({ width: WIDTH, height: HEIGHT });
    ({ xvfb, host, viewer } = pair);
  });

  after(async () => {
    if (pair) await pair.stop();
  });

  it("the viewer's click over the video moves the host display's pointer to the mapped position", async () => {
    const { videoId } = await openControlSession(pair);

    // A spot on the grid outside both windows, so that the host's click lands on the
    // bare root window; then the viewer's client position nearest to it.
    const windows = [await windowBox(host), await windowBox(viewer)];
    const box = await videoBox(viewer, videoId);
    const picture = pictureOf(box, box.videoWidth, box.videoHeight);
    const answer = await host.invoke('screen_geometry', {});
    const geometry = answer.ok ? answer.value : null;
    if (geometry) assert.deepEqual(geometry, { x: 0, y: 0, width: WIDTH, height: HEIGHT });
    const target = clickTargetOutside(picture, geometry, windows);
    assert.ok(target, `no grid position outside the windows ${JSON.stringify(windows)}`);

    const before = await pointer(xvfb.display);
    assert.notDeepEqual(before, target.mapped);
    const mouse = (type, extra = {}) =>
      viewer.session.send('Input.dispatchMouseEvent', { type, x: target.cx, y: target.cy, ...extra });
    await mouse('mouseMoved');
    await mouse('mousePressed', { button: 'left', buttons: 1, clickCount: 1 });
    await mouse('mouseReleased', { button: 'left', buttons: 0, clickCount: 1 });

    const moved = await waitForPointerAt(xvfb.display, target.mapped);
    assert.deepEqual(moved, target.mapped);
  });

  it("the host's sharing bar names the viewer, and Ctrl+Alt+Shift+S on the host's display ends the share", async () => {
    const incoming = `.tab-views [data-tab-id="incoming-${viewer.address}"]`;
    const viewerTab = `.tab-views [data-tab-id="session-${host.address}"]`;
    assert.deepEqual(
      await host.evaluate(`[...document.querySelectorAll('[data-testid="sharing-bar"] .sharing-bar-partner span')].map((s) => s.textContent)`),
      [`Your screen is shared with ${grouped(viewer.address)}`],
    );
    // Both instances share one display here: while the viewer's video has the focus,
    // its window grabs the keyboard and would take the shortcut from the host.
    await viewer.evaluate(`(() => { document.activeElement?.blur(); return true; })()`);
    await sleep(300);
    const { code, stderr } = await run('xdotool', ['key', 'ctrl+alt+shift+s'], {
      env: { ...process.env, DISPLAY: xvfb.display },
    });
    assert.equal(code, 0, stderr);
    await waitFor(() => host.exists(`${incoming} [data-testid="session-lobby"]`), 'the lobby on the host', 15_000, 100);
    assert.equal(await host.exists('[data-testid="sharing-bar"]'), false);
    await waitFor(() => viewer.exists(`${viewerTab} [data-testid="session-lobby"]`), 'the lobby on the viewer', 15_000, 100);
  });

  it('quitting the viewer with SIGTERM ends the session on the host at once', async () => {
    const incoming = `.tab-views [data-tab-id="incoming-${viewer.address}"]`;
    assert.equal(await host.exists(incoming), true);
    const quit = Date.now();
    viewer.proc.kill('SIGTERM');
    // The viewer's page says "cancel" before the window goes: the host's tab closes
    // long before a lost partner would even be noticed.
    await waitFor(async () => !(await host.exists(incoming)), 'the host to close the session tab', 3_000, 50);
    console.log(`# SIGTERM to the partner's tab closed: ${Date.now() - quit} ms`);
    const { code } = await viewer.exit;
    assert.equal(code, 0);
  });
});
