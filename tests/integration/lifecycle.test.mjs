// The process around the page: fatal start-up failures, two instances side by side
// with their own profiles, storage that survives a restart, an exit that a running
// capture loop does not hold up, remote debugging on loopback only, and the
// allocator setting the web engine's processes inherit.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ownStderrLines, run, runToExit, sleep, startApp, startXvfb, tempDir, waitFor } from './harness.mjs';

let xvfb;

before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 800 });
});

after(async () => {
  await xvfb?.stop();
});

/** Asks the page to close its window and waits for the process to end. */
async function closeFromPage(app) {
  await app.evaluate('window.nativeBridge.window.close(); true').catch(() => {});
  const result = await Promise.race([app.exit, sleep(15000).then(() => null)]);
  app.session?.close();
  return result;
}

/** Local addresses on which something listens on `port` (from /proc/net/tcp and tcp6). */
function listeningAddresses(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  const found = [];
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    if (!fs.existsSync(file)) continue;
    for (const line of fs.readFileSync(file, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 4 || fields[3] !== '0A') continue; // 0A: LISTEN
      const [address, portHex] = fields[1].split(':');
      if (portHex === hexPort) found.push(address);
    }
  }
  return found;
}

describe('start-up failures', () => {
  const table = [
    {
      name: 'no display for the input-injection handle',
      env: { DISPLAY: '', ORVANTA_INPUT_BACKEND: '' },
      message: /display/i,
    },
    { name: 'a devtools port that is not a number', env: { ORVANTA_DEVTOOLS_PORT: 'abc' }, message: /ORVANTA_DEVTOOLS_PORT/ },
    { name: 'a devtools port out of range', env: { ORVANTA_DEVTOOLS_PORT: '70000' }, message: /ORVANTA_DEVTOOLS_PORT/ },
    { name: 'devtools port zero', env: { ORVANTA_DEVTOOLS_PORT: '0' }, message: /ORVANTA_DEVTOOLS_PORT/ },
  ];
  for (const { name, env, message } of table) {
    test(`${name}: non-zero exit and one line on stderr`, async () => {
      const result = await runToExit({
        env: { DISPLAY: xvfb.display, ORVANTA_INPUT_BACKEND: 'none', ORVANTA_PROFILE_DIR: tempDir(), ...env },
      });
      assert.notEqual(result.code, 0, result.stderr);
      assert.equal(result.signal, null);
      const lines = ownStderrLines(result.stderr);
      assert.equal(lines.length, 1, `expected one line of our own, got:\n${result.stderr}`);
      assert.match(lines[0], message);
    });
  }

  test('a data folder that cannot be created is fatal', async () => {
    const blocker = path.join(tempDir(), 'a-file');
    fs.writeFileSync(blocker, '');
    const result = await runToExit({
      env: { DISPLAY: xvfb.display, ORVANTA_INPUT_BACKEND: 'none', ORVANTA_PROFILE_DIR: path.join(blocker, 'profile') },
    });
    assert.notEqual(result.code, 0);
    const lines = ownStderrLines(result.stderr).filter((line) => !/sandbox is turned off/.test(line));
    assert.equal(lines.length, 1, result.stderr);
    assert.match(lines[0], /Cannot create the data folder/);
  });
});

describe('profiles', () => {
  test('two instances run side by side, each with its own storage, which survives a close or a SIGTERM', async () => {
    const profileA = tempDir('orvanta-profile-a-');
    const profileB = tempDir('orvanta-profile-b-');
    let [a, b] = await Promise.all([
      startApp({ display: xvfb.display, profileDir: profileA }),
      startApp({ display: xvfb.display, profileDir: profileB }),
    ]);
    try {
      const store = (app, who) => app.evaluate(`(async () => {
        localStorage.setItem('who', ${JSON.stringify(who)});
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open('OrvantaDB');
          open.onupgradeneeded = () => open.result.createObjectStore('recordings', { keyPath: 'id' });
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        await new Promise((resolve, reject) => {
          const tx = db.transaction('recordings', 'readwrite');
          tx.objectStore('recordings').put({ id: 1, owner: ${JSON.stringify(who)} });
          tx.oncomplete = resolve;
          tx.onerror = () => reject(tx.error);
        });
        db.close();
        return true;
      })()`);
      const read = (app) => app.evaluate(`(async () => {
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open('OrvantaDB');
          open.onupgradeneeded = () => open.result.createObjectStore('recordings', { keyPath: 'id' });
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        const row = await new Promise((resolve, reject) => {
          const get = db.transaction('recordings').objectStore('recordings').get(1);
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        });
        db.close();
        return { local: localStorage.getItem('who'), db: row ? row.owner : null };
      })()`);

      await store(a, 'A');
      await store(b, 'B');
      assert.deepEqual(await read(a), { local: 'A', db: 'A' });
      assert.deepEqual(await read(b), { local: 'B', db: 'B' });
      assert.deepEqual(await a.invoke('mouse_move', { x: 1, y: 1 }), { ok: true, value: null });
      assert.deepEqual(await b.invoke('mouse_move', { x: 2, y: 2 }), { ok: true, value: null });

      // Closing A's window ends A alone, cleanly; B goes on.
      const exit = await closeFromPage(a);
      assert.deepEqual(exit, { code: 0, signal: null });
      assert.deepEqual(await b.invoke('stop_capture', {}), { ok: true, value: null });

      a = await startApp({ display: xvfb.display, profileDir: profileA });
      assert.deepEqual(await read(a), { local: 'A', db: 'A' });
      assert.ok(fs.existsSync(path.join(profileA, 'webengine')));

      // A termination request (logout, shutdown) closes B the same orderly way.
      await store(b, 'B2');
      b.session.close();
      b.proc.kill('SIGTERM');
      assert.deepEqual(await b.exit, { code: 0, signal: null });
      b = await startApp({ display: xvfb.display, profileDir: profileB });
      assert.deepEqual(await read(b), { local: 'B2', db: 'B2' });
    } finally {
      await a.stop();
      await b.stop();
    }
  });
});

describe('exit', () => {
  test('closing the window while a capture loop runs ends the process at once', async () => {
    const app = await startApp({ display: xvfb.display });
    try {
      await app.evaluate(`window.nativeBridge.listen('frame_captured', () => { window.__frames = (window.__frames || 0) + 1; }).then(() => true)`);
      assert.deepEqual(await app.invoke('start_capture', {}), { ok: true, value: null });
      await waitFor(() => app.evaluate('(window.__frames || 0) >= 2'), 'captured frames', 20000);
      const started = Date.now();
      const exit = await closeFromPage(app);
      assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
      // Generous: the point is that the process ends, not how fast a loaded machine is.
      assert.ok(Date.now() - started < 10000);
    } finally {
      await app.stop();
    }
  });
});

describe('remote debugging', () => {
  test('ORVANTA_DEVTOOLS_PORT listens on 127.0.0.1 only', async () => {
    const app = await startApp({ display: xvfb.display });
    try {
      assert.deepEqual(listeningAddresses(app.port), ['0100007F']);
    } finally {
      await app.stop();
    }
  });

  test('without ORVANTA_DEVTOOLS_PORT nothing listens, whatever the environment asks of the web engine', async () => {
    const app = await startApp({ display: xvfb.display, attach: false, env: { ORVANTA_DEVTOOLS_PORT: '' } });
    const port = app.port;
    const inherited = await startApp({
      display: xvfb.display,
      attach: false,
      env: { ORVANTA_DEVTOOLS_PORT: '', QTWEBENGINE_REMOTE_DEBUGGING: `0.0.0.0:${port + 1}` },
    });
    try {
      for (const instance of [app, inherited]) {
        await waitFor(async () => {
          const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(instance.proc.pid), '--name', '^Orvanta$'],
            { env: { ...process.env, DISPLAY: xvfb.display } });
          return stdout.trim() !== '';
        }, 'the window', 20000);
      }
      await sleep(1000);
      assert.deepEqual(listeningAddresses(port), []);
      assert.deepEqual(listeningAddresses(port + 1), []);
      assert.doesNotMatch(app.stderr + inherited.stderr, /DevTools listening/);
    } finally {
      await app.stop();
      await inherited.stop();
    }
  });
});

/** The environment of every web engine process below `pid`, one object per process. */
function webEngineEnvironments(pid) {
  const parentOf = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = [pid];
  for (let i = 0; i < below.length; i++) for (const [child, parent] of parentOf) if (parent === below[i]) below.push(child);
  const environments = [];
  for (const child of below.slice(1)) {
    try {
      if (!fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('QtWebEngineProcess')) continue;
      const pairs = fs.readFileSync(`/proc/${child}/environ`, 'utf8').split('\0').filter(Boolean);
      environments.push(Object.fromEntries(pairs.map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)])));
    } catch {
      // gone meanwhile
    }
  }
  return environments;
}

describe('memory', () => {
  // A recording's encoder frees megabyte frame buffers that glibc would otherwise keep.
  test('the web engine processes run with a fixed allocator threshold, unless the user chose one', async () => {
    for (const [env, expected] of [
      [{}, '131072'],
      [{ MALLOC_MMAP_THRESHOLD_: '65536' }, '65536'],
    ]) {
      const app = await startApp({ display: xvfb.display, env });
      try {
        const environments = webEngineEnvironments(app.proc.pid);
        assert.ok(environments.length >= 2, 'no web engine processes found');
        assert.deepEqual(environments.map((e) => e.MALLOC_MMAP_THRESHOLD_), environments.map(() => expected));
      } finally {
        await app.stop();
      }
    }
  });
});
