// The centrality procedures through the Bolt driver: PageRank's scores as floats on the two-node
// graph, the statistics row, a write-back that an index answers, HITS's two properties, and the
// refusals a client sees (a float where an integer belongs, a write in a read transaction).
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

loadDriver();

test('PageRank and HITS through the driver: rows, statistics, write-back and refusals', async () => {
  const server = await startServer();
  const driver = connect(server);
  try {
    await runQuery(driver, 'CREATE INDEX FOR (n:N) ON (n.rank)');
    await runQuery(driver, "CREATE (:N {k: 'A'})-[:T]->(:N {k: 'B'})");

    const one = await runQuery(driver,
      'CALL lumivale.pageRank.stream({maxIterations: 1}) YIELD nodeId, score RETURN nodeId, score');
    assert.deepEqual(one.records.map((r) => r.get('score')), [0.2875, 0.7125]);
    assert.deepEqual(one.records.map((r) => r.get('nodeId').toNumber()), [0, 1]);
    const gds = await runQuery(driver,
      'CALL lumivale.pageRank.stream({__gds_mode: true}) YIELD score RETURN collect(score) AS s');
    assert.deepEqual(gds.records[0].get('s'), [0.15000000000000002, 0.2775]);

    const stats = await runQuery(driver, 'CALL lumivale.articleRank.stats({})');
    assert.deepEqual(stats.records[0].keys, ['nodeCount', 'min', 'max', 'mean', 'computeMillis']);
    assert.equal(stats.records[0].get('nodeCount').toNumber(), 2);
    assert.equal(stats.records[0].get('max'), 0.23500000000000004);

    const written = await runQuery(driver,
      "CALL lumivale.pageRank.write({writeProperty: 'rank', maxIterations: 1}) " +
      'YIELD nodePropertiesWritten, propertiesWritten RETURN *');
    assert.equal(written.records[0].get('propertiesWritten').toNumber(), 2);
    assert.equal(written.summary.counters.updates().propertiesSet, 2);
    const seek = await runQuery(driver, 'MATCH (n:N {rank: 0.7125}) RETURN n.k AS k');
    assert.deepEqual(seek.records.map((r) => r.get('k')), ['B']);

    await runQuery(driver, "CALL lumivale.hits.write({writeProperty: 'h'})");
    const hits = await runQuery(driver, 'MATCH (n:N) RETURN n.k AS k, n.h_auth AS a, n.h_hub AS h ORDER BY k');
    assert.deepEqual(hits.records.map((r) => [r.get('k'), r.get('a'), r.get('h')]),
      [['A', 0.0, 1.0], ['B', 1.0, 0.0]]);

    const wrongType = await failure(runQuery(driver, 'CALL lumivale.pageRank.stream({maxIterations: 1.5})'));
    assert.match(wrongType.message, /algorithm `lumivale\.pageRank\.stream` failed: invalid algorithm config: config key `maxIterations` has wrong type \(expected integer, got FLOAT\)$/);
    // The client's call is at fault: a client error, which a driver does not retry.
    assert.equal(wrongType.code, 'Neo.ClientError.Procedure.ProcedureCallFailed');
    const gdsWrongType = await failure(runQuery(driver,
      "CALL gds.graph.project('ranked', 'N', '*') YIELD graphName "
      + "CALL gds.pageRank.stream('ranked', {maxIterations: 1.5}) YIELD score RETURN score"));
    assert.equal(gdsWrongType.code, 'Neo.ClientError.Procedure.ProcedureCallFailed', gdsWrongType.message);

    const session = driver.session();
    try {
      const readOnly = await failure(session.executeRead((tx) =>
        tx.run("CALL lumivale.degree.write({writeProperty: 'd'})")));
      assert.match(readOnly.message, /writing in read access mode not allowed/);
    } finally {
      await session.close();
    }
    const untouched = await runQuery(driver, 'MATCH (n:N) WHERE n.d IS NOT NULL RETURN count(n) AS c');
    assert.equal(untouched.records[0].get('c').toNumber(), 0);
  } finally {
    await driver.close();
    await server.stop();
  }
});
