// Fault handling of the real server: malformed input, binary and oversize
// frames, floods, idle and silent sockets, slow readers, connection limits,
// shutdown, and the plain HTTP endpoints.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import WebSocket from 'ws';
import { startServer, Client, registered, httpGet, sleep } from './harness.mjs';

const servers = [];
async function serve(args = []) {
  const s = await startServer(args);
  servers.push(s);
  return s;
}
after(async () => { await Promise.all(servers.map((s) => s.stop('SIGKILL'))); });

function metric(text, name, labels = '') {
  const line = text.split('\n').find((l) => l.startsWith(labels ? `${name}{${labels}} ` : `${name} `));
  return line === undefined ? undefined : Number(line.split(' ').pop());
}

describe('malformed messages', () => {
  const inputs = [
    ['truncated JSON', '{"type":"ping"'],
    ['not JSON', 'hello'],
    ['empty text', ''],
    ['an array', '[{"type":"ping"}]'],
    ['a string', '"ping"'],
    ['trailing garbage', '{"type":"ping"} x'],
    ['a trailing comma', '{"type":"ping",}'],
    ['single quotes', "{'type':'ping'}"],
    ['a repeated type', '{"type":"ping","type":"request"}'],
    ['a repeated targetId', '{"type":"request","targetId":"111111111","targetId":"222222222"}'],
    ['a lone surrogate escape', '{"type":"ping","x":"\\ud800"}'],
    ['a bad escape', '{"type":"ping","x":"\\q"}'],
    ['a raw control character', '{"type":"ping","x":"a\u0001"}'],
    ['a leading zero', '{"type":"ping","x":01}'],
    ['nesting 100 deep', `{"type":"offer","data":${'['.repeat(100)}${']'.repeat(100)}}`],
  ];
  test('each gets an error without targetId, is not relayed, and the socket stays usable', async () => {
    const s = await serve();
    const a = await registered(s.url);
    const b = await registered(s.url);
    for (const [name, text] of inputs) {
      a.send(text.replace('111111111', b.id));
      const err = await a.next();
      assert.equal(err.type, 'error', name);
      assert.equal('targetId' in err, false, name);
    }
    await a.sync();
    await b.sync();
    assert.deepEqual(b.inbox, []);
    a.send({ type: 'offer', targetId: b.id, data: JSON.parse(`${'['.repeat(60)}${']'.repeat(60)}`) });
    assert.equal((await b.next('offer')).fromId, a.id, 'nesting within the limit is relayed');
    a.close(); b.close();
  });
});

describe('frames', () => {
  test('a binary frame closes the socket with 1003', async () => {
    const s = await serve();
    const a = await registered(s.url);
    a.ws.send(Buffer.from('{"type":"ping"}'), { binary: true });
    assert.equal((await a.closedWithin()).code, 1003);
  });

  test('a message over the size limit closes with 1009; one just under it is relayed', async () => {
    const s = await serve(['--max-message-bytes', '4096']);
    const a = await registered(s.url);
    const b = await registered(s.url);
    const fits = JSON.stringify({ type: 'offer', targetId: b.id, data: { sdp: '' } });
    a.send(JSON.stringify({ type: 'offer', targetId: b.id, data: { sdp: 'x'.repeat(4096 - fits.length) } }));
    assert.equal((await b.next('offer')).fromId, a.id);
    a.send({ type: 'offer', targetId: b.id, data: { sdp: 'x'.repeat(5000) } });
    assert.equal((await a.closedWithin()).code, 1009);
    await b.sync();
    assert.deepEqual(b.inbox, []);
    b.close();
  });

  test('a fragmented message is reassembled', async () => {
    const s = await serve();
    const a = await registered(s.url);
    const b = await registered(s.url);
    const text = JSON.stringify({ type: 'answer', targetId: b.id, data: { sdp: 'y'.repeat(3000) } });
    a.ws.send(text.slice(0, 1000), { fin: false });
    a.ws.send(text.slice(1000, 2000), { fin: false });
    a.ws.send(text.slice(2000), { fin: true });
    assert.equal((await b.next('answer')).data.sdp.length, 3000);
    a.close(); b.close();
  });
});

describe('floods', () => {
  test('excess messages get one error and are dropped; sustained abuse closes with 1008', async () => {
    const s = await serve(['--rate', '2', '--burst', '5', '--abuse-threshold', '30']);
    const a = await registered(s.url);  // registration used one token
    for (let i = 0; i < 10; i++) a.send({ type: 'ping' });
    await sleep(300);
    const types = a.inbox.map((m) => m.type);
    assert.equal(types.filter((t) => t === 'pong').length, 4);
    assert.equal(types.filter((t) => t === 'error').length, 1);
    for (let i = 0; i < 100; i++) a.send({ type: 'ping' });
    const closed = await a.closedWithin();
    assert.equal(closed.code, 1008);
    const m = await httpGet(s.port, '/metrics');
    assert.ok(metric(m.body, 'orvanta_messages_refused_total', 'reason="rate_limited"') >= 30);
    assert.equal(metric(m.body, 'orvanta_connections_closed_total', 'reason="abuse"'), 1);
  });

  test('a socket within its rate is never refused', async () => {
    const s = await serve(['--rate', '50', '--burst', '10']);
    const a = await registered(s.url);
    for (let i = 0; i < 30; i++) {
      a.send({ type: 'ping' });
      await a.next('pong');
      await sleep(25);
    }
    assert.deepEqual(a.inbox, []);
    a.close();
  });
});

describe('silent peers', () => {
  test('a socket without frames for the idle time is closed; one that pings stays', async () => {
    const s = await serve(['--idle-timeout', '2']);
    const silent = await registered(s.url);
    const talker = await registered(s.url);
    const pinger = setInterval(() => talker.send({ type: 'ping' }), 500);
    try {
      await silent.closedWithin(6000);
      assert.equal(talker.ws.readyState, WebSocket.OPEN);
      assert.equal(await talker.isOnline(silent.id), false);
    } finally {
      clearInterval(pinger);
    }
    talker.close();
  });

  test('a connection that never completes its handshake is dropped', async () => {
    const s = await serve(['--handshake-timeout', '1']);
    const sock = net.connect(s.port, '127.0.0.1');
    await new Promise((r) => sock.once('connect', r));
    sock.write('GET / HTTP/1.1\r\nHost: x\r\n');  // never finished
    const start = Date.now();
    await new Promise((resolve, reject) => {
      sock.once('close', resolve);
      setTimeout(() => reject(new Error('still connected')), 5000);
    });
    assert.ok(Date.now() - start >= 500);
  });

  test('a reader that keeps up is never dropped, however much passes through', async () => {
    const s = await serve(['--max-queue-bytes', '65536', '--rate', '100000', '--burst', '100000']);
    const sender = await registered(s.url);
    const reader = await registered(s.url);
    const chunk = { sdp: 'r'.repeat(16000) };
    for (let i = 0; i < 300; i++) {  // about 5 MB in total, 16 KB at a time
      sender.send({ type: 'offer', targetId: reader.id, data: chunk });
      await reader.next('offer');
    }
    assert.equal(await sender.isOnline(reader.id), true);
    sender.close(); reader.close();
  });

  test('a client that stops reading is closed instead of buffered without bound', async () => {
    const s = await serve(['--max-queue-bytes', '65536', '--rate', '100000', '--burst', '100000']);
    const sender = await registered(s.url);
    const slow = await registered(s.url);
    slow.ws._socket.pause();  // the kernel buffers fill, then the server's queue
    const chunk = { sdp: 'z'.repeat(16000) };
    let gone = false;
    for (let round = 0; round < 200 && !gone; round++) {
      for (let i = 0; i < 50; i++) sender.send({ type: 'offer', targetId: slow.id, data: chunk });
      gone = !(await sender.isOnline(slow.id));
    }
    assert.ok(gone, 'the slow reader was never dropped');
    const m = await httpGet(s.port, '/metrics');
    assert.equal(metric(m.body, 'orvanta_connections_closed_total', 'reason="slow_reader"'), 1);
    // The sender is unaffected.
    await sender.sync();
    sender.close();
  });
});

describe('connection limits', () => {
  test('connections beyond the per-address limit are refused', async () => {
    const s = await serve(['--max-connections-per-address', '3']);
    const open = [];
    for (let i = 0; i < 3; i++) open.push(await Client.connect(s.url));
    await assert.rejects(Client.connect(s.url));
    open.pop().close();
    await sleep(200);
    const again = await Client.connect(s.url);
    for (const c of [again, ...open]) {
      c.close();
      await c.closed;
    }
    await sleep(200);  // plain HTTP requests count against the same limit
    const m = await httpGet(s.port, '/metrics');
    assert.equal(metric(m.body, 'orvanta_connections_rejected_total', 'reason="per_address"'), 1);
  });
});

describe('HTTP endpoints', () => {
  test('healthz, metrics and everything else', async () => {
    const s = await serve();
    const a = await registered(s.url);
    const b = await registered(s.url);
    a.send({ type: 'request', targetId: b.id, data: null });
    await b.next('request');
    a.send({ type: 'request', targetId: '999999998', data: null });
    await a.next('error');
    a.send('nope');
    await a.next('error');

    const health = await httpGet(s.port, '/healthz');
    assert.equal(health.status, 200);
    const m = await httpGet(s.port, '/metrics?x=1');
    assert.equal(m.status, 200);
    assert.match(m.headers['content-type'], /^text\/plain/);
    assert.equal(metric(m.body, 'orvanta_connections'), 2);
    assert.equal(metric(m.body, 'orvanta_registered_devices'), 2);
    assert.equal(metric(m.body, 'orvanta_messages_relayed_total'), 1);
    assert.equal(metric(m.body, 'orvanta_messages_refused_total', 'reason="target_offline"'), 1);
    assert.equal(metric(m.body, 'orvanta_messages_refused_total', 'reason="malformed"'), 1);
    assert.equal(metric(m.body, 'orvanta_registrations_total', 'result="ok"'), 2);

    assert.equal((await httpGet(s.port, '/nothing')).status, 404);
    assert.equal((await httpGet(s.port, '/')).status, 426);
    assert.equal((await httpGet(s.port, '/healthz', 'POST')).status, 405);
    a.close(); b.close();
  });

  test('the WebSocket is served on any path', async () => {
    const s = await serve();
    const c = await Client.connect(`${s.url}/some/path?x=1`);
    await c.sync();
    c.close();
  });
});

describe('shutdown', () => {
  test('SIGTERM closes every socket with 1001 and exits cleanly', async () => {
    const s = await startServer();
    const a = await registered(s.url);
    const anon = await Client.connect(s.url);
    const exit = await s.stop('SIGTERM');
    assert.equal((await a.closedWithin()).code, 1001);
    assert.equal((await anon.closedWithin()).code, 1001);
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});
