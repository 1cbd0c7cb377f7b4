// Auto-commit statements through the driver: batches, engine errors and recovery, parameters,
// the query time limit, EXPLAIN.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
let server;
let driver;
test.before(async () => {
  // Long enough for every statement here on a loaded machine; the long read runs for ages.
  server = await startServer({ args: ['--query-timeout', '1000'] });
  driver = connect(server);
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

async function failure(session, query, params = {}) {
  try {
    await session.run(query, params);
  } catch (e) {
    return e;
  }
  assert.fail(`${query} did not fail`);
}

test('fetch size 2 over 5 rows returns all 5', async () => {
  const session = driver.session({ fetchSize: 2 });
  const r = await session.run('UNWIND [1, 2, 3, 4, 5] AS x RETURN x');
  assert.deepEqual(r.records.map((x) => x.get('x').toNumber()), [1, 2, 3, 4, 5]);
  await session.close();
});

test('RETURN * names the variables in scope, in auto-commit and in a transaction', async () => {
  const session = driver.session();
  try {
    const text = 'UNWIND [1] AS x WITH x, 2 AS y RETURN *';
    const check = (r) => {
      assert.deepEqual(r.records.map((rec) => rec.keys), [['x', 'y']]);
      assert.deepEqual(r.records.map((rec) => [rec.get('x').toNumber(), rec.get('y').toNumber()]), [[1, 2]]);
    };
    check(await session.run(text));
    check(await session.executeRead((tx) => tx.run(text)));
    const written = await session.run('CREATE (n:Star {k: 1}) RETURN *');
    assert.deepEqual(written.records.map((rec) => rec.keys), [['n']]);
  } finally {
    await session.close();
  }
});

test('errors carry their codes and the connection goes on', async () => {
  const session = driver.session();
  const syntax = await failure(session, 'MATCH (');
  assert.match(syntax.code, /Statement\.SyntaxError$/);
  assert.equal(syntax.gqlStatus, '42001');
  const r = await session.run('RETURN 1 AS one');
  assert.equal(r.records[0].get('one').toNumber(), 1);
  assert.match((await failure(session, 'RETURN $p')).code, /Statement\.ParameterMissing$/);
  assert.match((await failure(session, 'RETURN 9223372036854775807 + 1')).code,
    /Statement\.TypeError$/);
  await session.close();
});

test('syntax errors are told in the text the client sent', async () => {
  // Position and token as the engine reports them for these texts in process; over Bolt the
  // literals become generated parameters first, which must show in neither.
  const cases = [
    ["RETURN 'abc' +", 14, 'Eof'],
    ["RETURN 1, 'a long string', 2.5 +", 32, 'Eof'],
    ["RETURN 'abc' 'def'", 13, 'StringLit("def")'],
    ["MATCH (n {k: 'vvvvvvvv'}) RETURN n.k, 12345 12", 44, 'Integer(12)'],
  ];
  const session = driver.session();
  for (const [query, position, token] of cases) {
    const autocommit = await failure(session, query);
    const tx = session.beginTransaction();
    const inTx = await tx.run(query).then(() => assert.fail(`${query} did not fail`), (e) => e);
    await tx.close().catch(() => {});
    for (const e of [autocommit, inTx]) {
      assert.match(e.code, /Statement\.SyntaxError$/, query);
      assert.equal(Number(/position (\d+)/.exec(e.message)?.[1]), position, `${query}: ${e.message}`);
      assert.ok(e.message.endsWith(token), `${query}: ${e.message}`);
      assert.ok(!e.message.includes('__sp'), `${query}: ${e.message}`);
    }
  }
  await session.close();
});

test('the query time limit ends a long read', async () => {
  const session = driver.session();
  await session.run('UNWIND [0,1,2,3,4,5,6,7,8,9,10,11] AS i CREATE (:K {i: i})');
  await session.run('MATCH (a:K), (b:K) WHERE a <> b CREATE (a)-[:R]->(b)');
  const e = await failure(session, 'MATCH (a:K)-[*]->(b) RETURN b.i');
  assert.match(e.code, /Transaction\.TransactionTimedOut$/);
  await session.close();
});

test('EXPLAIN gives a plan and no records', async () => {
  const session = driver.session();
  const r = await session.run('EXPLAIN MATCH (n) RETURN n');
  assert.equal(r.records.length, 0);
  assert.ok(r.summary.plan, 'a plan');
  await session.close();
});

test('a write reports its counters and a bookmark', async () => {
  const session = driver.session();
  const r = await session.run('CREATE (:P {a: 1})');
  const c = r.summary.counters.updates();
  assert.equal(c.nodesCreated, 1);
  assert.equal(c.labelsAdded, 1);
  assert.equal(c.propertiesSet, 1);
  assert.equal(r.summary.queryType, 'w');
  assert.match(session.lastBookmarks()[0], /^FB:\d+:\d+$/);
  await session.close();
});

test('the performance trace shows a cache miss, then a hit for the same statement shape', async () => {
  const traced = await startServer({ env: { LUMIVALE_PERF_TRACE: '1' } });
  const d = connect(traced);
  try {
    for (const x of [30, 40]) {
      const session = d.session();
      await session.run(`MATCH (n) WHERE n.x = ${x} RETURN n`);
      await session.close();
    }
  } finally {
    await d.close();
    await traced.stop();
  }
  const runs = traced.output.split('\n').filter((l) => l.startsWith('[perf] RUN total='));
  assert.equal(runs.length, 2);
  assert.match(runs[0], / cache_miss_prepare=\d+ns /);
  assert.match(runs[1], / cache_hit=\d+ns /);
  const pulls = traced.output.split('\n').filter((l) => l.startsWith('[perf] PULL(lazy) total='));
  assert.equal(pulls.length, 2);
  const plans = traced.output.split('\n').filter((l) => l.startsWith('[plan-trace] '));
  assert.equal(plans.length, 1, 'one plan trace, for the one cache miss');
});

test('without the trace switch plan-cache misses print nothing', async () => {
  for (const q of ['MATCH (n:Untraced) RETURN n', 'CREATE (:Untraced {a: 1})']) {
    const session = driver.session();
    await session.run(q);
    await session.close();
  }
  assert.ok(!server.output.includes('[plan-trace]'), server.output);
});
