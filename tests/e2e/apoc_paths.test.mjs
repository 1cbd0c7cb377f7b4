// apoc.path.expand through a real server and the official driver: paths leave the engine as full
// paths, the nodes and relationships with their properties, in depth-first order.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

loadDriver();

test('apoc.path.expand returns whole paths in walk order', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'] });
  const driver = connect(server);
  try {
    await runQuery(driver,
      "CREATE (a:N {n: 'a'})-[:T {w: 1}]->(b:N {n: 'b'})-[:T {w: 2}]->(:N {n: 'c'})-[:T {w: 3}]->(a)");
    const r = await runQuery(driver,
      "MATCH (a:N {n: 'a'}) CALL apoc.path.expand(a, '>', '', 1, -1) YIELD path RETURN path");
    const paths = r.records.map((rec) => rec.get('path'));
    assert.deepEqual(paths.map((p) => [p.start.properties.n,
      ...p.segments.map((s) => s.end.properties.n)]), [['a', 'b'], ['a', 'b', 'c'], ['a', 'b', 'c', 'a']]);
    const last = paths[2];
    assert.deepEqual(last.segments.map((s) => s.relationship.type), ['T', 'T', 'T']);
    assert.deepEqual(last.segments.map((s) => s.relationship.properties.w.toNumber()), [1, 2, 3]);
    assert.equal(r.summary.queryType, 'r');
    // Walked against its direction, a relationship keeps its own start and end.
    const back = await runQuery(driver,
      "MATCH (b:N {n: 'b'}) CALL apoc.path.expand(b, '<', 'N', 1, 1) YIELD path RETURN path");
    const segment = back.records[0].get('path').segments[0];
    assert.equal(segment.start.properties.n, 'b');
    assert.equal(segment.end.properties.n, 'a');
    assert.equal(segment.relationship.properties.w.toNumber(), 1);
  } finally {
    await driver.close();
    await server.stop();
  }
});
