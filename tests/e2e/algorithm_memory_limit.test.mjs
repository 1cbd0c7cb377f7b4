// Algorithms whose answer grows far past their input (every scored pair of a dense graph, the
// candidate paths of Yen's search) under a real server's memory limit, through the driver: each
// is refused with the memory-limit error before the process goes far past the limit, what it built
// is given back (the resident set falls below the limit and the next statement runs), and the same
// algorithms with a small answer still answer in full.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { connect, runQuery, startServer } from './lib/server.mjs';

// A sanitized server's resident set carries the sanitizer's own memory: it gets more room, and its
// peak measures the tool.
const SANITIZED = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1') > 1;
const LIMIT_MB = SANITIZED ? 1500 : 400;
const LIMIT = LIMIT_MB * 1e6;
const REFUSED = /memory limit exceeded|exceeded server memory limit/;

const status = (server, field) => Number(readFileSync(`/proc/${server.child.pid}/status`, 'utf8')
  .match(new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm'))[1]) * 1024;
// The kernel's peak resident set starts again from the current one.
const resetPeak = (server) => writeFileSync(`/proc/${server.child.pid}/clear_refs`, '5');

// Under a sanitizer's larger limit, twice the users give four times the pairs.
const USERS = SANITIZED ? 6000 : 3000;
const ITEMS = 20;
const RUNGS = 2000;

test('pair and path algorithms are refused at the memory limit and give their memory back', async () => {
  const server = await startServer({ args: ['--memory-limit', `${LIMIT_MB}MB`] });
  const driver = connect(server);
  try {
    // Every user likes every item: every two users are a pair of score 1, about 9 M pairs (36 M
    // under a sanitizer), whose rows come to several times the limit.
    await runQuery(driver, `UNWIND range(1, ${ITEMS}) AS i CREATE (:I {i: i})`);
    await runQuery(driver, `UNWIND range(1, ${USERS}) AS u CREATE (:U {u: u})`);
    await runQuery(driver, 'MATCH (u:U), (i:I) CREATE (u)-[:L]->(i)');
    await runQuery(driver, "CALL gds.graph.project('likes', ['U', 'I'], 'L')");
    // A ladder: the paths from one end to the other are thousands of steps long and differ in
    // where they cross, so every path Yen's search accepts leaves thousands of long candidates.
    await runQuery(driver, `UNWIND range(0, ${RUNGS - 1}) AS i CREATE (:A {i: i}), (:B {i: i})`);
    for (const side of ['A', 'B']) {
      await runQuery(driver, `MATCH (a:${side}), (b:${side}) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)`);
    }
    await runQuery(driver, 'MATCH (a:A), (b:B) WHERE b.i = a.i CREATE (a)-[:R]->(b), (b)-[:R]->(a)');
    await runQuery(driver, "CALL gds.graph.project('ladder', ['A', 'B'], 'R')");
    const ends = (await runQuery(driver,
      `MATCH (s:A {i: 0}), (t:A {i: ${RUNGS - 1}}) RETURN id(s) AS s, id(t) AS t`)).records[0];
    const s = ends.get('s').toString();
    const t = ends.get('t').toString();

    const pairs = (call) => `CALL ${call} YIELD score RETURN count(*) AS c`;
    const refused = [
      ['gds nodeSimilarity stream', "CALL gds.nodeSimilarity.stream('likes', {topK: 100000}) YIELD node1 RETURN count(*) AS c"],
      ['gds nodeSimilarity stats', "CALL gds.nodeSimilarity.stats('likes', {topK: 100000}) YIELD pairCount RETURN pairCount AS c"],
      ['live nodeSimilarity', pairs('lumivale.nodeSimilarity.stream({topK: 100000})')],
      ['live knn', pairs('lumivale.knn.stream({topK: 100000})')],
      ['live cosineSimilarity', pairs('lumivale.cosineSimilarity.stream({topK: 100000})')],
      ['live commonNeighbors', pairs('lumivale.commonNeighbors.stream({topK: 100000})')],
      ['live adamicAdar', pairs('lumivale.adamicAdar.stream({topK: 100000})')],
      ['gds yens', `CALL gds.shortestPath.yens.stream('ladder', {sourceNode: ${s}, targetNode: ${t}, k: 300}) YIELD path RETURN count(*) AS c`],
      ['live yens', `CALL lumivale.yens.stream({sourceNodeId: ${s}, targetNodeId: ${t}, k: 300}) YIELD nodeIds RETURN count(*) AS c`],
      ['live allShortestPaths', 'CALL lumivale.allShortestPaths.stream({topK: 0}) YIELD totalCost RETURN count(*) AS c'],
    ];
    for (const [name, statement] of refused) {
      resetPeak(server);
      const error = await runQuery(driver, statement).then(() => null, (e) => e);
      assert.ok(error, `${name}: answered`);
      assert.match(error.message, REFUSED, name);
      const peak = status(server, 'VmHWM');
      console.log(`# ${name}: peak ${(peak / 1e6).toFixed(0)} MB, limit ${LIMIT_MB} MB`);
      if (!SANITIZED) assert.ok(peak < 1.5 * LIMIT, `${name}: peak ${peak}`);
      // What it built is free: a statement under the limit runs at once, and the process is back
      // under the limit.
      const after = await runQuery(driver,
        'UNWIND range(1, 20000) AS x WITH x ORDER BY x DESC RETURN count(*) AS c');
      assert.equal(after.records[0].get('c').toNumber(), 20000, name);
      assert.ok(status(server, 'VmRSS') < LIMIT, `${name}: VmRSS ${status(server, 'VmRSS')}`);
    }

    // Small answers of the same algorithms are not refused.
    const answered = [
      // The projection's users, two partners each (its items have no outgoing relationships).
      ['gds nodeSimilarity', "CALL gds.nodeSimilarity.stream('likes', {topK: 2}) YIELD node1 RETURN count(*) AS c",
        2 * USERS],
      // The whole graph's nodes, each with partners to spare, the ladder's too.
      ['live nodeSimilarity', pairs('lumivale.nodeSimilarity.stream({topK: 2})'), 2 * (USERS + ITEMS + 2 * RUNGS)],
      ['live knn', pairs('lumivale.knn.stream({topK: 1})'), USERS + ITEMS + 2 * RUNGS],
      ['gds yens', `CALL gds.shortestPath.yens.stream('ladder', {sourceNode: ${s}, targetNode: ${t}, k: 3}) YIELD path RETURN count(*) AS c`, 3],
      ['live yens', `CALL lumivale.yens.stream({sourceNodeId: ${s}, targetNodeId: ${t}, k: 3}) YIELD nodeIds RETURN count(*) AS c`, 3],
    ];
    for (const [name, statement, count] of answered) {
      const result = await runQuery(driver, statement);
      assert.equal(result.records[0].get('c').toNumber(), count, name);
    }
  } finally {
    await driver.close();
    await server.stop();
  }
});
