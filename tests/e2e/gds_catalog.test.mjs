// The graph catalog procedures through the Bolt driver: a projection of the whole graph reports
// the live counts, a standalone call yields the fourteen catalog columns, each database keeps its
// own catalog (and a dropped database's graphs go with it), and a missing graph's error reaches
// the client.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

loadDriver();

const names = async (driver, database) =>
  (await runQuery(driver, 'CALL gds.graph.list() YIELD graphName RETURN graphName', {}, database))
    .records.map((r) => r.get('graphName'));

test('gds.graph.* through the driver, one catalog per database', async () => {
  const server = await startServer({ args: ['--allow-drop-database'] });
  const driver = connect(server);
  try {
    await runQuery(driver,
      'CREATE (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (c)-[:LIKES]->(:Thing), (a)-[:KNOWS]->(c)');
    const live = (await runQuery(driver,
      'MATCH (n) WITH count(n) AS n MATCH ()-[r]->() RETURN n, count(r) AS r')).records[0];

    const all = (await runQuery(driver,
      "CALL gds.graph.project('g', '*', '*') YIELD graphName, nodeCount, relationshipCount, database, projectMillis " +
      'RETURN graphName, nodeCount, relationshipCount, database, projectMillis')).records[0];
    assert.equal(all.get('graphName'), 'g');
    assert.equal(all.get('nodeCount').toNumber(), live.get('n').toNumber());
    assert.equal(all.get('relationshipCount').toNumber(), live.get('r').toNumber());
    assert.equal(all.get('database'), 'lumivale');
    assert.equal(all.get('projectMillis').toNumber(), 0);

    const standalone = await runQuery(driver, "CALL gds.graph.project('people', 'Person', 'KNOWS')");
    assert.deepEqual(standalone.records[0].keys, ['graphName', 'nodeProjection', 'relationshipProjection',
      'nodeCount', 'relationshipCount', 'projectMillis', 'database', 'configuration', 'schema',
      'degreeDistribution', 'memoryUsage', 'sizeInBytes', 'creationTime', 'modificationTime']);
    const people = standalone.records[0];
    assert.equal(people.get('nodeCount').toNumber(), 3);
    assert.equal(people.get('relationshipCount').toNumber(), 3);
    assert.equal(people.get('sizeInBytes').toNumber(), 32 * 3 + 8 + 24 * 3);
    assert.equal(people.get('memoryUsage'), `${32 * 3 + 8 + 24 * 3} Bytes`);
    assert.deepEqual(await names(driver), ['g', 'people']);

    const exists = (await runQuery(driver,
      "UNWIND ['g', 'nope'] AS name CALL gds.graph.exists(name) YIELD exists RETURN name, exists"))
      .records.map((r) => [r.get('name'), r.get('exists')]);
    assert.deepEqual(exists, [['g', true], ['nope', false]]);

    // Another database sees none of these, and its own graphs stay its own.
    await runQuery(driver, 'CREATE DATABASE shop');
    await runQuery(driver, 'CREATE (:Item)-[:IN]->(:Cart)', {}, 'shop');
    assert.deepEqual(await names(driver, 'shop'), []);
    const shop = (await runQuery(driver,
      "CALL gds.graph.project('cart', '*', 'IN') YIELD nodeCount, database RETURN nodeCount, database",
      {}, 'shop')).records[0];
    assert.equal(shop.get('nodeCount').toNumber(), 2);
    assert.equal(shop.get('database'), 'shop');
    assert.deepEqual(await names(driver, 'shop'), ['cart']);
    assert.deepEqual(await names(driver), ['g', 'people']);
    const elsewhere = await failure(runQuery(driver, "CALL gds.graph.drop('cart')"));
    assert.match(elsewhere.message, /Graph with name `cart` does not exist on database `lumivale`\./);

    // Inside an explicit transaction the statement's database is the session's too.
    const session = driver.session({ database: 'shop' });
    try {
      const inTx = await session.executeRead((tx) =>
        tx.run("CALL gds.graph.exists('cart') YIELD exists RETURN exists"));
      assert.equal(inTx.records[0].get('exists'), true);
    } finally {
      await session.close();
    }

    await runQuery(driver, 'DROP DATABASE shop');
    await runQuery(driver, 'CREATE DATABASE shop');
    assert.deepEqual(await names(driver, 'shop'), []);

    const dropped = (await runQuery(driver,
      "CALL gds.graph.drop('g') YIELD graphName, nodeCount RETURN graphName, nodeCount")).records[0];
    assert.equal(dropped.get('nodeCount').toNumber(), live.get('n').toNumber());
    assert.deepEqual(await names(driver), ['people']);
    const missing = await failure(runQuery(driver, "CALL gds.graph.drop('nope')"));
    assert.match(missing.message, /Graph with name `nope` does not exist on database `lumivale`\./);
    assert.equal((await runQuery(driver, "CALL gds.graph.drop('nope', false)")).records.length, 0);
  } finally {
    await driver.close();
    await server.stop();
  }
});
