// The graph-aware apoc functions through the driver: they read the graph the statement sees
// (an explicit transaction's own writes included), virtual nodes arrive as nodes, and their
// refusals reach the client with the engine's texts.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

let server;
let driver;
test.before(async () => {
  server = await startServer();
  driver = connect(server);
  await runQuery(driver, 'CREATE (a:Person {name: "x", doc: "{\\"a\\": [10, 20]}", bad: "{"})-[:KNOWS]->(a)');
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

test('degrees, fingerprints and JSON of a stored node', async () => {
  const r = await runQuery(
    driver,
    'MATCH (a:Person) RETURN apoc.node.degree(a) AS d, apoc.node.degree.out(a) AS o, ' +
      'apoc.nodes.isdense(a) AS dense, apoc.hashing.fingerprint("abc") AS f, ' +
      'apoc.convert.tojson({b: 1, a: [2.0, "x"]}) AS j, ' +
      'apoc.convert.getjsonproperty(a, "doc", "$.a[1]") AS p',
  );
  const row = r.records[0];
  assert.equal(row.get('d').toNumber(), 2);
  assert.equal(row.get('o').toNumber(), 1);
  assert.equal(row.get('dense'), false);
  assert.equal(row.get('f'), 'ebd9f4c7b06cb0aaf5d13d80e49d8b90');
  assert.equal(row.get('j'), '{"a":[2.0,"x"],"b":1}');
  assert.equal(row.get('p').toNumber(), 20);
});

test("an explicit transaction's functions see its own relationships, and none after rollback", async () => {
  const session = driver.session();
  const tx = session.beginTransaction();
  await tx.run('MATCH (a:Person) CREATE (a)-[:LIKES]->(:Other)');
  const inside = await tx.run(
    'MATCH (a:Person) RETURN apoc.node.degree(a) AS d, apoc.node.relationship.types(a) AS t',
  );
  assert.equal(inside.records[0].get('d').toNumber(), 3);
  assert.deepEqual(inside.records[0].get('t'), ['KNOWS', 'LIKES']);
  await tx.rollback();
  await session.close();
  const after = await runQuery(driver, 'MATCH (a:Person) RETURN apoc.node.degree(a) AS d');
  assert.equal(after.records[0].get('d').toNumber(), 2);
});

test('a virtual node arrives as a node with its own id, labels and the named properties', async () => {
  const r = await runQuery(
    driver,
    'MATCH (a:Person) RETURN apoc.create.virtual.fromnode(a, ["name"]) AS v1, ' +
      'apoc.create.virtual.fromnode(a, ["name"]) AS v2',
  );
  const v1 = r.records[0].get('v1');
  const v2 = r.records[0].get('v2');
  assert.ok(v1 instanceof neo4j.types.Node);
  assert.deepEqual(v1.labels, ['Person']);
  assert.deepEqual(v1.properties, { name: 'x' });
  assert.ok(v1.identity.greaterThanOrEqual(neo4j.int('6917529027641081856')));
  assert.ok(v2.identity.subtract(v1.identity).equals(neo4j.int(1)));
});

test('refusals reach the client with their texts', async () => {
  const bad = await failure(
    runQuery(driver, 'MATCH (a:Person) RETURN apoc.convert.getjsonproperty(a, "bad") AS v'),
  );
  assert.match(bad.message, /invalid JSON: EOF while parsing an object at line 1 column 1/);
  const unknown = await failure(runQuery(driver, 'RETURN apoc.nosuch(1) AS v'));
  assert.match(unknown.message, /Unknown function: apoc\.nosuch/);
});
