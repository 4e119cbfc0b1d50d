// A minimal TURN client over UDP (RFC 5389 messages, RFC 5766 Allocate and
// Refresh with long-term credentials), enough to ask a relay whether it
// accepts a user name and credential, and a private coturn to ask.
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { freePort, sleep, tempDir } from './harness.mjs';

const MAGIC = 0x2112a442;
const METHOD = { binding: 0x001, allocate: 0x003, refresh: 0x004 };
const ATTR = {
  username: 0x0006, integrity: 0x0008, errorCode: 0x0009, lifetime: 0x000d,
  realm: 0x0014, nonce: 0x0015, relayed: 0x0016, transport: 0x0019,
};
const UDP = 17;

function attribute(type, value) {
  const head = Buffer.alloc(4);
  head.writeUInt16BE(type, 0);
  head.writeUInt16BE(value.length, 2);
  const pad = Buffer.alloc((4 - (value.length % 4)) % 4);
  return Buffer.concat([head, value, pad]);
}

function encode(type, txid, attrs, key) {
  let body = Buffer.concat(attrs);
  const header = (length) => {
    const h = Buffer.alloc(20);
    h.writeUInt16BE(type, 0);
    h.writeUInt16BE(length, 2);
    h.writeUInt32BE(MAGIC, 4);
    txid.copy(h, 8);
    return h;
  };
  if (key) {
    // The integrity covers everything before it, with a length that already counts it.
    const mac = crypto.createHmac('sha1', key).update(Buffer.concat([header(body.length + 24), body])).digest();
    body = Buffer.concat([body, attribute(ATTR.integrity, mac)]);
  }
  return Buffer.concat([header(body.length), body]);
}

function decode(msg) {
  const type = msg.readUInt16BE(0);
  const attrs = new Map();
  let off = 20;
  const end = 20 + msg.readUInt16BE(2);
  while (off + 4 <= end) {
    const t = msg.readUInt16BE(off);
    const len = msg.readUInt16BE(off + 2);
    attrs.set(t, msg.subarray(off + 4, off + 4 + len));
    off += 4 + len + ((4 - (len % 4)) % 4);
  }
  const result = { type, txid: msg.subarray(8, 20), attrs, success: (type & 0x0110) === 0x0100 };
  const err = attrs.get(ATTR.errorCode);
  if (err) {
    result.code = (err[2] & 7) * 100 + err[3];
    result.reason = err.subarray(4).toString();
  }
  return result;
}

const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };

// One client socket; `transact` retransmits a request until its answer arrives.
class TurnSocket {
  constructor(port) {
    this.port = port;
    this.sock = dgram.createSocket('udp4');
    this.pending = new Map();
    this.sock.on('message', (m) => {
      if (m.length < 20 || m.readUInt32BE(4) !== MAGIC) return;
      const reply = decode(m);
      const key = reply.txid.toString('hex');
      this.pending.get(key)?.(reply);
    });
  }

  async transact(method, attrs, key, { tries = 6 } = {}) {
    const txid = crypto.randomBytes(12);
    const msg = encode(method, txid, attrs, key);
    const id = txid.toString('hex');
    try {
      return await new Promise((resolve, reject) => {
        let n = 0;
        const send = () => {
          if (n++ === tries) { reject(new Error(`no answer from the relay on port ${this.port}`)); return; }
          this.sock.send(msg, this.port, '127.0.0.1');
          timer = setTimeout(send, 250 * n);
        };
        let timer;
        this.pending.set(id, (reply) => { clearTimeout(timer); resolve(reply); });
        send();
      });
    } finally {
      this.pending.delete(id);
    }
  }

  close() { this.sock.close(); }
}

// Allocates a UDP relay with a long-term credential. Resolves with
// { ok, code, reason, refresh() } where refresh() renews the allocation with the
// same credential (as a browser does while a relayed session lasts).
export async function allocate(port, username, credential) {
  const sock = new TurnSocket(port);
  const transport = attribute(ATTR.transport, Buffer.from([UDP, 0, 0, 0]));
  try {
    const challenge = await sock.transact(METHOD.allocate, [transport]);
    if (challenge.code !== 401) throw new Error(`expected a 401 challenge, got ${challenge.code ?? 'success'}`);
    const realm = challenge.attrs.get(ATTR.realm);
    const nonce = challenge.attrs.get(ATTR.nonce);
    const key = crypto.createHash('md5').update(`${username}:${realm}:${credential}`).digest();
    const signed = (extra) => [
      ...extra,
      attribute(ATTR.username, Buffer.from(username)),
      attribute(ATTR.realm, realm),
      attribute(ATTR.nonce, nonce),
    ];
    const reply = await sock.transact(METHOD.allocate, signed([transport]), key);
    return {
      ok: reply.success && reply.attrs.has(ATTR.relayed),
      code: reply.code,
      reason: reply.reason,
      async refresh() {
        const r = await sock.transact(METHOD.refresh, signed([attribute(ATTR.lifetime, u32(600))]), key);
        return { ok: r.success, code: r.code };
      },
      close: () => sock.close(),
    };
  } catch (e) {
    sock.close();
    throw e;
  }
}

async function answersBinding(port) {
  const sock = new TurnSocket(port);
  try {
    return (await sock.transact(METHOD.binding, [], null, { tries: 2 })).success;
  } catch {
    return false;
  } finally {
    sock.close();
  }
}

// A private coturn on loopback with the shared-secret scheme, without any
// configuration file of the machine's; stopped by its process.
export async function startCoturn(secret) {
  const dir = tempDir('orvanta-turn-');
  fs.writeFileSync(path.join(dir, 'empty.conf'), '');
  const port = await freePort();
  const relayBase = 40000 + Math.floor(Math.random() * 200) * 100;
  const proc = spawn('turnserver', [
    '-c', path.join(dir, 'empty.conf'), '-n',
    '--listening-ip', '127.0.0.1', '--relay-ip', '127.0.0.1', '--allow-loopback-peers',
    '--listening-port', String(port), '--realm', 'orvanta.test',
    '--use-auth-secret', '--static-auth-secret', secret,
    '--no-tls', '--no-dtls', '--no-cli', '--min-port', String(relayBase), '--max-port', String(relayBase + 99),
    '--log-file', 'stdout', '--pidfile', path.join(dir, 'turn.pid'), '--userdb', path.join(dir, 'turndb'),
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  const killOnExit = () => { try { proc.kill('SIGKILL'); } catch { /* gone */ } };
  process.on('exit', killOnExit);
  let logs = '';
  proc.stdout.on('data', (d) => { logs += d; });
  proc.stderr.on('data', (d) => { logs += d; });
  const exited = new Promise((resolve) => proc.on('exit', () => { process.off('exit', killOnExit); resolve(); }));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    await exited;
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const deadline = Date.now() + 15000;
  while (!(await answersBinding(port))) {
    if (proc.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`turnserver did not start: ${logs}`);
    }
    await sleep(100);
  }
  return { port, logs: () => logs, stop };
}
