// The alias routes end to end: a real server on a data directory, Node's fetch for the routes and
// the Bolt driver for sessions that name an alias. aliases.json follows each answered change, and
// a change it cannot hold is refused with the map left as it was.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';

const KEY = 'lmv_e2e_alias_routes_key_0123456789abcdef';
const OK = '{"ok":true}';
const error = (message) => JSON.stringify({ error: message });

async function call(server, method, path, body) {
  const init = { method, headers: { 'x-api-key': KEY } };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text() };
}

// (method, path, body, status, exact body) in order on one server.
async function runTable(server, rows) {
  for (const [method, path, body, status, text] of rows) {
    const r = await call(server, method, path, body);
    assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}: ${r.text}`);
    assert.equal(r.text, text, `${method} ${path} ${JSON.stringify(body)}`);
  }
}

const aliasFile = (server) => JSON.parse(readFileSync(join(server.dir, 'aliases.json'), 'utf8'));

async function count(driver, database) {
  const r = await runQuery(driver, 'MATCH (n) RETURN count(n) AS n', {}, database);
  return r.records[0].get('n').toNumber();
}

test('aliases over HTTP: kept in aliases.json before the answer, served over Bolt', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  const driver = connect(server);
  try {
    await runTable(server, [
      ['GET', '/api/aliases', undefined, 200, '[]'],
      ['POST', '/api/aliases', { alias: '  reports ', database: 'lumivale' }, 200, OK],
    ]);
    assert.deepEqual(aliasFile(server), { reports: 'lumivale' });
    await runTable(server, [
      ['POST', '/api/databases', { name: 'shop' }, 200, '{"name":"shop","ok":true}'],
      ['POST', '/api/aliases', { alias: 'a', database: 'shop' }, 200, OK],
      ['POST', '/api/aliases', { alias: 'B', database: '\u2003lumivale\u00a0' }, 200, OK],
      ['GET', '/api/aliases', undefined, 200, JSON.stringify([
        { alias: 'B', database: 'lumivale' }, { alias: 'a', database: 'shop' },
        { alias: 'reports', database: 'lumivale' }])],
      // Refusals, each with the registry's own text.
      ['POST', '/api/aliases', { alias: 'reports', database: 'shop' }, 409,
        error("alias 'reports' already exists")],
      ['POST', '/api/aliases', { alias: 'shop', database: 'lumivale' }, 409,
        error("'shop' is already a database name")],
      ['POST', '/api/aliases', { alias: 'x', database: 'nowhere' }, 404,
        error("target database 'nowhere' does not exist")],
      ['POST', '/api/aliases', { alias: 'x', database: 'reports' }, 404,
        error("target database 'reports' does not exist")],
      ['POST', '/api/aliases', { alias: ' \t', database: 5 }, 400, error('alias is required')],
      ['POST', '/api/aliases', [{ alias: 'x', database: 'shop' }], 400, error('alias is required')],
      ['POST', '/api/aliases', { alias: 'x' }, 400, error('database is required')],
      ['PUT', '/api/aliases/reports%20', { database: 'lumivale' }, 404,
        error("alias 'reports ' does not exist")],
      ['PUT', '/api/aliases/nothing', { database: 'nowhere' }, 404,
        error("alias 'nothing' does not exist")],
      ['PUT', '/api/aliases/reports', { database: 12 }, 400, error('database is required')],
      ['PUT', '/api/aliases/reports', { database: 'nowhere' }, 404,
        error("target database 'nowhere' does not exist")],
      ['DELETE', '/api/aliases/nothing', undefined, 404, error("alias 'nothing' does not exist")],
    ]);
    assert.deepEqual(aliasFile(server), { B: 'lumivale', a: 'shop', reports: 'lumivale' });

    await runQuery(driver, 'UNWIND range(1, 3) AS i CREATE (:Main {i: i})');
    await runQuery(driver, 'CREATE (:Item)', {}, 'shop');
    assert.equal(await count(driver, 'reports'), 3);
    await runTable(server, [['PUT', '/api/aliases/reports', { database: ' shop ' }, 200, OK]]);
    assert.deepEqual(aliasFile(server).reports, 'shop');
    assert.equal(await count(driver, 'reports'), 1);

    await runTable(server, [
      ['DELETE', '/api/aliases/reports', undefined, 200, OK],
      ['DELETE', '/api/aliases/reports', undefined, 404, error("alias 'reports' does not exist")],
    ]);
    assert.deepEqual(aliasFile(server), { B: 'lumivale', a: 'shop' });
    await assert.rejects(count(driver, 'reports'), /reports/);

    // A file that cannot be replaced refuses the change and leaves the map as it was.
    await runTable(server, [
      ['DELETE', '/api/aliases/a', undefined, 200, OK],
      ['DELETE', '/api/aliases/B', undefined, 200, OK],
    ]);
    assert.equal(existsSync(join(server.dir, 'aliases.json')), false, 'no alias, no file');
    mkdirSync(join(server.dir, 'aliases.json', 'in-the-way'), { recursive: true });
    const refused = await call(server, 'POST', '/api/aliases', { alias: 'late', database: 'shop' });
    assert.equal(refused.status, 500, refused.text);
    assert.match(JSON.parse(refused.text).error, /^failed to persist aliases: /);
    await runTable(server, [['GET', '/api/aliases', undefined, 200, '[]']]);
    rmSync(join(server.dir, 'aliases.json'), { recursive: true, force: true });
  } finally {
    await driver.close();
    await server.stop();
  }
});
