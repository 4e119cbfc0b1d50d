// Two server nodes sharing a real Redis (started here, without persistence).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startRedis, Client, registered, identity, httpGet, sleep, takeOver } from './harness.mjs';

let redis;
const nodes = [];
async function node(name, extra = []) {
  // The tests poll presence faster than a person types addresses.
  const s = await startServer(['--redis', redis.address, '--node-id', name, '--node-ttl', '2', '--check-rate', '50', ...extra]);
  nodes.push(s);
  return s;
}

/** Two fresh nodes with a device registered on each, each device online for the other. */
async function deviceOnEach(nameA, nameB) {
  const a = await node(nameA);
  const b = await node(nameB);
  const x = await registered(a.url);
  const y = await registered(b.url);
  assert.equal(await x.isOnline(y.id), true);
  return { a, b, x, y };
}

before(async () => { redis = await startRedis(); });
after(async () => {
  await Promise.all(nodes.map((s) => s.stop('SIGKILL')));
  await redis.stop();
});

async function eventually(check, timeout = 8000, what = 'condition') {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`${what} not reached within ${timeout} ms`);
    await sleep(100);
  }
}

describe('two nodes', () => {
  let a; let b;
  before(async () => {
    a = await node('node-a');
    b = await node('node-b');
  });

  test('request, answer and online-status cross nodes', async () => {
    const x = await registered(a.url);
    const y = await registered(b.url);
    assert.equal(await x.isOnline(y.id), true);
    assert.equal(await y.isOnline(x.id), true);
    assert.equal(await x.isOnline(identity().id), false);

    x.send({ type: 'request', targetId: y.id, fromId: '000000000', data: null });
    assert.deepEqual((({ type, fromId, data }) => ({ type, fromId, data }))(await y.next('request')),
      { type: 'request', fromId: x.id, data: null });
    const raw = '{"type":"answer", "sdp":"v=0\\r\\n"}';
    y.send(`{"type":"answer","targetId":"${x.id}","data":${raw}}`);
    assert.equal((await x.next('answer')).raw, `{"type":"answer","fromId":"${y.id}","data":${raw}}`);

    // Offline on both nodes: an error naming the target.
    const nobody = identity().id;
    x.send({ type: 'offer', targetId: nobody, data: {} });
    assert.equal((await x.next('error')).targetId, nobody);

    y.close();
    await y.closed;
    await eventually(async () => !(await x.isOnline(y.id)), 3000, 'y offline');
    x.send({ type: 'cancel', targetId: y.id, data: null });
    assert.equal((await x.next('error')).targetId, y.id);
    x.close();
  });

  test('ownership is shared: another secret on the other node collides', async () => {
    const owner = await registered(a.url);
    const intruder = await Client.connect(b.url);
    assert.equal((await intruder.register(owner.id, 'intruder123')).type, 'id-collision');
    owner.close();
    await owner.closed;
    assert.equal((await intruder.register(owner.id, 'intruder123')).type, 'id-collision');
    intruder.close();
  });

  test('the owner taking over from the other node closes the old socket', async () => {
    const { first, peer, second } = await takeOver(a.url, b.url, 5000);
    assert.equal(await peer.isOnline(first.id), true);
    second.close(); peer.close();
  });

  test('a binding unused for its lifetime expires in Redis', async () => {
    const n = await node('node-ttl', ['--binding-ttl', '2']);
    const who = identity();
    const owner = await Client.connect(n.url);
    assert.equal((await owner.register(who.id, who.secret)).type, 'registered');
    owner.close();
    await owner.closed;
    const other = await Client.connect(n.url);
    assert.equal((await other.register(who.id, 'another1')).type, 'id-collision');
    await sleep(3000);
    assert.equal((await other.register(who.id, 'another1')).type, 'registered');
    other.close();
  });

  test('healthz and metrics report the Redis link', async () => {
    assert.equal((await httpGet(a.port, '/healthz')).status, 200);
    const m = await httpGet(a.metricsPort, '/metrics');
    assert.match(m.body, /^orvanta_redis_up 1$/m);
    assert.match(m.body, /^orvanta_messages_relayed_remote_total [1-9]/m);
  });
});

describe('node failures', () => {
  test('a killed node\'s devices are reported offline', async () => {
    const { a, b, x, y } = await deviceOnEach('node-c', 'node-d');
    await b.stop('SIGKILL');
    await eventually(async () => !(await x.isOnline(y.id)), 8000, 'device of the dead node offline');
    x.send({ type: 'request', targetId: y.id, data: null });
    assert.equal((await x.next('error')).targetId, y.id);
    // Its owner reconnects to the surviving node and is reachable again.
    const y2 = await Client.connect(a.url);
    assert.equal((await y2.register(y.id, y.secret)).type, 'registered');
    x.send({ type: 'request', targetId: y.id, data: null });
    assert.equal((await y2.next('request')).fromId, x.id);
    x.close(); y2.close();
  });

  test('a node stopped with SIGTERM retires its devices at once', async () => {
    const { b, x, y } = await deviceOnEach('node-e', 'node-f');
    const exit = await b.stop('SIGTERM');
    assert.equal(exit.code, 0);
    assert.equal((await y.closedWithin()).code, 1001);
    assert.equal(await x.isOnline(y.id), false);
    x.close();
  });

  test('after Redis restarts empty, nodes reconnect and announce their devices again', async () => {
    const a = await node('node-g');
    const b = await node('node-h');
    const x = await registered(a.url);
    const y = await registered(b.url);
    const port = redis.port;
    await redis.stop();
    await eventually(async () => (await httpGet(a.port, '/healthz')).status === 503, 5000, 'link loss noticed');
    redis = await startRedis(port);
    await eventually(async () => (await httpGet(a.port, '/healthz')).status === 200 &&
      (await httpGet(b.port, '/healthz')).status === 200, 8000, 'nodes reconnected');
    await eventually(async () => x.isOnline(y.id), 8000, 'presence restored');
    x.send({ type: 'offer', targetId: y.id, data: { again: true } });
    assert.deepEqual((await y.next('offer')).data, { again: true });
    x.close(); y.close();
  });
});

describe('a Redis that stops answering', () => {
  test('register fails with an error within 3 s, /healthz turns 503, and both recover', async () => {
    const paused = await startRedis();
    const s = await startServer(['--redis', paused.address, '--node-id', 'node-p', '--node-ttl', '2']);
    nodes.push(s);
    try {
      await registered(s.url);
      assert.equal((await httpGet(s.port, '/healthz')).status, 200);
      paused.proc.kill('SIGSTOP');  // the socket stays open; nothing answers
      const c = await Client.connect(s.url);
      const who = identity();
      c.send({ type: 'register', deviceId: who.id, secret: who.secret });
      const reply = await c.next(() => true, 3000);
      assert.equal(reply.type, 'error');
      assert.equal(reply.message, 'Registration is temporarily unavailable; try again.');
      await c.sync();  // later messages of the socket are not held behind it
      await eventually(async () => (await httpGet(s.port, '/healthz')).status === 503, 5000, 'healthz 503');
      paused.proc.kill('SIGCONT');
      await eventually(async () => (await httpGet(s.port, '/healthz')).status === 200, 8000, 'healthz 200');
      assert.equal((await c.register(who.id, who.secret)).type, 'registered');
      c.close();
    } finally {
      paused.proc.kill('SIGCONT');
      await s.stop('SIGKILL');
      await paused.stop();
    }
  });
});
