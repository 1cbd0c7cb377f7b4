// The refactoring procedures through a real server and the official driver: the relationship
// references they yield reach the driver as whole relationships, their counters reach the
// summary, and a refactoring in a rolled-back transaction leaves nothing behind.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();

test('refactorings answer with whole entities, count their changes and roll back', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'] });
  const driver = connect(server, neo4j.auth.none());
  try {
    await runQuery(driver, "CREATE (:A {n: 'a'})-[:T {w: 1}]->(:B {n: 'b'}), (:A {n: 'c'})");
    let r = await runQuery(driver,
      'MATCH ()-[r:T]->() CALL apoc.refactor.invert(r) YIELD input, output RETURN input, output');
    const output = r.records[0].get('output');
    assert.equal(output.type, 'T');
    assert.equal(output.properties.w.toNumber(), 1);
    assert.notEqual(output.identity.toNumber(), r.records[0].get('input').toNumber());
    assert.equal(r.summary.counters.updates().relationshipsCreated, 1);
    assert.equal(r.summary.counters.updates().relationshipsDeleted, 1);

    r = await runQuery(driver,
      "MATCH (b:B)-[r:T]->(a:A) RETURN b.n AS s, a.n AS e");
    assert.deepEqual(r.records.map((x) => [x.get('s'), x.get('e')]), [['b', 'a']]);

    // A merge and a rename inside a transaction that is rolled back change nothing for good.
    const session = driver.session();
    try {
      const tx = session.beginTransaction();
      const merged = await tx.run(
        'MATCH (a:A) WITH a ORDER BY a.n WITH collect(a) AS ns ' +
        'CALL apoc.refactor.mergeNodes(ns) YIELD node RETURN node');
      assert.deepEqual(merged.records[0].get('node').properties.n, ['a', 'c']);
      await tx.run("CALL apoc.refactor.rename.label('B', 'Z') YIELD total RETURN total");
      await tx.rollback();
    } finally {
      await session.close();
    }
    r = await runQuery(driver, 'MATCH (n) RETURN labels(n)[0] AS l, n.n AS n ORDER BY n');
    assert.deepEqual(r.records.map((x) => [x.get('l'), x.get('n')]),
      [['A', 'a'], ['B', 'b'], ['A', 'c']]);
  } finally {
    await driver.close();
    await server.stop();
  }
});
