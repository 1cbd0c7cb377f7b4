// Virtual values and the grouped summary graph through a real server and the official driver:
// virtual nodes and relationships arrive as ordinary graph values whose ids lie above every
// stored one and whose relationship ends name the virtual nodes; the generators write inside an
// explicit transaction that rolls back, and truncation empties the graph.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
const FIRST_VIRTUAL = 4611686018427387904n;
const id = (entity) => BigInt(entity.identity.toString());
const int = (value) => (neo4j.isInt(value) ? value.toNumber() : value);

test('virtual values, node grouping, generators and truncation over Bolt', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'] });
  const driver = connect(server);
  try {
    const path = await runQuery(driver,
      "CALL apoc.create.virtualPath(['A'], {x: 1}, 'R', {w: 2.5}, ['B'], {y: 'z'}) " +
      'YIELD from, rel, to RETURN from, rel, to');
    const [from, rel, to] = ['from', 'rel', 'to'].map((k) => path.records[0].get(k));
    assert.deepEqual([from.labels, int(from.properties.x), to.labels, to.properties.y],
      [['A'], 1, ['B'], 'z']);
    assert.ok(id(from) >= FIRST_VIRTUAL);
    assert.deepEqual([id(to) - id(from), id(rel) - id(from)], [1n, 2n]);
    assert.equal(rel.type, 'R');
    assert.equal(rel.properties.w, 2.5);
    assert.equal(BigInt(rel.start.toString()), id(from));
    assert.equal(BigInt(rel.end.toString()), id(to));
    assert.equal(path.summary.queryType, 'r');

    await runQuery(driver,
      "CREATE (a:C {city: 'x', age: 1})-[:K {w: 1}]->(b:C {city: 'y', age: 3}), " +
      "(:C {city: 'x', age: 2})-[:K {w: 4}]->(b)");
    const group = await runQuery(driver,
      "CALL apoc.nodes.group(['C'], ['city'], [{`*`: 'count', age: 'sum'}, {w: 'max'}]) " +
      'YIELD nodes, relationships, node, relationship RETURN nodes, relationships, node, relationship');
    assert.equal(group.records.length, 2);
    const [x, y] = group.records.map((r) => r.get('node'));
    assert.deepEqual([x.properties.city, int(x.properties['count_*']), int(x.properties.sum_age)],
      ['x', 2, 3]);
    assert.deepEqual([y.properties.city, int(y.properties['count_*'])], ['y', 1]);
    const summary = group.records[0].get('relationship');
    assert.deepEqual([summary.type, int(summary.properties.max_w)], ['K', 4]);
    assert.equal(BigInt(summary.start.toString()), id(x));
    assert.equal(BigInt(summary.end.toString()), id(y));
    assert.equal(group.records[1].get('relationship'), null);
    assert.equal(group.records[1].get('nodes').length, 2);
    assert.ok(id(x) >= FIRST_VIRTUAL && id(summary) > id(y));

    const session = driver.session();
    try {
      const tx = await session.beginTransaction();
      const made = await tx.run('CALL apoc.generate.complete(6)');
      assert.equal(made.summary.counters.updates().nodesCreated, 6);
      assert.equal(made.summary.counters.updates().relationshipsCreated, 15);
      await tx.rollback();
    } finally {
      await session.close();
    }
    const count = await runQuery(driver, 'MATCH (n) RETURN count(n) AS c');
    assert.equal(int(count.records[0].get('c')), 3);

    const emptied = await runQuery(driver, 'CALL apoc.periodic.truncate()');
    assert.equal(emptied.summary.counters.updates().nodesDeleted, 3);
    assert.equal(emptied.summary.counters.updates().relationshipsDeleted, 2);
    const after = await runQuery(driver, 'MATCH (n) RETURN count(n) AS c');
    assert.equal(int(after.records[0].get('c')), 0);
  } finally {
    await driver.close();
    await server.stop();
  }
});
