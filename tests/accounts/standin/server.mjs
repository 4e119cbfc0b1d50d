// A local stand-in for the hosted accounts backend: the auth, REST and realtime
// endpoints that the client library uses, on a real PostgreSQL database, over plain
// HTTP on loopback. Every request must carry the project's publishable key; a
// signed-in caller adds its access token, a real HS256 JWT with an expiry.
import { createServer } from 'node:http';
import { randomBytes, randomInt } from 'node:crypto';
import pg from 'pg';
import { createJwt } from './jwt.mjs';
import { HttpError, bearerToken, sendJson } from './http.mjs';
import { createAuth } from './auth.mjs';
import { createRest } from './rest.mjs';
import { createRealtime } from './realtime.mjs';

const KEY_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/** A publishable key of the hosted backend's form: 46 letters, digits and underscores. */
export function newPublishableKey() {
  let key = 'sb_publishable_';
  while (key.length < 46) key += KEY_ALPHABET[randomInt(KEY_ALPHABET.length)];
  return key;
}

/**
 * Starts the stand-in on 127.0.0.1 against a database that already holds the auth
 * schema and the migrations. `accessTokenSeconds` may be changed while it runs.
 */
export async function startStandIn({ database, publishableKey = newPublishableKey(), accessTokenSeconds = 3600 } = {}) {
  const pool = new pg.Pool({ ...database, max: 10 });
  // An idle connection that the database closes (at its shutdown) is not a failure here.
  pool.on('error', () => {});
  const jwt = createJwt(randomBytes(32));
  const mails = [];
  /** What callers did, oldest first: REST writes and realtime deliveries (for tests). */
  const events = [];
  const settings = { accessTokenSeconds };
  const validKey = (key) => key === publishableKey;

  /** The role and claims of a request's bearer: the publishable key (or none) is "anon". */
  function callerFor(token) {
    if (!token || token === publishableKey) return { role: 'anon', claims: { role: 'anon' } };
    const claims = jwt.verify(token);
    if (claims.role !== 'authenticated') throw new Error('unsupported role');
    return { role: 'authenticated', claims };
  }

  const server = createServer();
  const url = await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
  const auth = createAuth({
    pool,
    jwt,
    accessTokenSeconds: () => settings.accessTokenSeconds,
    issuer: `${url}/auth/v1`,
    onMail: (mail) => mails.push(mail),
    onGrant: (grant) => events.push({ kind: 'token', ...grant }),
  });
  const rest = createRest({ pool, onWrite: (write) => events.push({ kind: 'write', ...write }) });
  const realtime = await createRealtime({ pool, database, callerFor, validKey, onDelivery: (delivery) => events.push({ kind: 'delivery', ...delivery }) });

  server.on('request', async (req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    res.setHeader('access-control-expose-headers', 'x-supabase-api-version, content-range');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, HEAD, POST, PATCH, PUT, DELETE, OPTIONS',
        'access-control-allow-headers': req.headers['access-control-request-headers'] || '*',
        'access-control-max-age': '600',
      });
      return res.end();
    }
    const requestUrl = new URL(req.url, url);
    const route = /^\/(auth|rest)\/v1(\/.*)$/.exec(requestUrl.pathname);
    try {
      if (!route) throw new HttpError(404, { message: 'no route' });
      if (!validKey(req.headers.apikey || requestUrl.searchParams.get('apikey'))) {
        throw new HttpError(401, { message: 'Invalid API key' });
      }
      if (route[1] === 'auth') {
        res.setHeader('x-supabase-api-version', '2024-01-01');
        await auth(req, res, requestUrl, route[2]);
      } else {
        let caller;
        try {
          caller = callerFor(bearerToken(req));
        } catch (error) {
          throw new HttpError(401, { code: error.message === 'JWT expired' ? 'PGRST303' : 'PGRST301', message: error.message, details: null, hint: null });
        }
        await rest(req, res, requestUrl, route[2], caller);
      }
    } catch (error) {
      if (res.headersSent) return res.destroy();
      if (error instanceof HttpError) return sendJson(res, error.status, error.body);
      console.error('stand-in:', error);
      sendJson(res, 500, { message: 'internal error' });
    }
  });

  server.on('upgrade', (req, socket, head) => {
    const requestUrl = new URL(req.url, url);
    if (requestUrl.pathname === '/realtime/v1/websocket') realtime.upgrade(req, socket, head, requestUrl);
    else socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
  });

  return {
    url,
    publishableKey,
    /** The e-mails the stand-in would have sent (password resets), oldest first. */
    mails,
    events,
    set accessTokenSeconds(seconds) {
      settings.accessTokenSeconds = seconds;
    },
    /** Signs claims with the stand-in's secret (for tests of rejected tokens). */
    signToken: (claims) => jwt.sign(claims),
    async stop() {
      await realtime.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      await pool.end();
    },
  };
}
