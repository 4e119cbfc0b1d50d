// `./scripts/run --two` on a private Xvfb: two application windows with their own
// profiles, two different addresses, both registered with the one local signaling
// server (each sees the other online), and closing one window stops everything the
// script started. Run as root, the script runs as the unprivileged user nobody (no
// setup or build: ORVANTA_RUN_PREBUILT), as a person without root would run it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs, { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_PATH, freePort, openCdpSession, run, startXvfb, stopProcess, tempDir, waitFor } from '../integration/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(here, '../..');
const BUILD_DIR = path.resolve(path.dirname(APP_PATH), '../..');

/** The page of the instance debugging on `port`, as a small evaluate() client. */
async function attach(port) {
  const targets = () => fetch(`http://127.0.0.1:${port}/json/list`).then((response) => response.json());
  const session = await waitFor(async () => {
    const list = await targets();
    return list.some((t) => t.type === 'page' && t.url.startsWith('orvanta://localhost/')) && openCdpSession({ targets });
  }, `the instance on devtools port ${port}`, 60_000, 200);
  return {
    async evaluate(expression) {
      const result = await session.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (result.exceptionDetails) throw new Error(result.exceptionDetails.text);
      return result.result.value;
    },
    close: () => session.close(),
  };
}

/** Whether something accepts connections on 127.0.0.1:port. */
function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** A free port whose successor is free too (the second instance debugs on port + 1). */
async function freePortPair() {
  for (;;) {
    const port = await freePort();
    if (port < 65535 && !(await listening(port + 1))) return port;
  }
}

const text = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)})?.textContent ?? ''`);

/** The processes of a process group. */
async function groupMembers(pgid) {
  const { stdout } = await run('ps', ['-o', 'pid=,comm=', '-g', String(pgid)]);
  return stdout.trim().split('\n').filter(Boolean);
}

describe('scripts/run --two', { skip: existsSync(APP_PATH) ? false : `no application at ${APP_PATH}` }, () => {
  let xvfb;
  let script;
  const pages = [];

  before(async () => {
    xvfb = await startXvfb({ width: 1920, height: 1080 });
  });

  after(async () => {
    for (const page of pages) page.close();
    if (script && script.exitCode === null) process.kill(-script.pid, 'SIGKILL');
    await xvfb?.stop();
  });

  it('opens two registered instances and stops everything when one window closes', async () => {
    const port = await freePortPair();
    let signalPort = await freePort();
    while (signalPort === port || signalPort === port + 1) signalPort = await freePort();
    const home = tempDir('orvanta-run-home-');
    fs.chmodSync(home, 0o777);
    const asUser = process.getuid() === 0 ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] : [];
    const command = [...asUser, path.join(REPO, 'scripts/run'), '--two'];
    script = spawn(command[0], command.slice(1), {
      cwd: home,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        DISPLAY: xvfb.display,
        ORVANTA_RUN_PREBUILT: '1',
        ORVANTA_BUILD_DIR: BUILD_DIR,
        ORVANTA_DEVTOOLS_PORT: String(port),
        ORVANTA_RUN_PORT: String(signalPort),
        ORVANTA_RUN_DIR: path.join(home, 'run'),
        ORVANTA_PROFILE_DIR: path.join(home, 'first-profile'),
        HOME: home,
        XDG_RUNTIME_DIR: home,
      },
    });
    let output = '';
    script.stdout.on('data', (chunk) => (output += chunk));
    script.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => script.on('exit', (code, signal) => resolve({ code, signal })));

    pages.push(await attach(port), await attach(port + 1));
    for (const page of pages) {
      await waitFor(async () => (await text(page, '[data-testid="signaling-status"]')).includes('Ready for Connections'),
        'both instances to register', 30_000, 200);
    }
    const addresses = await Promise.all(pages.map((page) => text(page, '[data-testid="own-address"]')));
    assert.match(addresses[0], /^\d{3} \d{3} \d{3}$/);
    assert.notEqual(addresses[0], addresses[1], 'the instances share a profile');

    // Each finds the other online: one server for both.
    await pages[0].evaluate(`(() => {
      const field = document.querySelector('.partner-input');
      field.value = ${JSON.stringify(addresses[1])};
      field.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
    await waitFor(async () => (await pages[0].evaluate(`document.querySelector('.dashboard')?.textContent ?? ''`)).includes('Partner is Online'),
      'the second instance to be online for the first', 15_000, 200);

    const { stdout: windows } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Orvanta$'], {
      env: { ...process.env, DISPLAY: xvfb.display },
    });
    assert.equal(windows.trim().split('\n').filter(Boolean).length, 2, 'two windows on the display');
    const started = await groupMembers(script.pid);
    assert.equal(started.filter((line) => line.includes('orvanta-signal')).length, 1, started.join('\n'));
    assert.ok(await listening(signalPort), 'the local server is not on the port it was given');

    // Closing the first window ends the script and everything it started.
    await pages[0].evaluate('window.nativeBridge.window.close(); true').catch(() => {});
    const result = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 20_000))]);
    assert.ok(result, `the script did not end after its first window closed:\n${output}`);
    assert.equal(result.code, 0, output);
    await waitFor(async () => (await groupMembers(script.pid)).length === 0, 'every process of the script to end', 10_000);
  });
});
