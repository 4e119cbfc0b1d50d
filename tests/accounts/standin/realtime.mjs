// The realtime websocket as the client library speaks it: Phoenix channels (message
// arrays of protocol 2.0.0, objects of 1.0.0), heartbeats, access-token updates, and
// `postgres_changes` bindings with an optional `column=eq.value` filter. Changes come
// from the real database: a trigger on every table of the publication
// "supabase_realtime" records each row change and NOTIFYs its number; a subscriber
// receives it only when its own role and claims can read the row (row-level security).
import { WebSocketServer } from 'ws';
import pg from 'pg';

const NOTIFY_CHANNEL = 'standin_realtime';

const CAPTURE_SQL = `
create schema if not exists standin_realtime;
create table if not exists standin_realtime.changes (
  seq bigserial primary key,
  schema_name text not null,
  table_name text not null,
  type text not null,
  record jsonb,
  old_record jsonb,
  commit_timestamp timestamptz not null default now()
);
create or replace function standin_realtime.capture() returns trigger
  language plpgsql security definer set search_path = ''
as $$
declare
  change_seq bigint;
begin
  insert into standin_realtime.changes (schema_name, table_name, type, record, old_record)
  values (tg_table_schema, tg_table_name, tg_op,
          case when tg_op <> 'DELETE' then to_jsonb(new) end,
          case when tg_op <> 'INSERT' then to_jsonb(old) end)
  returning seq into change_seq;
  perform pg_notify('${NOTIFY_CHANNEL}', change_seq::text);
  return null;
end;
$$;
do $$
declare
  published record;
begin
  for published in select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime' loop
    execute format('drop trigger if exists standin_realtime_capture on %I.%I', published.schemaname, published.tablename);
    execute format('create trigger standin_realtime_capture after insert or update or delete on %I.%I
                    for each row execute function standin_realtime.capture()', published.schemaname, published.tablename);
  end loop;
end;
$$;
`;

const FILTER = /^([A-Za-z_][A-Za-z0-9_]*)=eq\.(.*)$/s;

function decode(text, vsn) {
  const value = JSON.parse(text);
  if (vsn === '1.0.0') return value;
  const [join_ref, ref, topic, event, payload] = value;
  return { join_ref, ref, topic, event, payload };
}

function encode(message, vsn) {
  if (vsn === '1.0.0') return JSON.stringify(message);
  return JSON.stringify([message.join_ref ?? null, message.ref ?? null, message.topic, message.event, message.payload]);
}

/**
 * @param {object} options
 * @param {import('pg').Pool} options.pool
 * @param {import('pg').ClientConfig} options.database for the LISTEN connection
 * @param {(token: string|undefined) => {role: string, claims: object}} options.callerFor throws for a bad token
 * @param {(key: string|null) => boolean} options.validKey
 * @param {(delivery: {topic: string, table: string, type: string, user: string|null}) => void} [options.onDelivery]
 */
export async function createRealtime({ pool, database, callerFor, validKey, onDelivery = () => {} }) {
  await pool.query(CAPTURE_SQL);
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  const sockets = new Set();
  const columnsCache = new Map();
  let nextBindingId = 1;

  async function columnsOf(schema, table) {
    const key = `${schema}.${table}`;
    if (!columnsCache.has(key)) {
      const { rows } = await pool.query(
        `select a.attname as name, t.typname as type from pg_attribute a join pg_type t on t.oid = a.atttypid
         where a.attrelid = $1::regclass and a.attnum > 0 and not a.attisdropped order by a.attnum`,
        [`${pg.escapeIdentifier(schema)}.${pg.escapeIdentifier(table)}`],
      );
      const primary = await pool.query(
        `select a.attname as name from pg_index i join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
         where i.indrelid = $1::regclass and i.indisprimary`,
        [`${pg.escapeIdentifier(schema)}.${pg.escapeIdentifier(table)}`],
      );
      columnsCache.set(key, { columns: rows, primaryKey: primary.rows.map((row) => row.name) });
    }
    return columnsCache.get(key);
  }

  /** Whether the caller may read the changed row, decided by the database as that caller. */
  async function visibleTo(caller, change, primaryKey) {
    const record = change.record ?? change.old_record;
    if (primaryKey.length === 0 || !record) return false;
    const client = await pool.connect();
    try {
      await client.query('begin');
      await client.query(`set local role ${caller.role === 'authenticated' ? 'authenticated' : 'anon'}`);
      await client.query(`select set_config('request.jwt.claims', $1, true)`, [JSON.stringify(caller.claims)]);
      const where = primaryKey.map((column, i) => `${pg.escapeIdentifier(column)}::text = $${i + 1}`).join(' and ');
      const table = `${pg.escapeIdentifier(change.schema_name)}.${pg.escapeIdentifier(change.table_name)}`;
      const values = primaryKey.map((column) => String(record[column]));
      // A deleted row can no longer be read; its subscribers are those who may read the table.
      const sql = change.type === 'DELETE' ? `select 1 from ${table} limit 0` : `select 1 from ${table} where ${where}`;
      const { rowCount } = await client.query(sql, change.type === 'DELETE' ? [] : values);
      return change.type === 'DELETE' || rowCount === 1;
    } catch {
      return false;
    } finally {
      await client.query('rollback').catch(() => {});
      client.release();
    }
  }

  async function deliver(seq) {
    const { rows } = await pool.query('select * from standin_realtime.changes where seq = $1', [seq]);
    await pool.query('delete from standin_realtime.changes where seq <= $1', [seq]);
    const change = rows[0];
    if (!change) return;
    const { columns, primaryKey } = await columnsOf(change.schema_name, change.table_name);
    const record = change.record ?? change.old_record;
    for (const socket of sockets) {
      for (const channel of socket.channels.values()) {
        const ids = channel.bindings
          .filter((binding) =>
            binding.schema === change.schema_name &&
            binding.table === change.table_name &&
            (binding.event === '*' || binding.event === change.type) &&
            (!binding.match || String(record?.[binding.match.column]) === binding.match.value))
          .map((binding) => binding.id);
        if (ids.length === 0) continue;
        let caller;
        try {
          caller = callerFor(channel.accessToken);
        } catch {
          continue; // an expired or unusable token receives nothing until it is renewed
        }
        if (!(await visibleTo(caller, change, primaryKey))) continue;
        onDelivery({ topic: channel.topic, table: change.table_name, type: change.type, user: caller.claims.sub ?? null });
        socket.send({
          join_ref: channel.joinRef,
          ref: null,
          topic: channel.topic,
          event: 'postgres_changes',
          payload: {
            ids,
            data: {
              schema: change.schema_name,
              table: change.table_name,
              commit_timestamp: new Date(change.commit_timestamp).toISOString(),
              type: change.type,
              columns,
              record: change.type === 'DELETE' ? {} : change.record,
              old_record: change.type === 'INSERT' ? {} : change.old_record,
              errors: null,
            },
          },
        });
      }
    }
  }

  const listener = new pg.Client(database);
  listener.on('error', (error) => console.error('stand-in realtime: the change listener failed:', error.message));
  await listener.connect();
  let delivering = Promise.resolve();
  listener.on('notification', (message) => {
    // One change after the other, in commit order.
    delivering = delivering.then(() => deliver(Number(message.payload))).catch((error) => console.error('stand-in realtime:', error));
  });
  await listener.query(`listen ${NOTIFY_CHANNEL}`);

  async function join(socket, message) {
    const { topic, payload = {} } = message;
    const reply = (status, response) =>
      socket.send({ join_ref: message.join_ref, ref: message.ref, topic, event: 'phx_reply', payload: { status, response } });
    try {
      callerFor(payload.access_token);
    } catch (error) {
      return reply('error', { reason: `Invalid token: ${error.message}` });
    }
    const bindings = [];
    for (const wanted of payload.config?.postgres_changes ?? []) {
      const { event = '*', schema, table, filter } = wanted ?? {};
      let match = null;
      if (filter) {
        const parsed = FILTER.exec(filter);
        if (!parsed) return reply('error', { reason: `Unsupported filter: ${filter}` });
        match = { column: parsed[1], value: parsed[2] };
      }
      const published = await pool.query(
        `select 1 from pg_publication_tables where pubname = 'supabase_realtime' and schemaname = $1 and tablename = $2`,
        [schema, table],
      );
      if (published.rowCount === 0 || !['*', 'INSERT', 'UPDATE', 'DELETE'].includes(event)) {
        return reply('error', { reason: `Unable to subscribe to changes with given parameters: ${schema}.${table} ${event}` });
      }
      bindings.push({ id: nextBindingId++, event, schema, table, filter, match });
    }
    socket.channels.set(topic, { topic, joinRef: message.join_ref, accessToken: payload.access_token, bindings });
    reply('ok', { postgres_changes: bindings.map(({ id, event, schema, table, filter }) => ({ id, event, schema, table, filter })) });
    if (bindings.length > 0) {
      socket.send({
        join_ref: message.join_ref,
        ref: null,
        topic,
        event: 'system',
        payload: { status: 'ok', message: 'Subscribed to PostgreSQL', extension: 'postgres_changes', channel: topic.replace(/^realtime:/, '') },
      });
    }
  }

  function handle(socket, message) {
    const { topic, event } = message;
    if (topic === 'phoenix' && event === 'heartbeat') {
      return socket.send({ join_ref: null, ref: message.ref, topic, event: 'phx_reply', payload: { status: 'ok', response: {} } });
    }
    if (event === 'phx_join') return join(socket, message);
    if (event === 'access_token') {
      const channel = socket.channels.get(topic);
      if (channel) channel.accessToken = message.payload?.access_token;
      return undefined;
    }
    if (event === 'phx_leave') {
      socket.channels.delete(topic);
      return socket.send({ join_ref: message.join_ref, ref: message.ref, topic, event: 'phx_reply', payload: { status: 'ok', response: {} } });
    }
    return undefined; // broadcast and presence are not served here
  }

  wss.on('connection', (ws, vsn) => {
    const socket = {
      channels: new Map(),
      send(message) {
        if (ws.readyState === ws.OPEN) ws.send(encode(message, vsn));
      },
    };
    sockets.add(socket);
    let queue = Promise.resolve();
    ws.on('message', (data) => {
      let message;
      try {
        message = decode(data.toString(), vsn);
      } catch {
        return; // not a protocol message
      }
      queue = queue.then(() => handle(socket, message)).catch((error) => console.error('stand-in realtime:', error));
    });
    ws.on('close', () => sockets.delete(socket));
  });

  return {
    /** Takes over an HTTP upgrade for /realtime/v1/websocket. */
    upgrade(req, socket, head, url) {
      if (!validKey(url.searchParams.get('apikey'))) {
        socket.end('HTTP/1.1 401 Unauthorized\r\n\r\n');
        return;
      }
      const vsn = url.searchParams.get('vsn') || '1.0.0';
      wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, vsn));
    },
    async close() {
      for (const client of wss.clients) client.terminate();
      wss.close();
      await delivering;
      await listener.end();
    },
  };
}
