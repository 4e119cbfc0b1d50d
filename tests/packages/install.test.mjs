// The Debian packages end to end on this machine: built by the project's CPack
// configuration, checked by lintian, installed with apt, the installed server run
// exactly as its systemd unit runs it (own user, --db under /var/lib), the
// installed application on a private Xvfb registered with that server, then both
// purged: nothing may be left but the server's data. The test owns the package
// names orvanta and orvanta-signal on the machine it runs on.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freePort, run, startApp, startXvfb, stopProcess, tempDir, waitFor } from '../integration/harness.mjs';

const BUILD_DIR = path.resolve(process.env.ORVANTA_BUILD_DIR || '../build');
const PACKAGES = ['orvanta', 'orvanta-signal'];
const SERVICE_USER = 'orvanta-signal';
const DATA_DIR = '/var/lib/orvanta-signal';
const CONFIG = '/etc/default/orvanta-signal';
const APP_CONFIG = '/etc/orvanta/orvanta.conf';
const UNITS = ['orvanta-signal.service', 'orvanta-signal-watchdog.service', 'orvanta-signal-watchdog.timer'];
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];
const LONG = { timeout: 600_000, maxBuffer: 64 * 1024 * 1024 };
const APT_ENV = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };

function skipReason() {
  if (process.getuid() !== 0) return 'installing packages needs root';
  for (const tool of ['/usr/bin/apt-get', '/usr/bin/lintian', '/usr/bin/Xvfb', '/usr/bin/setpriv']) {
    if (!fs.existsSync(tool)) return `${tool} is missing (scripts/setup installs it)`;
  }
  return null;
}

async function ok(file, args, options = {}) {
  const result = await run(file, args, options);
  assert.equal(result.code, 0, `${file} ${args.join(' ')} failed:\n${result.stdout}\n${result.stderr}`);
  return result;
}

const apt = (...args) => ok('apt-get', ['-y', '-q', '-o', 'DPkg::Lock::Timeout=300', ...args], { ...LONG, env: APT_ENV });

async function installed(name) {
  const { stdout } = await run('dpkg-query', ['-W', '-f=${Status}', name]);
  return stdout.includes('ok installed');
}

async function purgeAll() {
  const present = [];
  for (const name of PACKAGES) {
    const { stdout } = await run('dpkg-query', ['-W', '-f=${Status}', name]);
    if (stdout.trim() && !stdout.includes('not-installed')) present.push(name);
  }
  if (present.length) await apt('purge', ...present);
}

const userEntry = async (database, name) => (await run('getent', [database, name])).stdout.trim();

/** The unit's ExecStart= with the variables of the settings file filled in, as systemd does. */
async function unitCommand() {
  const unit = fs.readFileSync('/lib/systemd/system/orvanta-signal.service', 'utf8');
  const execStart = unit.match(/^ExecStart=(.*)$/m)[1];
  const { stdout } = await ok('sh', ['-c', `. ${CONFIG}; printf '%s\\n%s' "$LISTEN" "$OPTIONS"`]);
  const [listen, options] = stdout.split('\n');
  const words = [];
  for (const word of execStart.trim().split(/\s+/)) {
    if (word === '$OPTIONS') words.push(...options.split(/\s+/).filter(Boolean));
    else words.push(word.replace('${LISTEN}', listen));
  }
  return words;
}

/** Width and height from a PNG's header. */
function pngSize(file) {
  const header = fs.readFileSync(file).subarray(0, 24);
  assert.equal(header.toString('latin1', 1, 4), 'PNG', `${file} is not a PNG`);
  return [header.readUInt32BE(16), header.readUInt32BE(20)];
}

describe('Debian packages', { skip: skipReason() ?? false }, () => {
  let debs;
  let port;
  let server;
  let xvfb;
  let app;
  let fileLists;

  before(async () => {
    await purgeAll();
    fs.rmSync(DATA_DIR, { recursive: true, force: true });
  });

  after(async () => {
    await app?.stop();
    await xvfb?.stop();
    if (server) await stopProcess(server);
    await purgeAll().catch((error) => console.error(error.message));
    fs.rmSync(DATA_DIR, { recursive: true, force: true });
  });

  it('build with the project build, and lintian finds no errors', async () => {
    await ok('cmake', ['--build', BUILD_DIR, '--target', 'packages'], LONG);
    debs = PACKAGES.map((name) => path.join(BUILD_DIR, 'packages', `${name}_0.1.0_amd64.deb`));
    for (const deb of debs) assert.ok(fs.existsSync(deb), `${deb} was not built`);
    const lint = await run('lintian', ['--fail-on', 'error', '--no-tag-display-limit', ...debs], LONG);
    assert.equal(lint.code, 0, `lintian:\n${lint.stdout}${lint.stderr}`);
    assert.doesNotMatch(lint.stdout, /^E: /m);
  });

  it('install with their declared dependencies, a system user and valid desktop files', async () => {
    await apt('install', '--no-install-recommends', ...debs);
    for (const name of PACKAGES) assert.ok(await installed(name), `${name} is not installed`);
    fileLists = {};
    for (const name of PACKAGES) {
      fileLists[name] = (await ok('dpkg-query', ['-L', name])).stdout.split('\n').filter((line) => line.startsWith('/'));
    }

    const { stdout: depends } = await ok('dpkg-query', ['-W', '-f=${Depends}', 'orvanta']);
    for (const dependency of ['libqt6webenginecore6', 'libqt6webenginecore6-bin', 'libqt6gui6']) {
      assert.match(depends, new RegExp(`(^|, )${dependency}( |,|$)`), `orvanta does not depend on ${dependency}: ${depends}`);
    }

    const [, , uid, , , home, shell] = (await userEntry('passwd', SERVICE_USER)).split(':');
    assert.ok(Number(uid) > 0 && Number(uid) < 1000, `${SERVICE_USER} is not a system user (uid ${uid})`);
    assert.equal(home, DATA_DIR);
    assert.match(shell, /nologin|false/);
    const data = fs.statSync(DATA_DIR);
    assert.equal(data.uid, Number(uid));
    assert.equal(data.mode & 0o777, 0o750);

    for (const unit of UNITS) await ok('systemd-analyze', ['verify', `/lib/systemd/system/${unit}`]);
    await ok('desktop-file-validate', ['/usr/share/applications/com.velmor.orvanta.desktop']);
    await ok('appstreamcli', ['validate', '--no-net', '/usr/share/metainfo/com.velmor.orvanta.metainfo.xml']);
    for (const size of ICON_SIZES) {
      assert.deepEqual(pngSize(`/usr/share/icons/hicolor/${size}x${size}/apps/com.velmor.orvanta.png`), [size, size]);
    }

  });

  it("the installed server runs as its unit runs it and its health check sees /healthz", async () => {
    port = await freePort();
    const settings = fs.readFileSync(CONFIG, 'utf8');
    assert.match(settings, /^LISTEN=127\.0\.0\.1:8080$/m);
    fs.writeFileSync(CONFIG, settings.replace(/^LISTEN=.*$/m, `LISTEN=127.0.0.1:${port}`));
    const healthcheck = '/usr/lib/orvanta-signal/healthcheck';
    assert.notEqual((await run(healthcheck, [])).code, 0, 'the health check passes without a server');

    const [binary, ...args] = await unitCommand();
    assert.equal(binary, '/usr/bin/orvanta-signal');
    assert.ok(args.includes(`${DATA_DIR}/bindings.sqlite`), `no --db under ${DATA_DIR}: ${args.join(' ')}`);
    server = spawn('setpriv', [`--reuid=${SERVICE_USER}`, `--regid=${SERVICE_USER}`, '--init-groups', binary, ...args], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    server.stdout.on('data', (chunk) => (output += chunk));
    server.stderr.on('data', (chunk) => (output += chunk));
    await ok(healthcheck, ['--wait', '20'], { timeout: 30_000 });
    const response = await fetch(`http://127.0.0.1:${port}/healthz`);
    assert.equal(response.status, 200, output);
    const database = fs.statSync(`${DATA_DIR}/bindings.sqlite`);
    assert.equal(database.uid, Number((await userEntry('passwd', SERVICE_USER)).split(':')[2]));
  });

  it('the installed application, pointed at the installed server by its settings file, registers there', async () => {
    xvfb = await startXvfb({ width: 1280, height: 800 });
    // The package's settings file points every user at the installed server.
    const settings = fs.readFileSync(APP_CONFIG, 'utf8');
    assert.match(settings, /^#signaling-url = /m);
    fs.writeFileSync(APP_CONFIG, `${settings}\nsignaling-url = ws://127.0.0.1:${port}\n`);
    app = await startApp({ display: xvfb.display, binary: '/usr/bin/orvanta', env: { HOME: tempDir('orvanta-home-') } });
    await waitFor(
      () => app.evaluate(`document.querySelector('[data-testid="signaling-status"]')?.textContent.includes('Ready for Connections') ?? false`),
      'the dashboard to show the registered state',
      30_000,
      200,
    );
    const address = await app.evaluate(`document.querySelector('[data-testid="own-address"]').textContent`);
    assert.match(address, /^\d{3} \d{3} \d{3}$/);
    await app.stop();
    app = null;
    await xvfb.stop();
    xvfb = null;
    await stopProcess(server);
    server = null;
  });

  it('purge removes every file but the server data, and the service user', async () => {
    assert.ok(fileLists, 'the packages were not installed');
    await apt('purge', ...PACKAGES);
    for (const name of PACKAGES) assert.equal(await installed(name), false);

    const leftovers = [];
    for (const file of [...fileLists.orvanta, ...fileLists['orvanta-signal']]) {
      if (!fs.existsSync(file)) continue;
      // Directories shared with other packages (/usr/bin, /etc/default, ...) stay.
      if (fs.statSync(file).isDirectory() && (await run('dpkg-query', ['-S', file])).code === 0) continue;
      leftovers.push(file);
    }
    for (const dir of ['/etc/systemd/system', '/var/lib/systemd/deb-systemd-helper-enabled', '/var/lib/systemd/deb-systemd-helper-masked']) {
      const found = await run('find', [dir, '-name', 'orvanta-signal*']);
      leftovers.push(...found.stdout.split('\n').filter(Boolean));
    }
    assert.deepEqual(leftovers, []);
    assert.equal(await userEntry('passwd', SERVICE_USER), '');
    assert.equal(await userEntry('group', SERVICE_USER), '');

    // The address ownership database is kept, owned by root and closed to others.
    const data = fs.statSync(DATA_DIR);
    assert.equal(data.uid, 0);
    assert.equal(data.mode & 0o777, 0o700);
    assert.ok(fs.existsSync(`${DATA_DIR}/bindings.sqlite`));
    assert.equal(fs.statSync(`${DATA_DIR}/bindings.sqlite`).uid, 0);
  });
});
