// Browser end-to-end harness: the real signaling server, the built front end over
// http on loopback (a secure context), and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { createServer } from 'node:http';
import { open, readFile, stat } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const distDir = process.env.ORVANTA_UI_DIST || path.join(repoRoot, 'ui', 'dist');
export const chromiumPath = process.env.ORVANTA_CHROMIUM || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  '--auto-select-desktop-capture-source=Entire screen',
];

/** Path of the signaling server binary, or null when it has not been built. */
export function signalServerBinary() {
  const bin = process.env.ORVANTA_SIGNAL_BIN;
  return bin && existsSync(bin) ? bin : null;
}

/** Why a browser test cannot run here, or null when it can. */
export function missingPrerequisite({ needServer = true } = {}) {
  if (!existsSync(path.join(distDir, 'index.html'))) return `front end not built (${distDir})`;
  if (!existsSync(chromiumPath)) return `no Chromium at ${chromiumPath}`;
  if (needServer && !signalServerBinary()) return 'ORVANTA_SIGNAL_BIN is not set to a built signaling server';
  return null;
}

/**
 * Starts the signaling server on loopback, or on `host` inside the network namespace
 * `netns`. With port 0 the server picks a free port and prints it; pass a port to
 * restart a stopped server on the same one.
 */
export async function startSignalServer({ port = 0, host = '127.0.0.1', netns = null, extraArgs = [], timeoutMs = 10000 } = {}) {
  const bin = signalServerBinary();
  if (!bin) throw new Error('ORVANTA_SIGNAL_BIN is not set to a built signaling server');
  // Each test run starts with no devices (bindings in memory only) and serves no
  // /metrics; every browser registers from loopback, so new addresses are unlimited.
  const args = ['--listen', `${host}:${port}`, '--ephemeral', '--metrics-listen', 'off', '--new-addresses-per-hour', '0', ...extraArgs];
  // `ip netns exec` enters the namespace and then execs the server: one process either way.
  const child = netns
    ? spawn('ip', ['netns', 'exec', netns, bin, ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const actualPort = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`signaling server did not report its port: ${output}`)), timeoutMs);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = output.match(/listening on \S+:(\d{2,5})\b/) || output.match(/(?:127\.0\.0\.1|localhost|\]|port)[:= ]+(\d{2,5})\b/i) || output.match(/^\s*(\d{2,5})\s*$/m);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`signaling server exited with ${code}: ${output}`));
    });
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  // Keep draining the pipes so the server never blocks on a full one.
  child.stdout.resume();
  child.stderr.resume();
  return {
    port: actualPort,
    pid: child.pid,
    url: `ws://${host}:${actualPort}`,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

/** Serves the built front end on 127.0.0.1; unknown paths get the entry page. */
export async function serveDist(root = distDir) {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
      if (!file.startsWith(root)) file = path.join(root, 'index.html');
      let info = await stat(file).catch(() => null);
      if (!info || info.isDirectory()) {
        file = path.join(root, 'index.html');
        info = await stat(file);
      }
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch (error) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: chromiumPath, args: [...CHROMIUM_ARGS, ...extraArgs], headless: true });
}

/**
 * A Chromium of the test's own over a profile folder that outlives it, as an installed
 * program's does: `kill` ends its process at once (a crash or a power cut, to the
 * page), and a later launch over the same folder finds what the page stored.
 */
export async function launchProfileBrowser(profileDir, { timeoutMs = 20000 } = {}) {
  const child = spawn(chromiumPath, [...CHROMIUM_ARGS, `--user-data-dir=${profileDir}`, '--remote-debugging-port=0', 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let output = '';
  const endpoint = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Chromium did not open its debugging port: ${output}`)), timeoutMs);
    child.stderr.on('data', (chunk) => {
      output += chunk.toString();
      const match = output.match(/DevTools listening on (ws:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Chromium exited with ${code}: ${output}`));
    });
  });
  child.stderr.resume();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const browser = await chromium.connectOverCDP(endpoint);
  return {
    browser,
    context: browser.contexts()[0],
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

/**
 * A fresh browser context (its own local storage, so its own device address)
 * with the page opened. Settings such as the signaling URL are put into local
 * storage before the page's own script runs, on the first load only.
 */
export async function openApp(browser, appUrl, { storage = {}, viewport = { width: 960, height: 640 }, colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
  await context.addInitScript((values) => {
    try {
      if (location.protocol !== 'http:' || sessionStorage.getItem('__e2e_seeded')) return;
      sessionStorage.setItem('__e2e_seeded', '1');
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    } catch {
      // about:blank and other opaque origins have no storage
    }
  }, storage);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(appUrl);
  return { context, page, errors };
}

/** An address as the application shows it: three groups of three digits. */
export const grouped = (address) => `${address.slice(0, 3)} ${address.slice(3, 6)} ${address.slice(6)}`;

/** The own device address shown on the dashboard, without blanks. */
export async function ownAddress(page) {
  const text = await page.locator('[data-testid="own-address"]').first().textContent();
  return text.replace(/\s+/g, '');
}

/**
 * What the browser tests share: the signaling server, the built front end and one
 * Chromium. `open` gives a fresh device (its own browser context) pointed at that
 * server; `device` one with the given init scripts installed, registered ("Ready for
 * Connections") and its address read. `server` may be replaced by a test that restarts
 * it; `close` ends whatever is running then.
 */
export async function startRig({ serverArgs = [], browserArgs = [] } = {}) {
  const rig = {
    contexts: [],
    async open(options = {}) {
      const app = await openApp(rig.browser, rig.site.url, { storage: { signalingUrl: rig.server.url }, ...options });
      rig.contexts.push(app.context);
      return app;
    },
    async device(...initScripts) {
      return registerDevice(await rig.open(), initScripts);
    },
    async close() {
      for (const context of rig.contexts) await context.close().catch(() => {});
      await rig.browser?.close();
      await rig.site?.close();
      await rig.server?.stop();
    },
  };
  try {
    rig.server = await startSignalServer({ extraArgs: serverArgs });
    rig.site = await serveDist();
    rig.browser = await launchBrowser(browserArgs);
  } catch (error) {
    await rig.close();
    throw error;
  }
  return rig;
}

/**
 * Brings an opened app to "Ready for Connections" and reads its address into
 * `app.address`. Init scripts are installed first; the page is then reloaded so that
 * they run before its own script.
 */
export async function registerDevice(app, initScripts = []) {
  if (initScripts.length > 0) {
    for (const script of initScripts) await app.context.addInitScript(script);
    await app.page.reload();
  }
  await app.page.locator('[data-testid="signaling-status"]', { hasText: 'Ready for Connections' }).waitFor();
  app.address = await ownAddress(app.page);
  return app;
}

/** Device `a` asks `b` (typed without blanks) for a session and `b` accepts at once. */
export async function askAndAccept(a, b) {
  await a.page.locator('.partner-input').fill(b.address);
  await a.page.locator('button.btn-start').click();
  await b.page.locator(`.tab-views [data-tab-id="incoming-${a.address}"]`).getByRole('button', { name: 'Accept' }).click();
}

/** Init script: keeps the page's data channels in `window.__channels` so a test can watch them. */
export function observeChannels() {
  const Native = window.RTCPeerConnection;
  window.__channels = [];
  window.RTCPeerConnection = function (...args) {
    const pc = new Native(...args);
    const create = pc.createDataChannel.bind(pc);
    pc.createDataChannel = (...a) => {
      const channel = create(...a);
      window.__channels.push(channel);
      return channel;
    };
    pc.addEventListener('datachannel', (event) => window.__channels.push(event.channel));
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

/**
 * Device `a` asks `b` (typed without blanks) for a session and `b` accepts; returns
 * when both show the session lobby and each has the named data channels open (both
 * devices need the `observeChannels` init script). Sets `view` on each to its session tab.
 */
export async function connectPair(a, b, channels) {
  const tab = (page, tabId) => page.locator(`.tab-views [data-tab-id="${tabId}"]`);
  await askAndAccept(a, b);
  a.view = tab(a.page, `session-${b.address}`);
  b.view = tab(b.page, `incoming-${a.address}`);
  await a.view.locator('[data-testid="session-lobby"]').waitFor();
  await b.view.locator('[data-testid="session-lobby"]').waitFor();
  for (const side of [a, b]) {
    await side.page.waitForFunction(
      (labels) => labels.every((label) => window.__channels.some((c) => c.label === label && c.readyState === 'open')),
      channels,
      { timeout: 15_000 },
    );
  }
}

/**
 * Init script or page function: keeps every text the banner shows in `window.__banners`,
 * in the order shown. Confirmations show for 3 s only, which a loaded machine can let a
 * polling wait miss.
 */
export function watchBanner() {
  window.__banners = [];
  // The text last seen lives here, not in the list: a test empties the list while a banner
  // still shows, and that banner must not count again when something else in the page changes.
  let shown = null;
  new MutationObserver(() => {
    const text = document.querySelector('.banner-text')?.textContent || null;
    if (text && text !== shown) window.__banners.push(text);
    shown = text;
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/** Writes `megabytes` MiB of random bytes to `file`; returns their SHA-256 in hex. */
export async function writeRandomFile(file, megabytes) {
  const handle = await open(file, 'w');
  const block = Buffer.alloc(1_048_576);
  const hash = createHash('sha256');
  for (let i = 0; i < megabytes; i++) {
    randomFillSync(block);
    hash.update(block);
    await handle.write(block);
  }
  await handle.close();
  return hash.digest('hex');
}
