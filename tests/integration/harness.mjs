// Drives the real Orvanta application: a private Xvfb display (optionally with a
// window manager), the application on it with its devtools port, and the page's
// own CDP socket for evaluating script inside the page. Shared by every
// integration test file that needs the running application.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The application binary: ORVANTA_APP, or the default build folder's. */
export const APP_PATH = process.env.ORVANTA_APP || path.resolve(here, '../../build/src/app/orvanta');
export const OWN_ORIGIN = 'orvanta://localhost';

const START_TIMEOUT_MS = 30000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it returns a truthy value; throws `what` after `timeoutMs`. */
export async function waitFor(probe, what, timeoutMs = 10000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(intervalMs);
  }
}

/** Runs a program to completion; resolves with { code, stdout, stderr }. */
export function run(file, args, options = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: 10000, ...options }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : 1) : 0, stdout, stderr });
    });
  });
}

/** A private X display: Xvfb picks a free display number itself (-displayfd). */
export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb did not report its display')), 10000);
    proc.stdio[3].on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}`));
    });
  });
  const xvfb = {
    display,
    proc,
    env: { DISPLAY: display },
    async stop() {
      await stopProcess(proc);
    },
  };
  return xvfb;
}

/** Starts openbox on the display and waits until it manages windows. */
export async function startWindowManager(display) {
  const proc = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor(async () => {
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } });
    return stdout.includes('window id');
  }, 'the window manager');
  return {
    proc,
    async stop() {
      await stopProcess(proc);
    },
  };
}

export async function stopProcess(proc, graceMs = 3000) {
  if (proc.exitCode !== null || proc.signalCode !== null || proc.pid === undefined) return;
  proc.kill('SIGTERM');
  const exited = once(proc, 'exit');
  const timer = sleep(graceMs).then(() => 'timeout');
  if ((await Promise.race([exited, timer])) === 'timeout') {
    proc.kill('SIGKILL');
    await exited;
  }
}

/** A TCP port that was free a moment ago. */
export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

const createdDirs = [];
process.on('exit', () => {
  for (const dir of createdDirs) fs.rmSync(dir, { recursive: true, force: true });
});

/** A fresh temporary folder, removed when the test process exits. */
export function tempDir(prefix = 'orvanta-it-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  createdDirs.push(dir);
  return dir;
}

/** A minimal CDP client over one target's WebSocket. */
export class CdpSession {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.id !== undefined && this.pending.has(message.id)) {
        const { resolve, reject } = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of this.listeners) listener(message);
      }
    });
    socket.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('the devtools socket closed'));
      this.pending.clear();
    });
  }

  static async connect(url) {
    const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    await once(socket, 'open');
    return new CdpSession(socket);
  }

  onEvent(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  close() {
    this.socket.close();
  }
}

/** A second CDP session on the app's page, for domains a test enables and drops again. */
export async function openCdpSession(app) {
  const targets = await app.targets();
  const target = targets.find((t) => t.type === 'page' && t.url.startsWith(`${OWN_ORIGIN}/`));
  if (!target) throw new Error('the application page is gone');
  return CdpSession.connect(target.webSocketDebuggerUrl);
}

/** Thrown by evaluate() when the expression throws or its promise rejects. */
export class PageError extends Error {
  constructor(details) {
    const exception = details.exception || {};
    super(exception.description || (exception.value !== undefined ? String(exception.value) : details.text));
    this.value = exception.value;
  }
}

/** One running application instance. */
export class App {
  constructor(proc, port, profileDir, display) {
    this.proc = proc;
    this.port = port;
    this.profileDir = profileDir;
    this.display = display;
    this.stderr = '';
    this.exit = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.spawnError = null;
    proc.on('error', (error) => {
      this.spawnError = error;
    });
    proc.stderr.on('data', (chunk) => {
      this.stderr += chunk.toString();
    });
    proc.stdout.resume();
    this.session = null;
  }

  async targets() {
    const response = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return response.json();
  }

  /** Connects to the page target once the app's page is there and loaded. */
  async attach(pagePrefix = `${OWN_ORIGIN}/`) {
    const target = await waitFor(async () => {
      if (this.spawnError) throw new Error(`cannot start the program: ${this.spawnError.message}`);
      if (this.proc.exitCode !== null) throw new Error(`the program exited early:\n${this.stderr}`);
      const targets = await this.targets();
      return targets.find((t) => t.type === 'page' && t.url.startsWith(pagePrefix));
    }, 'the page', START_TIMEOUT_MS, 100);
    this.session = await CdpSession.connect(target.webSocketDebuggerUrl);
    // The initial empty document is "complete" too: wait for the page's own one.
    await waitFor(
      () => this.evaluate(`location.href.startsWith(${JSON.stringify(pagePrefix)}) && document.readyState === 'complete'`),
      'the page to load', START_TIMEOUT_MS);
    return this;
  }

  /**
   * Evaluates `expression` in the page (awaiting a returned promise) and returns its
   * value. `userGesture` makes it count as a user action (fullscreen, popups).
   */
  async evaluate(expression, { userGesture = false } = {}) {
    const result = await this.session.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
      userGesture,
    });
    if (result.exceptionDetails) throw new PageError(result.exceptionDetails);
    return result.result.value;
  }

  /** nativeBridge.invoke from inside the page: { ok: true, value } or { ok: false, error }. */
  /** Clicks the enabled button with that label inside the first element matching `scope`, as a user would. */
  clickButton(scope, label) {
    return this.evaluate(
      `(() => {
        const root = document.querySelector(${JSON.stringify(scope)});
        const button = root && [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)});
        if (!button || button.disabled) return false;
        button.click();
        return true;
      })()`,
      { userGesture: true },
    );
  }

  /** Starts a download of `body` named `name`, as the page's own links do. */
  download(name, body, type = 'text/plain') {
    return this.evaluate(
      `(() => {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([${JSON.stringify(body)}], { type: ${JSON.stringify(type)} }));
        link.download = ${JSON.stringify(name)};
        document.body.appendChild(link);
        link.click();
        link.remove();
        return true;
      })()`,
      { userGesture: true },
    );
  }

  /** Whether the page has an element matching `selector`. */
  exists(selector) {
    return this.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
  }

  invoke(command, args) {
    const argsText = args === undefined ? '' : `, ${JSON.stringify(args)}`;
    return this.evaluate(`window.nativeBridge.invoke(${JSON.stringify(command)}${argsText})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
  }

  /** The X window id of the app's top-level window (the mapped one titled "Orvanta"). */
  async windowId() {
    const env = { ...process.env, DISPLAY: this.display };
    return waitFor(async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(this.proc.pid), '--name', '^Orvanta$'], { env });
      return stdout.trim().split('\n').filter(Boolean)[0];
    }, 'the application window');
  }

  /** Ends the process (SIGTERM, then SIGKILL) if it still runs. */
  async stop() {
    if (this.session) this.session.close();
    await stopProcess(this.proc);
  }
}

/**
 * Starts the application on `display` with a devtools port and its own profile
 * folder; resolves once the page has loaded. `env` adds to or overrides the
 * environment (ORVANTA_INPUT_BACKEND defaults to "none").
 */
export async function startApp({
  display,
  profileDir = tempDir('orvanta-profile-'),
  env = {},
  attach = true,
  binary = APP_PATH,
  args = [],
  pagePrefix = `${OWN_ORIGIN}/`,
} = {}) {
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const proc = spawn(binary, args, {
      env: {
        ...process.env,
        DISPLAY: display,
        ORVANTA_DEVTOOLS_PORT: String(port),
        ORVANTA_PROFILE_DIR: profileDir,
        ORVANTA_INPUT_BACKEND: 'none',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const app = new App(proc, port, profileDir, display);
    if (!attach) return app;
    try {
      return await app.attach(pagePrefix);
    } catch (error) {
      await app.stop();
      // The port may have been taken between freePort() and the app's bind.
      if (attempt < 2 && /Couldn't bind|Address already in use/i.test(app.stderr)) continue;
      throw error;
    }
  }
}

/** Runs the application to its exit (for start-up failures): { code, signal, stderr }. */
export async function runToExit({ env = {}, timeoutMs = 20000 } = {}) {
  const proc = spawn(APP_PATH, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (chunk) => {
    stderr += chunk.toString();
  });
  proc.stdout.resume();
  const timer = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
  const [code, signal] = await new Promise((resolve, reject) => {
    proc.on('error', reject);
    proc.on('exit', (...result) => resolve(result));
  });
  clearTimeout(timer);
  return { code, signal, stderr };
}

/**
 * A stand-in for the system's URL handler: `xdg-open` and $BROWSER both append
 * their argument to a log, so a test sees what would have been opened.
 */
export function fakeUrlHandler() {
  const dir = tempDir('orvanta-opener-');
  const log = path.join(dir, 'opened.log');
  const script = path.join(dir, 'xdg-open');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return {
    env: { PATH: `${dir}:${process.env.PATH}`, BROWSER: script, DEFAULT_BROWSER: script },
    opened() {
      return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    },
  };
}

/** The lines of stderr that are ours, without Chromium's and Qt's own chatter. */
export function ownStderrLines(stderr) {
  return stderr
    .split('\n')
    .filter((line) => line.trim() !== '')
    .filter((line) => !/^(QStandardPaths|Sandboxing disabled|qt\.|\[\d+:\d+:|Failed to connect to the bus|DevTools listening|Remote debugging)/.test(line));
}

/**
 * Drives and reads the application's window on the display: `x` runs xdotool, `xprop`
 * reads the window's properties, `geometry`/`waitForGeometry` its frame position and
 * size, and `innerSize`/`waitForInnerSize` the page's viewport.
 */
export function windowDriver(display, app, windowId) {
  const env = { ...process.env, DISPLAY: display };
  const x = (...args) => run('xdotool', args, { env });
  const xprop = async (...props) => (await run('xprop', ['-id', windowId, ...props], { env })).stdout;
  async function geometry() {
    const { stdout } = await x('getwindowgeometry', '--shell', windowId);
    const values = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
    return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
  }
  /** Waits until each field given in `expected` (x, y, width, height) is the window's, give or take 3 px. */
  const waitForGeometry = (expected, what) =>
    waitFor(async () => {
      const now = await geometry();
      return Object.entries(expected).every(([field, value]) => Math.abs(now[field] - value) <= 3);
    }, what);
  const innerSize = () => app.evaluate('[window.innerWidth, window.innerHeight]');
  const waitForInnerSize = (width, height) =>
    waitFor(async () => {
      const [w, h] = await innerSize();
      return w === width && h === height;
    }, `an inner size of ${width} x ${height}`);
  return { x, xprop, geometry, waitForGeometry, innerSize, waitForInnerSize };
}
