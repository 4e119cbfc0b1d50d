// Two network namespaces of the test's own, joined by one veth pair whose addresses
// exist only inside them: nothing the tests send there can leave the machine. The
// signaling server runs in the first namespace and serves the built front end; each
// namespace gets its own Chromium, entered through a tiny wrapper executable. Faults are
// made with nftables (random loss) and by taking the link down and up again.
import { spawnSync } from 'node:child_process';
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, chromiumPath, distDir, missingPrerequisite, openApp, registerDevice, startSignalServer } from './harness.mjs';

/** A /30 that no route on this machine leads to; it exists only inside the two namespaces. */
export const ADDRESSES = ['10.213.0.1', '10.213.0.2'];
const NFT_TABLE = 'orvanta_faults';

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 10_000 });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed: ${result.error?.message ?? result.stderr.trim()}`);
  }
  return result.stdout;
}

const which = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;

/** Why the namespace tests cannot run here, or null when they can. */
export function netnsPrerequisite() {
  const missing = missingPrerequisite();
  if (missing) return missing;
  if (process.getuid?.() !== 0) return 'network namespaces need root';
  if (!which('ip')) return 'ip (iproute2) is missing';
  if (!which('nft')) return 'nft (nftables) is missing';
  const probe = `orvanta-probe-${process.pid}`;
  const added = spawnSync('ip', ['netns', 'add', probe], { encoding: 'utf8' });
  if (added.status !== 0) return `ip netns is not available: ${added.stderr.trim()}`;
  spawnSync('ip', ['netns', 'del', probe]);
  return null;
}

/**
 * Creates the two namespaces and the veth pair between them. Every name carries the
 * process id, so runs side by side never meet; `destroy` (also run at process exit,
 * should a test runner skip its `after`) removes all of it.
 */
export function createLink() {
  const tag = `${process.pid}`.slice(-6);
  const sides = ADDRESSES.map((address, i) => ({
    ns: `orvanta-${tag}-${'ab'[i]}`,
    dev: `orv${tag}${'ab'[i]}`,
    address,
  }));
  const [a, b] = sides;
  let destroyed = false;
  const destroy = () => {
    if (destroyed) return;
    destroyed = true;
    // Deleting a namespace deletes its end of the veth pair, and with it the other end.
    for (const side of sides) spawnSync('ip', ['netns', 'del', side.ns]);
  };
  process.once('exit', destroy);
  try {
    for (const side of sides) run('ip', ['netns', 'add', side.ns]);
    run('ip', ['link', 'add', a.dev, 'netns', a.ns, 'type', 'veth', 'peer', 'name', b.dev, 'netns', b.ns]);
    for (const side of sides) {
      run('ip', ['-n', side.ns, 'addr', 'add', `${side.address}/30`, 'dev', side.dev]);
      run('ip', ['-n', side.ns, 'link', 'set', side.dev, 'up']);
      run('ip', ['-n', side.ns, 'link', 'set', 'lo', 'up']);
    }
  } catch (error) {
    destroy();
    throw error;
  }
  const nft = (...args) => run('ip', ['netns', 'exec', a.ns, 'nft', ...args]);
  return {
    a,
    b,
    /** Drops about `percent` % of the packets in each direction on the link. */
    setLoss(percent) {
      this.clearLoss();
      nft('add', 'table', 'inet', NFT_TABLE);
      for (const [hook, dir] of [['output', 'oifname'], ['input', 'iifname']]) {
        nft('add', 'chain', 'inet', NFT_TABLE, hook, `{ type filter hook ${hook} priority 0; }`);
        nft('add', 'rule', 'inet', NFT_TABLE, hook, dir, a.dev, 'numgen', 'random', 'mod', '100', '<', `${percent}`, 'counter', 'drop');
      }
    },
    clearLoss() {
      spawnSync('ip', ['netns', 'exec', a.ns, 'nft', 'delete', 'table', 'inet', NFT_TABLE]);
    },
    /** Packets the loss rules dropped so far, both directions together. */
    droppedPackets() {
      const rules = nft('list', 'table', 'inet', NFT_TABLE);
      return [...rules.matchAll(/packets (\d+)/g)].reduce((sum, m) => sum + Number(m[1]), 0);
    },
    down: () => run('ip', ['-n', a.ns, 'link', 'set', a.dev, 'down']),
    up: () => run('ip', ['-n', a.ns, 'link', 'set', a.dev, 'up']),
    destroy,
  };
}

/** A Chromium whose process lives in the namespace `ns`. */
async function launchIn(ns, dir, extraArgs) {
  const wrapper = path.join(dir, `chromium-${ns}`);
  await writeFile(wrapper, `#!/bin/sh\nexec ip netns exec '${ns}' '${chromiumPath}' "$@"\n`);
  await chmod(wrapper, 0o755);
  return chromium.launch({ executablePath: wrapper, args: [...CHROMIUM_ARGS, ...extraArgs], headless: true });
}

/**
 * The link, the signaling server in namespace a (serving the front end as well), and
 * one Chromium per namespace. `device(side, ...initScripts)` opens a registered device
 * in side 'a' or 'b'; `close` ends everything and removes the namespaces.
 */
export async function startNetRig() {
  const rig = {
    link: createLink(),
    browsers: {},
    async device(side, ...initScripts) {
      const app = await openApp(rig.browsers[side], rig.siteUrl, { storage: { signalingUrl: rig.server.url } });
      app.browser = rig.browsers[side];
      return registerDevice(app, initScripts);
    },
    async close() {
      for (const browser of Object.values(rig.browsers)) await browser.close().catch(() => {});
      await rig.server?.stop();
      rig.link.destroy();
      if (rig.dir) await rm(rig.dir, { recursive: true, force: true });
    },
  };
  try {
    rig.dir = await mkdtemp(path.join(tmpdir(), 'orvanta-netns-'));
    rig.server = await startSignalServer({
      host: rig.link.a.address,
      netns: rig.link.a.ns,
      extraArgs: ['--web-root', distDir],
    });
    rig.siteUrl = `http://${rig.link.a.address}:${rig.server.port}/`;
    const extraArgs = [
      // A page from a private address is not a secure context by itself; this one is ours.
      `--unsafely-treat-insecure-origin-as-secure=${rig.siteUrl.slice(0, -1)}`,
      // Plain host candidates: no multicast name resolution inside the namespaces.
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ];
    rig.browsers.a = await launchIn(rig.link.a.ns, rig.dir, extraArgs);
    rig.browsers.b = await launchIn(rig.link.b.ns, rig.dir, extraArgs);
  } catch (error) {
    await rig.close();
    throw error;
  }
  return rig;
}
