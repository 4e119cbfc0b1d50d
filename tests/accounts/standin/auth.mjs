// The auth endpoints of the hosted backend that the client library calls: sign-up,
// password sign-in, refresh (with rotation), password-reset e-mail, the current user
// and sign-out with its scope. Users, sessions and refresh tokens live in the auth
// schema of the real database; sign-ups are confirmed at once.
import { randomBytes, randomUUID, scrypt as scryptCallback, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';
import { HttpError, bearerToken, readJson, sendJson } from './http.mjs';

const scrypt = promisify(scryptCallback);
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MIN_PASSWORD = 6;

const authError = (status, code, msg) => new HttpError(status, { code, error_code: code, msg, message: msg });

async function hashPassword(password) {
  const salt = randomBytes(16);
  const hash = await scrypt(password, salt, 32);
  return `scrypt$${salt.toString('base64')}$${hash.toString('base64')}`;
}

async function passwordMatches(password, stored) {
  const [kind, salt, hash] = String(stored).split('$');
  if (kind !== 'scrypt' || !salt || !hash) return false;
  const expected = Buffer.from(hash, 'base64');
  const actual = await scrypt(password, Buffer.from(salt, 'base64'), expected.length);
  return timingSafeEqual(actual, expected);
}

function userJson(row) {
  const created = new Date(row.created_at).toISOString();
  return {
    id: row.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: row.email,
    email_confirmed_at: created,
    confirmed_at: created,
    last_sign_in_at: row.last_sign_in_at ? new Date(row.last_sign_in_at).toISOString() : null,
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: {},
    identities: [],
    created_at: created,
    updated_at: created,
    is_anonymous: false,
  };
}

function credentials(body) {
  const email = typeof body?.email === 'string' ? body.email.trim().toLowerCase() : '';
  const password = typeof body?.password === 'string' ? body.password : '';
  if (!EMAIL.test(email)) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
  return { email, password };
}

/**
 * @param {object} options
 * @param {import('pg').Pool} options.pool
 * @param {ReturnType<import('./jwt.mjs').createJwt>} options.jwt
 * @param {() => number} options.accessTokenSeconds lifetime of an access token
 * @param {string} options.issuer
 * @param {(mail: object) => void} options.onMail receives each e-mail the stand-in "sends"
 * @param {(grant: {grant: string, user: string}) => void} [options.onGrant] told of every token issued
 */
export function createAuth({ pool, jwt, accessTokenSeconds, issuer, onMail, onGrant = () => {} }) {
  async function issueSession(client, user, sessionId, grant) {
    onGrant({ grant, user: user.id });
    const now = Math.floor(Date.now() / 1000);
    const expiresIn = accessTokenSeconds();
    const refreshToken = randomBytes(24).toString('base64url');
    await client.query('insert into auth.refresh_tokens (token, session_id) values ($1, $2)', [refreshToken, sessionId]);
    const accessToken = jwt.sign({
      iss: issuer,
      sub: user.id,
      aud: 'authenticated',
      exp: now + expiresIn,
      iat: now,
      email: user.email,
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method: 'password', timestamp: now }],
      session_id: sessionId,
      is_anonymous: false,
    });
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: expiresIn,
      expires_at: now + expiresIn,
      refresh_token: refreshToken,
      user: userJson(user),
    };
  }

  async function newSession(client, user) {
    const sessionId = randomUUID();
    await client.query('insert into auth.sessions (id, user_id) values ($1, $2)', [sessionId, user.id]);
    return issueSession(client, user, sessionId, 'sign-in');
  }

  async function inTransaction(work) {
    const client = await pool.connect();
    try {
      await client.query('begin');
      const result = await work(client);
      await client.query('commit');
      return result;
    } catch (error) {
      await client.query('rollback').catch(() => {});
      throw error;
    } finally {
      client.release();
    }
  }

  /** The verified claims of the request's access token whose session still exists. */
  async function signedIn(req) {
    let claims;
    try {
      claims = jwt.verify(bearerToken(req));
    } catch (error) {
      throw authError(403, 'bad_jwt', `invalid JWT: unable to parse or verify signature, ${error.message}`);
    }
    const { rows } = await pool.query(
      'select u.* from auth.sessions s join auth.users u on u.id = s.user_id where s.id = $1 and u.id = $2',
      [claims.session_id, claims.sub],
    );
    if (rows.length === 0) throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    return { claims, user: rows[0] };
  }

  const routes = {
    'POST /signup': async (req, res) => {
      const { email, password } = credentials(await readJson(req));
      if (password.length < MIN_PASSWORD) {
        throw new HttpError(422, {
          code: 'weak_password', error_code: 'weak_password',
          msg: `Password should be at least ${MIN_PASSWORD} characters.`,
          weak_password: { reasons: ['length'] },
        });
      }
      const encrypted = await hashPassword(password);
      const session = await inTransaction(async (client) => {
        const inserted = await client.query(
          `insert into auth.users (email, encrypted_password, last_sign_in_at) values ($1, $2, now())
           on conflict (email) do nothing returning *`,
          [email, encrypted],
        );
        if (inserted.rows.length === 0) throw authError(422, 'user_already_exists', 'User already registered');
        return newSession(client, inserted.rows[0]);
      });
      sendJson(res, 200, session);
    },

    'POST /token': async (req, res, url) => {
      const grant = url.searchParams.get('grant_type');
      const body = await readJson(req);
      if (grant === 'password') {
        const { email, password } = credentials(body);
        const session = await inTransaction(async (client) => {
          const { rows } = await client.query('select * from auth.users where email = $1', [email]);
          if (rows.length === 0 || !(await passwordMatches(password, rows[0].encrypted_password))) {
            throw authError(400, 'invalid_credentials', 'Invalid login credentials');
          }
          const user = (await client.query('update auth.users set last_sign_in_at = now() where id = $1 returning *', [rows[0].id])).rows[0];
          return newSession(client, user);
        });
        return sendJson(res, 200, session);
      }
      if (grant === 'refresh_token') {
        const token = typeof body?.refresh_token === 'string' ? body.refresh_token : '';
        const session = await inTransaction(async (client) => {
          const { rows } = await client.query(
            `select t.revoked, t.session_id, u.* from auth.refresh_tokens t
               join auth.sessions s on s.id = t.session_id join auth.users u on u.id = s.user_id
             where t.token = $1 for update of t`,
            [token],
          );
          if (rows.length === 0) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
          if (rows[0].revoked) throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
          await client.query('update auth.refresh_tokens set revoked = true where token = $1', [token]);
          return issueSession(client, rows[0], rows[0].session_id, 'refresh');
        });
        return sendJson(res, 200, session);
      }
      throw authError(400, 'unsupported_grant_type', 'unsupported_grant_type');
    },

    'POST /recover': async (req, res, url) => {
      const { email } = credentials(await readJson(req));
      const { rows } = await pool.query('select id from auth.users where email = $1', [email]);
      // The answer is the same whether or not the address has an account.
      if (rows.length > 0) onMail({ kind: 'recovery', email, redirectTo: url.searchParams.get('redirect_to') });
      sendJson(res, 200, {});
    },

    'GET /user': async (req, res) => {
      const { user } = await signedIn(req);
      sendJson(res, 200, userJson(user));
    },

    'POST /logout': async (req, res, url) => {
      const scope = url.searchParams.get('scope') || 'global';
      if (!['global', 'local', 'others'].includes(scope)) throw authError(400, 'validation_failed', 'Unsupported logout scope');
      const { claims } = await signedIn(req);
      const where = {
        global: 'user_id = $1',
        local: 'user_id = $1 and id = $2',
        others: 'user_id = $1 and id <> $2',
      }[scope];
      await pool.query(`delete from auth.sessions where ${where}`, scope === 'global' ? [claims.sub] : [claims.sub, claims.session_id]);
      sendJson(res, 204);
    },

    'GET /settings': async (_req, res) => {
      sendJson(res, 200, { external: { email: true, google: false }, disable_signup: false, mailer_autoconfirm: true });
    },

    'GET /authorize': async () => {
      throw authError(400, 'validation_failed', 'Unsupported provider: provider is not enabled');
    },
  };

  return async function handleAuth(req, res, url, subpath) {
    const route = routes[`${req.method} ${subpath}`];
    if (!route) throw authError(404, 'not_found', 'Not found');
    await route(req, res, url);
  };
}
