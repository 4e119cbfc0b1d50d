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
import { existsSync } from 'node:fs';
import { APP_PATH, run, sleep, startApp, startXvfb, waitFor } from '../integration/harness.mjs';
import { grouped, signalServerBinary, startSignalServer } from '../e2e/harness.mjs';
import { clickTargetOutside, pictureOf, pointer, waitForPointerAt, windowBox } from './pointer.mjs';

const WIDTH = 2560;
const HEIGHT = 1440;

function missing() {
  if (!existsSync(APP_PATH)) return `no application at ${APP_PATH} (set ORVANTA_APP)`;
  if (!signalServerBinary()) return 'ORVANTA_SIGNAL_BIN is not set to a built signaling server';
  for (const tool of ['/usr/bin/Xvfb', '/usr/bin/xdotool']) if (!existsSync(tool)) return `${tool} is missing`;
  return null;
}

const skip = missing();

describe('remote control between two native instances', { skip: skip ?? false }, () => {
  let xvfb;
  let server;
  let host;
  let viewer;

  async function start(env) {
    const app = await startApp({ display: xvfb.display, env });
    // Point the instance at the local server and start it again with that setting.
    await app.evaluate(`localStorage.setItem('signalingUrl', ${JSON.stringify(server.url)}); setTimeout(() => location.reload(), 0); true`);
    await sleep(500);
    await waitFor(
      () => app.evaluate(`document.querySelector('[data-testid="signaling-status"]')?.textContent.includes('Ready for Connections') ?? false`),
      'the instance to register with the signaling server',
      30_000,
      200,
    );
    app.address = (await app.evaluate(`document.querySelector('[data-testid="own-address"]').textContent`)).replace(/\s+/g, '');
    return app;
  }

  before(async () => {
    xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
    server = await startSignalServer();
    host = await start({ ORVANTA_INPUT_BACKEND: 'x11' });
    viewer = await start({});
  });

  after(async () => {
    if (viewer) await viewer.stop();
    if (host) await host.stop();
    if (server) await server.stop();
    if (xvfb) await xvfb.stop();
  });

  it("the viewer's click over the video moves the host display's pointer to the mapped position", async () => {
    // The viewer asks for a session; the host accepts it.
    await viewer.evaluate(`(() => {
      const field = document.querySelector('.partner-input');
      field.value = ${JSON.stringify(host.address)};
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    })()`);
    await waitFor(() => viewer.clickButton('.dashboard', 'Start Connection'), 'the start button', 10_000, 200);
    const incoming = `.tab-views [data-tab-id="incoming-${viewer.address}"]`;
    await waitFor(() => host.clickButton(incoming, 'Accept'), 'the incoming request on the host', 20_000, 200);
    const viewerTab = `.tab-views [data-tab-id="session-${host.address}"]`;
    await waitFor(() => viewer.exists(`${viewerTab} [data-testid="session-lobby"]`), 'the lobby on the viewer', 30_000, 200);

    // "Request Control" until the host's dialog shows it (the control channel opens a
    // moment after the lobby), then the host accepts and shares its screen.
    await waitFor(
      async () => {
        if (await host.exists('#control-request-title')) return true;
        await viewer.clickButton(viewerTab, 'Request Control');
        await sleep(700);
        return host.exists('#control-request-title');
      },
      "the control request on the host",
      30_000,
      100,
    );
    assert.equal(
      await host.evaluate(`document.querySelector('#control-request-message').textContent`),
      `Partner ${grouped(viewer.address)} wants to view and control your computer.`,
    );
    assert.equal(await host.clickButton('[role="alertdialog"]', 'Accept'), true);
    await waitFor(() => host.exists(`${incoming} [data-testid="session-host"]`), 'the host panel', 30_000, 200);

    const videoId = `video-${host.address}`;
    const size = await waitFor(
      () => viewer.evaluate(`(() => { const v = document.getElementById(${JSON.stringify(videoId)}); return v && v.videoWidth > 0 ? [v.videoWidth, v.videoHeight] : null; })()`),
      "the host's screen in the viewer's video",
      60_000,
      250,
    );
    assert.ok(size[0] > 0 && size[1] > 0);

    // A spot on the grid outside both windows, so that the host's click lands on the
    // bare root window; then the viewer's client position nearest to it.
    const windows = [await windowBox(host), await windowBox(viewer)];
    const box = await viewer.evaluate(`(() => {
      const v = document.getElementById(${JSON.stringify(videoId)});
      const r = v.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height, videoWidth: v.videoWidth, videoHeight: v.videoHeight };
    })()`);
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
