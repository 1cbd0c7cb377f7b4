// The cheapest-path search and the schema map through a real server and the official driver: the
// path leaves the engine whole (nodes and relationships with their properties), the weight as a
// Float, and the schema map with its nested flags; both run as reads.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

loadDriver();

test('apoc.algo.dijkstra returns the cheapest path and apoc.meta.schema the schema map', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'] });
  const driver = connect(server);
  try {
    await runQuery(driver,
      "CREATE (s:W {n: 's'})-[:ROAD {w: 3}]->(:W {n: 'm'})-[:ROAD {w: 2.5}]->(t:W {n: 't'}), " +
      "(s)-[:ROAD {w: 10}]->(t)");
    await runQuery(driver, 'CREATE CONSTRAINT wn FOR (n:W) REQUIRE n.n IS UNIQUE');
    const r = await runQuery(driver,
      "MATCH (s:W {n: 's'}), (t:W {n: 't'}) CALL apoc.algo.dijkstra(s, t, 'ROAD>', 'w') " +
      'YIELD path, weight RETURN path, weight');
    assert.equal(r.records.length, 1);
    const path = r.records[0].get('path');
    assert.deepEqual([path.start.properties.n, ...path.segments.map((s) => s.end.properties.n)],
      ['s', 'm', 't']);
    assert.deepEqual(path.segments.map((s) => s.relationship.type), ['ROAD', 'ROAD']);
    assert.equal(path.segments[1].relationship.properties.w, 2.5);
    assert.equal(r.records[0].get('weight'), 5.5);
    assert.equal(r.summary.queryType, 'r');

    const schema = await runQuery(driver, 'CALL apoc.meta.schema() YIELD value RETURN value');
    assert.deepEqual(schema.records[0].get('value'), {
      ROAD: {
        type: 'relationship',
        properties: { w: { type: 'Double', indexed: false, unique: false, existence: false } },
      },
      W: {
        type: 'node',
        properties: { n: { type: 'String', indexed: true, unique: true, existence: false } },
      },
    });
  } finally {
    await driver.close();
    await server.stop();
  }
});
