// The gds.<algorithm>.<mode> procedures through the Bolt driver on a real server: a shortest path
// from a catalog graph arrives as a driver Path of database nodes joined by PATH_0 relationships
// carrying their costs; mutate then write-back leaves values MATCH can read; a bare call yields the
// procedure's columns; another database answers for its own catalog; and on a seeded random
// weighted graph every dijkstra path cost equals networkx's distance.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';
import { within } from './lib/probe.mjs';

const neo4j = loadDriver();

test('gds algorithm procedures through the driver', async () => {
  const server = await startServer();
  const driver = connect(server);
  try {
    await runQuery(driver, 'CREATE (:X)');
    await runQuery(driver,
      "CREATE (a:N {k: 'a'})-[:R {w: 1.5}]->(b:N {k: 'b'})-[:R {w: 2.5}]->(c:N {k: 'c'})");
    await runQuery(driver, "CALL gds.graph.project('g', 'N', {R: {properties: 'w'}})");
    const ids = (await runQuery(driver, 'MATCH (n:N) RETURN n.k AS k, id(n) AS id ORDER BY k'))
      .records.map((r) => r.get('id'));

    const found = await runQuery(driver,
      "CALL gds.shortestPath.dijkstra.stream('g', {sourceNode: $a, targetNode: $c}) YIELD path RETURN path",
      { a: ids[0], c: ids[2] });
    assert.equal(found.records.length, 1);
    const path = found.records[0].get('path');
    assert.ok(path instanceof neo4j.types.Path, 'a driver Path');
    assert.equal(path.segments.length, 2);
    const nodes = [path.start, ...path.segments.map((s) => s.end)];
    assert.deepEqual(nodes.map((n) => n.identity.toNumber()), ids.map((i) => i.toNumber()));
    assert.deepEqual(nodes.map((n) => n.properties.k), ['a', 'b', 'c']);
    assert.deepEqual(nodes.map((n) => n.labels), [['N'], ['N'], ['N']]);
    const rels = path.segments.map((s) => s.relationship);
    assert.deepEqual(rels.map((r) => r.type), ['PATH_0', 'PATH_0']);
    assert.deepEqual(rels.map((r) => r.identity.toNumber()), [-1, -2]);
    assert.deepEqual(rels.map((r) => r.properties.cost), [1.5, 2.5]);
    assert.deepEqual(rels.map((r) => [r.start.toNumber(), r.end.toNumber()]),
      [[ids[0].toNumber(), ids[1].toNumber()], [ids[1].toNumber(), ids[2].toNumber()]]);

    const mutated = (await runQuery(driver,
      "CALL gds.dag.longestPath.mutate('g', {mutateProperty: 'lp'}) YIELD nodePropertiesWritten, nodeCount " +
      'RETURN nodePropertiesWritten, nodeCount')).records[0];
    assert.equal(mutated.get('nodePropertiesWritten').toNumber(), 3);
    assert.equal(mutated.get('nodeCount').toNumber(), 3);
    await runQuery(driver, "CALL gds.graph.nodeProperties.write('g', ['lp'])");
    const lp = (await runQuery(driver, 'MATCH (n:N) RETURN n.k AS k, n.lp AS lp ORDER BY k'))
      .records.map((r) => [r.get('k'), r.get('lp')]);
    assert.deepEqual(lp, [['a', 0.0], ['b', 1.5], ['c', 4.0]]);

    const bare = await runQuery(driver, "CALL gds.dag.topologicalSort.stream('g')");
    assert.equal(bare.records.length, 3);
    assert.deepEqual(bare.records[0].keys,
      ['nodeId', 'maxDistanceFromSource', 'configuration', 'preProcessingMillis', 'postProcessingMillis']);
    assert.deepEqual(bare.records.map((r) => r.get('nodeId').toNumber()).sort(),
      ids.map((i) => i.toNumber()).sort());

    const estimate = (await runQuery(driver, "CALL gds.pageRank.estimate('nope')")).records[0];
    assert.equal(estimate.get('requiredMemory'), '0 Bytes');
    assert.equal(estimate.get('nodeCount').toNumber(), 4);
    assert.equal(estimate.get('relationshipCount').toNumber(), 2);

    // The graph belongs to the database it was projected in.
    await runQuery(driver, 'CREATE DATABASE shop');
    const unknown = await failure(runQuery(driver, "CALL gds.wcc.stream('g')", {}, 'shop'));
    assert.match(unknown.message,
      /Graph with name `g` does not exist on database `shop`\. Project it first: CALL gds\.graph\.project\('g', '\*', '\*'\)/);
    const mode = await failure(runQuery(driver, "CALL gds.wcc.run('g')"));
    assert.match(mode.message, /Unknown procedure: gds\.wcc\.run \(not a supported gds\.\* procedure\)/);
  } finally {
    await driver.close();
    await server.stop();
  }
});

test('dijkstra path costs on a random weighted graph match networkx', async () => {
  const server = await startServer();
  const driver = connect(server);
  try {
    // A seeded graph of 30 nodes: a small linear congruential generator keeps it the same each run.
    let seed = 12345;
    const next = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const edges = [];
    for (let i = 0; i < 90; i++) {
      const a = next(30);
      const b = next(30);
      if (a !== b) edges.push([a, b, (1 + next(19)) / 2]);
    }
    await runQuery(driver, 'UNWIND range(0, 29) AS i CREATE (:P {i: i})');
    await runQuery(driver,
      'UNWIND $edges AS e MATCH (a:P {i: e[0]}), (b:P {i: e[1]}) CREATE (a)-[:T {w: e[2]}]->(b)',
      { edges });
    await runQuery(driver, "CALL gds.graph.project('w', 'P', {T: {properties: 'w'}})");
    const pairs = [];
    for (let i = 0; i < 12; i++) pairs.push([next(30), next(30)]);

    const distances = JSON.parse(execFileSync('python3', ['-c', `
import json, sys
import networkx as nx
data = json.load(sys.stdin)
g = nx.MultiDiGraph()
g.add_nodes_from(range(30))
for a, b, w in data["edges"]:
    g.add_edge(a, b, weight=w)
out = []
for s, t in data["pairs"]:
    try:
        out.append(nx.dijkstra_path_length(g, s, t, weight="weight"))
    except nx.NetworkXNoPath:
        out.append(None)
print(json.dumps(out))
`], { input: JSON.stringify({ edges, pairs }) }).toString());

    for (let i = 0; i < pairs.length; i++) {
      const [s, t] = pairs[i];
      const result = await runQuery(driver,
        "MATCH (s:P {i: $s}), (t:P {i: $t}) CALL gds.shortestPath.dijkstra.stream('w', " +
        '{sourceNode: s, targetNode: t}) YIELD totalCost, path ' +
        'RETURN totalCost, [n IN nodes(path) | n.i] AS walk, [r IN relationships(path) | r.cost] AS costs',
        { s: neo4j.int(s), t: neo4j.int(t) });
      const want = distances[i];
      if (want === null) {
        assert.equal(result.records.length, 0, `no path ${s} -> ${t}`);
        continue;
      }
      assert.equal(result.records.length, 1, `one path ${s} -> ${t}`);
      const row = result.records[0];
      assert.ok(Math.abs(row.get('totalCost') - want) < 1e-9, `${s} -> ${t}: ${row.get('totalCost')} vs ${want}`);
      const walk = row.get('walk').map((v) => v.toNumber());
      assert.equal(walk[0], s);
      assert.equal(walk[walk.length - 1], t);
      // Each step is a relationship of the graph whose lightest weight is the step's cost.
      const costs = row.get('costs');
      for (let k = 0; k + 1 < walk.length; k++) {
        const weights = edges.filter((e) => e[0] === walk[k] && e[1] === walk[k + 1]).map((e) => e[2]);
        assert.ok(weights.length > 0, `step ${walk[k]} -> ${walk[k + 1]} is a relationship`);
        assert.ok(Math.abs(costs[k] - Math.min(...weights)) < 1e-9, `step cost ${costs[k]}`);
      }
      assert.ok(Math.abs(costs.reduce((x, y) => x + y, 0) - want) < 1e-9);
    }
  } finally {
    await driver.close();
    await server.stop();
  }
});

test('embedding walks over a hub stop at the query deadline, and the server answers the next call', async () => {
  // A hub linked both ways to 100,000 leaves: every walk passes the hub, whose every step weighs
  // its 100,000 neighbours, so the walks of one run take minutes in all.
  const server = await startServer({ args: ['--query-timeout', '1000'] });
  const driver = connect(server);
  try {
    await runQuery(driver, 'CREATE (:Hub)');
    await runQuery(driver, 'UNWIND range(1, 100000) AS i CREATE (:Leaf {i: i})');
    await runQuery(driver, 'MATCH (h:Hub), (l:Leaf) CREATE (h)-[:R]->(l), (l)-[:R]->(h)');
    await runQuery(driver, "CALL gds.graph.project('star', ['Hub', 'Leaf'], 'R')");
    const calls = [
      "CALL gds.node2vec.stream('star', {embeddingDimension: 8}) YIELD nodeId RETURN count(*) AS n",
      "CALL gds.randomWalk.stream('star', {walkLength: 80, walksPerNode: 10}) YIELD path RETURN count(*) AS n",
    ];
    for (const call of calls) {
      // The guard only keeps a run that ignores its deadline from hanging the test.
      const { value } = await within(failure(runQuery(driver, call)), call);
      assert.match(value.message, /timeout|timed out/, call);
      const one = await runQuery(driver, 'RETURN 1 AS one');
      assert.equal(one.records[0].get('one').toNumber(), 1);
    }
  } finally {
    await driver.close();
    await server.stop();
  }
});
