// POST /api/query end to end: a real server, Node's fetch and curl. The answer's shape and member
// order, values keeping their kinds, the row and entity limits, parameters, the dialect choice,
// the refusals (content type, body, unknown and read-only databases), aliases, a failed write
// leaving nothing behind, writes dropped when their clients leave while they wait for the lock
// (over Bolt and WebSocket too), and the slow-query warning.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import { connect as http2Connect, constants as h2 } from 'node:http2';
import { connect as netConnect } from 'node:net';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { connect, loadDriver, startServer } from './lib/server.mjs';
import { RawConnection, pull as boltPull, run as boltRun } from './lib/bolt-raw.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const lumiQuery = join(here, 'tools', 'lumi-query.mjs');
const KEY = 'lmv_e2e_query_route_key_0123456789abcdef';
const ANSI = /\x1b\[[0-9;]*m/g;

async function post(server, body, headers = {}) {
  const r = await fetch(`${server.httpUrl}/api/query`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: r.status, text: await r.text() };
}

// The answer parsed; big integers compared through the raw text where it matters.
async function query(server, body, headers) {
  const r = await post(server, body, headers);
  return { ...r, json: r.text.startsWith('{') ? JSON.parse(r.text) : undefined };
}

async function bolt(server, text) {
  const { stdout } = await run(process.execPath, [lumiQuery, '--port', String(server.port), text]);
  return stdout;
}

const httpServer = (args = []) =>
  startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none', ...args] });

test('answers: shape, member order, kinds, limits, entities, parameters, session user', async () => {
  const server = await httpServer();
  try {
    let r = await query(server, { query: 'CREATE (a:P {n: 1})-[r:K]->(b:P {n: 2}) RETURN a, r, b' });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(Object.keys(r.json), ['columns', 'edges', 'entities_truncated',
      'execution_time_ms', 'nodes', 'parsing_time_ms', 'planning_time_ms', 'query_type', 'rows',
      'stats', 'time_ms', 'total_rows', 'truncated']);
    assert.equal(r.json.query_type, 'ReadWrite');
    assert.match(r.text, /"stats":\{"labels_added":2,"labels_removed":0,"nodes_created":2,"nodes_deleted":0,"properties_set":2,"relationships_created":1,"relationships_deleted":0\}/);
    assert.deepEqual(r.json.columns, ['a', 'r', 'b']);
    assert.equal(r.json.nodes.length, 2);
    for (const n of r.json.nodes) {
      assert.deepEqual(Object.keys(n), ['_type', 'id', 'labels', 'properties']);
      assert.equal(n._type, 'node');
    }
    assert.equal(r.json.edges.length, 1);
    const [e] = r.json.edges;
    assert.deepEqual(Object.keys(e), ['_type', 'id', 'properties', 'source', 'target', 'type']);
    assert.equal(e._type, 'edge');
    assert.equal(e.type, 'K');
    assert.deepEqual([e.source, e.target].sort(), r.json.nodes.map((n) => n.id).sort());
    for (const k of ['execution_time_ms', 'parsing_time_ms', 'planning_time_ms', 'time_ms']) {
      assert.equal(typeof r.json[k], 'number', k);
    }

    r = await query(server, { query: "RETURN 2.0 AS f, 2 AS i, {b: 1, a: 2} AS m, 9007199254740993 AS big, 0.0 / 0.0 AS nan, date('2024-01-15') AS d" });
    assert.equal(r.status, 200, r.text);
    assert.match(r.text, /"rows":\[\[2\.0,2,\{"a":2,"b":1\},9007199254740993,null,"2024-01-15"\]\]/);
    assert.equal(r.json.query_type, 'Read');

    // A stored date reads as its text; the same node in every row is listed once.
    assert.equal((await post(server, { query: "CREATE (:T {d: date('2024-01-15')})" })).status, 200);
    r = await query(server, { query: 'MATCH (t:T) UNWIND [1, 2, 3] AS x RETURN t' });
    assert.match(r.text, /"properties":\{"d":"2024-01-15"\}/);
    assert.equal(r.json.total_rows, 3);
    assert.equal(r.json.nodes.length, 1);

    // A path gives its nodes and relationships; a list and a map their nodes.
    r = await query(server, { query: 'MATCH p = (a:P)-[:K]->(b:P) RETURN p, [a] AS l, {x: b} AS m' });
    assert.equal(r.json.rows[0][0]._type, 'path');
    assert.equal(r.json.nodes.length, 2);
    assert.equal(r.json.edges.length, 1);

    // Row limit: exactly 10,000 is whole; one more is truncated, counted and walked for entities.
    r = await query(server, { query: 'UNWIND range(1, 10000) AS x RETURN x' });
    assert.equal(r.json.rows.length, 10000);
    assert.equal(r.json.truncated, false);
    assert.equal((await post(server, { query: 'CREATE (:Last {k: 7})' })).status, 200);
    r = await query(server, { query: 'MATCH (n:Last) UNWIND range(1, 10001) AS x RETURN x, CASE WHEN x = 10001 THEN n END AS v' });
    assert.equal(r.json.rows.length, 10000);
    assert.equal(r.json.total_rows, 10001);
    assert.equal(r.json.truncated, true);
    assert.deepEqual(r.json.rows.at(-1), [10000, null]);
    assert.deepEqual(r.json.nodes.map((n) => n.labels), [['Last']]);

    r = await query(server, { query: 'RETURN session_user() AS u' });
    assert.deepEqual(r.json.rows, [['api-user']]);
    r = await query(server, { query: 'RETURN $a + 1 AS x', parameters: { a: 41 } });
    assert.deepEqual(r.json.rows, [[42]]);
    // Parameters that are not an object give none; the literal's column keeps its text.
    r = await query(server, { query: 'RETURN 1', parameters: [1] });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json.columns, ['1']);
    r = await query(server, { query: 'RETURN $a AS a', parameters: 'a' });
    assert.equal(r.status, 400, r.text);
    r = await query(server, { query: 'CREATE INDEX FOR (n:P) ON (n.n)' });
    assert.equal(r.json.query_type, 'Schema');
  } finally {
    await server.stop();
  }
});

test('refusals, errors, dialects, aliases and a read-only database', async () => {
  const server = await httpServer();
  try {
    // The framework's refusals come before the handler.
    let r = await fetch(`${server.httpUrl}/api/query`, { method: 'POST', headers: { 'x-api-key': KEY }, body: '{"query":"RETURN 1"}' });
    assert.equal(r.status, 415);
    assert.equal(await r.text(), 'Expected request with `Content-Type: application/json`');
    let a = await post(server, '{"query":');
    assert.equal(a.status, 400);
    assert.match(a.text, /^Failed to parse the request body as JSON/);
    for (const body of ['[1]', '{}', '{"query":3}', '"RETURN 1"']) {
      a = await post(server, body);
      assert.deepEqual([a.status, a.text], [400, '{"error":"missing \'query\' field"}'], body);
    }
    a = await post(server, { query: 'RETURN 1', database: 'nope' });
    assert.deepEqual([a.status, a.text], [404, '{"error":"database \'nope\' not found"}']);

    // Query errors answer 400 with the engine's text only (Cypher dialect).
    const errors = [
      ['RETURN n +', /^syntax error at position \d+: /],
      ['RETURN 1 - "a" AS x', /^(type|runtime) error: /],
      ['RETURN x', /^(syntax error at position 0|semantic error): /],
    ];
    for (const [text, pattern] of errors) {
      a = await query(server, { query: text });
      assert.equal(a.status, 400, `${text}: ${a.text}`);
      assert.deepEqual(Object.keys(a.json), ['error'], text);
      assert.match(a.json.error, pattern, text);
    }

    // A failing write leaves nothing behind.
    a = await query(server, { query: 'CREATE (:Gone) WITH 1 AS one RETURN 1 / 0 AS x' });
    assert.equal(a.status, 400, a.text);
    assert.match(a.json.error, /division by zero/);
    a = await query(server, { query: 'MATCH (g:Gone) RETURN count(g) AS c' });
    assert.deepEqual(a.json.rows, [[0]]);

    // The dialect: the header decides unless it is empty (Cypher) or not visible ASCII (the body
    // decides); "gql" in any case selects GQL, anything else Cypher; only GQL errors carry
    // the GQL status object.
    const dialects = [
      [{ 'x-query-dialect': 'GQL' }, {}, true],
      [{ 'x-query-dialect': 'cypher' }, { dialect: 'gql' }, false],
      [{ 'x-query-dialect': '' }, { dialect: 'gql' }, false],
      [{}, { dialect: 'GqL' }, true],
      [{}, { dialect: 'gql ' }, false],
      [{}, { dialect: 5 }, false],
      [{ 'x-query-dialect': 'gql cypher' }, { dialect: 'gql' }, false],
    ];
    for (const [headers, extra, gql] of dialects) {
      a = await query(server, { query: 'RETURN 1 +', ...extra }, headers);
      const label = JSON.stringify([headers, extra]);
      assert.equal(a.status, 400, `${label}: ${a.text}`);
      assert.deepEqual(Object.keys(a.json), gql ? ['error', 'gql_status_object'] : ['error'], label);
      if (gql) assert.equal(a.json.gql_status_object.statement_text, 'RETURN 1 +', label);
    }
    // A header byte outside visible ASCII leaves the choice to the body (curl sends it raw).
    const { stdout } = await run('curl', ['-s', '-X', 'POST', `${server.httpUrl}/api/query`,
      '-H', `x-api-key: ${KEY}`, '-H', 'content-type: application/json',
      '-H', 'x-query-dialect: cypher\u00e9', '--data', '{"query":"RETURN 1 +","dialect":"gql"}']);
    assert.match(stdout, /"gql_status_object"/);

    // A database loaded read-only through Bolt: reads answer, writes are refused; an alias
    // names it too.
    await run(process.env.LUMIVALE_INSPECT, ['sample', join(server.dir, 'ro_src.lmvb'), '--nodes', '5']);
    await bolt(server, "LOAD DATABASE ro FROM 'ro_src.lmvb'");
    await bolt(server, 'CREATE ALIAS store FOR DATABASE ro');
    a = await post(server, { query: 'CREATE (n)', database: 'ro' });
    assert.deepEqual([a.status, a.text], [403, '{"error":"database \'ro\' is read-only"}']);
    for (const database of ['ro', 'store']) {
      a = await query(server, { query: 'MATCH (n) RETURN count(n) AS c', database });
      assert.equal(a.status, 200, a.text);
      assert.deepEqual(a.json.rows, [[5]], database);
    }
    // curl over HTTP/1.1 sees the same answer.
    const out = await run('curl', ['-s', '-X', 'POST', `${server.httpUrl}/api/query`,
      '-H', `x-api-key: ${KEY}`, '-H', 'content-type: application/json',
      '--data', '{"query":"MATCH (n) RETURN count(n) AS c","database":"store"}']);
    assert.match(out.stdout, /"rows":\[\[5\]\]/);
  } finally {
    await server.stop();
  }
});

test('GQL: error bodies with positions, runs through the engine, catalog statements', async () => {
  const GQL = { 'x-query-dialect': 'GQL' };
  const server = await httpServer();
  try {
    let a = await post(server, { query: 'MATCH (n)\nRETURN n +' }, GQL);
    assert.equal(a.status, 400);
    assert.equal(a.text, '{"error":"syntax error at position 20: GQL: 20..20: expected an expression, found end of input","gql_status_object":{"condition":"syntax error or access rule violation","gql_status":"42000","message":"syntax error at position 20: GQL: 20..20: expected an expression, found end of input","nested_status_objects":[],"position":{"column":11,"line":2,"offset":20},"statement_text":"MATCH (n)\\nRETURN n +","statement_type":"query"}}');

    let r = await query(server, { query: 'INSERT (:G {v: 1})', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.stats.nodes_created, 1);
    r = await query(server, { query: 'MATCH (g:G) RETURN g.v AS v', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json.rows, [[1]]);
    // Nodes of a GQL answer are collected for drawing as in Cypher; parameters reach the program.
    r = await query(server, { query: 'MATCH (g:G) WHERE g.v = $v RETURN g', dialect: 'gql', parameters: { v: 1 } });
    assert.equal(r.json.nodes.length, 1);
    assert.equal(r.json.query_type, 'Read');
    // Errors other than syntax carry no position; a failed GQL write leaves nothing.
    a = await query(server, { query: 'INSERT (:Gone) RETURN 1 / 0 AS x', dialect: 'gql' });
    assert.equal(a.status, 400, a.text);
    assert.ok(!('position' in a.json.gql_status_object), a.text);
    assert.match(a.json.error, /division by zero/);
    r = await query(server, { query: 'MATCH (g:Gone) RETURN count(g) AS c', dialect: 'gql' });
    assert.deepEqual(r.json.rows, [[0]]);
    // A GQL write on a read-only database is refused from its plan.
    await run(process.env.LUMIVALE_INSPECT, ['sample', join(server.dir, 'gro.lmvb'), '--nodes', '3']);
    await bolt(server, "LOAD DATABASE gro FROM 'gro.lmvb'");
    a = await post(server, { query: 'INSERT (:X)', database: 'gro' }, GQL);
    assert.deepEqual([a.status, a.text], [403, '{"error":"database \'gro\' is read-only"}']);
    r = await query(server, { query: 'MATCH (n) RETURN count(n) AS c', database: 'gro' }, GQL);
    assert.deepEqual(r.json.rows, [[3]]);

    r = await query(server, { query: 'CREATE GRAPH g2', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.query_type, 'Schema');
    assert.deepEqual([r.json.columns, r.json.rows, r.json.total_rows], [[], [], 0]);
    assert.ok(existsSync(join(server.dir, 'g2.lmvb')), 'g2.lmvb in the data directory');
    a = await query(server, { query: 'CREATE GRAPH g2', dialect: 'gql' });
    assert.equal(a.status, 400);
    assert.equal(a.json.error, "semantic error: database 'g2' already exists");
    assert.equal(a.json.gql_status_object.gql_status, '42000');
    r = await query(server, { query: 'CREATE GRAPH IF NOT EXISTS g2', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    // The new graph is a database the route runs statements on.
    r = await query(server, { query: 'INSERT (:InG2)', dialect: 'gql', database: 'g2' });
    assert.equal(r.status, 200, r.text);
    a = await post(server, { query: 'DROP GRAPH g2', dialect: 'gql' });
    assert.deepEqual([a.status, a.text],
      [403, '{"error":"DROP DATABASE is disabled. Start server with LUMIVALE_ALLOW_DROP_DATABASE=true to enable."}']);
    assert.ok(existsSync(join(server.dir, 'g2.lmvb')));
    r = await query(server, { query: 'USE g2', dialect: 'gql' });
    assert.deepEqual([r.status, r.json.query_type], [200, 'Schema']);
    // A name that is no plain file name never reaches the data directory.
    a = await query(server, { query: 'CREATE GRAPH `a:b`', dialect: 'gql' });
    assert.equal(a.status, 400, a.text);
    assert.equal(a.json.error, "semantic error: invalid database name 'a:b': must contain only alphanumeric characters and underscores");
  } finally {
    await server.stop();
  }

  const dropping = await httpServer(['--allow-drop-database']);
  try {
    let r = await query(dropping, { query: 'CREATE GRAPH g2', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    // A third database, so that the registry's refusal to drop the last one stays out of view.
    assert.equal((await post(dropping, { query: 'CREATE GRAPH g3', dialect: 'gql' })).status, 200);
    assert.ok(existsSync(join(dropping.dir, 'g2.lmvb')));
    // The request's own database is not dropped.
    let a = await query(dropping, { query: 'DROP GRAPH g2', dialect: 'gql', database: 'g2' });
    assert.equal(a.status, 400, a.text);
    assert.match(a.json.error, /^semantic error: cannot drop the currently active database 'g2'/);
    r = await query(dropping, { query: 'DROP GRAPH g2', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.query_type, 'Schema');
    assert.ok(!existsSync(join(dropping.dir, 'g2.lmvb')), 'g2.lmvb removed');
    a = await query(dropping, { query: 'DROP GRAPH g2', dialect: 'gql' });
    assert.equal(a.status, 400);
    assert.equal(a.json.error, "semantic error: database 'g2' does not exist");
    r = await query(dropping, { query: 'DROP GRAPH IF EXISTS g2', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
  } finally {
    await dropping.stop();
  }
});

test('the query time-out ends reads and writes on HTTP as on Bolt; HTTP/2 answers the same', async () => {
  const server = await httpServer(['--query-timeout', '200']);
  try {
    const endless = 'UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b';
    for (const text of [`${endless} RETURN count(*) AS c`,
      `CREATE (:Slow) WITH 1 AS one ${endless} RETURN count(*) AS c`]) {
      const a = await query(server, { query: text });
      assert.equal(a.status, 400, a.text);
      assert.match(a.json.error, /^runtime error: query timed out/, text);
    }
    const a = await query(server, { query: 'MATCH (s:Slow) RETURN count(s) AS c' });
    assert.deepEqual(a.json.rows, [[0]], 'the timed-out write left nothing');
    const { stdout } = await run('curl', ['-s', '--http2-prior-knowledge', '-X', 'POST',
      `${server.httpUrl}/api/query`, '-H', `x-api-key: ${KEY}`, '-H', 'content-type: application/json',
      '--data', '{"query":"RETURN [1, 2.5, \'x\'] AS l"}']);
    assert.match(stdout, /"rows":\[\[\[1,2\.5,"x"\]\]\]/);
  } finally {
    await server.stop();
  }
});

test('a full reader table answers 500 at once; a held writer lock ends a write at the time-out', async () => {
  const server = await httpServer(['--query-timeout', '1000']);
  const neo4j = loadDriver();
  const driver = connect(server, undefined, { maxConnectionPoolSize: 100 });
  const held = [];
  const release = async ({ session, tx }) => {
    await tx.rollback();
    await session.close();
  };
  try {
    // Every reader slot held by an open Bolt read transaction.
    for (let i = 0; i < 64; i++) {
      const session = driver.session({ defaultAccessMode: neo4j.session.READ });
      // Their own time limit, so the server's query time-out does not end them first.
      const tx = session.beginTransaction({ timeout: 60000 });
      await tx.run('RETURN 1 AS x');
      held.push({ session, tx });
    }
    const full = '{"error":"too many concurrent readers (max 64)"}';
    let a = await post(server, { query: 'MATCH (n) RETURN count(n) AS c' });
    assert.deepEqual([a.status, a.text], [500, full]);
    a = await post(server, { query: 'MATCH (n) RETURN count(n) AS c', dialect: 'gql' });
    assert.deepEqual([a.status, a.text], [500, full]);
    // The refused requests kept no slot: one freed slot serves the next read.
    await release(held.pop());
    let r = await query(server, { query: 'MATCH (n) RETURN count(n) AS c' });
    assert.deepEqual([r.status, r.json?.rows], [200, [[0]]], r.text);
    r = await query(server, { query: 'RETURN 2 AS x' });
    assert.deepEqual([r.status, r.json?.rows], [200, [[2]]], r.text);
    while (held.length) await release(held.pop());

    // The writer lock held by an open Bolt write transaction: a write waits for it until the
    // query time-out, then answers the engine's time-out error and leaves nothing.
    const writer = driver.session();
    const wtx = writer.beginTransaction({ timeout: 60000 });
    await wtx.run('CREATE (:Held)');
    a = await query(server, { query: 'CREATE (:Waiting)' });
    assert.equal(a.status, 400, a.text);
    assert.match(a.json.error, /^runtime error: query timed out/);
    a = await query(server, { query: 'INSERT (:Waiting)', dialect: 'gql' });
    assert.equal(a.status, 400, a.text);
    assert.match(a.json.error, /^runtime error: query timed out/);
    assert.equal(a.json.gql_status_object.gql_status, '40000');
    // Reads go on beside the writer.
    r = await query(server, { query: 'MATCH (n:Held) RETURN count(n) AS c' });
    assert.deepEqual(r.json.rows, [[0]]);
    await wtx.commit();
    await writer.close();
    r = await query(server, { query: 'CREATE (:After)' });
    assert.equal(r.status, 200, r.text);
    r = await query(server, { query: 'MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c ORDER BY l' });
    assert.deepEqual(r.json.rows, [['After', 1], ['Held', 1]]);
  } finally {
    for (const h of held) await release(h).catch(() => {});
    await driver.close();
    await server.stop();
  }
});

test('a statement stops when its client goes away: connection closed, HTTP/2 stream reset', async () => {
  // No query time-out: only the client's leaving can end these statements.
  const server = await httpServer();
  try {
    const endless = 'UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b RETURN count(*) AS c';
    const body = (label) => JSON.stringify({ query: `CREATE (:${label}) WITH 1 AS one ${endless}` });
    const curlArgs = (extra, label) => ['-s', ...extra, '-X', 'POST', `${server.httpUrl}/api/query`,
      '-H', `x-api-key: ${KEY}`, '-H', 'content-type: application/json', '--data', body(label)];
    // A write holds the writer lock while it runs, so the next write answers only once the
    // abandoned one has ended (and rolled back).
    const leave = [
      ['HTTP/1.1 connection closed', async () => {
        const child = spawn('curl', curlArgs([], 'Gone1'), { stdio: 'ignore' });
        await new Promise((resolve) => child.once('spawn', resolve));
        return () => child.kill('SIGKILL');
      }],
      ['HTTP/2 connection closed', async () => {
        const child = spawn('curl', curlArgs(['--http2-prior-knowledge'], 'Gone2'), { stdio: 'ignore' });
        await new Promise((resolve) => child.once('spawn', resolve));
        return () => child.kill('SIGKILL');
      }],
      ['HTTP/2 stream reset, connection kept', async () => {
        const session = http2Connect(server.httpUrl);
        const req = session.request({ ':method': 'POST', ':path': '/api/query', 'x-api-key': KEY,
          'content-type': 'application/json' });
        req.on('error', () => {});
        req.end(body('Gone3'));
        return () => {
          req.close(h2.NGHTTP2_CANCEL);
          // The connection stays open until the next write has answered.
          return () => session.close();
        };
      }],
    ];
    // Whether a Bolt write transaction fails to get the writer lock within 300 ms.
    const driver = connect(server);
    const lockHeld = async () => {
      const session = driver.session();
      try {
        // A transaction takes the lock at its first write: a write it rolls back asks for it.
        const tx = session.beginTransaction({ timeout: 300 });
        await tx.run('CREATE (:Probe)');
        await tx.rollback();
        return false;
      } catch {
        return true;
      } finally {
        await session.close();
      }
    };
    try {
      for (const [what, start] of leave) {
        const stop = await start();
        while (!(await lockHeld())) { /* the abandoned write has not begun yet */ }
        const after = stop();
        // Without the cancel the abandoned write would hold the lock for hours: bounded here so
        // that the test fails instead of hanging.
        const r = await fetch(`${server.httpUrl}/api/query`, {
          method: 'POST',
          headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
          body: JSON.stringify({ query: 'CREATE (:Next) RETURN 1 AS x' }),
          signal: AbortSignal.timeout(120000),
        });
        assert.equal(r.status, 200, `${what}: ${await r.text()}`);
        if (typeof after === 'function') after();
      }
    } finally {
      await driver.close();
    }
    const r = await query(server, { query: 'MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c ORDER BY l' });
    assert.deepEqual(r.json.rows, [['Next', 3]], 'the abandoned writes were rolled back');
  } finally {
    await server.stop();
  }
});

test('a write waiting for the writer lock is dropped when its client leaves: it never runs (Bolt and WebSocket too)', async () => {
  const server = await httpServer(['--log-level', 'lumivale_server::statement=debug,info']);
  const driver = connect(server);
  // Sends one whole request on a connection of its own and closes the connection at once.
  const sendAndLeave = (path, body) => new Promise((resolve, reject) => {
    const socket = netConnect(server.httpPort, '127.0.0.1', () => {
      socket.write(`POST ${path} HTTP/1.1\r\nhost: 127.0.0.1\r\nx-api-key: ${KEY}\r\n` +
        `content-type: application/json\r\ncontent-length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      () => { socket.destroy(); resolve(); });
    });
    socket.on('error', reject);
  });
  const dropped = () => (server.output.match(/write dropped: its client went away/g) ?? []).length;
  const holder = driver.session();
  const tx = holder.beginTransaction({ timeout: 600000 });
  try {
    await tx.run('CREATE (:Holder)');
    const leaving = [
      ['/api/query', { query: "CREATE (:Dropped {via: 'query'})" }],
      ['/api/query', { query: "INSERT (:Dropped {via: 'gql'})", dialect: 'gql' }],
      ['/api/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/call',
        params: { name: 'query', arguments: { cypher: "CREATE (:Dropped {via: 'mcp'})" } } }],
    ];
    for (const [path, body] of leaving) await sendAndLeave(path, JSON.stringify(body));
    // Bolt's autocommit write waits the same way.
    const raw = new RawConnection(server.port);
    await raw.login();
    await raw.write(Buffer.concat([boltRun("CREATE (:Dropped {via: 'bolt'})"), boltPull()]));
    raw.end();
    leaving.push('bolt');
    // And a WebSocket session's: the client's connection closed once its message has gone out.
    const WebSocket = createRequire(import.meta.url)('ws');
    const ws = new WebSocket(`ws://127.0.0.1:${server.httpPort}/ws?token=${KEY}`);
    ws.on('error', () => {});
    await once(ws, 'open');
    await new Promise((resolve) => ws.send(JSON.stringify({ type: 'query', id: 'w',
      query: "CREATE (:Dropped {via: 'ws'})" }), resolve));
    ws.terminate();
    leaving.push('ws');
    // The lock is still held: only the clients' leaving can end these waits. Bounded so that a
    // wait that never ends fails the test instead of hanging it.
    const until = Date.now() + 120000;
    while (dropped() < leaving.length) {
      assert.ok(Date.now() < until, `the waits did not end:\n${server.output}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await tx.rollback();
    // Nothing of the dropped writes ran, and none of them holds the lock or a slot.
    let r = await query(server, { query: 'CREATE (:After) RETURN 1 AS x' });
    assert.equal(r.status, 200, r.text);
    r = await query(server, { query: 'MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c ORDER BY l' });
    assert.deepEqual(r.json.rows, [['After', 1]]);
    assert.equal(dropped(), leaving.length);
  } finally {
    await holder.close();
    await driver.close();
    await server.stop();
  }
});

test('a slow query logs one warning with at most 200 bytes of its text, cut between characters', async () => {
  const server = await httpServer(['--slow-query-threshold', '1']);
  try {
    const label = 'é'.repeat(150);  // 300 bytes
    const text = `UNWIND range(1, 300000) AS x WITH x WHERE x < 0 RETURN count(x) AS c, '${label}' AS s`;
    const a = await query(server, { query: text });
    assert.equal(a.status, 200, a.text);
    const [line] = await server.waitForOutput(/^.*slow query \(\d+ms\): .*$/m);
    const clean = line.replace(ANSI, '');
    assert.match(clean, /WARN/);
    assert.match(clean, /lumivale_server::http::routes/);
    const shown = clean.match(/slow query \(\d+ms\): (.*) elapsed_ms=\d+$/)[1];
    assert.ok(text.startsWith(shown), 'the text is a prefix of the query');
    assert.ok(Buffer.byteLength(shown) <= 200 && Buffer.byteLength(shown) >= 199);
    assert.ok(!shown.includes('\ufffd'), 'valid UTF-8');
    const count = server.output.replace(ANSI, '').match(/slow query \(/g).length;
    assert.equal(count, 1);
  } finally {
    await server.stop();
  }
});

test('a statement runs in its database: graph catalogs of a database, through an alias too', async () => {
  const server = await httpServer();
  try {
    await bolt(server, 'CREATE DATABASE shop');
    await bolt(server, 'CREATE ALIAS store FOR DATABASE shop');
    let a = await query(server, { query: 'CREATE (:Item)-[:IN]->(:Cart)', database: 'shop' });
    assert.equal(a.status, 200, a.text);
    a = await query(server, {
      query: "CALL gds.graph.project('cart', '*', '*') YIELD graphName, nodeCount, database " +
        'RETURN graphName, nodeCount, database',
      database: 'store',
    });
    assert.equal(a.status, 200, a.text);
    assert.deepEqual(a.json.rows, [['cart', 2, 'shop']]);
    const list = async (database) => {
      const r = await query(server, { query: 'CALL gds.graph.list() YIELD graphName RETURN graphName', database });
      assert.equal(r.status, 200, r.text);
      return r.json.rows;
    };
    assert.deepEqual(await list('shop'), [['cart']]);
    assert.deepEqual(await list('store'), [['cart']]);
    assert.deepEqual(await list(undefined), []);
    a = await query(server, { query: "CALL gds.graph.drop('cart') YIELD graphName RETURN graphName" });
    assert.equal(a.status, 400);
    assert.match(a.text, /Graph with name `cart` does not exist on database `lumivale`\./);
  } finally {
    await server.stop();
  }
});
