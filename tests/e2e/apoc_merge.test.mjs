// apoc.merge.node through a real server and the official driver: a committed creation is found
// by the next transaction, the counters reach the driver's summary, and a rolled-back merge
// leaves nothing behind.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();

test('apoc.merge.node creates once, then matches, inside the caller\'s transaction', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'] });
  const driver = connect(server, neo4j.auth.none());
  try {
    const merge = "CALL apoc.merge.node(['Person'], {name: $name}, {created: true}, {seen: $seen}) " +
      'YIELD node RETURN node.created AS created, node.seen AS seen';
    let r = await runQuery(driver, merge, { name: 'Ann', seen: neo4j.int(1) });
    assert.deepEqual(r.records.map((x) => [x.get('created'), x.get('seen')]), [[true, null]]);
    assert.equal(r.summary.counters.updates().nodesCreated, 1);

    r = await runQuery(driver, merge, { name: 'Ann', seen: neo4j.int(2) });
    assert.equal(r.records[0].get('seen').toNumber(), 2);
    assert.equal(r.summary.counters.updates().nodesCreated, 0);
    assert.equal(r.summary.counters.updates().propertiesSet, 1);

    // A merge in a transaction that is rolled back creates nothing that outlives it.
    const session = driver.session();
    try {
      const tx = session.beginTransaction();
      const inside = await tx.run(merge, { name: 'Bob', seen: neo4j.int(1) });
      assert.equal(inside.records[0].get('created'), true);
      await tx.rollback();
    } finally {
      await session.close();
    }
    r = await runQuery(driver, 'MATCH (p:Person) RETURN p.name AS name ORDER BY name');
    assert.deepEqual(r.records.map((x) => x.get('name')), ['Ann']);
  } finally {
    await driver.close();
    await server.stop();
  }
});
