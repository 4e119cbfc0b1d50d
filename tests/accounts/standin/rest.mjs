// A PostgREST-compatible subset for tables in "public": reads with `select` and
// `column=eq.value` filters (also as one object with the single-object Accept
// header), updates, inserts and deletes. Every request runs in its own transaction
// as the caller's role with the caller's JWT claims, so row-level security and the
// grants decide exactly as they do on the hosted backend.
import pg from 'pg';
import { HttpError, readJson, sendJson } from './http.mjs';

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;
const OBJECT_TYPE = 'application/vnd.pgrst.object+json';
const RESERVED_PARAMS = new Set(['select', 'columns', 'apikey']);

const restError = (status, code, message, details = null) => new HttpError(status, { code, message, details, hint: null });

function identifier(name, what) {
  if (!IDENTIFIER.test(name)) throw restError(400, 'PGRST100', `invalid ${what}: ${name}`);
  return pg.escapeIdentifier(name);
}

function selectList(text) {
  if (!text || text === '*') return '*';
  return text.split(',').map((column) => identifier(column.trim(), 'column')).join(', ');
}

/**
 * The WHERE clause of the `column=eq.value` parameters, with its values from `$first`
 * on; `qualifier` ("schema.table.") names the table where a query joins another.
 */
function filters(url, first, qualifier = '') {
  const clauses = [];
  const values = [];
  for (const [key, value] of url.searchParams) {
    if (RESERVED_PARAMS.has(key)) continue;
    if (!value.startsWith('eq.')) throw restError(400, 'PGRST100', `unsupported filter "${key}=${value}": only eq. is served here`);
    values.push(value.slice(3));
    clauses.push(`${qualifier}${identifier(key, 'column')} = $${first + values.length - 1}`);
  }
  return { where: clauses.length ? `where ${clauses.join(' and ')}` : '', values };
}

function schemaOf(req) {
  const header = ['GET', 'HEAD'].includes(req.method) ? req.headers['accept-profile'] : req.headers['content-profile'];
  if (header && header !== 'public') throw restError(406, 'PGRST106', 'The schema must be one of the following: public');
  return 'public';
}

function databaseError(error, caller) {
  const body = { code: error.code, message: error.message, details: error.detail ?? null, hint: error.hint ?? null };
  if (error.code === '42501') return new HttpError(caller.role === 'anon' ? 401 : 403, body);
  if (error.code === '23505') return new HttpError(409, body);
  if (error.code === '42P01') return new HttpError(404, body);
  if (/^(22|23|42)/.test(error.code ?? '')) return new HttpError(400, body);
  return new HttpError(500, body);
}

/**
 * @param {object} options
 * @param {import('pg').Pool} options.pool
 * @param {(write: {method: string, table: string, columns: string[], user: string|null}) => void} [options.onWrite]
 *   told of every write request before it runs
 */
export function createRest({ pool, onWrite = () => {} }) {
  async function asCaller(caller, sql, values) {
    const client = await pool.connect();
    try {
      await client.query('begin');
      await client.query(`set local role ${caller.role === 'authenticated' ? 'authenticated' : 'anon'}`);
      await client.query(`select set_config('request.jwt.claims', $1, true)`, [JSON.stringify(caller.claims)]);
      const result = await client.query(sql, values);
      await client.query('commit');
      return result;
    } catch (error) {
      await client.query('rollback').catch(() => {});
      throw error instanceof HttpError ? error : databaseError(error, caller);
    } finally {
      client.release();
    }
  }

  function reply(req, res, rows, { status = 200, alwaysBody = true } = {}) {
    const wantsObject = (req.headers.accept || '').includes(OBJECT_TYPE);
    if (wantsObject) {
      if (rows.length !== 1) {
        throw restError(406, 'PGRST116', 'Cannot coerce the result to a single JSON object', `The result contains ${rows.length} rows`);
      }
      return sendJson(res, status, rows[0]);
    }
    const prefer = String(req.headers.prefer || '');
    if (!alwaysBody && !prefer.includes('return=representation')) return sendJson(res, 204);
    sendJson(res, status, rows);
  }

  const asJsonRows = (inner) => `select coalesce(json_agg(r), '[]'::json) as rows from (${inner}) r`;

  return async function handleRest(req, res, url, subpath, caller) {
    const tableName = subpath.replace(/^\//, '');
    if (tableName.includes('/')) throw restError(404, 'PGRST125', 'Invalid path specified in request URL');
    const table = `${pg.escapeIdentifier(schemaOf(req))}.${identifier(tableName, 'table')}`;
    const returning = String(req.headers.prefer || '').includes('return=representation') ? 'returning *' : 'returning 1';

    if (req.method === 'GET' || req.method === 'HEAD') {
      const { where, values } = filters(url, 1);
      const result = await asCaller(caller, asJsonRows(`select ${selectList(url.searchParams.get('select'))} from ${table} ${where}`), values);
      return reply(req, res, result.rows[0].rows);
    }

    if (req.method === 'PATCH') {
      const body = await readJson(req);
      if (!body || typeof body !== 'object' || Array.isArray(body)) throw restError(400, 'PGRST102', 'An update needs one JSON object');
      const columns = Object.keys(body).map((column) => identifier(column, 'column'));
      onWrite({ method: 'PATCH', table: tableName, columns: Object.keys(body), user: caller.claims.sub ?? null });
      if (columns.length === 0) return sendJson(res, 204);
      const { where, values } = filters(url, 2, `${table}.`);
      const assignments = columns.map((column) => `${column} = given.${column}`).join(', ');
      const sql = `with changed as (update ${table} set ${assignments}
                     from json_populate_record(null::${table}, $1::json) given ${where} ${returning.replace('*', `${table}.*`)})
                   select coalesce(json_agg(changed), '[]'::json) as rows from changed`;
      const result = await asCaller(caller, sql, [JSON.stringify(body), ...values]);
      return reply(req, res, result.rows[0].rows, { alwaysBody: false });
    }

    if (req.method === 'POST') {
      const body = await readJson(req);
      const records = Array.isArray(body) ? body : [body];
      if (records.some((record) => !record || typeof record !== 'object')) throw restError(400, 'PGRST102', 'An insert needs JSON objects');
      const columns = [...new Set(records.flatMap((record) => Object.keys(record)))].map((column) => identifier(column, 'column'));
      const list = columns.join(', ');
      const sql = `with added as (insert into ${table} (${list}) select ${list} from json_populate_recordset(null::${table}, $1::json) ${returning})
                   select coalesce(json_agg(added), '[]'::json) as rows from added`;
      const result = await asCaller(caller, sql, [JSON.stringify(records)]);
      return reply(req, res, result.rows[0].rows, { status: 201, alwaysBody: false });
    }

    if (req.method === 'DELETE') {
      const { where, values } = filters(url, 1);
      const sql = `with removed as (delete from ${table} ${where} ${returning}) select coalesce(json_agg(removed), '[]'::json) as rows from removed`;
      const result = await asCaller(caller, sql, values);
      return reply(req, res, result.rows[0].rows, { alwaysBody: false });
    }

    throw restError(405, 'PGRST117', `Unsupported HTTP method: ${req.method}`);
  };
}
