// The application as a desktop program: --help and --version, one running window per
// profile (a second start raises it and exits 0), the window's size, position and
// maximised state kept between runs, and the run-time signaling server and TURN
// relay from the command line, the environment and the settings file, and the
// hardware-acceleration switch applied at the next start.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { APP_PATH, CdpSession, run, sleep, startApp, startWindowManager, startXvfb, tempDir, waitFor, windowDriver } from './harness.mjs';

const SCREEN = { width: 1600, height: 1000 };

let xvfb;
let wm;

before(async () => {
  xvfb = await startXvfb(SCREEN);
  wm = await startWindowManager(xvfb.display);
});

after(async () => {
  await wm?.stop();
  await xvfb?.stop();
});

/** Closes the window from the page and waits for the process to end. */
async function closeFromPage(app) {
  await app.evaluate('window.nativeBridge.window.close(); true').catch(() => {});
  const result = await Promise.race([app.exit, sleep(15000).then(() => null)]);
  app.session?.close();
  assert.ok(result, 'the application did not exit after its window closed');
}

/** The application with only a home of its own: no settings file but the ones a test writes. */
function homeEnv() {
  const home = tempDir('orvanta-home-');
  return { home, env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } };
}

describe('the command line', () => {
  test('--help and --version answer without a display; a wrong option says so', async () => {
    const env = { ...process.env, DISPLAY: '' };
    const help = await run(APP_PATH, ['--help'], { env });
    assert.equal(help.code, 0, help.stderr);
    assert.match(help.stdout, /^Usage: orvanta \[OPTIONS\]/);
    assert.match(help.stdout, /--signaling-url URL/);
    const version = await run(APP_PATH, ['--version'], { env });
    assert.equal(version.code, 0);
    assert.equal(version.stdout, 'Orvanta 0.1.0\n');
    const wrong = await run(APP_PATH, ['--signalling-url', 'wss://x'], { env });
    assert.equal(wrong.code, 2);
    assert.match(wrong.stderr, /unknown option --signalling-url/);
  });
});

describe('one window per profile', () => {
  test('a second start with the same profile raises the first window and exits 0', async () => {
    const { env } = homeEnv();
    const first = await startApp({ display: xvfb.display, env });
    try {
      const windowId = await first.windowId();
      const { x, xprop } = windowDriver(xvfb.display, first, windowId);
      await x('windowminimize', '--sync', windowId);
      await waitFor(async () => /window state: Iconic/.test(await xprop('WM_STATE')), 'the window to be iconic');

      const second = spawn(APP_PATH, [], {
        env: { ...process.env, ...env, DISPLAY: xvfb.display, ORVANTA_PROFILE_DIR: first.profileDir, ORVANTA_INPUT_BACKEND: 'none' },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let stderr = '';
      second.stderr.on('data', (chunk) => (stderr += chunk));
      const [code] = await Promise.race([
        new Promise((resolve) => second.on('exit', (...result) => resolve(result))),
        sleep(30000).then(() => {
          second.kill('SIGKILL');
          return ['timeout'];
        }),
      ]);
      assert.equal(code, 0, stderr);
      assert.match(stderr, /already running/);

      await waitFor(async () => /window state: Normal/.test(await xprop('WM_STATE')), 'the first window to be shown again');
      await waitFor(async () => (await x('getactivewindow')).stdout.trim() === windowId, 'the first window to be active');
      assert.equal(first.proc.exitCode, null, 'the first instance ended');
      await waitFor(async () => (await first.evaluate('document.visibilityState')) === 'visible', 'the page to show');
    } finally {
      await first.stop();
    }
  });

  test('a lock left by an instance that died does not stop the next start', async () => {
    const { env } = homeEnv();
    const crashed = await startApp({ display: xvfb.display, env });
    crashed.proc.kill('SIGKILL');
    await crashed.exit;
    const next = await startApp({ display: xvfb.display, env, profileDir: crashed.profileDir });
    await next.stop();
  });
});

describe('the window between runs', () => {
  test('size and position come back; a position off every screen does not', async () => {
    const { env } = homeEnv();
    const first = await startApp({ display: xvfb.display, env });
    const firstId = await first.windowId();
    const { x } = windowDriver(xvfb.display, first, firstId);
    await x('windowsize', '--sync', firstId, '1100', '700');
    await x('windowmove', '--sync', firstId, '230', '140');
    const placed = await windowDriver(xvfb.display, first, firstId).geometry();
    await closeFromPage(first);

    const again = await startApp({ display: xvfb.display, env, profileDir: first.profileDir });
    const { geometry, waitForInnerSize } = windowDriver(xvfb.display, again, await again.windowId());
    await waitForInnerSize(1100, 700);
    assert.deepEqual(await geometry(), placed);
    await closeFromPage(again);

    // As if the monitor it was on had been unplugged.
    const file = path.join(first.profileDir, 'window.ini');
    const text = fs.readFileSync(file, 'utf8');
    assert.match(text, /geometry=@Rect\(/);
    fs.writeFileSync(file, text.replace(/geometry=@Rect\([^)]*\)/, 'geometry=@Rect(4200 -3000 1000 650)'));
    const moved = await startApp({ display: xvfb.display, env, profileDir: first.profileDir });
    const driver = windowDriver(xvfb.display, moved, await moved.windowId());
    await driver.waitForInnerSize(1000, 650);
    const box = await driver.geometry();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + 100 <= SCREEN.width && box.y + 30 <= SCREEN.height, JSON.stringify(box));
    await moved.stop();
  });

  test('a maximised window opens maximised', async () => {
    const { env } = homeEnv();
    const first = await startApp({ display: xvfb.display, env });
    const { waitForInnerSize } = windowDriver(xvfb.display, first, await first.windowId());
    await first.evaluate('window.nativeBridge.window.toggleMaximize()');
    await waitForInnerSize(SCREEN.width, SCREEN.height);
    await closeFromPage(first);

    const again = await startApp({ display: xvfb.display, env, profileDir: first.profileDir });
    const windowId = await again.windowId();
    const driver = windowDriver(xvfb.display, again, windowId);
    await driver.waitForInnerSize(SCREEN.width, SCREEN.height);
    assert.match(await driver.xprop('_NET_WM_STATE'), /MAXIMIZED/);
    // Restoring gives back the size it had before it was maximised.
    await again.evaluate('window.nativeBridge.window.toggleMaximize()');
    await driver.waitForInnerSize(960, 640);
    await again.stop();
  });
});

describe('the signaling server and TURN relay at run time', () => {
  const pageSettings = (app) => app.evaluate('JSON.stringify(window.nativeBridge.settings)').then(JSON.parse);
  // The server the dashboard's offline notice names: the one the front end tries.
  const signalingUrl = (app) => app.evaluate(`document.querySelector('[data-testid="offline-hint"] code')?.textContent ?? null`);

  test('the settings file, then the environment, then the command line', async () => {
    const { home, env } = homeEnv();
    fs.mkdirSync(path.join(home, '.config/orvanta'), { recursive: true });
    fs.writeFileSync(
      path.join(home, '.config/orvanta/orvanta.conf'),
      '# office servers\nsignaling-url = ws://127.0.0.1:9\nturn-url = turn:relay.example.test:3478\nturn-username = office\nturn-credential = from-file\n',
    );
    const table = [
      { args: [], extra: {}, url: 'ws://127.0.0.1:9', credential: 'from-file' },
      { args: [], extra: { ORVANTA_SIGNALING_URL: 'ws://127.0.0.1:7', ORVANTA_TURN_CREDENTIAL: 'from-env' }, url: 'ws://127.0.0.1:7', credential: 'from-env' },
      { args: ['--signaling-url', 'ws://127.0.0.1:5'], extra: { ORVANTA_SIGNALING_URL: 'ws://127.0.0.1:7' }, url: 'ws://127.0.0.1:5', credential: 'from-file' },
    ];
    for (const { args, extra, url, credential } of table) {
      const app = await startApp({ display: xvfb.display, env: { ...env, ...extra }, args });
      try {
        assert.deepEqual(await pageSettings(app), {
          signalingUrl: url,
          turn: { urls: 'turn:relay.example.test:3478', username: 'office', credential },
        });
        // Nothing listens there: the dashboard goes offline and names the server in use.
        await waitFor(async () => (await signalingUrl(app)) === url, `the offline notice to name ${url}`, 20000, 200);
      } finally {
        await app.stop();
      }
    }
  });

  test('without any, the page gets an empty object and keeps its build-time default', async () => {
    const { env } = homeEnv();
    const app = await startApp({ display: xvfb.display, env });
    try {
      assert.deepEqual(await pageSettings(app), {});
      assert.equal(await app.evaluate('Object.isFrozen(window.nativeBridge.settings)'), true);
    } finally {
      await app.stop();
    }
  });

  test('a settings file with a mistake stops the start with the file and line', async () => {
    const { home, env } = homeEnv();
    fs.mkdirSync(path.join(home, '.config/orvanta'), { recursive: true });
    const file = path.join(home, '.config/orvanta/orvanta.conf');
    fs.writeFileSync(file, 'signaling-url = wss://signal.example.test\nturn-url turn:x\n');
    const result = await run(APP_PATH, [], { env: { ...process.env, ...env, DISPLAY: xvfb.display, ORVANTA_INPUT_BACKEND: 'none' } });
    assert.equal(result.code, 2);
    assert.match(result.stderr, new RegExp(`${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}:2: expected key = value`));
  });
});

describe('hardware acceleration', () => {
  /** The web engine's own command line and GPU renderer, from its browser-wide devtools target. */
  async function webEngine(app) {
    const { webSocketDebuggerUrl } = await (await fetch(`http://127.0.0.1:${app.port}/json/version`)).json();
    const browser = await CdpSession.connect(webSocketDebuggerUrl);
    try {
      const info = await browser.send('SystemInfo.getInfo');
      return { commandLine: info.commandLine, renderer: info.gpu.auxAttributes.glRenderer };
    } finally {
      browser.close();
    }
  }
  const SWITCH = '[data-testid="acceleration-switch"]';
  const switchState = (app) => app.evaluate(`document.querySelector('${SWITCH}')?.getAttribute('aria-checked') ?? null`);

  test('switched off in the settings view, the next start runs the web engine without the GPU, and back', async () => {
    const { env } = homeEnv();
    const profileDir = tempDir('orvanta-profile-');
    const file = path.join(profileDir, 'preferences.conf');

    let app = await startApp({ display: xvfb.display, env, profileDir });
    try {
      assert.deepEqual(await app.invoke('get_hardware_acceleration'), { ok: true, value: { enabled: true, active: true } });
      const engine = await webEngine(app);
      assert.doesNotMatch(engine.commandLine, /--disable-gpu/);
      // The memory-saving heap growth reaches the engine whatever the acceleration.
      assert.match(engine.commandLine, /--js-flags=--optimize-for-size\b/);
      await app.evaluate(`document.querySelector('.sidebar .nav-entry[aria-label="Settings"]').click(); true`);
      await waitFor(async () => (await switchState(app)) === 'true', 'the switch to show on');
      await app.evaluate(`document.querySelector('${SWITCH}').click(); true`);
      await waitFor(async () => (await switchState(app)) === 'false', 'the switch to show off');
      assert.match(fs.readFileSync(file, 'utf8'), /^hardware-acceleration = off$/m);
      // This run keeps what it started with, and says when the change applies.
      assert.deepEqual(await app.invoke('get_hardware_acceleration'), { ok: true, value: { enabled: false, active: true } });
      assert.match(await app.evaluate(`document.querySelector('[data-testid="acceleration-note"]').textContent`), /restart/i);
    } finally {
      await app.stop();
    }

    app = await startApp({ display: xvfb.display, env, profileDir });
    try {
      assert.deepEqual(await app.invoke('get_hardware_acceleration'), { ok: true, value: { enabled: false, active: false } });
      const engine = await webEngine(app);
      assert.match(engine.commandLine, /--disable-gpu\b/);
      assert.match(engine.commandLine, /--disable-gpu-compositing\b/);
      assert.equal(engine.renderer, 'Disabled');
      // Switched on again from the page: stored for the start after.
      assert.deepEqual(await app.invoke('set_hardware_acceleration', { enabled: true }), { ok: true, value: { enabled: true, active: false } });
      assert.match(fs.readFileSync(file, 'utf8'), /^hardware-acceleration = on$/m);
    } finally {
      await app.stop();
    }

    // A damaged file does not stop the start: acceleration stays on.
    fs.writeFileSync(file, '\u0000\u0001 hardware-acceleration: maybe\n');
    app = await startApp({ display: xvfb.display, env, profileDir });
    try {
      assert.deepEqual(await app.invoke('get_hardware_acceleration'), { ok: true, value: { enabled: true, active: true } });
    } finally {
      await app.stop();
    }
  });
});
