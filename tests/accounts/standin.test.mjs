// The stand-in of the hosted backend, driven by the same client library the front end
// uses: sign-up and sign-in, refresh and sign-out scopes, the profile row under
// row-level security, and change notifications of the row.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { missingPostgres, startAccountsBackend } from './backend.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRequire = createRequire(path.join(here, '..', '..', 'ui', 'package.json'));
let supabase = null;
try {
  supabase = uiRequire('@supabase/supabase-js');
} catch {
  // reported as the missing prerequisite
}
// A missing prerequisite fails the tier: these tests are part of every run.
const missing = missingPostgres() ?? (supabase ? false : 'ui/node_modules has no @supabase/supabase-js (npm ci in ui)');

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

/** Resolves with the first value that `arm(resolve)` delivers, or rejects after `ms`. */
function waitFor(what, arm, ms = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    arm((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

describe('accounts backend stand-in', () => {
  let backend;
  const clients = [];
  const client = () => {
    const c = supabase.createClient(backend.url, backend.publishableKey, {
      auth: { storage: memoryStorage(), autoRefreshToken: false, persistSession: true, detectSessionInUrl: false },
      realtime: { transport: WebSocket },
    });
    clients.push(c);
    return c;
  };
  const signedUp = async (email) => {
    const c = client();
    const { data, error } = await c.auth.signUp({ email, password: 'secret-1' });
    assert.equal(error, null);
    return { c, user: data.user, session: data.session };
  };
  const profile = (c, id) => c.from('profiles').select('*').eq('id', id).single();

  before(async () => {
    if (missing) throw new Error(`cannot run: ${missing}`);
    backend = await startAccountsBackend();
  });
  after(async () => {
    for (const c of clients) {
      await c.removeAllChannels().catch(() => {});
      c.realtime.disconnect();
    }
    await backend?.stop();
  });

  test('sign-up signs in at once and creates the profile row; the row reads as one object', async () => {
    const { c, user, session } = await signedUp('ann@example.test');
    assert.ok(session.access_token && session.refresh_token);
    assert.equal(user.email, 'ann@example.test');
    const { data, error } = await profile(c, user.id);
    assert.equal(error, null);
    assert.deepEqual(data, { id: user.id, unique_address: null, recent_sessions: null, active_session_token: null });
  });

  test('sign-up and sign-in refusals carry a message', async () => {
    const c = client();
    const cases = [
      [() => c.auth.signUp({ email: 'ann@example.test', password: 'secret-1' }), /already registered/],
      [() => c.auth.signUp({ email: 'short@example.test', password: 'five5' }), /at least 6/],
      [() => c.auth.signInWithPassword({ email: 'ann@example.test', password: 'wrong-password' }), /Invalid login credentials/],
      [() => c.auth.signInWithPassword({ email: 'nobody@example.test', password: 'secret-1' }), /Invalid login credentials/],
    ];
    for (const [call, message] of cases) {
      const { error } = await call();
      assert.match(error?.message ?? '', message);
    }
    const { data, error } = await c.auth.signInWithPassword({ email: 'ANN@example.test', password: 'secret-1' });
    assert.equal(error, null);
    assert.equal(data.user.email, 'ann@example.test');
  });

  test('a user reads and updates only the own row through the REST endpoints', async () => {
    const ben = await signedUp('ben@example.test');
    const cy = await signedUp('cy@example.test');
    const update = await ben.c.from('profiles').update({ unique_address: '123456789', recent_sessions: { sessions: [], contacts: [] } }).eq('id', ben.user.id);
    assert.equal(update.error, null);
    assert.equal((await profile(ben.c, ben.user.id)).data.unique_address, '123456789');
    // Cy can neither read nor change Ben's row, nor add or remove rows.
    const read = await profile(cy.c, ben.user.id);
    assert.equal(read.error?.code, 'PGRST116');
    await cy.c.from('profiles').update({ unique_address: '999999999' }).eq('id', ben.user.id);
    assert.equal((await profile(ben.c, ben.user.id)).data.unique_address, '123456789');
    assert.equal((await cy.c.from('profiles').insert({ id: cy.user.id })).error?.code, '42501');
    assert.equal((await cy.c.from('profiles').delete().eq('id', cy.user.id)).error?.code, '42501');
    // Without a sign-in nothing is readable.
    assert.equal((await client().from('profiles').select('*')).error?.code, '42501');
  });

  test('tokens: a forged or expired token is refused; refresh rotates the refresh token', async () => {
    const { c, user, session } = await signedUp('dee@example.test');
    const forged = session.access_token.slice(0, -2) + (session.access_token.endsWith('AA') ? 'BB' : 'AA');
    const expired = backend.standIn.signToken({ sub: user.id, role: 'authenticated', exp: Math.floor(Date.now() / 1000) - 1 });
    for (const [token, code] of [[forged, 'PGRST301'], [expired, 'PGRST303']]) {
      const res = await fetch(`${backend.url}/rest/v1/profiles?select=*`, { headers: { apikey: backend.publishableKey, authorization: `Bearer ${token}` } });
      assert.equal(res.status, 401);
      assert.equal((await res.json()).code, code);
    }
    const bad = await fetch(`${backend.url}/rest/v1/profiles?select=*`, { headers: { apikey: 'sb_publishable_wrong' } });
    assert.equal(bad.status, 401);

    const refreshed = await c.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, session.refresh_token);
    const reuse = await client().auth.refreshSession({ refresh_token: session.refresh_token });
    assert.match(reuse.error?.message ?? '', /Already Used/);
  });

  test('sign-out ends this sign-in alone with scope "local" and every sign-in by default', async () => {
    await signedUp('eve@example.test');
    const signIn = async () => {
      const c = client();
      assert.equal((await c.auth.signInWithPassword({ email: 'eve@example.test', password: 'secret-1' })).error, null);
      return c;
    };
    const [a, b, d] = [await signIn(), await signIn(), await signIn()];
    const tokenOf = async (c) => (await c.auth.getSession()).data.session.access_token;
    const [tokenB, tokenD] = [await tokenOf(b), await tokenOf(d)];
    assert.equal((await a.auth.signOut({ scope: 'local' })).error, null);
    assert.equal((await a.auth.getSession()).data.session, null);
    assert.equal((await b.auth.getUser(tokenB)).error, null);
    assert.equal((await b.auth.signOut()).error, null);
    assert.ok((await d.auth.getUser(tokenD)).error, 'the global sign-out ended the other sign-in too');
  });

  test('password reset answers alike for known and unknown addresses and mails only the known one', async () => {
    const c = client();
    for (const email of ['ann@example.test', 'nobody@example.test']) {
      assert.equal((await c.auth.resetPasswordForEmail(email, { redirectTo: 'https://orvanta.example/reset-password.php' })).error, null);
    }
    assert.deepEqual(backend.standIn.mails, [{ kind: 'recovery', email: 'ann@example.test', redirectTo: 'https://orvanta.example/reset-password.php' }]);
  });

  test('row updates arrive as change notifications, filtered by id and row-level security', async () => {
    const fay = await signedUp('fay@example.test');
    const gus = await signedUp('gus@example.test');
    const subscribe = (c, id, received) =>
      waitFor(`subscription to ${id}`, (done) => {
        c.channel('public:profiles')
          .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'profiles', filter: `id=eq.${id}` }, (change) => received.push(change))
          .subscribe((status, error) => {
            if (status === 'SUBSCRIBED') done();
            else if (error) throw error;
          });
      });
    const fayChanges = [];
    const gusSpying = [];
    await subscribe(fay.c, fay.user.id, fayChanges);
    await subscribe(gus.c, fay.user.id, gusSpying); // Gus asks for Fay's row: RLS hides it
    await gus.c.from('profiles').update({ unique_address: '222222222' }).eq('id', gus.user.id);
    await fay.c.from('profiles').update({ unique_address: '111111111', recent_sessions: { sessions: [{ id: '222222222', lastConnected: 5, duration: 7 }], contacts: [] } }).eq('id', fay.user.id);
    await waitFor('the notification', (done) => {
      const poll = setInterval(() => fayChanges.length > 0 && (clearInterval(poll), done()), 20);
    });
    await new Promise((resolve) => setTimeout(resolve, 300)); // nothing else may follow
    assert.equal(fayChanges.length, 1);
    assert.equal(fayChanges[0].eventType, 'UPDATE');
    assert.deepEqual(fayChanges[0].new, {
      id: fay.user.id,
      unique_address: '111111111',
      recent_sessions: { sessions: [{ id: '222222222', lastConnected: 5, duration: 7 }], contacts: [] },
      active_session_token: null,
    });
    assert.deepEqual(gusSpying, []);
  });
});
