// A throwaway PostgreSQL 15 for the accounts tests: a fresh cluster in a temporary
// folder, reachable only over a unix socket in that folder, removed again on stop.
// PostgreSQL refuses to run as root, so under root the server runs as the system
// user "postgres" that Debian's package creates.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chown, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import pg from 'pg';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
export const PG_BIN = process.env.ORVANTA_PG_BIN || '/usr/lib/postgresql/15/bin';
export const MIGRATIONS_DIR = path.join(repoRoot, 'backend', 'supabase', 'migrations');
const AUTH_SCHEMA = path.join(here, 'auth-schema.sql');
const PORT = 5432; // only names the socket file; nothing listens on TCP

/** Why the database tests cannot run here, or null when they can. */
export function missingPostgres() {
  for (const tool of ['initdb', 'postgres']) {
    if (!existsSync(path.join(PG_BIN, tool))) return `no PostgreSQL 15 at ${PG_BIN} (Debian package postgresql-15)`;
  }
  return null;
}

function serverUser() {
  if (process.getuid() !== 0) return {};
  const id = (flag) => Number(execFileSync('id', [flag, 'postgres'], { encoding: 'utf8' }).trim());
  return { uid: id('-u'), gid: id('-g') };
}

function run(command, args, ids) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...ids, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`${command} exited with ${code}: ${output}`))));
  });
}

async function waitForServer(config, server, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (server.exitCode !== null) throw new Error(`postgres exited with ${server.exitCode}`);
    const client = new pg.Client(config);
    try {
      await client.connect();
      await client.end();
      return;
    } catch (error) {
      await client.end().catch(() => {});
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

/**
 * Starts a new cluster. Returns the connection settings for `pg` (`config`),
 * `connect()` for a connected client, `createDatabase(name)` and `stop()`.
 */
export async function startPostgres({ timeoutMs = 30000 } = {}) {
  const ids = serverUser();
  const root = await mkdtemp(path.join(os.tmpdir(), 'orvanta-pg-'));
  const dataDir = path.join(root, 'data');
  if (ids.uid !== undefined) await chown(root, ids.uid, ids.gid);
  let server;
  const stop = async () => {
    if (server && server.exitCode === null && server.signalCode === null) {
      const exited = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGINT'); // fast shutdown
      const timer = setTimeout(() => server.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    process.off('exit', killOnExit);
    await rm(root, { recursive: true, force: true });
  };
  const killOnExit = () => server?.kill('SIGKILL');
  try {
    await run(path.join(PG_BIN, 'initdb'), ['-D', dataDir, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--no-locale', '--no-sync'], ids);
    server = spawn(
      path.join(PG_BIN, 'postgres'),
      ['-D', dataDir, '-k', root, '-p', String(PORT), '-c', 'listen_addresses=', '-c', 'unix_socket_permissions=0700',
        '-c', 'fsync=off', '-c', 'synchronous_commit=off', '-c', 'full_page_writes=off', '-c', 'max_connections=50'],
      { ...ids, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    server.stderr.resume();
    process.on('exit', killOnExit);
    const config = { host: root, port: PORT, user: 'postgres', database: 'postgres' };
    await waitForServer(config, server, timeoutMs);
    return {
      config,
      async connect(database = config.database) {
        const client = new pg.Client({ ...config, database });
        await client.connect();
        return client;
      },
      async createDatabase(name) {
        const client = new pg.Client(config);
        await client.connect();
        try {
          await client.query(`create database ${pg.escapeIdentifier(name)}`);
        } finally {
          await client.end();
        }
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** Loads the stand-in of the hosted backend's auth schema, then every migration in order. */
export async function applyBackendSchema(client) {
  await client.query(await readFile(AUTH_SCHEMA, 'utf8'));
  const files = (await readdir(MIGRATIONS_DIR)).filter((name) => name.endsWith('.sql')).sort();
  for (const file of files) await client.query(await readFile(path.join(MIGRATIONS_DIR, file), 'utf8'));
}

/**
 * Runs `work(client)` in one transaction as an API caller: the role "authenticated"
 * with the user's id as the JWT subject, or "anon" without a user. Rolled back when
 * `work` throws (the error is passed on); committed otherwise.
 */
export async function asCaller(client, userId, work) {
  const claims = userId ? { sub: userId, role: 'authenticated' } : { role: 'anon' };
  await client.query('begin');
  try {
    await client.query(`set local role ${userId ? 'authenticated' : 'anon'}`);
    await client.query(`select set_config('request.jwt.claims', $1, true)`, [JSON.stringify(claims)]);
    const result = await work(client);
    await client.query('commit');
    return result;
  } catch (error) {
    await client.query('rollback');
    throw error;
  }
}
