// The profiles migration on a real PostgreSQL 15, as the API's roles would run it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { applyBackendSchema, asCaller, missingPostgres, startPostgres } from './postgres.mjs';

// A missing prerequisite fails the tier: these tests are part of every run.
const missing = missingPostgres() ?? false;

describe('profiles table', () => {
  let db;
  let client;
  let alice;
  let bob;

  const newUser = async (email) =>
    (await client.query(`insert into auth.users (email, encrypted_password) values ($1, 'x') returning id`, [email])).rows[0].id;
  const row = async (id) => (await client.query('select * from public.profiles where id = $1', [id])).rows[0];
  const denied = { code: '42501' }; // insufficient_privilege

  before(async () => {
    if (missing) throw new Error(`cannot run: ${missing}`);
    db = await startPostgres();
    client = await db.connect();
    await applyBackendSchema(client);
    alice = await newUser('alice@example.test');
    bob = await newUser('bob@example.test');
  });
  after(async () => {
    await client?.end();
    await db?.stop();
  });

  test('a new user gets an empty row; deleting the user removes it', async () => {
    const carol = await newUser('carol@example.test');
    assert.deepEqual(await row(carol), { id: carol, unique_address: null, recent_sessions: null, active_session_token: null });
    await client.query('delete from auth.users where id = $1', [carol]);
    assert.equal(await row(carol), undefined);
  });

  test('each user reads only the own row', async () => {
    for (const [me, other] of [[alice, bob], [bob, alice]]) {
      const ids = await asCaller(client, me, async (c) => (await c.query('select id from public.profiles')).rows.map((r) => r.id));
      assert.deepEqual(ids, [me]);
      const byId = await asCaller(client, me, async (c) => (await c.query('select id from public.profiles where id = $1', [other])).rowCount);
      assert.equal(byId, 0);
    }
  });

  test('each user updates only the own row', async () => {
    for (const [me, other, address] of [[alice, bob, '111111111'], [bob, alice, '222222222']]) {
      const changed = await asCaller(client, me, async (c) =>
        (await c.query(`update public.profiles set unique_address = $1, recent_sessions = '{"sessions":[],"contacts":[]}', active_session_token = 't'`, [address])).rowCount);
      assert.equal(changed, 1);
      const others = await asCaller(client, me, async (c) =>
        (await c.query(`update public.profiles set unique_address = '999999999' where id = $1`, [other])).rowCount);
      assert.equal(others, 0);
      assert.equal((await row(me)).unique_address, address);
    }
    assert.equal((await row(alice)).unique_address, '111111111');
    assert.equal((await row(bob)).unique_address, '222222222');
  });

  test("nobody changes a row's id, inserts or deletes rows", async () => {
    const attempts = [
      [`update public.profiles set id = '${bob}'`],
      [`update public.profiles set id = gen_random_uuid()`],
      [`insert into public.profiles (id) values ('${alice}')`],
      [`insert into public.profiles (id) values (gen_random_uuid())`],
      ['delete from public.profiles'],
    ];
    for (const user of [alice, bob]) {
      for (const [sql] of attempts) {
        await assert.rejects(asCaller(client, user, (c) => c.query(sql)), denied, `${sql} as ${user}`);
      }
    }
    assert.equal((await client.query('select count(*)::int as n from public.profiles')).rows[0].n, 2);
  });

  test('an anonymous caller sees and changes nothing', async () => {
    for (const sql of ['select * from public.profiles', `update public.profiles set unique_address = '999999999'`, 'delete from public.profiles']) {
      await assert.rejects(asCaller(client, null, (c) => c.query(sql)), denied, sql);
    }
    // A caller with claims for a user that is not signed in as "authenticated" gets nothing either.
    const rows = await asCaller(client, '00000000-0000-0000-0000-000000000000', async (c) => (await c.query('select * from public.profiles')).rowCount);
    assert.equal(rows, 0);
  });

  test('the table is in the realtime publication, also where the publication existed before', async () => {
    const published = (c) => c.query(`select 1 from pg_publication_tables where pubname = 'supabase_realtime' and tablename = 'profiles'`);
    assert.equal((await published(client)).rowCount, 1);
    await db.createDatabase('hosted');
    const hosted = await db.connect('hosted');
    try {
      await hosted.query('create publication supabase_realtime');
      await applyBackendSchema(hosted);
      assert.equal((await published(hosted)).rowCount, 1);
    } finally {
      await hosted.end();
    }
  });
});
