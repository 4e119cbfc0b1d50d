// Short-lived TURN credentials: handed to a socket once it has registered,
// renewed while it stays, and accepted by a real coturn that shares the secret.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { runServer, startServer, Client, registered, identity, tempDir, sleep } from './harness.mjs';
import { allocate, startCoturn } from './turn_client.mjs';

const SECRET = crypto.randomBytes(24).toString('base64url');
const URLS = ['turn:127.0.0.1:3478?transport=udp', 'turns:relay.example:5349?transport=tcp'];
const dir = tempDir();
const secretFile = path.join(dir, 'turn-secret');
fs.writeFileSync(secretFile, `${SECRET}\n`, { mode: 0o600 });

const turnArgs = (ttl = 3600, urls = URLS) =>
  ['--turn-secret-file', secretFile, '--turn-urls', urls.join(','), '--turn-ttl', String(ttl)];
const hmac = (secret, username) => crypto.createHmac('sha1', secret).update(username).digest('base64');
const nowSeconds = () => Math.floor(Date.now() / 1000);

let server;
before(async () => { server = await startServer(['--verbose', ...turnArgs()]); });
after(async () => { await server.stop(); });

describe('credentials', () => {
  test('arrive right after "registered", never before registration', async () => {
    const c = await Client.connect(server.url);
    const who = identity();
    // A round trip before registering: nothing but the pong comes back.
    await c.sync();
    assert.deepEqual(c.inbox.map((m) => m.type), []);

    c.send({ type: 'register', deviceId: who.id, secret: who.secret });
    assert.equal((await c.next()).type, 'registered');
    const m = await c.next();
    assert.equal(m.type, 'ice-servers');
    c.close();
  });

  test('carry the relay addresses and a credential for this device that verifies and expires', async () => {
    const c = await Client.connect(server.url);
    const who = identity();
    const before = nowSeconds();
    c.send({ type: 'register', deviceId: who.id, secret: who.secret });
    const m = await c.next('ice-servers');
    assert.deepEqual(Object.keys(m).filter((k) => k !== 'raw' && k !== 'isBinary'),
      ['type', 'iceServers', 'expiresAt', 'ttl']);
    assert.equal(m.iceServers.length, 1);
    const [entry] = m.iceServers;
    assert.deepEqual(Object.keys(entry), ['urls', 'username', 'credential']);
    assert.deepEqual(entry.urls, URLS);
    const [expiry, device] = entry.username.split(':');
    assert.equal(device, who.id);
    assert.equal(Number(expiry), m.expiresAt);
    assert.equal(m.ttl, 3600);
    assert.ok(m.expiresAt >= before + 3600 && m.expiresAt <= nowSeconds() + 3600, `expiry ${m.expiresAt}`);
    assert.equal(entry.credential, hmac(SECRET, entry.username));
    c.close();
  });

  test('a refused registration gets none, a second address gets its own', async () => {
    const owner = await registered(server.url);
    const thief = await Client.connect(server.url);
    assert.equal((await thief.register(owner.id, 'notTheSecret1')).type, 'id-collision');
    await thief.sync();
    assert.equal(thief.inbox.filter((m) => m.type === 'ice-servers').length, 0);

    const who = identity();
    assert.equal((await thief.register(who.id, who.secret)).type, 'registered');
    const m = await thief.next('ice-servers');
    assert.ok(m.iceServers[0].username.endsWith(`:${who.id}`));
    owner.close(); thief.close();
  });

  test('the secret is never logged', async () => {
    const c = await registered(server.url);
    await c.next('ice-servers');
    c.close();
    assert.ok(server.logs().length > 0);
    assert.ok(!server.logs().includes(SECRET));
  });
});

test('without TURN options no credentials are sent', async () => {
  const plain = await startServer();
  const c = await registered(plain.url);
  await c.sync();
  assert.deepEqual(c.inbox.map((m) => m.type), []);
  c.close();
  await plain.stop();
});

describe('start-up refuses a TURN set-up that cannot work', () => {
  const run = (args) => runServer(['--listen', '127.0.0.1:0', '--ephemeral', ...args]);
  const emptyFile = path.join(dir, 'empty-secret');
  fs.writeFileSync(emptyFile, '\n');
  const cases = [
    ['a missing secret file', ['--turn-secret-file', path.join(dir, 'missing'), '--turn-urls', URLS[0]], /missing/],
    ['an empty secret file', ['--turn-secret-file', emptyFile, '--turn-urls', URLS[0]], /empty/],
    ['urls without a secret', ['--turn-urls', URLS[0]], /--turn-secret-file/],
    ['a url that is no TURN address', ['--turn-secret-file', secretFile, '--turn-urls', 'http://x'], /--turn-urls/],
  ];
  for (const [name, args, why] of cases) {
    test(name, async () => {
      const { code, output } = await run(args);
      assert.notEqual(code, 0);
      assert.match(output, why);
      assert.ok(!output.includes(SECRET));
    });
  }
});

describe('a real coturn with the same secret', () => {
  let turn;
  before(async () => { turn = await startCoturn(SECRET); });
  after(async () => { await turn?.stop(); });

  const issued = async (url) => {
    const c = await registered(url);
    const m = await c.next('ice-servers');
    c.close();
    return m;
  };

  test('allocates a relay with issued credentials and refuses tampered ones', async () => {
    const { iceServers: [{ username, credential }] } = await issued(server.url);
    const ok = await allocate(turn.port, username, credential);
    assert.ok(ok.ok, `allocation refused: ${ok.code} ${ok.reason}; ${turn.logs()}`);
    ok.close();

    const [expiry, device] = username.split(':');
    const flipped = Buffer.from(credential, 'base64');
    flipped[0] ^= 1;
    const tampered = [
      ['credential', username, flipped.toString('base64')],
      ['expiry', `${Number(expiry) + 86400}:${device}`, credential],
      ['device', `${expiry}:999999999`, credential],
      ['secret', username, hmac(`${SECRET}x`, username)],
    ];
    for (const [what, user, cred] of tampered) {
      const r = await allocate(turn.port, user, cred);
      assert.equal(r.ok, false, what);
      assert.equal(r.code, 401, what);
      r.close();
    }
  });

  test('renews the credentials at half their lifetime; the relay refuses the old ones once expired', async () => {
    const ttl = 10;
    const short = await startServer(turnArgs(ttl, [`turn:127.0.0.1:${turn.port}?transport=udp`]));
    try {
      const c = await registered(short.url);
      const first = await c.next('ice-servers');
      // No message from the client: the server renews on its own.
      const second = await c.next('ice-servers', (ttl / 2 + 3) * 1000);
      assert.ok(second.expiresAt > first.expiresAt);
      const [a, b] = [first.iceServers[0], second.iceServers[0]];
      assert.equal(b.credential, hmac(SECRET, b.username));

      const live = await allocate(turn.port, a.username, a.credential);
      assert.ok(live.ok, 'fresh credentials are accepted');
      live.close();
      await sleep((first.expiresAt + 1.5) * 1000 - Date.now());
      const stale = await allocate(turn.port, a.username, a.credential);
      assert.equal(stale.code, 401, 'expired credentials are refused');
      stale.close();
      const renewed = await allocate(turn.port, b.username, b.credential);
      assert.ok(renewed.ok, 'the renewed credentials are still accepted');
      renewed.close();
      c.close();
    } finally {
      await short.stop();
    }
  });
});

after(() => fs.rmSync(dir, { recursive: true, force: true }));
