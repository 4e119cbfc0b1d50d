// The window asks for the person's attention: the real application under Xvfb with a
// window manager and a private D-Bus session bus. The page's `attention` command marks
// the window urgent for the window manager while it is minimised or behind another
// window, and sends a desktop notification that a monitor on the bus reads. No
// notification service owns its name on that bus: the command still succeeds, and the
// shell says once on standard error that notifications are not available.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { run, startApp, startWindowManager, startXvfb, stopProcess, waitFor, windowDriver } from './harness.mjs';

const missing = ['dbus-daemon', 'dbus-monitor', 'xmessage'].filter(
  (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0,
);

/** A private session bus; resolves with its address once it listens. */
async function startSessionBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let text = '';
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('dbus-daemon did not print its address')), 10_000);
    proc.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const line = text.split('\n').find((l) => l.startsWith('unix:'));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    proc.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, stop: () => stopProcess(proc) };
}

/** Everything said to the notification service on the bus, as dbus-monitor prints it. */
function monitorNotifications(address) {
  const proc = spawn('dbus-monitor', ['--address', address, "interface='org.freedesktop.Notifications'"], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const monitor = { text: '', stop: () => stopProcess(proc) };
  proc.stdout.on('data', (chunk) => {
    monitor.text += chunk.toString();
  });
  return monitor;
}

const URGENT = /_NET_WM_STATE_DEMANDS_ATTENTION/;

describe('attention while the person looks elsewhere', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, () => {
  let xvfb;
  let wm;
  let bus;
  let monitor;
  let app;
  let windowId;
  let x;
  let xprop;

  before(async () => {
    xvfb = await startXvfb();
    wm = await startWindowManager(xvfb.display);
    bus = await startSessionBus();
    monitor = monitorNotifications(bus.address);
    app = await startApp({ display: xvfb.display, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    windowId = await app.windowId();
    ({ x, xprop } = windowDriver(xvfb.display, app, windowId));
    await x('windowactivate', '--sync', windowId);
  });

  after(async () => {
    await app?.stop();
    await monitor?.stop();
    await bus?.stop();
    await wm?.stop();
    await xvfb?.stop();
  });

  const attended = () => app.evaluate('!document.hidden && document.hasFocus()');
  const state = () => xprop('_NET_WM_STATE', 'WM_HINTS');

  test('an active window is attended: the page needs no more, and the window is not marked', async () => {
    await waitFor(attended, 'the page to have the focus');
    assert.deepEqual(await app.invoke('attention', { title: 'Active', body: 'nothing to mark' }), { ok: true, value: null });
    assert.doesNotMatch(await state(), URGENT);
  });

  test('minimised: the page is not attended, the window turns urgent and a notification goes out', async () => {
    await app.evaluate('window.nativeBridge.window.minimize()');
    await waitFor(async () => /window state: Iconic/.test(await xprop('WM_STATE')), 'the window to be iconic');
    // Hidden first, then the focus goes: until the window manager has moved the focus
    // away, it takes the window for the focused one and ignores a request for attention.
    await waitFor(() => app.evaluate('document.hidden && !document.hasFocus()'), 'the page to be hidden and lose the focus');

    // Asked again until it shows: the window manager may still take the window for the
    // focused one for a moment after the page has lost the focus, and ignore the request.
    const body = 'Address 444 555 666 is requesting to view and control your desktop.';
    await waitFor(async () => {
      assert.deepEqual(await app.invoke('attention', { title: 'Incoming Connection', body }), { ok: true, value: null });
      return URGENT.test(await state());
    }, 'the urgency on the window', 10_000, 500);
    await waitFor(() => monitor.text.includes(`string "${body}"`), 'the notification on the bus');
    assert.match(monitor.text, /member=Notify[\s\S]*string "Orvanta"[\s\S]*string "Incoming Connection"/);

    // Shown again, the window is no longer urgent.
    await x('windowactivate', '--sync', windowId);
    await waitFor(async () => !URGENT.test(await state()), 'the urgency to clear');
  });

  test('behind another window: the window turns urgent', async () => {
    const other = spawn('xmessage', ['-geometry', '+0+0', 'in front'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
    try {
      const env = { ...process.env, DISPLAY: xvfb.display };
      const search = async () => (await run('xdotool', ['search', '--onlyvisible', '--class', 'Xmessage'], { env })).stdout;
      const otherId = await waitFor(async () => (await search()).trim().split('\n')[0], 'the other window');
      await x('windowactivate', '--sync', otherId);
      await waitFor(async () => !(await attended()), 'the page to lose the focus');
      assert.deepEqual(await app.invoke('attention', { title: 'Control Request', body: 'Partner 444 555 666' }), { ok: true, value: null });
      await waitFor(async () => URGENT.test(await state()), 'the urgency on the window');
    } finally {
      await stopProcess(other);
    }
    await x('windowactivate', '--sync', windowId);
  });

  test('without a notification service the command still succeeds, and the log says so once', async () => {
    // Every notification above went to a bus on which nobody owns the service's name.
    await waitFor(() => /no desktop notifications: .*ServiceUnknown/.test(app.stderr), 'the log line');
    assert.equal(app.stderr.match(/no desktop notifications/g).length, 1);
    assert.deepEqual(await app.invoke('attention', { title: 't', body: 'b' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('attention', { title: 't' }), {
      ok: false,
      error: 'invalid argument `body` for command `attention`: missing required key',
    });
  });
});
