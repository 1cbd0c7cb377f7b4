// Nodes and relationships without Cypher over gRPC, with the real client library: creation
// answering the stored form, reads, property replacement, deletes, all-or-nothing batches, the
// same inside a server-side transaction, and the refusals. Bolt reads check what the store holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import { grpcClient, call, authMetadata, statusCodes, grpcLibrary, executeQuery } from './lib/grpc.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A gRPC Value as a plain JS value (integers as numbers).
function plain(v) {
  switch (v.kind) {
    case 'null_value':
    case undefined:
      return null;
    case 'int_value':
      return Number(v.int_value);
    case 'list_value':
      return v.list_value.values.map(plain);
    case 'map_value':
      return Object.fromEntries(Object.entries(v.map_value.entries).map(([k, x]) => [k, plain(x)]));
    default:
      return v[v.kind];
  }
}
const props = (entity) => Object.fromEntries(Object.entries(entity.properties).map(([k, v]) => [k, plain(v)]));

async function ok(client, method, request, metadata) {
  const r = await call(client, method, request, metadata);
  assert.equal(r.error, undefined, `${method}: ${r.error?.details}`);
  return r.value;
}

function refused(r, code, details) {
  assert.ok(r.error, 'a refusal was expected');
  assert.equal(r.error.code, code, r.error.details);
  assert.equal(r.error.details, details);
}

const count = async (client, method) => Number((await ok(client, method, {})).count);

test('nodes and relationships: created as stored, read, deleted, refused', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const bolt = connect(server);
  const codes = statusCodes();
  try {
    const created = (await ok(client, 'CreateNode', {
      labels: ['Person', 'Admin'],
      properties: {
        name: { string_value: 'Ann' },
        age: { int_value: 41 },
        tags: { list_value: { values: [{ string_value: 'a' }] } },
        b: { bytes_value: Buffer.from([1]) },
      },
    })).node;
    assert.deepEqual(created.labels, ['Person', 'Admin']);
    assert.deepEqual(props(created), { name: 'Ann', age: 41, tags: ['a'], b: Buffer.from([1]) });
    assert.equal(created.properties.b.kind, 'bytes_value');
    const read = (await ok(client, 'GetNode', { id: created.id })).node;
    assert.deepEqual(read, created);
    assert.equal((await runQuery(bolt, 'MATCH (p:Person) RETURN p.age AS a')).records[0].get('a').toNumber(), 41);

    const bare = (await ok(client, 'CreateNode', {})).node;
    assert.deepEqual([bare.labels, bare.properties], [[], {}]);

    // Graph values are no property, whatever else the request names.
    for (const transaction_id of ['', 'nothing']) {
      refused(await call(client, 'CreateNode', {
        properties: { n: { node_value: { id: 1 } } }, transaction_id,
      }), codes.INVALID_ARGUMENT, 'graph types not supported as property values');
    }

    const edge = (await ok(client, 'CreateEdge', {
      source: created.id, target: bare.id, edge_type: 'KNOWS', properties: { since: { int_value: 2020 } },
    })).edge;
    assert.deepEqual([edge.source, edge.target, edge.edge_type, props(edge)],
      [created.id, bare.id, 'KNOWS', { since: 2020 }]);
    assert.deepEqual((await ok(client, 'GetEdge', { id: edge.id })).edge, edge);

    const edges = await count(client, 'GetEdgeCount');
    refused(await call(client, 'CreateEdge', { source: 999999, target: 999998, edge_type: 'X' }),
      codes.NOT_FOUND, 'source node node#999999 not found');
    refused(await call(client, 'CreateEdge', { source: created.id, target: 999998, edge_type: 'X' }),
      codes.NOT_FOUND, 'target node node#999998 not found');
    assert.equal(await count(client, 'GetEdgeCount'), edges);

    refused(await call(client, 'DeleteNode', { id: created.id }), codes.INTERNAL,
      `node node#${created.id} still has edges attached`);
    assert.equal(await count(client, 'GetEdgeCount'), edges);
    await ok(client, 'DeleteNode', { id: created.id, detach: true });
    refused(await call(client, 'GetEdge', { id: edge.id }), codes.NOT_FOUND, `edge edge#${edge.id} not found`);
    refused(await call(client, 'GetNode', { id: created.id }), codes.NOT_FOUND, `node node#${created.id} not found`);
    refused(await call(client, 'GetNode', { id: '18446744073709551615' }), codes.NOT_FOUND,
      'node node#18446744073709551615 not found');
    refused(await call(client, 'DeleteEdge', { id: edge.id }), codes.NOT_FOUND, `edge edge#${edge.id} not found`);

    const other = (await ok(client, 'CreateEdge', { source: bare.id, target: bare.id, edge_type: 'SELF' })).edge;
    await ok(client, 'DeleteEdge', { id: other.id });
    assert.equal(await count(client, 'GetEdgeCount'), 0);
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

test('UpdateProperties replaces the whole set; writes need the right and a writable database', async () => {
  const server = await startServer({ grpc: true, args: ['--auth', 'admin:pw'] });
  const client = grpcClient(server.grpcAddress);
  const neo4j = loadDriver();
  const bolt = connect(server, neo4j.auth.basic('admin', 'pw'));
  const codes = statusCodes();
  const admin = authMetadata({ user: 'admin', password: 'pw' });
  try {
    const first = (await ok(client, 'CreateNode', {
      properties: { a: { int_value: 0 }, b: { int_value: 2 } },
    }, admin)).node;
    assert.equal(first.id, '0');
    await ok(client, 'UpdateProperties', { node_id: 0, properties: { a: { int_value: 1 } } }, admin);
    assert.deepEqual(props((await ok(client, 'GetNode', { id: 0 }, admin)).node), { a: 1 });
    await ok(client, 'UpdateProperties', { node_id: 0, properties: {} }, admin);
    assert.deepEqual(props((await ok(client, 'GetNode', { id: 0 }, admin)).node), {});
    refused(await call(client, 'UpdateProperties', { properties: { a: { int_value: 1 } } }, admin),
      codes.INVALID_ARGUMENT, 'target (node_id or edge_id) is required');
    const edge = (await ok(client, 'CreateEdge', { source: 0, target: 0, edge_type: 'R' }, admin)).edge;
    await ok(client, 'UpdateProperties', { edge_id: edge.id, properties: { w: { null_value: true } } }, admin);
    assert.deepEqual(props((await ok(client, 'GetEdge', { id: edge.id }, admin)).edge), { w: null });
    refused(await call(client, 'UpdateProperties', { node_id: 424242, properties: {} }, admin),
      codes.NOT_FOUND, 'node node#424242 not found');

    // A READER reads but writes nothing, with any method.
    await runQuery(bolt, "CREATE USER rita SET PASSWORD 'rita-pw' SET ROLE READER");
    const rita = authMetadata({ user: 'rita', password: 'rita-pw' });
    const writes = [
      ['CreateNode', {}], ['CreateEdge', { source: 0, target: 0, edge_type: 'R' }],
      ['DeleteNode', { id: 0 }], ['DeleteEdge', { id: edge.id }],
      ['UpdateProperties', { node_id: 0, properties: {} }],
      ['BatchCreateNodes', {}], ['BatchCreateEdges', {}],
    ];
    for (const [method, request] of writes) {
      refused(await call(client, method, request, rita), codes.PERMISSION_DENIED, 'write privilege required');
    }
    assert.equal((await ok(client, 'GetNode', { id: 0 }, rita)).node.id, '0');

    // A database loaded read-only: inside a transaction on it, every write is refused.
    await promisify(execFile)(process.env.LUMIVALE_INSPECT, ['sample', join(server.dir, 'ro_src.lmvb'), '--nodes', '5']);
    await runQuery(bolt, "LOAD DATABASE ro FROM 'ro_src.lmvb'");
    const tx = (await ok(client, 'BeginTransaction', { database: 'ro' }, admin)).transaction_id;
    for (const [method, request] of writes) {
      refused(await call(client, method, { ...request, transaction_id: tx }, admin),
        codes.PERMISSION_DENIED, 'database is read-only');
    }
    assert.equal((await ok(client, 'GetNode', { id: 0, transaction_id: tx }, admin)).node.id, '0');
    await ok(client, 'RollbackTransaction', { transaction_id: tx }, admin);
    const read = (await ok(client, 'BeginTransaction', { access_mode: 'r' }, admin)).transaction_id;
    refused(await call(client, 'CreateNode', { transaction_id: read }, admin), codes.PERMISSION_DENIED,
      'writing in read access mode not allowed');
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

// The raw answer of one call through Node's HTTP/2 client: the response body's bytes.
function rawCall(address, path, payload) {
  return new Promise((resolve, reject) => {
    const session = http2.connect(`http://${address}`);
    session.on('error', reject);
    const req = session.request({ ':method': 'POST', ':path': path, 'content-type': 'application/grpc', te: 'trailers' });
    const chunks = [];
    let trailers = {};
    req.on('trailers', (t) => (trailers = t));
    req.on('data', (c) => chunks.push(c));
    req.on('error', reject);
    req.on('end', () => {
      session.close();
      resolve({ data: Buffer.concat(chunks), status: Number(trailers['grpc-status']) });
    });
    const head = Buffer.alloc(5);
    head.writeUInt32BE(payload.length, 1);
    req.end(Buffer.concat([head, payload]));
  });
}

test('batches are all or nothing on their own, and keep earlier items inside a transaction', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const codes = statusCodes();
  const item = (label, properties = {}) => ({ labels: [label], properties });
  const poisoned = [item('B', { i: { int_value: 1 } }), item('B', { i: { int_value: 2 } }),
    item('B', { n: { node_value: { id: 1 } } })];
  try {
    const batch = await ok(client, 'BatchCreateNodes', { nodes: [item('X'), item('Y'), item('Z')] });
    assert.equal(batch.ids.length, 3);
    for (const [i, label] of ['X', 'Y', 'Z'].entries()) {
      assert.deepEqual((await ok(client, 'GetNode', { id: batch.ids[i] })).node.labels, [label]);
    }
    const nodes = await count(client, 'GetNodeCount');
    refused(await call(client, 'BatchCreateNodes', { nodes: poisoned }), codes.INVALID_ARGUMENT,
      'graph types not supported as property values');
    assert.equal(await count(client, 'GetNodeCount'), nodes);

    const tx = (await ok(client, 'BeginTransaction', {})).transaction_id;
    refused(await call(client, 'BatchCreateNodes', { nodes: poisoned, transaction_id: tx }),
      codes.INVALID_ARGUMENT, 'graph types not supported as property values');
    const listed = await executeQuery(client, { query: 'MATCH (b:B) RETURN id(b) ORDER BY b.i', transaction_id: tx });
    const ids = listed.items.filter((i) => i.record).map((i) => i.record.values[0].int_value);
    assert.equal(ids.length, 2);
    for (const id of ids) {
      assert.deepEqual((await ok(client, 'GetNode', { id, transaction_id: tx })).node.labels, ['B']);
      refused(await call(client, 'GetNode', { id }), codes.NOT_FOUND, `node node#${id} not found`);
    }
    await ok(client, 'CommitTransaction', { transaction_id: tx });
    for (const id of ids) assert.deepEqual((await ok(client, 'GetNode', { id })).node.labels, ['B']);

    const [a, b] = batch.ids;
    const edges = await ok(client, 'BatchCreateEdges', {
      edges: [{ source: a, target: b, edge_type: 'E1' }, { source: b, target: a, edge_type: 'E2' }],
    });
    assert.equal(edges.ids.length, 2);
    assert.equal((await ok(client, 'GetEdge', { id: edges.ids[1] })).edge.edge_type, 'E2');
    refused(await call(client, 'BatchCreateEdges', {
      edges: [{ source: a, target: b, edge_type: 'E3' }, { source: a, target: 777777, edge_type: 'E3' }],
    }), codes.NOT_FOUND, 'target node node#777777 not found');
    assert.equal(await count(client, 'GetEdgeCount'), 2);

    // An empty batch commits nothing and answers an empty message: a zero-byte payload.
    for (const method of ['BatchCreateNodes', 'BatchCreateEdges']) {
      const r = await rawCall(server.grpcAddress, `/lumivale.v1.LumivaleService/${method}`, Buffer.alloc(0));
      assert.equal(r.status, 0);
      assert.deepEqual([...r.data], [0, 0, 0, 0, 0]);
    }
    // An id list is packed: field 1, its length, the varints.
    const r = await rawCall(server.grpcAddress, '/lumivale.v1.LumivaleService/BatchCreateNodes',
      Buffer.from([0x0a, 0x00, 0x0a, 0x00]));
    assert.equal(r.status, 0);
    const body = [...r.data.subarray(5)];
    assert.deepEqual(body.slice(0, 2), [0x0a, 0x02]);
    assert.ok(body[2] < 0x80 && body[3] === body[2] + 1, `two one-byte ids in order: ${body}`);
    for (const id of body.slice(2)) assert.equal((await ok(client, 'GetNode', { id })).node.id, String(id));

    // `detach` sent as varint 2 is true: the node goes with its relationship.
    const [x, y] = body.slice(2);
    const link = (await ok(client, 'CreateEdge', { source: x, target: y, edge_type: 'L' })).edge;
    const del = await rawCall(server.grpcAddress, '/lumivale.v1.LumivaleService/DeleteNode',
      Buffer.from([0x08, x, 0x10, 0x02]));
    assert.equal(del.status, 0);
    refused(await call(client, 'GetEdge', { id: link.id }), codes.NOT_FOUND, `edge edge#${link.id} not found`);
  } finally {
    client.close();
    await server.stop();
  }
});

test('inside a transaction: visible only with its id, calls in turn, bounded by its limit', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const codes = statusCodes();
  try {
    const tx = (await ok(client, 'BeginTransaction', {})).transaction_id;
    const node = (await ok(client, 'CreateNode', { labels: ['InTx'], transaction_id: tx })).node;
    refused(await call(client, 'GetNode', { id: node.id }), codes.NOT_FOUND, `node node#${node.id} not found`);
    assert.deepEqual((await ok(client, 'GetNode', { id: node.id, transaction_id: tx })).node.labels, ['InTx']);

    // A long statement, then a call sent while it runs: the second waits and sees all of it.
    const slow = executeQuery(client, { query: 'UNWIND range(1, 300000) AS i CREATE (:Slow)', transaction_id: tx });
    await sleep(100);
    const counted = await executeQuery(client, { query: 'MATCH (s:Slow) RETURN count(s)', transaction_id: tx });
    assert.equal((await slow).status.code, 0);
    assert.equal(counted.status.code, 0, counted.status.details);
    assert.equal(Number(counted.items[1].record.values[0].int_value), 300000);
    await ok(client, 'RollbackTransaction', { transaction_id: tx });
    assert.equal(await count(client, 'GetNodeCount'), 0);

    const short = (await ok(client, 'BeginTransaction', { timeout_ms: 300 })).transaction_id;
    await sleep(600);
    refused(await call(client, 'CreateNode', { transaction_id: short }), codes.DEADLINE_EXCEEDED,
      'transaction timeout exceeded');
    refused(await call(client, 'GetNode', { id: 0, transaction_id: short }), codes.DEADLINE_EXCEEDED,
      'transaction timeout exceeded');
  } finally {
    client.close();
    await server.stop();
  }
});
