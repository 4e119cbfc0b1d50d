// Two native instances on one private Xvfb display with the real signaling server on
// loopback, and the session between them: the viewer asks for control, the host
// accepts and shares its screen, and the viewer's video shows it. Shared by the
// full-stack tests that drive the viewer and read the result on the host's display.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { APP_PATH, sleep, startApp, startXvfb, waitFor } from '../integration/harness.mjs';
import { grouped, signalServerBinary, startSignalServer } from '../e2e/harness.mjs';

/**
 * Asks for control with `ask` until the host's dialog shows the request (the control
 * channel opens a moment after the lobby); the dialog names the viewer by `viewerAddress`.
 */
export async function awaitControlRequest(host, ask, viewerAddress) {
  await waitFor(
    async () => {
      if (await host.exists('#control-request-title')) return true;
      await ask();
      await sleep(700);
      return host.exists('#control-request-title');
    },
    'the control request on the host',
    30_000,
    100,
  );
  assert.equal(
    await host.evaluate(`document.querySelector('#control-request-message').textContent`),
    `Partner ${grouped(viewerAddress)} wants to view and control your computer.`,
  );
}

/** Why the pair cannot run here (a missing program), or null. */
export function missingForPair(tools = []) {
  if (!existsSync(APP_PATH)) return `no application at ${APP_PATH} (set ORVANTA_APP)`;
  if (!signalServerBinary()) return 'ORVANTA_SIGNAL_BIN is not set to a built signaling server';
  for (const tool of ['/usr/bin/Xvfb', '/usr/bin/xdotool', ...tools]) if (!existsSync(tool)) return `${tool} is missing`;
  return null;
}

/**
 * An instance on `xvfb` that uses `server`, once it has registered there; `address` is
 * its own. `initScript` runs in the page before the page's own script (the page loads
 * again to take it).
 */
async function startInstance(xvfb, server, env, initScript) {
  const app = await startApp({ display: xvfb.display, args: ['--signaling-url', server.url], env });
  if (initScript) {
    await app.session.send('Page.enable');
    await app.session.send('Page.addScriptToEvaluateOnNewDocument', { source: initScript });
    await app.evaluate('setTimeout(() => location.reload(), 0); true');
    await sleep(500);
  }
  await waitForRegistered(app);
  return app;
}

/** Waits until the native instance `app` is ready for connections; `address` is then its own. */
export async function waitForRegistered(app) {
  await waitFor(
    () => app.evaluate(`document.querySelector('[data-testid="signaling-status"]')?.textContent.includes('Ready for Connections') ?? false`),
    'the instance to register with the signaling server',
    30_000,
    200,
  );
  app.address = (await app.evaluate(`document.querySelector('[data-testid="own-address"]').textContent`)).replace(/\s+/g, '');
}

/**
 * The display, the server and the two instances: the host injects into the display
 * through XTest, the viewer injects nothing. `stop()` ends what has started.
 * `hostScript` and `viewerScript` run in the pages before their own scripts. With
 * `viewerDisplay` the viewer runs on a display of its own, with its own clipboard,
 * as on a second computer.
 */
export async function startPair({ width, height, hostScript, viewerScript, viewerDisplay = false }) {
  const pair = {};
  pair.stop = async () => {
    for (const part of [pair.viewer, pair.host, pair.server, pair.viewerXvfb, pair.xvfb]) if (part) await part.stop();
  };
  try {
    pair.xvfb = await startXvfb({ width, height });
    if (viewerDisplay) pair.viewerXvfb = await startXvfb({ width: 1280, height: 800 });
    pair.server = await startSignalServer();
    pair.host = await startInstance(pair.xvfb, pair.server, { ORVANTA_INPUT_BACKEND: 'x11' }, hostScript);
    pair.viewer = await startInstance(pair.viewerXvfb ?? pair.xvfb, pair.server, {}, viewerScript);
  } catch (error) {
    await pair.stop();
    throw error;
  }
  return pair;
}

/**
 * The viewer connects, asks for control and the host accepts; resolves once the
 * viewer's video shows the host's screen, with the selectors of both tabs and the id
 * of the video element.
 */
export async function openControlSession({ host, viewer }) {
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

  // The host accepts the request and shares its screen.
  await awaitControlRequest(host, () => viewer.clickButton(viewerTab, 'Request Control'), viewer.address);
  assert.equal(await host.clickButton('[role="alertdialog"]', 'Accept'), true);
  await waitFor(() => host.exists(`${incoming} [data-testid="session-host"]`), 'the host panel', 30_000, 200);

  const videoId = `video-${host.address}`;
  await waitFor(
    () => viewer.evaluate(`(() => { const v = document.getElementById(${JSON.stringify(videoId)}); return !!v && v.videoWidth > 0; })()`),
    "the host's screen in the viewer's video",
    60_000,
    250,
  );
  return { incoming, viewerTab, videoId };
}

/** The video's box in the viewer's page and the size of the picture it shows. */
export function videoBox(viewer, videoId) {
  return viewer.evaluate(`(() => {
    const v = document.getElementById(${JSON.stringify(videoId)});
    const r = v.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height, videoWidth: v.videoWidth, videoHeight: v.videoHeight };
  })()`);
}
