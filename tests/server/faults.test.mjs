// Fault handling of the real server: malformed input, binary and oversize
// frames, floods, idle and silent sockets, slow readers, connection limits,
// shutdown, and the plain HTTP endpoints.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import WebSocket from 'ws';
import { startServer, Client, RawSocket, registered, httpGet, sleep } from './harness.mjs';

/** Longer than any answer on a loaded machine; a server that one socket stalls answers later or never. */
const STALL_MS = 2000;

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
    const m = await httpGet(s.metricsPort, '/metrics');
    assert.ok(metric(m.body, 'orvanta_messages_refused_total', 'reason="rate_limited"') >= 30);
    assert.equal(metric(m.body, 'orvanta_connections_closed_total', 'reason="abuse"'), 1);
  });

  test('a control-frame flood from a socket that never registers is closed with 1008 and stalls no one', async () => {
    const s = await serve();
    const good = await registered(s.url);
    const flood = await RawSocket.open(s.port);
    const pings = Buffer.concat(Array.from({ length: 20000 }, () => RawSocket.frame({ op: 9 })));
    const stop = Date.now() + 4000;
    const flooding = (async () => {
      while (Date.now() < stop && !flood.sock.destroyed) {
        if (!flood.sock.write(pings)) {
          await new Promise((resolve) => {
            const done = () => {
              clearTimeout(timer);
              flood.sock.off('drain', done).off('close', done);
              resolve();
            };
            const timer = setTimeout(done, 200);
            flood.sock.on('drain', done).on('close', done);
          });
        }
        await new Promise(setImmediate);
      }
    })();
    // The well-behaved client pings within its budget during the flood, and every ping
    // is answered. A server stalled by the flood would answer seconds late or never;
    // the bound is far above what a loaded machine adds, so it tells the two apart
    // without making a speed figure of it.
    for (let i = 0; i < 60; i++) {
      good.send({ type: 'ping' });
      await good.next('pong', STALL_MS);
      await sleep(40);
    }
    assert.equal(await flood.closeCode(), 1008);
    flood.destroy();
    await flooding;
    const m = await httpGet(s.metricsPort, '/metrics');
    assert.equal(metric(m.body, 'orvanta_connections_closed_total', 'reason="abuse"'), 1);
    good.close();
  });

  test('online checks are budgeted per socket', async () => {
    const s = await serve(['--check-rate', '0.1', '--check-burst', '5']);
    const a = await registered(s.url);
    const b = await registered(s.url);
    for (let i = 0; i < 12; i++) a.send({ type: 'check-online', targetId: b.id });
    await a.sync();
    const types = a.inbox.map((m) => m.type);
    assert.equal(types.filter((t) => t === 'online-status').length, 5);
    assert.deepEqual(a.inbox.filter((m) => m.type === 'error').map((m) => m.message), ['Too many online checks: check dropped.']);
    a.close(); b.close();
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

describe('what a partner may send', () => {
  test('data over the limit of its type is refused to the sender; the target sees none of it', async () => {
    const s = await serve();
    const a = await registered(s.url);
    const victim = await registered(s.url);
    const refused = [
      ['offer', { type: 'offer', sdp: `v=0\r\n${'a'.repeat(60 * 1024)}` }],  // 60 KiB: under the message limit
      ['answer', { type: 'answer', sdp: 'a'.repeat(33 * 1024) }],
      ['ice-candidate', { candidate: 'c'.repeat(4096), sdpMid: '0' }],
      ['request', { note: 'x' }],
      ['accept', 1],
      ['deny', 'x'],
      ['cancel', []],
    ];
    for (const [type, data] of refused) {
      a.send({ type, targetId: victim.id, data });
      const err = await a.next('error');
      assert.deepEqual([err.message, err.targetId], ['Message data is too large for its type: message dropped.', victim.id], type);
    }
    await victim.sync();
    assert.deepEqual(victim.inbox, []);
    const accepted = [
      ['request', null],
      ['offer', { type: 'offer', sdp: `v=0\r\n${'a'.repeat(12000)}` }],
      ['ice-candidate', { candidate: 'candidate:1 1 udp 2122260223 192.0.2.1 54321 typ host', sdpMid: '0', sdpMLineIndex: 0 }],
    ];
    for (const [type, data] of accepted) {
      a.send({ type, targetId: victim.id, data });
      assert.deepEqual((await victim.next(type)).data, data, type);
    }
    a.close(); victim.close();
  });

  for (const [name, count, size] of [['100 oversized offers', 100, 60000], ['300 offers within the limit', 300, 30000]]) {
    test(`${name} to a target that reads slowly refuse the sender and never close the target`, async () => {
      const s = await serve(['--burst', '1000', '--abuse-threshold', '1000']);
      const a = await registered(s.url);
      const victim = await registered(s.url);
      victim.ws._socket.pause();
      const data = { type: 'offer', sdp: `v=0\r\n${'s'.repeat(size)}` };
      for (let i = 0; i < count; i++) a.send({ type: 'offer', targetId: victim.id, data });
      await a.sync();
      const errors = a.inbox.filter((m) => m.type === 'error');
      assert.ok(errors.length > 0, 'the sender was told');
      assert.ok(errors.every((e) => e.targetId === victim.id));
      victim.ws._socket.resume();
      await victim.sync();
      assert.equal(victim.ws.readyState, WebSocket.OPEN);
      a.close(); victim.close();
    });
  }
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
    const s = await serve(['--max-queue-bytes', '65536', '--max-inbound-bytes', '32768', '--rate', '100000',
      '--burst', '100000', '--check-rate', '1000', '--write-stall-timeout', '2']);
    const sender = await registered(s.url);
    const slow = await registered(s.url);
    slow.ws._socket.pause();  // the kernel buffers fill, then the server's queue; the write stalls
    const chunk = { sdp: 'z'.repeat(16000) };
    let gone = false;
    for (let round = 0; round < 200 && !gone; round++) {
      for (let i = 0; i < 50; i++) sender.send({ type: 'offer', targetId: slow.id, data: chunk });
      gone = !(await sender.isOnline(slow.id));
      await sleep(50);
    }
    assert.ok(gone, 'the slow reader was never dropped');
    const m = await httpGet(s.metricsPort, '/metrics');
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
    const m = await httpGet(s.metricsPort, '/metrics');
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
    assert.equal((await httpGet(s.metricsPort, '/healthz')).status, 200);
    // Metrics only on their own (loopback) address, which serves no WebSocket.
    assert.equal((await httpGet(s.port, '/metrics')).status, 404);
    assert.equal((await httpGet(s.metricsPort, '/')).status, 404);
    await assert.rejects(Client.connect(`ws://127.0.0.1:${s.metricsPort}`));
    const m = await httpGet(s.metricsPort, '/metrics?x=1');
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
