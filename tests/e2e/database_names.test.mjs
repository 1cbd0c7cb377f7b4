// One rule for the names of databases and their files, on every way to make or rename one: GQL
// CREATE GRAPH, CREATE DATABASE over Bolt, and the HTTP routes that create, rename and upload a
// database. The empty name and names that would make a hidden, dotted or oddly named file (or
// split a log line) are refused with the rule's text, and nothing appears in the data directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
const KEY = 'lmv_e2e_database_names_key_0123456789abcdef';
const RULE = 'must contain only alphanumeric characters and underscores';
// Each name and the refusal's shown name (control characters escaped).
const NAMES = [['', ''], ['.hidden2', '.hidden2'], ['bad name2!', 'bad name2!'], ['x.y', 'x.y'],
  ['a\nb', 'a\\nb']];
const refusal = (shown) => `invalid database name '${shown}': ${shown === '' ? 'must not be empty' : RULE}`;

async function api(server, method, path, body) {
  const r = await fetch(`${server.httpUrl}${path}`, {
    method,
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
  });
  return { status: r.status, text: await r.text() };
}

test('every way to name a database applies the one name rule', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY] });
  const driver = connect(server);
  try {
    await runQuery(driver, 'CREATE DATABASE shop');
    const before = readdirSync(server.dir).sort();
    const backticked = (name) => `\`${name.replaceAll('`', '``')}\``;
    for (const [name, shown] of NAMES) {
      const expected = refusal(shown);
      const gql = await api(server, 'POST', '/api/query', { query: `CREATE GRAPH ${backticked(name)}`, dialect: 'gql' });
      assert.deepEqual([gql.status, JSON.parse(gql.text).error], [400, `semantic error: ${expected}`], `GQL ${JSON.stringify(name)}`);
      await assert.rejects(runQuery(driver, `CREATE DATABASE ${backticked(name)}`),
        (e) => e.message === expected, `Bolt ${JSON.stringify(name)}`);
      // The HTTP routes: an empty name is a missing one there.
      const created = await api(server, 'POST', '/api/databases', { name });
      assert.deepEqual([created.status, JSON.parse(created.text).error],
        [400, name === '' ? 'name is required' : expected], `POST /api/databases ${JSON.stringify(name)}`);
      const renamed = await api(server, 'POST', '/api/databases/shop/rename', { name });
      assert.deepEqual([renamed.status, JSON.parse(renamed.text).error],
        [400, name === '' ? "missing or empty 'name' field" : expected], `rename ${JSON.stringify(name)}`);
      if (name !== '') {
        const uploaded = await api(server, 'PUT', `/api/files/${encodeURIComponent(name)}`, 'not a database');
        assert.deepEqual([uploaded.status, JSON.parse(uploaded.text).error], [400, expected],
          `PUT /api/files ${JSON.stringify(name)}`);
      }
    }
    assert.deepEqual(readdirSync(server.dir).sort(), before);
    // Good names still go everywhere.
    assert.equal((await api(server, 'POST', '/api/databases', { name: 'good_2' })).status, 200);
    assert.equal((await api(server, 'POST', '/api/databases/shop/rename', { name: 'shop_2' })).status, 200);
    const listed = JSON.parse((await api(server, 'GET', '/api/databases')).text).map((d) => d.name).sort();
    assert.deepEqual(listed, ['good_2', 'lumivale', 'shop_2']);
  } finally {
    await driver.close();
    await server.stop();
  }
});
