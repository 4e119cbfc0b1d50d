// Protocol behaviour of the real server on loopback: every message type,
// sender identity, ownership of addresses, unregistered senders.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { startServer, runServer, Client, registered, identity, tempDir, sleep, takeOver } from './harness.mjs';

let server;
before(async () => { server = await startServer(['--verbose']); });
after(async () => { await server.stop(); });

describe('relay', () => {
  const description = { type: 'offer', sdp: 'v=0\r\no=- 4611 2 IN IP4 192.0.2.10\r\ns=-\r\n' };
  const candidate = { candidate: 'candidate:1 1 udp 2122260223 192.0.2.10 54321 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'abcd' };
  const cases = [
    ['request', null],
    ['accept', null],
    ['deny', null],
    ['cancel', null],
    ['offer', description],
    ['answer', { ...description, type: 'answer' }],
    ['ice-candidate', candidate],
  ];

  test('every relayed type reaches the target with the sender address and data unchanged', async () => {
    const a = await registered(server.url);
    const b = await registered(server.url);
    for (const [type, data] of cases) {
      a.send({ type, targetId: b.id, data });
      const got = await b.next(type);
      assert.deepEqual({ type: got.type, fromId: got.fromId, data: got.data }, { type, fromId: a.id, data }, type);
    }
    a.close(); b.close();
  });

  test('data is copied as the exact JSON text the sender wrote', async () => {
    const a = await registered(server.url);
    const b = await registered(server.url);
    const data = '{ "sdp" : "v=0\\r\\n\\u00e9", "type":"offer", "n": 1.50e+2, "list":[ true,false ,null] }';
    a.send(`{"type":"offer","targetId":"${b.id}","data":${data}}`);
    const got = await b.next('offer');
    assert.equal(got.raw, `{"type":"offer","fromId":"${a.id}","data":${data}}`);
    a.close(); b.close();
  });

  test('a fromId sent by the client is ignored', async () => {
    const a = await registered(server.url);
    const b = await registered(server.url);
    const c = await registered(server.url);
    a.send({ type: 'request', fromId: c.id, targetId: b.id, data: null });
    a.send(`{"fromId":"${c.id}","type":"offer","targetId":"${b.id}","data":{"fromId":"${c.id}"}}`);
    const r = await b.next('request');
    assert.equal(r.fromId, a.id);
    const o = await b.next('offer');
    assert.equal(o.fromId, a.id);
    assert.deepEqual(o.data, { fromId: c.id });
    a.close(); b.close(); c.close();
  });

  test('a message without data is relayed with data null', async () => {
    const a = await registered(server.url);
    const b = await registered(server.url);
    a.send({ type: 'cancel', targetId: b.id });
    const got = await b.next('cancel');
    assert.equal(got.raw, `{"type":"cancel","fromId":"${a.id}","data":null}`);
    a.close(); b.close();
  });

  test('a device may address itself', async () => {
    const a = await registered(server.url);
    a.send({ type: 'request', targetId: a.id, data: null });
    const got = await a.next('request');
    assert.equal(got.fromId, a.id);
    a.close();
  });
});

describe('errors for undeliverable messages', () => {
  const targets = [
    ['nine digits nobody registered', () => identity().id],
    ['ten digits as typed', () => '1234567890'],
    ['eleven digits as typed', () => '12345678901'],
    ['eight digits', () => '12345678'],
    ['letters and blanks', () => '123 456 789'],
    ['escaped text', () => 'a"b\\c\u0001'],
  ];
  for (const [name, make] of targets) {
    test(`${name}: error with a message and that targetId`, async () => {
      const a = await registered(server.url);
      const targetId = make();
      a.send({ type: 'request', targetId, data: null });
      const err = await a.next('error');
      assert.equal(err.targetId, targetId);
      assert.ok(err.message.length > 5);
      await a.sync();
      a.close();
    });
  }

  test('a relayed type without targetId gets an error without targetId', async () => {
    const a = await registered(server.url);
    for (const targetId of [undefined, 123456789, null, ['123456789']]) {
      a.send({ type: 'offer', targetId, data: {} });
      const err = await a.next('error');
      assert.equal('targetId' in err, false, JSON.stringify(targetId));
    }
    a.close();
  });
});

describe('unregistered senders', () => {
  test('every relayed type is refused with an error without targetId and not delivered', async () => {
    const b = await registered(server.url);
    const anon = await Client.connect(server.url);
    for (const type of ['request', 'accept', 'deny', 'cancel', 'offer', 'answer', 'ice-candidate']) {
      anon.send({ type, targetId: b.id, data: null });
      const err = await anon.next('error');
      assert.equal('targetId' in err, false, type);
    }
    await b.sync();
    assert.deepEqual(b.inbox.map((m) => m.type), []);
    anon.close(); b.close();
  });

  test('ping works before registering; check-online is answered only once the socket registered', async () => {
    const b = await registered(server.url);
    const anon = await Client.connect(server.url);
    anon.send({ type: 'check-online', targetId: b.id });
    anon.send({ type: 'ping' });
    assert.equal((await anon.next()).type, 'pong');
    assert.deepEqual(anon.inbox, []);
    // The front end asks as its socket opens, right before it registers.
    const who = identity();
    assert.equal((await anon.register(who.id, who.secret)).type, 'registered');
    const status = await anon.next('online-status');
    assert.deepEqual([status.targetId, status.online], [b.id, true]);
    anon.close(); b.close();
  });
});

describe('check-online, ping and unknown types', () => {
  test('online-status repeats targetId and reflects registration', async () => {
    const a = await registered(server.url);
    const b = await registered(server.url);
    assert.equal(await a.isOnline(b.id), true);
    const nobody = identity().id;
    assert.equal(await a.isOnline(nobody), false);
    assert.equal(await a.isOnline('1234567890'), false);
    b.close();
    await b.closed;
    // The server notices the close at once; poll briefly for ordering across sockets.
    for (let i = 0; i < 50 && await a.isOnline(b.id); i++) await sleep(20);
    assert.equal(await a.isOnline(b.id), false);
    a.close();
  });

  test('check-online without a targetId gets an error', async () => {
    const a = await Client.connect(server.url);
    a.send({ type: 'check-online' });
    const err = await a.next();
    assert.equal(err.type, 'error');
    a.close();
  });

  test('unknown types and extra fields are ignored', async () => {
    const a = await registered(server.url);
    for (const msg of [{ type: 'hello' }, { type: 'Register' }, { type: 42 }, { notype: true }, { type: 'ping', extra: [1, { x: 2 }] }]) a.send(msg);
    assert.equal((await a.next()).type, 'pong');
    await a.sync();
    assert.equal(a.inbox.length, 0);
    a.close();
  });
});

describe('registration', () => {
  const invalid = [
    ['eight characters', { deviceId: '12345678', secret: 'abc' }],
    ['ten characters', { deviceId: '1234567890', secret: 'abc' }],
    ['a hyphen in the address', { deviceId: '1234-6789', secret: 'abc' }],
    ['a number', { deviceId: 123456789, secret: 'abc' }],
    ['no address', { secret: 'abc' }],
    ['an empty secret', { deviceId: '123456789', secret: '' }],
    ['a secret of 65 characters', { deviceId: '123456789', secret: 'a'.repeat(65) }],
    ['a secret with a blank', { deviceId: '123456789', secret: 'ab c' }],
    ['no secret', { deviceId: '123456789' }],
    ['a non-ASCII secret', { deviceId: '123456789', secret: 'abcé' }],
  ];
  for (const [name, fields] of invalid) {
    test(`refuses ${name}`, async () => {
      const c = await Client.connect(server.url);
      c.send({ type: 'register', ...fields });
      const err = await c.next();
      assert.equal(err.type, 'error');
      assert.equal('targetId' in err, false);
      c.send({ type: 'request', targetId: '123456789', data: null });
      assert.match((await c.next('error')).message, /register/i);
      c.close();
    });
  }

  test('accepts the front end forms: nine letters or digits, secrets up to 64 characters', async () => {
    for (const [deviceId, secret] of [['abcDEF123', 'x'], [identity().id, 'z'.repeat(64)], [identity().id, '0k3j5h7g9f1d2']]) {
      const c = await Client.connect(server.url);
      assert.equal((await c.register(deviceId, secret)).type, 'registered', deviceId);
      c.close();
    }
  });

  test('another secret gets id-collision and stays unregistered; the owner keeps the address', async () => {
    const owner = await registered(server.url);
    const intruder = await Client.connect(server.url);
    assert.equal((await intruder.register(owner.id, 'othersecret1')).type, 'id-collision');
    intruder.send({ type: 'request', targetId: owner.id, data: null });
    assert.equal('targetId' in (await intruder.next('error')), false);
    // The owner still receives its messages.
    const peer = await registered(server.url);
    peer.send({ type: 'request', targetId: owner.id, data: null });
    assert.equal((await owner.next('request')).fromId, peer.id);
    // After the collision the intruder may take a fresh address.
    const fresh = identity();
    assert.equal((await intruder.register(fresh.id, fresh.secret)).type, 'registered');
    owner.close(); intruder.close(); peer.close();
  });

  test('ownership is kept after the owner disconnects', async () => {
    const owner = await registered(server.url);
    owner.close();
    await owner.closed;
    const intruder = await Client.connect(server.url);
    assert.equal((await intruder.register(owner.id, 'othersecret2')).type, 'id-collision');
    intruder.close();
  });

  test('the owner registering from a new socket takes over; the old socket is closed', async () => {
    const { peer, second } = await takeOver(server.url, server.url, 3000);
    second.close(); peer.close();
  });

  test('a socket registering under another address releases its old one', async () => {
    const c = await registered(server.url);
    const observer = await registered(server.url);
    const oldId = c.id;
    // A failed attempt keeps the current registration.
    assert.equal((await c.register(observer.id, 'wrongsecret')).type, 'id-collision');
    assert.equal(await observer.isOnline(oldId), true);
    c.send({ type: 'cancel', targetId: observer.id, data: null });
    assert.equal((await observer.next('cancel')).fromId, oldId);
    const next = identity();
    assert.equal((await c.register(next.id, next.secret)).type, 'registered');
    assert.equal(await observer.isOnline(oldId), false);
    assert.equal(await observer.isOnline(next.id), true);
    c.send({ type: 'request', targetId: observer.id, data: null });
    assert.equal((await observer.next('request')).fromId, next.id);
    c.close(); observer.close();
  });

  test('registering twice on one socket is harmless', async () => {
    const c = await registered(server.url);
    assert.equal((await c.register(c.id, c.secret)).type, 'registered');
    const peer = await registered(server.url);
    peer.send({ type: 'request', targetId: c.id, data: null });
    assert.equal((await c.next('request')).fromId, peer.id);
    c.close(); peer.close();
  });

  test('secrets and message data never appear in the log', async () => {
    const a = await Client.connect(server.url);
    const secret = 'zq9secretlogcheck';
    assert.equal((await a.register(identity().id, secret)).type, 'registered');
    const b = await registered(server.url);
    a.send({ type: 'offer', targetId: b.id, data: { sdp: 'c=IN IP4 198.51.100.77' } });
    await b.next('offer');
    a.send({ type: 'offer', targetId: '987654321', data: { sdp: 'c=IN IP4 198.51.100.78' } });
    await a.next('error');
    const logs = server.logs();
    assert.ok(logs.includes('listening on'));
    assert.equal(logs.includes(secret), false);
    assert.equal(logs.includes('198.51.100.7'), false);
    a.close(); b.close();
  });
});

describe('address squatting', () => {
  test('1,000 registrations of new addresses from one network are accepted only up to its budget', async () => {
    const s = await startServer(['--new-addresses-per-hour', '5']);
    try {
      const owners = [];
      const outcomes = [];
      let c;
      for (let i = 0; i < 1000; i++) {
        if (i % 2 === 0) { c?.close(); c = await Client.connect(s.url); }
        const who = identity();
        const reply = await c.register(who.id, who.secret);
        outcomes.push(reply.type === 'registered' ? 'registered' : reply.message);
        if (reply.type === 'registered') owners.push(who);
      }
      c.close();
      assert.equal(owners.length, 5);
      assert.deepEqual(new Set(outcomes), new Set(['registered', 'Too many new device addresses from this network: try again later.']));
      // Addresses that exist are not new: their owners still register.
      const back = await Client.connect(s.url);
      assert.equal((await back.register(owners[0].id, owners[0].secret)).type, 'registered');
      back.close();
    } finally {
      await s.stop();
    }
  });

  test('behind a trusted proxy each client network named in X-Real-IP has its own budget', async () => {
    const cases = [
      // [server arguments, X-Real-IP of two clients, registrations of new addresses that succeed]
      [['--trusted-proxy', '127.0.0.0/8'], ['203.0.113.5', '203.0.113.6'], 2],
      [['--trusted-proxy', '127.0.0.0/8'], ['2001:db8:1:2::5', '2001:db8:1:2::6'], 1],  // one /64
      [['--trusted-proxy', '192.0.2.0/24'], ['203.0.113.5', '203.0.113.6'], 1],  // the peer is no proxy
      [[], ['203.0.113.5', '203.0.113.6'], 1],
    ];
    for (const [args, ips, expected] of cases) {
      const s = await startServer(['--new-addresses-per-hour', '1', ...args]);
      let ok = 0;
      for (const ip of ips) {
        const c = await Client.connect(s.url, { 'X-Real-IP': ip });
        const who = identity();
        if ((await c.register(who.id, who.secret)).type === 'registered') ok += 1;
        c.close();
      }
      assert.equal(ok, expected, `${args.join(' ')} ${ips.join(' ')}`);
      await s.stop();
    }
  });

  test('one socket registers at most two distinct addresses', async () => {
    const c = await Client.connect(server.url);
    const [a, b, x] = [identity(), identity(), identity()];
    assert.equal((await c.register(a.id, a.secret)).type, 'registered');
    assert.equal((await c.register(b.id, b.secret)).type, 'registered');
    assert.equal((await c.register(a.id, a.secret)).type, 'registered');
    const third = await c.register(x.id, x.secret);
    assert.deepEqual([third.type, third.message], ['error', 'Too many device addresses on one connection.']);
    c.close();
  });

  test('a binding unused for its lifetime is forgotten; one in use is kept', async () => {
    const dir = tempDir();
    const s = await startServer(['--db', path.join(dir, 'bindings.db'), '--binding-ttl', '2']);
    try {
      const [idle, used] = [identity(), identity()];
      const first = await Client.connect(s.url);
      assert.equal((await first.register(idle.id, idle.secret)).type, 'registered');
      first.close();
      await first.closed;
      const keeper = await Client.connect(s.url);
      assert.equal((await keeper.register(used.id, used.secret)).type, 'registered');
      const intruder = await Client.connect(s.url);
      assert.equal((await intruder.register(idle.id, 'another1')).type, 'id-collision');
      await sleep(1500);
      keeper.close();  // last used now
      await keeper.closed;
      await sleep(1500);
      // `idle` was last used three seconds ago, `used` one and a half.
      assert.equal((await intruder.register(used.id, 'another1')).type, 'id-collision');
      assert.equal((await intruder.register(idle.id, 'another1')).type, 'registered');
      intruder.close();
    } finally {
      await s.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('persistence', () => {
  test('the server refuses to start without a lasting store unless told --ephemeral', async () => {
    const refused = await runServer(['--listen', '127.0.0.1:0']);
    assert.equal(refused.code, 2);
    assert.match(refused.output, /--db FILE is required/);
    assert.doesNotMatch(refused.output, /listening on/);
  });

  test('ownership survives a restart of the server with the same database', async () => {
    const dir = tempDir();
    const db = path.join(dir, 'bindings.db');
    let s = await startServer(['--db', db]);
    const who = identity();
    const owner = await Client.connect(s.url);
    assert.equal((await owner.register(who.id, who.secret)).type, 'registered');
    await s.stop();
    s = await startServer(['--db', db]);
    const intruder = await Client.connect(s.url);
    assert.equal((await intruder.register(who.id, 'notthesecret')).type, 'id-collision');
    const back = await Client.connect(s.url);
    assert.equal((await back.register(who.id, who.secret)).type, 'registered');
    intruder.close(); back.close();
    await s.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
