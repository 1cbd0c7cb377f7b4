// The Cypher script import end to end: a real server on loopback, Node's fetch and the Bolt
// driver. Statements are cut where the engine ends them, each runs in its own transaction,
// failures are reported and skipped, and the database, alias, read-only and time-out cases
// answer as a client relies on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, connect } from './lib/server.mjs';

const KEY = 'lmv_e2e_import_route_key_0123456789abcde';

const httpServer = (args = []) => startServer({
  http: true,
  args: ['--api-key', KEY, '--grpc-listen', 'none', ...args],
});

async function call(server, method, path, body) {
  const init = { method, headers: { 'x-api-key': KEY } };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text() };
}

async function importScript(server, body) {
  const r = await call(server, 'POST', '/api/import', body);
  assert.equal(r.status, 200, r.text);
  return JSON.parse(r.text);
}

async function bolt(server, text, database) {
  const driver = connect(server);
  const session = driver.session(database ? { database } : {});
  try {
    const result = await session.run(text);
    return result.records.map((r) => r.toObject());
  } finally {
    await session.close();
    await driver.close();
  }
}

// The engine's own text for a statement, as Bolt reports it.
async function boltError(server, text) {
  try {
    await bolt(server, text);
  } catch (e) {
    return e.message;
  }
  throw new Error(`${text} did not fail`);
}

const ZERO = {
  labels_added: 0, labels_removed: 0, nodes_created: 0, nodes_deleted: 0, properties_set: 0,
  relationships_created: 0, relationships_deleted: 0,
};

test('a script runs statement by statement; failures are reported and skipped', async () => {
  const server = await httpServer();
  try {
    const out = await importScript(server,
      { cypher: "CREATE (:A); MATCH (n) RETURN n; RETURN x; CREATE (:B {s: 'a;b'});" });
    assert.deepEqual(Object.keys(out), ['errors', 'executed', 'stats', 'time_ms', 'total_statements']);
    assert.equal(out.total_statements, 4);
    assert.equal(out.executed, 3);
    assert.equal(out.errors.length, 1);
    assert.deepEqual(Object.keys(out.errors[0]), ['error', 'statement']);
    assert.equal(out.errors[0].statement, 'RETURN x');
    assert.match(out.errors[0].error, /^(syntax error at position \d+|semantic error): /);
    assert.ok((await boltError(server, 'RETURN x')).includes(out.errors[0].error.replace(/^[^:]*: /, '')),
      out.errors[0].error);
    assert.deepEqual(out.stats, { ...ZERO, labels_added: 2, nodes_created: 2, properties_set: 1 });
    assert.equal(typeof out.time_ms, 'number');
    assert.ok(out.time_ms >= 0);
    assert.deepEqual(await bolt(server, 'MATCH (b:B) RETURN b.s AS s'), [{ s: 'a;b' }]);

    // A ";" inside a comment cuts nothing: the commented-out delete never runs.
    const commented = await importScript(server, { cypher: '// x; MATCH (n) DETACH DELETE n\nRETURN 1' });
    assert.equal(commented.total_statements, 1);
    assert.equal(commented.executed, 1);
    assert.equal(commented.stats.nodes_deleted, 0);
    assert.equal(Number((await bolt(server, 'MATCH (n) RETURN count(n) AS c'))[0].c), 2);

    // Later statements see what earlier ones committed; a failure in the middle undoes only itself.
    const chain = await importScript(server, {
      cypher: 'CREATE (:C {i: 1});\nMATCH (c:C) CREATE (c)-[:R]->(:C {i: 1 / 0});\n' +
        'MATCH (c:C) SET c.seen = true, c:Seen;  ;;',
    });
    assert.equal(chain.total_statements, 3);
    assert.equal(chain.executed, 2);
    assert.equal(chain.errors.length, 1);
    assert.match(chain.errors[0].error, /^(runtime|type|semantic) error: /);
    assert.deepEqual(chain.stats, { ...ZERO, nodes_created: 1, labels_added: 2, properties_set: 2 });
    const [counted] = await bolt(server, 'MATCH (c:C) RETURN count(c) AS n, count{ ()-[:R]->() } AS r');
    assert.deepEqual([Number(counted.n), Number(counted.r)], [1, 0]);

    // Parameters are always empty; nothing but whitespace and ";" is no statement.
    const param = await importScript(server, { cypher: 'RETURN $missing AS v' });
    assert.equal(param.total_statements, 1);
    const empty = await importScript(server, { cypher: ' ;\n;\t' });
    assert.deepEqual(empty, { errors: [], executed: 0, stats: ZERO, time_ms: empty.time_ms, total_statements: 0 });
  } finally {
    await server.stop();
  }
});

test('bodies, databases, aliases, read-only databases and long statements', async () => {
  const server = await httpServer();
  try {
    const refusals = [
      [[], 400, { error: "missing 'cypher' field" }],
      [{ cypher: 5 }, 400, { error: "missing 'cypher' field" }],
      [{ Cypher: 'RETURN 1' }, 400, { error: "missing 'cypher' field" }],
      ['"RETURN 1"', 400, { error: "missing 'cypher' field" }],
      [{ cypher: 'RETURN 1', database: '' }, 404, { error: "database '' not found" }],
      [{ cypher: 'RETURN 1', database: ' lumivale' }, 404, { error: "database ' lumivale' not found" }],
    ];
    for (const [body, status, answer] of refusals) {
      const r = await call(server, 'POST', '/api/import', body);
      assert.equal(r.status, status, JSON.stringify(body));
      assert.deepEqual(JSON.parse(r.text), answer, JSON.stringify(body));
    }
    const notJson = await call(server, 'POST', '/api/import', '{"cypher":');
    assert.equal(notJson.status, 400);
    assert.ok(notJson.text.startsWith('Failed to parse the request body as JSON: '), notJson.text);

    // "database" of another type selects the default database.
    for (const database of [null, 7, { x: 1 }]) {
      const out = await importScript(server, { cypher: 'CREATE (:Default)', database });
      assert.equal(out.executed, 1, JSON.stringify(database));
    }
    assert.equal(Number((await bolt(server, 'MATCH (n:Default) RETURN count(n) AS c'))[0].c), 3);

    // An alias runs against its target.
    assert.equal((await call(server, 'POST', '/api/databases', { name: 'sales' })).status, 200);
    await bolt(server, 'CREATE ALIAS shop FOR DATABASE sales');
    const viaAlias = await importScript(server, { cypher: 'CREATE (:Order)', database: 'shop' });
    assert.equal(viaAlias.executed, 1);
    assert.equal(Number((await bolt(server, 'MATCH (n:Order) RETURN count(n) AS c', 'sales'))[0].c), 1);
    assert.equal(Number((await bolt(server, 'MATCH (n:Order) RETURN count(n) AS c'))[0].c), 0);

    // A database loaded read-only refuses the whole script, reads included.
    assert.equal((await call(server, 'POST', '/api/databases', { name: 'r' })).status, 200);
    assert.equal((await call(server, 'POST', '/api/databases/r/unload')).status, 200);
    const loaded = await call(server, 'POST', '/api/databases/load', { name: 'r', file: 'r.lmvb' });
    assert.equal(loaded.status, 200, loaded.text);
    for (const cypher of ['CREATE (:X)', 'RETURN 1']) {
      const r = await call(server, 'POST', '/api/import', { cypher, database: 'r' });
      assert.equal(r.status, 403);
      assert.equal(r.text, `{"error":"database 'r' is read-only"}`);
    }
    assert.equal(Number((await bolt(server, 'MATCH (n) RETURN count(n) AS c', 'r'))[0].c), 0);

    // Long failing statements are shown by their first 200 bytes, never half a character.
    const ascii = `RETURN ${'x'.repeat(493)}`;
    const split = `RETURN ${'y'.repeat(192)}é${'z'.repeat(20)}`;
    assert.equal(Buffer.byteLength(ascii), 500);
    assert.equal(Buffer.from(split).subarray(199, 201).toString(), 'é');
    const long = await importScript(server, { cypher: `  ${ascii}  ;\n${split}` });
    assert.equal(long.errors.length, 2);
    assert.equal(long.errors[0].statement, ascii.slice(0, 200));
    assert.equal(Buffer.byteLength(long.errors[1].statement), 199);
    assert.equal(long.errors[1].statement, split.slice(0, 199));
  } finally {
    await server.stop();
  }
});

test('a statement over the query time-out fails alone and the script goes on', async () => {
  const server = await httpServer(['--query-timeout', '50']);
  try {
    const out = await importScript(server, {
      cypher: 'UNWIND range(1, 100000) AS x UNWIND range(1, 100000) AS y RETURN count(y); CREATE (:After)',
    });
    assert.equal(out.total_statements, 2);
    assert.equal(out.executed, 1);
    assert.deepEqual(out.errors, [{
      error: 'runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)',
      statement: 'UNWIND range(1, 100000) AS x UNWIND range(1, 100000) AS y RETURN count(y)',
    }]);
    assert.equal(out.stats.nodes_created, 1);

    // A write that waits for the writer lock waits only until its deadline; reads go on.
    const driver = connect(server);
    const session = driver.session();
    const tx = session.beginTransaction({ timeout: 600000 });
    try {
      await tx.run('CREATE (:Held)');
      const blocked = await importScript(server, { cypher: 'CREATE (:Blocked); MATCH (n:After) RETURN n' });
      assert.equal(blocked.executed, 1);
      assert.deepEqual(blocked.errors, [{
        error: 'runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)',
        statement: 'CREATE (:Blocked)',
      }]);
    } finally {
      await tx.rollback();
      await session.close();
      await driver.close();
    }
    assert.equal(Number((await bolt(server, 'MATCH (n:Blocked) RETURN count(n) AS c'))[0].c), 0);
    const freed = await importScript(server, { cypher: 'CREATE (:Blocked)' });
    assert.equal(freed.executed, 1);
  } finally {
    await server.stop();
  }
});
