// Starts the real orvanta-signal (and redis-server) processes on loopback and
// drives them with WebSocket clients.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import http from 'node:http';
import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';

export const SERVER_BIN = process.env.ORVANTA_SIGNAL_BIN;
if (!SERVER_BIN) throw new Error('ORVANTA_SIGNAL_BIN must point to the orvanta-signal executable');

const children = new Set();
process.on('exit', () => {
  for (const c of children) {
    try { c.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempDir(prefix = 'orvanta-signal-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function track(proc) {
  children.add(proc);
  proc.exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
    children.delete(proc);
    resolve({ code, signal });
  }));
  return proc;
}

// Runs the server binary to its exit (for start-up refusals); one that is still
// running after 10 s is killed, so a server that wrongly starts fails the test.
export function runServer(args) {
  return new Promise((resolve) => {
    const proc = spawn(SERVER_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    proc.stdout.on('data', (d) => { output += d; });
    proc.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => proc.kill('SIGKILL'), 10_000);
    proc.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

// Starts the server on a free port; resolves once it logs its listening lines.
// Without --db or --redis in `args` the bindings are kept in memory (--ephemeral);
// /metrics is served on a free loopback port of its own (`metricsPort`). Every
// test client comes from loopback: new addresses are unlimited unless `args` say.
export async function startServer(args = [], { listen = '127.0.0.1:0' } = {}) {
  const store = args.includes('--db') || args.includes('--redis') ? [] : ['--ephemeral'];
  if (!args.includes('--new-addresses-per-hour')) store.push('--new-addresses-per-hour', '0');
  const given = args.indexOf('--metrics-listen');
  const metricsArgs = given >= 0 ? [] : ['--metrics-listen', '127.0.0.1:0'];
  const withMetrics = given < 0 || args[given + 1] !== 'off';
  const proc = track(spawn(SERVER_BIN, ['--listen', listen, ...store, ...metricsArgs, ...args], { stdio: ['ignore', 'pipe', 'pipe'] }));
  let logs = '';
  proc.stderr.on('data', (d) => { logs += d; });
  let out = '';
  const [port, metricsPort] = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start: ${logs}`)), 15000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      const mm = /metrics on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m && (mm || !withMetrics)) { clearTimeout(timer); resolve([Number(m[1]), mm ? Number(mm[1]) : undefined]); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited with ${code}: ${logs}`)); });
  });
  return {
    proc,
    port,
    metricsPort,
    url: `ws://127.0.0.1:${port}`,
    logs: () => logs,
    async stop(signal = 'SIGTERM') {
      if (proc.exitCode !== null || proc.signalCode !== null) return proc.exited;
      proc.kill(signal);
      return proc.exited;
    },
  };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// A private redis-server without persistence, killed with the test.
export async function startRedis(port) {
  port ??= await freePort();
  const proc = track(spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '',
    '--appendonly', 'no', '--protected-mode', 'no', '--daemonize', 'no', '--loglevel', 'warning'],
  { stdio: ['ignore', 'pipe', 'pipe'] }));
  let logs = '';
  proc.stdout.on('data', (d) => { logs += d; });
  proc.stderr.on('data', (d) => { logs += d; });
  // Ready once it accepts a TCP connection and answers PING.
  const deadline = Date.now() + 10000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`redis-server exited: ${logs}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.on('connect', () => s.write('PING\r\n'));
      s.on('data', (d) => { resolve(d.toString().startsWith('+PONG')); s.destroy(); });
      s.on('error', () => resolve(false));
    });
    if (ok) break;
    if (Date.now() > deadline) throw new Error(`redis-server did not start: ${logs}`);
    await sleep(50);
  }
  return {
    port,
    address: `127.0.0.1:${port}`,
    proc,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      return proc.exited;
    },
  };
}

export function httpGet(port, pathName, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: pathName, method }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A WebSocket client that queues every text message it receives.
export class Client {
  static async connect(url, headers = {}) {
    const c = new Client(url, headers);
    await c.opened;
    return c;
  }

  constructor(url, headers = {}) {
    this.ws = new WebSocket(url, { perMessageDeflate: false, headers });
    this.inbox = [];
    this.waiters = [];
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
    this.closed = new Promise((resolve) => {
      this.ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() }));
    });
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      const raw = data.toString();
      let msg;
      try { msg = JSON.parse(raw); } catch { msg = { unparsable: true }; }
      const entry = { ...msg, raw, isBinary };
      const i = this.waiters.findIndex((w) => w.pred(entry));
      if (i >= 0) {
        const [w] = this.waiters.splice(i, 1);
        clearTimeout(w.timer);
        w.resolve(entry);
      } else {
        this.inbox.push(entry);
      }
    });
  }

  send(msg) {
    this.ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
  }

  // The first queued or arriving message matching `pred` (a type name or a function).
  next(pred = () => true, timeout = 5000) {
    const match = typeof pred === 'string' ? (m) => m.type === pred : pred;
    const i = this.inbox.findIndex(match);
    if (i >= 0) return Promise.resolve(this.inbox.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      const w = { pred: match, resolve };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`no matching message within ${timeout} ms; inbox: ${JSON.stringify(this.inbox.map((m) => m.raw))}`));
      }, timeout);
      this.waiters.push(w);
    });
  }

  // Round trip through the server: every message sent before has been handled
  // once the pong arrives (the server answers in order on one socket).
  async sync() {
    this.send({ type: 'ping' });
    await this.next('pong');
  }

  async register(deviceId, secret) {
    this.send({ type: 'register', deviceId, secret });
    const reply = await this.next((m) => ['registered', 'id-collision', 'error'].includes(m.type));
    return reply;
  }

  async isOnline(targetId) {
    this.send({ type: 'check-online', targetId });
    const m = await this.next((x) => x.type === 'online-status' && x.targetId === targetId);
    return m.online;
  }

  // Resolves with the close event, or rejects if the socket is still open after `timeout`.
  async closedWithin(timeout = 5000) {
    let timer;
    const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('socket still open')), timeout); });
    try { return await Promise.race([this.closed, limit]); } finally { clearTimeout(timer); }
  }

  close() {
    try { this.ws.close(); } catch { /* closed */ }
  }
}

let nextId = 100000000 + Math.floor(Math.random() * 800000000);
// A fresh nine-digit address and a secret in the front end's form (base-36, 13 characters).
export function identity() {
  nextId += 1;
  const secret = Math.random().toString(36).slice(2, 15).padEnd(13, '0');
  return { id: String(nextId), secret };
}

export async function registered(url) {
  const c = await Client.connect(url);
  const who = identity();
  const reply = await c.register(who.id, who.secret);
  if (reply.type !== 'registered') throw new Error(`registration failed: ${reply.raw}`);
  c.id = who.id;
  c.secret = who.secret;
  return c;
}

// A WebSocket client on a bare TCP socket, for frames that a well-behaved
// client library never sends.
/**
 * The owner of an address registers it again from a new socket on `newUrl`, the old
 * one having registered on `oldUrl` beside a partner: the old socket is closed with
 * 4000 within `withinMs`, and the partner's messages reach the new one.
 */
export async function takeOver(oldUrl, newUrl, withinMs) {
  const first = await registered(oldUrl);
  const peer = await registered(oldUrl);
  const second = await Client.connect(newUrl);
  assert.equal((await second.register(first.id, first.secret)).type, 'registered');
  assert.equal((await first.closedWithin(withinMs)).code, 4000);
  peer.send({ type: 'offer', targetId: first.id, data: { n: 1 } });
  assert.equal((await second.next('offer')).fromId, peer.id);
  return { first, peer, second };
}

export class RawSocket {
  static async open(port, { headers, path: target = '/', extra = Buffer.alloc(0) } = {}) {
    const sock = net.connect(port, '127.0.0.1');
    await new Promise((resolve, reject) => { sock.once('connect', resolve); sock.once('error', reject); });
    const lines = headers ?? ['Upgrade: websocket', 'Connection: Upgrade',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 13'];
    sock.write(Buffer.concat([Buffer.from(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n${lines.map((l) => `${l}\r\n`).join('')}\r\n`), extra]));
    const raw = new RawSocket(sock);
    await raw.response;
    return raw;
  }

  constructor(sock) {
    this.sock = sock;
    this.buf = Buffer.alloc(0);
    this.frames = [];
    this.waiters = [];
    this.ended = new Promise((resolve) => sock.once('close', resolve));
    sock.on('error', () => {});
    let resolveResponse;
    this.response = new Promise((r) => { resolveResponse = r; });
    this.head = null;
    sock.on('data', (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      if (this.head === null) {
        const end = this.buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        this.head = this.buf.subarray(0, end).toString();
        this.status = Number(this.head.split(' ')[1]);
        this.buf = this.buf.subarray(end + 4);
        resolveResponse(this.head);
      }
      this.parse();
    });
    sock.on('close', () => { if (this.head === null) resolveResponse(''); this.flush(); });
  }

  parse() {
    for (;;) {
      if (this.buf.length < 2) return;
      let len = this.buf[1] & 0x7f;
      let off = 2;
      if (len === 126) { if (this.buf.length < 4) return; len = this.buf.readUInt16BE(2); off = 4; }
      if (len === 127) { if (this.buf.length < 10) return; len = Number(this.buf.readBigUInt64BE(2)); off = 10; }
      if (this.buf.length < off + len) return;
      const frame = { fin: (this.buf[0] & 0x80) !== 0, op: this.buf[0] & 0x0f, payload: this.buf.subarray(off, off + len) };
      if (frame.op === 8) frame.code = len >= 2 ? frame.payload.readUInt16BE(0) : undefined;
      if (frame.op === 1) frame.json = JSON.parse(frame.payload.toString());
      this.buf = this.buf.subarray(off + len);
      this.frames.push(frame);
      this.flush();
    }
  }

  flush() {
    while (this.waiters.length && this.frames.length) this.waiters.shift().resolve(this.frames.shift());
  }

  nextFrame(timeout = 5000) {
    if (this.frames.length) return Promise.resolve(this.frames.shift());
    return new Promise((resolve, reject) => {
      const w = { resolve: (f) => { clearTimeout(w.timer); resolve(f); } };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error('no frame arrived'));
      }, timeout);
      this.waiters.push(w);
      this.ended.then(() => setTimeout(() => {
        if (this.waiters.includes(w)) { this.waiters.splice(this.waiters.indexOf(w), 1); clearTimeout(w.timer); resolve(null); }
      }, 50));
    });
  }

  // Encodes one client frame; `mask` false leaves it unmasked (a protocol violation).
  static frame({ op = 1, fin = true, payload = '', mask = true, rsv = 0 }) {
    const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
    const len = body.length;
    const head = [(fin ? 0x80 : 0) | (rsv << 4) | op];
    const m = mask ? 0x80 : 0;
    if (len < 126) head.push(m | len);
    else if (len < 65536) head.push(m | 126, len >> 8, len & 0xff);
    else {
      head.push(m | 127);
      const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(len)); head.push(...b);
    }
    if (!mask) return Buffer.concat([Buffer.from(head), body]);
    const key = Buffer.from([0x12, 0x34, 0x56, 0x78]);
    const out = Buffer.from(body);
    for (let i = 0; i < out.length; i++) out[i] ^= key[i & 3];
    return Buffer.concat([Buffer.from(head), key, out]);
  }

  send(spec) { this.sock.write(RawSocket.frame(spec)); }
  sendJson(obj) { this.send({ payload: JSON.stringify(obj) }); }
  writeRaw(bytes) { this.sock.write(bytes); }

  // The next text frame as JSON (control frames are skipped).
  async nextJson(timeout) {
    for (;;) {
      const f = await this.nextFrame(timeout);
      if (f === null) throw new Error('connection closed');
      if (f.op === 1) return f.json;
    }
  }

  // Resolves with the close code the server sent (undefined if none) once the TCP connection ends.
  async closeCode(timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const f = await this.nextFrame(Math.max(1, deadline - Date.now()));
      if (f === null) return undefined;
      if (f.op === 8) {
        await Promise.race([this.ended, sleep(2000)]);
        return f.code;
      }
    }
  }

  destroy() { this.sock.destroy(); }
}
