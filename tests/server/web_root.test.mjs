// The built front end served from --web-root: content types, caching,
// compression, validators, the single-page fallback and path traversal,
// checked with raw HTTP requests against the real server.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';
import { runServer, startServer, registered, tempDir } from './harness.mjs';

const top = tempDir();
const root = path.join(top, 'dist');
const SECRET = 'TOP-SECRET-OUTSIDE-THE-ROOT';
const script = `export function app(){${'console.log("orvanta front end");'.repeat(200)}}\n`;
const files = {
  'index.html': '<!doctype html><html><head><script type="module" src="/assets/index-3f2a.js"></script></head><body></body></html>\n',
  'assets/index-3f2a.js': script,
  'assets/index-9c1d.css': `body{margin:0}${'.a{color:red}'.repeat(100)}\n`,
  'assets/inter-77aa.woff2': Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) & 0xff)),
  'orvanta.svg': `<svg xmlns="http://www.w3.org/2000/svg">${'<g/>'.repeat(100)}</svg>\n`,
  'help/index.html': '<!doctype html><p>help</p>\n',
  '.env': SECRET,
};
fs.mkdirSync(path.join(root, 'assets'), { recursive: true });
fs.mkdirSync(path.join(root, 'help'));
for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(root, name), content);
fs.writeFileSync(path.join(top, 'outside.txt'), SECRET);
fs.symlinkSync(path.join(top, 'outside.txt'), path.join(root, 'leak.txt'));
const body = (name) => Buffer.from(files[name]);

// One request on a fresh connection; `raw` is the request line's target, sent as is.
function request(port, target, { method = 'GET', headers = {} } = {}) {
  const lines = [`${method} ${target} HTTP/1.1`, 'Host: 127.0.0.1', 'Connection: close',
    ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
  return exchange(port, `${lines.join('\r\n')}\r\n\r\n`, 1, method === 'HEAD').then((r) => r[0]);
}

// Writes `text` and reads `count` responses (bodies by Content-Length).
function exchange(port, text, count, head = false) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => sock.write(text));
    let buf = Buffer.alloc(0);
    const out = [];
    const parse = () => {
      while (out.length < count) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const [statusLine, ...headerLines] = buf.subarray(0, end).toString().split('\r\n');
        const headers = {};
        for (const l of headerLines) {
          const i = l.indexOf(':');
          headers[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
        }
        const len = head ? 0 : Number(headers['content-length'] ?? 0);
        if (buf.length < end + 4 + len) return;
        out.push({ status: Number(statusLine.split(' ')[1]), headers, body: buf.subarray(end + 4, end + 4 + len) });
        buf = buf.subarray(end + 4 + len);
      }
      sock.destroy();
      resolve(out);
    };
    sock.on('data', (d) => { buf = Buffer.concat([buf, d]); parse(); });
    sock.on('error', reject);
    sock.on('close', () => (out.length < count ? reject(new Error(`connection closed after ${out.length} responses`)) : resolve(out)));
  });
}

let server;
before(async () => { server = await startServer(['--web-root', root]); });
after(async () => {
  await server.stop();
  fs.rmSync(top, { recursive: true, force: true });
});

describe('files', () => {
  const immutable = 'public, max-age=31536000, immutable';
  const cases = [
    ['/', 'index.html', 'text/html; charset=utf-8', 'no-cache'],
    ['/index.html', 'index.html', 'text/html; charset=utf-8', 'no-cache'],
    ['/assets/index-3f2a.js', 'assets/index-3f2a.js', 'text/javascript; charset=utf-8', immutable],
    ['/assets/index-9c1d.css?v=2', 'assets/index-9c1d.css', 'text/css; charset=utf-8', immutable],
    ['/assets/inter-77aa.woff2', 'assets/inter-77aa.woff2', 'font/woff2', immutable],
    ['/orvanta.svg', 'orvanta.svg', 'image/svg+xml', 'no-cache'],
    ['/help/', 'help/index.html', 'text/html; charset=utf-8', 'no-cache'],
  ];
  test('have their content type and cache policy, uncompressed without Accept-Encoding', async () => {
    for (const [target, name, type, cache] of cases) {
      const r = await request(server.port, target);
      assert.equal(r.status, 200, target);
      assert.equal(r.headers['content-type'], type, target);
      assert.equal(r.headers['cache-control'], cache, target);
      assert.equal(r.headers['content-encoding'], undefined, target);
      assert.equal(r.headers['x-content-type-options'], 'nosniff', target);
      assert.match(r.headers.etag, /^"[0-9a-f]{32}"$/, target);
      assert.deepEqual(r.body, body(name), target);
    }
  });

  test('the page may not be framed by another site', async () => {
    const r = await request(server.port, '/');
    assert.equal(r.headers['x-frame-options'], 'DENY');
    assert.equal(r.headers['content-security-policy'], "frame-ancestors 'none'");
  });

  test('HEAD sends the headers of GET without the body', async () => {
    const get = await request(server.port, '/assets/index-3f2a.js', { headers: { 'Accept-Encoding': 'gzip' } });
    const head = await request(server.port, '/assets/index-3f2a.js', { method: 'HEAD', headers: { 'Accept-Encoding': 'gzip' } });
    assert.equal(head.status, 200);
    assert.equal(head.body.length, 0);
    for (const h of ['content-type', 'content-length', 'content-encoding', 'etag', 'cache-control'])
      assert.equal(head.headers[h], get.headers[h], h);
  });

  test('other methods are refused', async () => {
    const r = await request(server.port, '/index.html', { method: 'POST' });
    assert.equal(r.status, 405);
    assert.equal(r.headers.allow, 'GET, HEAD');
  });
});

describe('compression', () => {
  const decode = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync };
  const cases = [
    ['br', 'br'],
    ['gzip', 'gzip'],
    ['gzip, deflate, br', 'br'],
    ['gzip;q=1, br;q=0.5', 'gzip'],
    ['br;q=0, gzip', 'gzip'],
    ['BR', 'br'],
    ['*', 'br'],
    ['*;q=0.1, gzip;q=0.8', 'gzip'],
    ['br;q=0, gzip;q=0', undefined],
    ['deflate', undefined],
    ['identity', undefined],
  ];
  test('follows Accept-Encoding and decodes to the file', async () => {
    for (const [accept, coding] of cases) {
      const r = await request(server.port, '/assets/index-3f2a.js', { headers: { 'Accept-Encoding': accept } });
      assert.equal(r.status, 200, accept);
      assert.equal(r.headers['content-encoding'], coding, accept);
      assert.equal(r.headers.vary, 'Accept-Encoding', accept);
      const plain = coding ? decode[coding](r.body) : r.body;
      assert.deepEqual(plain, body('assets/index-3f2a.js'), accept);
      if (coding) assert.ok(r.body.length < plain.length / 4, `${accept}: ${r.body.length} of ${plain.length}`);
    }
  });

  test('each coding has its own ETag; compressed formats are sent as they are', async () => {
    const tags = new Set();
    for (const accept of ['br', 'gzip', '']) {
      const r = await request(server.port, '/assets/index-3f2a.js', { headers: { 'Accept-Encoding': accept } });
      tags.add(r.headers.etag);
    }
    assert.equal(tags.size, 3);
    const font = await request(server.port, '/assets/inter-77aa.woff2', { headers: { 'Accept-Encoding': 'br, gzip' } });
    assert.equal(font.headers['content-encoding'], undefined);
    assert.deepEqual(font.body, body('assets/inter-77aa.woff2'));
  });
});

describe('validation', () => {
  test('If-None-Match with the current ETag gives 304 without a body', async () => {
    const first = await request(server.port, '/assets/index-3f2a.js', { headers: { 'Accept-Encoding': 'br' } });
    const tag = first.headers.etag;
    const cases = [
      [tag, 304],
      [`W/${tag}`, 304],
      [`"other", ${tag}`, 304],
      ['*', 304],
      ['"other"', 200],
      [tag.replace('"', '"0'), 200],
    ];
    for (const [inm, status] of cases) {
      const r = await request(server.port, '/assets/index-3f2a.js', { headers: { 'Accept-Encoding': 'br', 'If-None-Match': inm } });
      assert.equal(r.status, status, inm);
      if (status === 304) {
        assert.equal(r.body.length, 0);
        assert.equal(r.headers.etag, tag);
        assert.equal(r.headers['cache-control'], first.headers['cache-control']);
      }
    }
    // The gzip representation is another one: the Brotli tag does not validate it.
    const gz = await request(server.port, '/assets/index-3f2a.js', { headers: { 'Accept-Encoding': 'gzip', 'If-None-Match': tag } });
    assert.equal(gz.status, 200);
  });
});

describe('single-page fallback', () => {
  test('unknown paths get index.html, never cached for long', async () => {
    for (const target of ['/session/123456789', '/settings?tab=about', '/no/such/page.html', '/favicon.ico']) {
      const r = await request(server.port, target);
      assert.equal(r.status, 200, target);
      assert.equal(r.headers['content-type'], 'text/html; charset=utf-8', target);
      assert.equal(r.headers['cache-control'], 'no-cache', target);
      assert.deepEqual(r.body, body('index.html'), target);
    }
  });

  test('a missing hashed asset is 404, not a page with a long cache life', async () => {
    const r = await request(server.port, '/assets/index-0000.js');
    assert.equal(r.status, 404);
    assert.notEqual(r.headers['cache-control'], 'public, max-age=31536000, immutable');
  });
});

describe('paths outside the root', () => {
  const targets = [
    '/../outside.txt',
    '/assets/../../outside.txt',
    '/%2e%2e/outside.txt',
    '/%2E%2E%2Foutside.txt',
    '/assets/..%2f..%2foutside.txt',
    '/..%5coutside.txt',
    '/assets/%5c..%5c..%5coutside.txt',
    '/%00/../outside.txt',
    '/%',
    '/%zz',
    '//outside.txt',
    `/${'../'.repeat(20)}etc/passwd`,
    'outside.txt',
    `http://127.0.0.1${path.join(top, 'outside.txt')}`,
    '/.env',
    '/leak.txt',
  ];
  test('are refused or fall back, and nothing outside it is ever sent', async () => {
    for (const target of targets) {
      const r = await request(server.port, target);
      assert.ok(!r.body.toString('latin1').includes(SECRET), target);
      assert.ok(!r.body.toString('latin1').includes('root:'), target);
      if (r.status === 200) assert.deepEqual(r.body, body('index.html'), target);
      else assert.equal(r.status, 400, target);
    }
    // The climbing ones are refused outright.
    assert.equal((await request(server.port, '/../outside.txt')).status, 400);
    assert.equal((await request(server.port, '/%2e%2e/outside.txt')).status, 400);
  });
});

describe('beside the signaling service', () => {
  test('WebSocket upgrades and /healthz keep working', async () => {
    const c = await registered(server.url);
    c.close();
    const r = await request(server.port, '/healthz');
    assert.equal(r.status, 200);
    assert.equal(r.body.toString(), 'ok\n');
  });

  test('one connection carries several requests', async () => {
    const req = (target) => `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: br\r\n\r\n`;
    const [a, b, c] = await exchange(server.port,
      req('/') + req('/assets/index-9c1d.css') + req('/orvanta.svg').replace('\r\n\r\n', '\r\nConnection: close\r\n\r\n'), 3);
    assert.deepEqual([a.status, b.status, c.status], [200, 200, 200]);
    assert.equal(b.headers['content-type'], 'text/css; charset=utf-8');
    assert.deepEqual(zlib.brotliDecompressSync(c.body), body('orvanta.svg'));
    assert.equal(c.headers.connection, 'close');
  });
});

describe('start-up refuses a web root it cannot serve', () => {
  const run = (args) => runServer(['--listen', '127.0.0.1:0', '--ephemeral', ...args]);
  test('a missing folder, or one without index.html', async () => {
    for (const [dir, why] of [[path.join(top, 'missing'), /no directory/], [path.join(root, 'assets'), /no index\.html/]]) {
      const { code, output } = await run(['--web-root', dir]);
      assert.notEqual(code, 0, dir);
      assert.match(output, why, dir);
    }
  });
});
