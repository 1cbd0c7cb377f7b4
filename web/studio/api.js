// The server's HTTP API as Studio uses it. The key travels only in the x-api-key header of
// requests to this origin: never in a URL, never to the console. Answers are read with
// parseJson, so numbers reach the views exactly as the server wrote them.
import { parseJson, stringifyJson } from './json.js';

// A failed request: kind "unauthorized" (the key was refused), "network" (no answer at all) or
// "http" (any other answer that is not a success); `body` is the parsed JSON answer, if any.
export class ApiError extends Error {
  constructor(kind, message, status = 0, body = null) {
    super(message);
    this.kind = kind;
    this.status = status;
    this.body = body;
  }
}

export const UNAUTHORIZED_MESSAGE = 'Invalid or missing API key';
export const NETWORK_MESSAGE = 'server not reachable';

async function call(key, method, path, body) {
  const headers = { accept: 'application/json' };
  if (key) headers['x-api-key'] = key;
  const init = {
    method,
    headers,
    cache: 'no-store',
    credentials: 'omit',
    redirect: 'error',
    referrerPolicy: 'no-referrer',
  };
  if (body !== undefined) {
    headers['content-type'] = 'application/json';
    init.body = stringifyJson(body);
  }
  let response;
  let text;
  try {
    response = await fetch(path, init);
    text = await response.text();
  } catch {
    throw new ApiError('network', NETWORK_MESSAGE);
  }
  let json = null;
  try {
    json = text === '' ? null : parseJson(text);
  } catch {
    json = null;
  }
  const message = (json && typeof json.error === 'string' && json.error) || text.trim();
  if (response.status === 401) {
    throw new ApiError('unauthorized', message || UNAUTHORIZED_MESSAGE, 401, json);
  }
  if (!response.ok) {
    throw new ApiError('http', message || `the server answered ${response.status}`,
      response.status, json);
  }
  return json;
}

// The databases as [{name, default}], or null when the server has no database list (the default
// database is then the only choice). Throws for a refused key and an unreachable server, so this
// call also checks the key.
export async function listDatabases(key) {
  try {
    const list = await call(key, 'GET', '/api/databases');
    if (!Array.isArray(list)) return null;
    return list
      .filter((d) => d && typeof d.name === 'string')
      .map((d) => ({ name: d.name, default: d.default === true }));
  } catch (e) {
    if (e.kind === 'http') return null;
    throw e;
  }
}

// One statement; resolves with the answer (columns, rows, nodes, edges, …). `database` empty
// means the server's default database.
export function runQuery(key, { query, dialect, database, parameters }) {
  const body = { query, dialect };
  if (database) body.database = database;
  if (parameters) body.parameters = parameters;
  return call(key, 'POST', '/api/query', body);
}

// "line L, column C" of a failed GQL statement's position, or null.
export function errorPosition(body) {
  const position = body && body.gql_status_object && body.gql_status_object.position;
  if (!position || !Number.isInteger(position.line) || !Number.isInteger(position.column)) {
    return null;
  }
  return { line: position.line, column: position.column };
}
