// The catalogue reads and index changes over gRPC with the real client library, checked against
// what Bolt writes and shows on the same server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, connect, runQuery } from './lib/server.mjs';
import { grpcClient, call, statusCodes } from './lib/grpc.mjs';

let server;
let client;
let bolt;
before(async () => {
  server = await startServer({ grpc: true });
  client = grpcClient(server.grpcAddress);
  bolt = connect(server);
});
after(async () => {
  client?.close();
  await bolt?.close();
  await server?.stop();
});

async function names(method) {
  const r = await call(client, method);
  assert.equal(r.error, undefined, r.error?.details);
  return r.value.names;
}
async function count(method) {
  const r = await call(client, method);
  assert.equal(r.error, undefined, r.error?.details);
  return r.value.count;
}

test('names in use and counts follow the graph, by bytes, each once', async () => {
  assert.deepEqual(await names('GetLabels'), []);
  assert.deepEqual(await names('GetRelationshipTypes'), []);
  assert.deepEqual(await names('GetPropertyKeys'), []);
  assert.equal(await count('GetNodeCount'), '0');
  assert.equal(await count('GetEdgeCount'), '0');

  await runQuery(bolt, 'CREATE (:Person {n: 1})-[:KNOWS {w: 2}]->(:movie), (:Actor), (:Person)');
  assert.deepEqual(await names('GetLabels'), ['Actor', 'Person', 'movie']);
  assert.deepEqual(await names('GetRelationshipTypes'), ['KNOWS']);
  assert.deepEqual(await names('GetPropertyKeys'), ['n', 'w']);
  assert.equal(await count('GetNodeCount'), '4');
  assert.equal(await count('GetEdgeCount'), '1');

  // Names nobody carries any more are gone, though the store still knows them.
  await runQuery(bolt, 'MATCH (a:Actor) REMOVE a:Actor');
  await runQuery(bolt, 'MATCH ()-[r:KNOWS]->() REMOVE r.w');
  assert.deepEqual(await names('GetLabels'), ['Person', 'movie']);
  assert.deepEqual(await names('GetPropertyKeys'), ['n']);
  await runQuery(bolt, 'MATCH (n) DETACH DELETE n');
  assert.deepEqual(await names('GetRelationshipTypes'), []);
  assert.equal(await count('GetNodeCount'), '0');
});

test('indexes are created and dropped, with the store\'s own refusals', async () => {
  const codes = statusCodes();
  const made = await call(client, 'CreateIndex', { name: 'i', label: 'Person', property: 'n' });
  assert.equal(made.error, undefined, made.error?.details);
  const shown = await runQuery(bolt, 'SHOW INDEXES');
  assert.ok(shown.records.some((r) => r.get('name') === 'i'), 'SHOW INDEXES lists i');

  const cases = [
    ['CreateIndex', { name: 'i', label: 'Other', property: 'x' }, codes.INTERNAL,
      "index error: index 'i' already exists"],
    ['CreateIndex', { name: 'j', label: 'Person', property: 'n' }, codes.INTERNAL,
      'index error: an index already exists for that label/property combination'],
    ['DropIndex', { name: 'nope' }, codes.NOT_FOUND, "index error: index 'nope' not found"],
    ['CreateIndex', { name: 'k', label: 'A', property: 'b', transaction_id: 'x' }, codes.NOT_FOUND,
      'transaction x not found'],
    ['DropIndex', { name: 'i', transaction_id: '  ' }, codes.NOT_FOUND, 'transaction    not found'],
  ];
  for (const [method, request, code, text] of cases) {
    const r = await call(client, method, request);
    assert.equal(r.error?.code, code, `${method} ${JSON.stringify(request)}: ${r.error?.details}`);
    assert.equal(r.error.details, text);
  }
  // The refused calls changed nothing: i is still there, j and k are not.
  const after = (await runQuery(bolt, 'SHOW INDEXES')).records.map((r) => r.get('name'));
  assert.ok(after.includes('i'));
  assert.ok(!after.includes('j') && !after.includes('k'), after.join());

  const dropped = await call(client, 'DropIndex', { name: 'i' });
  assert.equal(dropped.error, undefined, dropped.error?.details);
  const gone = (await runQuery(bolt, 'SHOW INDEXES')).records.map((r) => r.get('name'));
  assert.ok(!gone.includes('i'), gone.join());
});

test('Subscribe answers UNIMPLEMENTED at once', async () => {
  const stream = client.Subscribe();
  const error = await new Promise((resolve) => {
    stream.on('error', resolve);
    stream.on('data', () => {});
    stream.write({ query: 'x' });
  });
  assert.equal(error.code, statusCodes().UNIMPLEMENTED);
  assert.equal(error.details, 'subscribe is not yet implemented');
});
