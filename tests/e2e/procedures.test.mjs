// Built-in procedures through the driver: the token catalogues and the sampled schema, fixed
// answers, the display text of arguments, and the errors of names no family answers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, startServer } from './lib/server.mjs';

loadDriver();
let server;
let driver;
test.before(async () => {
  server = await startServer();
  driver = connect(server);
  const session = driver.session();
  await session.run("CREATE (:B:A {x: 1}), (:A {x: 's'}), (:C)-[:R]->(:C)");
  await session.close();
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

async function run(query) {
  const session = driver.session();
  try {
    return await session.run(query);
  } finally {
    await session.close();
  }
}

async function failure(query) {
  try {
    await run(query);
  } catch (e) {
    return e;
  }
  assert.fail(`${query} did not fail`);
}

test('token catalogues in byte order, with and without YIELD', async () => {
  const yielded = await run('CALL db.labels() YIELD label RETURN label');
  assert.deepEqual(yielded.records.map((r) => r.get('label')), ['A', 'B', 'C']);
  assert.equal(yielded.summary.queryType, 'r');
  const plain = await run('CALL db.labels()');
  assert.deepEqual(plain.records.map((r) => r.keys), [['label'], ['label'], ['label']]);
  assert.deepEqual(plain.records.map((r) => r.get('label')), ['A', 'B', 'C']);
  assert.equal(plain.summary.queryType, 'r');
  const types = await run('CALL db.relationshipTypes()');
  assert.deepEqual(types.records.map((r) => r.get('relationshipType')), ['R']);
  assert.equal(types.summary.queryType, 'r');
});

test('node type properties sample the graph', async () => {
  const r = await run('CALL db.schema.nodeTypeProperties()');
  const rows = r.records.map((x) => x.toObject());
  assert.deepEqual(rows, [
    { nodeType: ':`A`', nodeLabels: ['A'], propertyName: 'x', propertyTypes: ['String'],
      mandatory: true },
    { nodeType: ':`A`:`B`', nodeLabels: ['A', 'B'], propertyName: 'x', propertyTypes: ['Long'],
      mandatory: true },
    { nodeType: ':`C`', nodeLabels: ['C'], propertyName: null, propertyTypes: null,
      mandatory: false },
  ]);
});

test('fixed answers and argument texts', async () => {
  const kill = await run("CALL dbms.killConnections(['a', 1])");
  assert.deepEqual(kill.records.map((r) => [r.get('connectionId'), r.get('message')]),
    [['a', 'Connection not found'], ['1', 'Connection not found']]);
  const stats = await run("CALL db.stats.collect([1, 'a'])");
  assert.deepEqual(stats.records.map((r) => r.get('section')), ['[1, "a"]']);
  const analyzers = await run('CALL db.index.fulltext.listAvailableAnalyzers()');
  assert.equal(analyzers.records.length, 5);
  const english = analyzers.records.find((r) => r.get('analyzer') === 'english');
  assert.equal(english.get('stopwords').length, 62);
  assert.deepEqual(english.get('stopwords').slice(0, 3), ['a', 'an', 'and']);
  const components = await run('CALL dbms.components()');
  assert.deepEqual(components.records.map((r) => r.get('edition')), ['enterprise']);
  const edition = await run('CALL dbms.components() YIELD edition RETURN edition');
  assert.deepEqual(edition.records.map((r) => r.get('edition')), ['enterprise']);
});

test('names no family answers', async () => {
  const unknown = await failure('CALL nope.x()');
  assert.match(unknown.code, /Procedure\.ProcedureNotFound$/);
  assert.match(unknown.message, /ProcedureNotFound: nope\.x$/);
  const vector = await failure('CALL db.index.vector.foo()');
  assert.match(vector.code, /Procedure\.ProcedureNotFound$/);
  assert.match(vector.message, /ProcedureNotFound: procedure db\.index\.vector\.foo not found$/);
  const apoc = await failure('CALL apoc.nosuch.x()');
  assert.match(apoc.message, /ProcedureNotFound: apoc\.nosuch\.x$/);
  // The connection goes on.
  const r = await run('CALL db.propertyKeys()');
  assert.deepEqual(r.records.map((x) => x.get('propertyKey')), ['x']);
});
