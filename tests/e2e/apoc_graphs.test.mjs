// Virtual graphs and path trees through a real server and the official driver: the map a graph
// constructor yields reaches the client with its nodes and relationships as ordinary graph values
// (references materialised), and a tree arrives as nested maps keyed by relationship type.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
const int = (value) => (neo4j.isInt(value) ? value.toNumber() : value);

test('virtual-graph maps and path trees over Bolt', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'] });
  const driver = connect(server);
  try {
    await runQuery(driver,
      "CREATE (a:P {name: 'a'})-[:KNOWS {since: 3}]->(:P {name: 'b'}), (a)-[:KNOWS]->(:P {name: 'c'})");
    const result = await runQuery(driver,
      "CALL apoc.graph.fromCypher('MATCH (a:P {name: \"a\"})-[r]->(b) RETURN a, r, b', {}, 'g', {v: 1}) " +
      'YIELD graph RETURN graph');
    assert.equal(result.records.length, 1);
    const graph = result.records[0].get('graph');
    assert.deepEqual(Object.keys(graph).sort(), ['name', 'nodes', 'properties', 'relationships']);
    assert.equal(graph.name, 'g');
    assert.equal(int(graph.properties.v), 1);
    // Two rows, each giving a, r and b: nothing de-duplicated.
    assert.deepEqual(graph.nodes.map((n) => n.properties.name).sort(), ['a', 'a', 'b', 'c']);
    assert.ok(graph.nodes.every((n) => n instanceof neo4j.types.Node && n.labels[0] === 'P'));
    assert.equal(graph.relationships.length, 2);
    const byName = new Map(graph.nodes.map((n) => [n.properties.name, n.identity.toString()]));
    for (const rel of graph.relationships) {
      assert.ok(rel instanceof neo4j.types.Relationship);
      assert.equal(rel.type, 'KNOWS');
      assert.equal(rel.start.toString(), byName.get('a'));
    }
    assert.deepEqual(graph.relationships.map((r) => int(r.properties.since ?? 0)).sort(), [0, 3]);

    const fromDb = await runQuery(driver, 'CALL apoc.graph.fromDB() YIELD graph RETURN graph');
    const all = fromDb.records[0].get('graph');
    assert.equal(all.name, 'graph');
    assert.equal(all.nodes.length, 3);
    assert.equal(all.relationships.length, 2);

    const tree = await runQuery(driver,
      "MATCH p = (:P {name: 'a'})-[:KNOWS]->() WITH collect(p) AS ps " +
      'CALL apoc.convert.toTree(ps) YIELD value RETURN value');
    assert.equal(tree.records.length, 1);
    const root = tree.records[0].get('value');
    assert.equal(root.name, 'a');
    assert.equal(root._type, 'P');
    assert.deepEqual(root.knows.map((k) => k.name).sort(), ['b', 'c']);
  } finally {
    await driver.close();
    await server.stop();
  }
});
