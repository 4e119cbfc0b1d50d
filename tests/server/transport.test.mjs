// The WebSocket layer itself, driven frame by frame over a bare TCP socket,
// plus TLS and several event loops.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import https from 'node:https';
import WebSocket from 'ws';
import { startServer, Client, RawSocket, registered, identity, tempDir, httpGet, sleep } from './harness.mjs';

let server;
before(async () => { server = await startServer(['--max-message-bytes', '8192']); });
after(async () => { await server.stop(); });

describe('handshake', () => {
  test('the accept key follows RFC 6455 and no extension is agreed', async () => {
    const raw = await RawSocket.open(server.port, {
      headers: ['Upgrade: websocket', 'Connection: keep-alive, Upgrade', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==',
        'Sec-WebSocket-Version: 13', 'Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits'],
    });
    assert.equal(raw.status, 101);
    assert.match(raw.head, /\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK\+xOo=(\r\n|$)/i);
    assert.doesNotMatch(raw.head, /Sec-WebSocket-Extensions/i);
    raw.destroy();
  });

  const bad = [
    ['an unsupported version', ['Upgrade: websocket', 'Connection: Upgrade', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 8'], 426],
    ['no key', ['Upgrade: websocket', 'Connection: Upgrade', 'Sec-WebSocket-Version: 13'], 400],
    ['a malformed key', ['Upgrade: websocket', 'Connection: Upgrade', 'Sec-WebSocket-Key: short', 'Sec-WebSocket-Version: 13'], 400],
  ];
  for (const [name, headers, status] of bad) {
    test(`refuses ${name} with ${status}`, async () => {
      const raw = await RawSocket.open(server.port, { headers });
      assert.equal(raw.status, status);
      await raw.ended;
    });
  }

  test('frames sent right behind the upgrade request are not lost', async () => {
    const who = identity();
    const extra = Buffer.concat([
      RawSocket.frame({ payload: JSON.stringify({ type: 'register', deviceId: who.id, secret: who.secret }) }),
      RawSocket.frame({ payload: '{"type":"ping"}' }),
    ]);
    const raw = await RawSocket.open(server.port, { extra });
    assert.equal((await raw.nextJson()).type, 'registered');
    assert.equal((await raw.nextJson()).type, 'pong');
    raw.destroy();
  });
});

describe('frames', () => {
  test('a frame delivered one byte at a time is assembled', async () => {
    const raw = await RawSocket.open(server.port);
    // A ten-digit target is no device address: answered without registering.
    const bytes = RawSocket.frame({ payload: JSON.stringify({ type: 'check-online', targetId: '1234567890', pad: 'p'.repeat(300) }) });
    for (const b of bytes) {
      raw.writeRaw(Buffer.from([b]));
      await sleep(1);
    }
    assert.deepEqual(await raw.nextJson(), { type: 'online-status', targetId: '1234567890', online: false });
    raw.destroy();
  });

  test('a client ping gets a pong with its payload; fragments with a ping between them make one message', async () => {
    const a = await RawSocket.open(server.port);
    a.send({ op: 9, payload: 'hello' });
    const pong = await a.nextFrame();
    assert.deepEqual([pong.op, pong.payload.toString()], [10, 'hello']);
    const text = JSON.stringify({ type: 'check-online', targetId: '9876543210' });
    a.send({ op: 1, fin: false, payload: text.slice(0, 10) });
    a.send({ op: 9, payload: 'mid' });
    a.send({ op: 0, fin: false, payload: text.slice(10, 20) });
    a.send({ op: 0, fin: true, payload: text.slice(20) });
    assert.equal((await a.nextFrame()).op, 10);
    assert.equal((await a.nextJson()).targetId, '9876543210');
    a.destroy();
  });

  test('a UTF-8 character split over two fragments is accepted', async () => {
    const a = await RawSocket.open(server.port);
    const text = Buffer.from('{"type":"check-online","targetId":"12345678é"}');
    const cut = text.indexOf(0xc3) + 1;
    a.send({ op: 1, fin: false, payload: text.subarray(0, cut) });
    a.send({ op: 0, fin: true, payload: text.subarray(cut) });
    assert.equal((await a.nextJson()).targetId, '12345678é');
    a.destroy();
  });

  const violations = [
    ['an unmasked frame', [{ payload: '{"type":"ping"}', mask: false }], 1002],
    ['a reserved bit', [{ payload: '{"type":"ping"}', rsv: 4 }], 1002],
    ['a reserved opcode', [{ op: 3, payload: 'x' }], 1002],
    ['a continuation without a start', [{ op: 0, payload: 'x' }], 1002],
    ['a new message inside a fragmented one', [{ op: 1, fin: false, payload: '{' }, { op: 1, payload: '}' }], 1002],
    ['a fragmented ping', [{ op: 9, fin: false, payload: 'x' }], 1002],
    ['a ping longer than 125 bytes', [{ op: 9, payload: 'x'.repeat(126) }], 1002],
    ['invalid UTF-8', [{ payload: Buffer.from([0x7b, 0xc3, 0x28, 0x7d]) }], 1007],
    ['a truncated UTF-8 character at the end of a message', [{ payload: Buffer.from([0x22, 0xe2, 0x82]) }], 1007],
    ['a binary message', [{ op: 2, payload: '{"type":"ping"}' }], 1003],
    ['a message over the limit in one frame', [{ payload: 'x'.repeat(9000) }], 1009],
    ['a message over the limit in fragments', [{ op: 1, fin: false, payload: 'x'.repeat(5000) }, { op: 0, payload: 'x'.repeat(5000) }], 1009],
    ['a close code that may not be sent', [{ op: 8, payload: Buffer.from([0x03, 0xed]) }], 1002],
    ['a one-byte close payload', [{ op: 8, payload: Buffer.from([0x03]) }], 1002],
  ];
  for (const [name, frames, code] of violations) {
    test(`${name} closes with ${code}`, async () => {
      const raw = await RawSocket.open(server.port);
      for (const f of frames) raw.send(f);
      assert.equal(await raw.closeCode(), code);
    });
  }

  test('a too-long length header is refused before its payload arrives', async () => {
    const raw = await RawSocket.open(server.port);
    // Announces 1 GiB and sends nothing more: the server must not wait for it.
    raw.writeRaw(Buffer.from([0x81, 0xff, 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4]));
    assert.equal(await raw.closeCode(), 1009);
  });

  test('a close from the client is answered with the same code', async () => {
    const raw = await RawSocket.open(server.port);
    raw.send({ op: 8, payload: Buffer.concat([Buffer.from([0x0f, 0xa0]), Buffer.from('bye')]) });
    assert.equal(await raw.closeCode(), 4000);
  });
});

describe('several event loops', () => {
  test('relay, takeover and shutdown work across loops', async () => {
    const s = await startServer(['--threads', '3']);
    const clients = [];
    for (let i = 0; i < 6; i++) clients.push(await registered(s.url));
    for (const a of clients) {
      for (const b of clients) {
        a.send({ type: 'offer', targetId: b.id, data: { from: a.id } });
        const got = await b.next('offer');
        assert.equal(got.fromId, a.id);
      }
    }
    const [first] = clients;
    const second = await Client.connect(s.url);
    assert.equal((await second.register(first.id, first.secret)).type, 'registered');
    assert.equal((await first.closedWithin()).code, 4000);
    clients[1].send({ type: 'request', targetId: first.id, data: null });
    assert.equal((await second.next('request')).fromId, clients[1].id);
    const exit = await s.stop('SIGTERM');
    assert.equal(exit.code, 0);
    for (const c of [second, ...clients.slice(1)]) assert.equal((await c.closedWithin()).code, 1001);
  });
});

describe('TLS', () => {
  test('serves wss, health and metrics with the given certificate', async () => {
    const dir = tempDir();
    const cert = path.join(dir, 'cert.pem');
    const key = path.join(dir, 'key.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
      '-days', '1', '-subj', '/CN=localhost'], { stdio: 'ignore' });
    const s = await startServer(['--tls-cert', cert, '--tls-key', key]);
    try {
      const url = `wss://127.0.0.1:${s.port}`;
      const open = async () => {
        const ws = new WebSocket(url, { rejectUnauthorized: false });
        const c = Object.assign(Object.create(Client.prototype), { ws, inbox: [], waiters: [] });
        // Reuse the message queue of Client on a socket with TLS options.
        c.opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
        c.closed = new Promise((resolve) => ws.once('close', (code) => resolve({ code })));
        ws.on('message', (data) => {
          const entry = { ...JSON.parse(data.toString()), raw: data.toString() };
          const i = c.waiters.findIndex((w) => w.pred(entry));
          if (i >= 0) { const [w] = c.waiters.splice(i, 1); clearTimeout(w.timer); w.resolve(entry); } else c.inbox.push(entry);
        });
        await c.opened;
        return c;
      };
      const a = await open();
      const b = await open();
      const ia = identity(); const ib = identity();
      assert.equal((await a.register(ia.id, ia.secret)).type, 'registered');
      assert.equal((await b.register(ib.id, ib.secret)).type, 'registered');
      const big = { sdp: 's'.repeat(30000) };  // spans several TLS records
      a.send({ type: 'offer', targetId: ib.id, data: big });
      assert.deepEqual((await b.next('offer')).data, big);
      const get = (p) => new Promise((resolve, reject) => {
        https.get({ host: '127.0.0.1', port: s.port, path: p, rejectUnauthorized: false }, (res) => {
          let body = '';
          res.on('data', (d) => { body += d; });
          res.on('end', () => resolve({ status: res.statusCode, body }));
        }).on('error', reject);
      });
      assert.deepEqual(await get('/healthz'), { status: 200, body: 'ok\n' });
      assert.equal((await get('/metrics')).status, 404);
      assert.match((await httpGet(s.metricsPort, '/metrics')).body, /^orvanta_registered_devices 2$/m);
      a.ws.close(4001);
      assert.equal((await a.closed).code, 4001);
      b.ws.close();
    } finally {
      await s.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
