// A session that can only go through the TURN relay: a private coturn that shares
// its secret with the signaling server, which hands each registered device a
// short-lived credential. Both pages allow relayed candidates only, so the session
// connects through the relay or not at all.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startCoturn } from '../server/turn_client.mjs';
import { connectPair, missingPrerequisite, observeChannels, startRig } from './harness.mjs';

const skip = missingPrerequisite() ?? (existsSync('/usr/bin/turnserver') ? null : 'turnserver (coturn) is missing');

/** Init script: every peer connection of the page allows relayed candidates only. */
function relayOnly() {
  const Native = window.RTCPeerConnection;
  window.__relayConfigs = [];
  window.__relayPeers = [];
  window.RTCPeerConnection = function (config = {}, ...rest) {
    window.__relayConfigs.push(config);
    const pc = new Native({ ...config, iceTransportPolicy: 'relay' }, ...rest);
    window.__relayPeers.push(pc);
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

/** The candidate type of this side's end of the selected pair. */
function selectedLocalCandidateType(page) {
  return page.evaluate(async () => {
    const stats = await window.__relayPeers[0].getStats();
    for (const report of stats.values()) {
      if (report.type !== 'transport' || !report.selectedCandidatePairId) continue;
      const pair = stats.get(report.selectedCandidatePairId);
      return stats.get(pair.localCandidateId)?.candidateType ?? null;
    }
    return null;
  });
}

describe('a session through the relay', { skip: skip ?? false }, () => {
  let coturn;
  let rig;
  let dir;

  before(async () => {
    const secret = crypto.randomBytes(24).toString('base64url');
    coturn = await startCoturn(secret);
    dir = await mkdtemp(path.join(tmpdir(), 'orvanta-relay-'));
    const secretFile = path.join(dir, 'turn-secret');
    await writeFile(secretFile, `${secret}\n`, { mode: 0o600 });
    rig = await startRig({
      serverArgs: ['--turn-secret-file', secretFile, '--turn-urls', `turn:127.0.0.1:${coturn.port}?transport=udp`],
    });
  });

  after(async () => {
    await rig?.close();
    await coturn?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("connects with the server's credential, chats and moves a file over a relayed pair", async () => {
    const a = await rig.device(relayOnly, observeChannels);
    const b = await rig.device(relayOnly, observeChannels);
    await connectPair(a, b, ['control', 'file-transfer']);

    for (const side of [a, b]) {
      const servers = await side.page.evaluate(() => window.__relayConfigs[0].iceServers);
      const relay = servers.find((server) => [server.urls].flat().some((url) => url.includes(`:${coturn.port}`)));
      assert.ok(relay, `no relay from the server in ${JSON.stringify(servers)}`);
      assert.match(relay.username, new RegExp(`^\\d+:${side.address}$`));
      assert.equal(await selectedLocalCandidateType(side.page), 'relay');
    }

    await a.view.locator('.chat-input').fill('through the relay');
    await a.view.locator('.chat-send').click();
    await b.view.locator('.chat-line:not(.own) .chat-bubble', { hasText: 'through the relay' }).waitFor();

    const bytes = crypto.randomBytes(256 * 1024);
    await a.view.locator('input[type="file"]').setInputFiles({ name: 'relayed.bin', mimeType: 'application/octet-stream', buffer: bytes });
    const row = b.view.locator('[data-testid="file-row"]', { hasText: 'relayed.bin' });
    await row.waitFor({ timeout: 30_000 });
    const [download] = await Promise.all([b.page.waitForEvent('download'), row.getByRole('button', { name: 'Save to System' }).click()]);
    assert.ok((await readFile(await download.path())).equals(bytes));
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });
});
