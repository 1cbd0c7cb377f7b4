// Reads see exactly their snapshot through text and point indexes and the token listings while
// other sessions write; one expression cannot outlive the query time-out or the memory limit,
// and a pattern too long to plan is refused; the server serves everyone afterwards.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
// Set by the sanitizer builds' test runs, whose code runs several times slower.
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const SANITIZED = TIME_SCALE > 1;
let server;
let driver;
test.before(async () => {
  // A sanitized server's resident set carries the sanitizer's own memory: it gets more room.
  const limit = SANITIZED ? '3GB' : '1GB';
  server = await startServer({ args: ['--query-timeout', '1500', '--memory-limit', limit] });
  driver = connect(server);
  await runQuery(driver, 'CREATE TEXT INDEX t FOR (n:T) ON (n.s)');
  await runQuery(driver, 'CREATE POINT INDEX p FOR (n:T) ON (n.p)');
  await runQuery(driver,
    "UNWIND range(1, 3) AS i CREATE (:T {id: i, s: 'abc' + i, p: point({x: i, y: 0})})");
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

const READS = [
  "MATCH (n:T) WHERE n.s STARTS WITH 'abc' RETURN collect(n.id) AS ids",
  "MATCH (n:T) WHERE n.s CONTAINS 'bc' RETURN collect(n.id) AS ids",
  "MATCH (n:T) WHERE point.distance(n.p, point({x: 0, y: 0})) < 10 RETURN collect(n.id) AS ids",
  'MATCH (n:T) WHERE point.withinBBox(n.p, point({x: 0, y: -1}), point({x: 5, y: 1})) ' +
    'RETURN collect(n.id) AS ids',
  'MATCH (n:T) RETURN collect(n.id) AS ids',
];
const CHANGE = "MATCH (n:T {id: 1}) SET n.s = 'zzz', n.p = point({x: 100, y: 100}) " +
  'WITH 1 AS one MATCH (m:T {id: 2}) REMOVE m:T ' +
  'WITH 1 AS one MATCH (k:T {id: 3}) DETACH DELETE k';

function ids(result) {
  return result.records[0].get('ids').map((v) => v.toNumber()).sort();
}

async function answers(run) {
  const out = [];
  for (const q of READS) out.push(ids(await run(q)));
  return out;
}

test('index reads and listings see neither an open write nor a later commit', async () => {
  const all = READS.map(() => [1, 2, 3]);
  const writer = driver.session();
  const reader = driver.session({ defaultAccessMode: neo4j.session.READ });
  const readTx = await reader.beginTransaction();
  try {
    assert.deepEqual(await answers((q) => readTx.run(q)), all);
    const writeTx = await writer.beginTransaction();
    await writeTx.run(CHANGE);
    await writeTx.run('CREATE (:Ghost {ghost_key: 1})-[:GHOST_T]->()');
    // No other session sees the open write: neither autocommit reads nor the older transaction.
    assert.deepEqual(await answers((q) => runQuery(driver, q)), all);
    assert.deepEqual(await answers((q) => readTx.run(q)), all);
    const labels = await runQuery(driver, 'CALL db.labels() YIELD label RETURN collect(label) AS l');
    assert.deepEqual(labels.records[0].get('l'), ['T']);
    const types = await runQuery(driver,
      'CALL db.relationshipTypes() YIELD relationshipType RETURN count(*) AS n');
    assert.equal(types.records[0].get('n').toNumber(), 0);
    const keys = await runQuery(driver,
      'CALL db.propertyKeys() YIELD propertyKey RETURN collect(propertyKey) AS k');
    assert.ok(!keys.records[0].get('k').includes('ghost_key'));
    await writeTx.commit();
    // The older transaction still reads its snapshot; a new read sees the commit.
    assert.deepEqual(await answers((q) => readTx.run(q)), all);
    const inTx = await readTx.run('CALL db.labels() YIELD label RETURN collect(label) AS l');
    assert.deepEqual(inTx.records[0].get('l'), ['T']);
    assert.deepEqual(await answers((q) => runQuery(driver, q)), [[], [], [], [], [1]]);
  } finally {
    await readTx.rollback().catch(() => {});
    await reader.close();
    await writer.close();
  }
});

// `timeout` (ms) replaces the server's query time-out for this statement.
async function failureOf(query, timeout = undefined) {
  const session = driver.session();
  try {
    await session.run(query, {}, timeout ? { timeout } : {});
  } catch (e) {
    return e.message;
  } finally {
    await session.close();
  }
  return 'no error';
}

test('one expression ends at the time-out and at the memory limit', async () => {
  const cases = [
    // Prepending copies the list at every step (appending extends it in place and is quick).
    ['RETURN size(reduce(l = [], x IN range(1, 100000) | [x] + l)) AS n', /query timed out/],
    ["RETURN size(reduce(s = '', x IN range(1, 300000) | s + 'abcdefghij')) AS n",
      /query timed out/],
    ['WITH range(1, 30000) AS l RETURN any(x IN l WHERE NOT x IN l) AS n', /query timed out/],
    ["RETURN size(reduce(s = 'x', i IN range(1, 33) | s + s)) AS n",
      /query exceeded server memory limit/],
    ['RETURN size(reduce(l = [1], i IN range(1, 31) | l + l)) AS n',
      /query exceeded server memory limit/],
  ];
  for (const [query, expected] of cases) {
    const started = Date.now();
    // The values that meet the memory limit take a while to build on a loaded machine: only the
    // time-out cases keep the short time-out.
    const memory = String(expected).includes('memory');
    const message = await failureOf(query, memory ? 14000 * TIME_SCALE : undefined);
    // A sanitized server keeps freed blocks resident for a while: a statement that only runs
    // long may meet the memory limit first. Either limit must end it.
    if (SANITIZED && !memory) {
      assert.match(message, /query timed out|query exceeded server memory limit/, query);
    } else {
      assert.match(message, expected, query);
    }
    const took = Date.now() - started;
    assert.ok(took < 15000 * TIME_SCALE, `${query} took ${took} ms`);
  }
  const hops = Array.from({ length: 10000 }, (_, i) => `-->(a${i + 1})`).join('');
  assert.match(await failureOf(`MATCH (a0)${hops} RETURN count(*)`), /query plan is too deep/);
  // Everyone else is served as before.
  const after = await runQuery(driver, 'RETURN 1 AS one');
  assert.equal(after.records[0].get('one').toNumber(), 1);
});
