// ExecuteQuery with the real client library: the items of a statement (one header, the records
// in order, one summary), the gRPC form of every value, bookmarks, notifications, plans, and
// the refusals decided from the compiled plan.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import neo4j from 'neo4j-driver';
import { startServer, connect, runQuery } from './lib/server.mjs';
import {
  grpcClient, authMetadata, statusCodes, grpcLibrary, executeQuery, pauseAfterFirst,
  steadyQueuedGrpcItems, waitForQueuedGrpcItems,
} from './lib/grpc.mjs';

function shape(items) {
  return items.map((i) => i.item).join(',').replace(/(record,)+record/g, 'records');
}

let server;
let client;
before(async () => {
  server = await startServer({ grpc: true });
  client = grpcClient(server.grpcAddress);
});
after(async () => {
  client?.close();
  await server?.stop();
});

async function ok(request) {
  const r = await executeQuery(client, request);
  assert.equal(r.status.code, 0, `${request.query}: ${r.status.details}`);
  return r;
}

// 100,000,000 records from two short lists: a read that outlasts any test, in little memory.
const ENDLESS = 'UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN a * b AS x';

test('a read yields one header, its records in order and a summary', async () => {
  const r = await ok({ query: 'UNWIND range(1, 300) AS x RETURN x' });
  assert.equal(r.items.length, 302);
  assert.deepEqual(r.items[0].header.columns, ['x']);
  assert.deepEqual(r.items.slice(1, 301).map((i) => Number(i.record.values[0].int_value)),
    Array.from({ length: 300 }, (_, i) => i + 1));
  const s = r.items[301].summary;
  assert.equal(s.query_type, 'r');
  assert.equal(s.bookmark, '');
  assert.equal(s.database, 'lumivale');
  assert.ok(s.counters, 'counters present');
  assert.equal(s.contains_updates, false);

  // An empty result still has its header and summary.
  const empty = await ok({ query: 'MATCH (n:Nothing) RETURN n' });
  assert.equal(shape(empty.items), 'header,summary');
});

test('a write commits and answers a bookmark that later requests can wait for', async () => {
  const r = await ok({ query: 'CREATE (n:G) RETURN n' });
  assert.equal(shape(r.items), 'header,record,summary');
  const node = r.items[1].record.values[0].node_value;
  assert.deepEqual(node.labels, ['G']);
  const s = r.items[2].summary;
  assert.match(s.bookmark, /^FB:\d+:\d+$/);
  // A write that returns rows is the engine's read-write kind.
  assert.equal(s.query_type, 'rw');
  assert.equal(s.contains_updates, true);
  assert.equal(s.counters.nodes_created, '1');

  const plain = await ok({ query: 'CREATE (:G)' });
  assert.equal(plain.items.at(-1).summary.query_type, 'w');
  const after = await ok({ query: 'MATCH (n:G) RETURN count(n) AS c', bookmarks: [s.bookmark] });
  assert.equal(after.items[1].record.values[0].int_value, '2');

  const ahead = await executeQuery(client, { query: 'RETURN 1', bookmarks: ['FB:99999999999999:0'] });
  assert.equal(ahead.status.code, statusCodes().FAILED_PRECONDITION);
  assert.match(ahead.status.details, /^bookmark FB:99999999999999:0 not yet visible \(current: FB:\d+:\d+\)$/);
  assert.deepEqual(ahead.items, []);
});

test('parameters of every kind come back through RETURN $p', async () => {
  const cases = [
    [{ null_value: true }, { null_value: true }],
    [{ bool_value: true }, { bool_value: true }],
    [{ int_value: '-9007199254740993' }, { int_value: '-9007199254740993' }],
    [{ float_value: 1.5 }, { float_value: 1.5 }],
    [{ string_value: 'héllo' }, { string_value: 'héllo' }],
    [{ temporal_value: '2024-01-02' }, { string_value: '2024-01-02' }],
    [{ list_value: { values: [{ int_value: '1' }, { string_value: 'a' }] } },
      { list_value: { values: [{ int_value: '1' }, { string_value: 'a' }] } }],
    [{ map_value: { entries: { k: { int_value: '2' } } } }, { map_value: { entries: { k: { int_value: '2' } } } }],
  ];
  for (const [sent, expected] of cases) {
    const r = await ok({ query: 'RETURN $p AS p', parameters: { p: sent } });
    const got = r.items[1].record.values[0];
    const member = Object.keys(expected)[0];
    assert.equal(got.kind, member, JSON.stringify(sent));
    if (member === 'list_value') {
      assert.deepEqual(got.list_value.values.map((v) => v[v.kind]), ['1', 'a']);
    } else if (member === 'map_value') {
      assert.equal(got.map_value.entries.k.int_value, '2');
    } else {
      assert.deepEqual(got[member], expected[member], JSON.stringify(sent));
    }
  }
  const node = await ok({
    query: 'RETURN $p AS p',
    parameters: { p: { node_value: { id: '7', labels: ['A'], properties: { x: { int_value: '3' } } } } },
  });
  const n = node.items[1].record.values[0].node_value;
  assert.deepEqual([n.id, n.labels, n.properties.x.int_value], ['7', ['A'], '3']);

  const codes = statusCodes();
  for (const [p, text] of [
    [{ path_value: { nodes: [] } }, 'path values not supported as parameters'],
    [{ bytes_value: Buffer.from([1]) }, 'bytes values are not supported as Cypher parameters; encode as base64 string'],
  ]) {
    const r = await executeQuery(client, { query: 'RETURN $p', parameters: { p } });
    assert.deepEqual(r.status, { code: codes.INVALID_ARGUMENT, details: text });
  }
});

test('temporal values, bytes, stored temporal properties, plans and notifications', async () => {
  const t = await ok({
    query: "RETURN date('2024-01-02') AS d, duration({days: 1, seconds: 90}) AS u, time('12:00:00-00:30') AS t, " +
      "localtime('00:00') AS m, duration({seconds: 1, milliseconds: 500}) AS h",
  });
  assert.deepEqual(t.items[1].record.values.map((v) => [v.kind, v.temporal_value]), [
    ['temporal_value', '2024-01-02'], ['temporal_value', 'P0M1DT90S'],
    ['temporal_value', '12:00:00.000000000-00:30'], ['temporal_value', '00:00:00.000000000'],
    ['temporal_value', 'P0M0DT1.5S']]);

  await ok({ query: "CREATE (n:T) SET n.d = date('2024-01-02'), n.s = 'plain'" });
  const stored = await ok({ query: 'MATCH (n:T) RETURN n' });
  const props = stored.items[1].record.values[0].node_value.properties;
  assert.deepEqual([props.d.kind, props.d.temporal_value], ['temporal_value', '2024-01-02']);
  assert.deepEqual([props.s.kind, props.s.string_value], ['string_value', 'plain']);

  const explained = await ok({ query: 'EXPLAIN MATCH (n) RETURN n' });
  const summary = explained.items.at(-1).summary;
  assert.ok(summary.plan && summary.plan.kind, 'EXPLAIN carries a plan');

  await ok({ query: 'MATCH (n) DETACH DELETE n' });
  await ok({ query: 'CREATE (:A), (:B)' });
  const cartesian = await ok({ query: 'MATCH (a), (b) RETURN a' });
  const notes = cartesian.items.at(-1).summary.notifications;
  assert.ok(notes.some((n) => n.code.endsWith('CartesianProductWarning') && n.severity === 'WARNING'),
    JSON.stringify(notes));
  const off = await ok({ query: 'MATCH (a), (b) RETURN a', notification_minimum_severity: 'off' });
  assert.deepEqual(off.items.at(-1).summary.notifications, []);
});

test('engine errors, time-outs and a failure after records were pulled', async () => {
  const codes = statusCodes();
  const bad = await executeQuery(client, { query: 'RETURN x' });
  assert.deepEqual(bad.status, { code: codes.INVALID_ARGUMENT, details: 'syntax error at position 0: Variable `x` not defined' });
  assert.deepEqual(bad.items, []);

  const inTx = await executeQuery(client, { query: 'RETURN 1', transaction_id: 'abc' });
  assert.deepEqual(inTx.status, { code: codes.NOT_FOUND, details: 'transaction abc not found' });
  const nope = await executeQuery(client, { query: 'RETURN 1', database: 'nope' });
  assert.deepEqual(nope.status, { code: codes.NOT_FOUND, details: "database 'nope' not found" });

  const long = 'UNWIND range(1, 100000000) AS x WITH x WHERE x < 0 RETURN count(x)';
  const timed = await executeQuery(client, { query: long, timeout_ms: 50 });
  assert.notEqual(timed.status.code, 0);
  assert.match(timed.status.details, /query timed out/);
  const unlimited = await ok({ query: 'UNWIND range(1, 1000) AS x RETURN count(x)', timeout_ms: -5 });
  assert.equal(unlimited.items[1].record.values[0].int_value, '1000');

  // Records are handed on in batches of 256: those before the failure arrive, then the status;
  // the batch being filled when the error comes is lost.
  const late = await executeQuery(client, { query: 'UNWIND range(1, 5000) AS x RETURN 10 / (5000 - x) AS q' });
  assert.deepEqual(late.status, { code: codes.INVALID_ARGUMENT, details: 'type error: division by zero' });
  assert.equal(shape(late.items), 'header,records');
  const records = late.items.length - 1;
  assert.ok(records > 0 && records < 4999 && records % 256 === 0, `${records} records`);
});

test('an error quoting a long client text is answered, its text cut, and the connection goes on', { timeout: 120000 }, async () => {
  const codes = statusCodes();
  // Each error text quotes 70,000 bytes the client sent: whole, it would not fit a header block.
  const long = 'x'.repeat(70000);
  const cases = [
    ['a variable', { query: `RETURN ${long}` }, codes.INVALID_ARGUMENT, 'syntax error at position 0: Variable `xxx'],
    ['a transaction id', { query: 'RETURN 1', transaction_id: long }, codes.NOT_FOUND, 'transaction xxx'],
    ['a database name', { query: 'RETURN 1', database: long }, codes.NOT_FOUND, "database 'xxx"],
    // The cut falls inside a character: it moves back to the character's start.
    ['a name of two-byte characters', { query: `RETURN \`a${'\u00e9'.repeat(40000)}\`` },
      codes.INVALID_ARGUMENT, 'syntax error at position 0: Variable `a\u00e9\u00e9'],
  ];
  for (const [what, request, code, start] of cases) {
    const r = await executeQuery(client, request);
    assert.equal(r.status.code, code, `${what}: ${r.status.details.slice(0, 200)}`);
    assert.ok(r.status.details.startsWith(start), `${what}: ${r.status.details.slice(0, 200)}`);
    assert.ok(r.status.details.endsWith('...') && Buffer.byteLength(r.status.details) <= 4099,
      `${what}: ${Buffer.byteLength(r.status.details)} bytes`);
    assert.ok(!r.status.details.includes('\ufffd'), `${what}: a character cut in two`);
    const next = await ok({ query: 'RETURN 1 AS one' });
    assert.equal(next.items[1].record.values[0].int_value, '1');
  }
});

test('access follows the compiled plan and the caller\'s role', async () => {
  const auth = await startServer({ grpc: true, args: ['--auth', 'admin:pw'] });
  const c = grpcClient(auth.grpcAddress);
  const bolt = connect(auth, neo4j.auth.basic('admin', 'pw'));
  try {
    await runQuery(bolt, "CREATE USER reader SET PASSWORD 'r1' SET ROLE READER");
    const reader = authMetadata({ user: 'reader', password: 'r1' });
    const admin = authMetadata({ user: 'admin', password: 'pw' });
    const codes = statusCodes();
    const read = await executeQuery(c, { query: 'MATCH (n) RETURN n' }, reader);
    assert.equal(read.status.code, 0, read.status.details);
    const denied = [
      [reader, { query: 'CREATE (n)' }, 'write privilege required'],
      [reader, { query: 'MATCH (n) CALL db.create.setNodeVectorProperty(n, "v", [1.0]) RETURN 1' },
        'write privilege required'],
      [admin, { query: 'CREATE (n)', access_mode: 'r' }, 'writing in read access mode not allowed'],
      [admin, { query: 'CREATE (n)', access_mode: 'R' }, 'writing in read access mode not allowed'],
    ];
    for (const [md, request, text] of denied) {
      const r = await executeQuery(c, request, md);
      assert.deepEqual(r.status, { code: codes.PERMISSION_DENIED, details: text }, request.query);
      assert.deepEqual(r.items, []);
    }
    const written = await executeQuery(c, { query: 'CREATE (n)', access_mode: 'read' }, admin);
    assert.equal(written.status.code, 0, written.status.details);
    const none = await executeQuery(c, { query: 'RETURN 1' });
    assert.equal(none.status.code, codes.UNAUTHENTICATED);
  } finally {
    c.close();
    await bolt.close();
    await auth.stop();
  }
});

test('a client that stops reading holds the statement back, and its cancel ends it', async () => {
  const stream = client.ExecuteQuery({ query: ENDLESS });
  stream.on('error', () => {});
  await new Promise((resolve) => stream.once('data', () => { stream.pause(); resolve(); }));
  stream.cancel();
  // Had the statement not stopped, it would still hold its pool thread and reader slot; the
  // server answers the next requests as before.
  for (let i = 0; i < 3; i++) {
    const r = await ok({ query: 'UNWIND range(1, 1000) AS x RETURN x' });
    assert.equal(r.items.length, 1002);
  }
});

test('streams whose clients stopped reading hold no pool thread: more of them than threads', async () => {
  // On four processors the server's blocking pool has 8 threads.
  const s = await startServer({ grpc: true, http: true, cpus: '0-3' });
  const readers = grpcClient(s.grpcAddress);
  // A connection of its own, so that nothing of the paused streams' flow control touches it.
  const fresh = grpcClient(s.grpcAddress, { 'grpc.use_local_subchannel_pool': 1 });
  const bolt = connect(s);
  const paused = [];
  // A server whose pool threads the paused statements held would start no further statement.
  const within = (promise, what) => Promise.race([promise, new Promise((_, reject) =>
    setTimeout(() => reject(new Error(`${what}: no answer in 10 s`)), 10000))]);
  try {
    for (let i = 0; i < 24; i++) {
      const stream = readers.ExecuteQuery({ query: ENDLESS });
      paused.push(stream);
      const first = await within(pauseAfterFirst(stream), `paused stream ${i + 1}`);
      assert.deepEqual(first.header.columns, ['x']);
    }
    // Every one of them is held back: a statement waits once its queue holds 512 items and goes
    // on only when the queue has drained to 256, which a client that reads nothing never does.
    const held = await steadyQueuedGrpcItems(s);
    assert.ok(held > 24 * 256 && held <= 24 * 512, `${held} items queued`);
    const one = await within(executeQuery(fresh, { query: 'RETURN 1 AS one' }), 'gRPC RETURN 1');
    assert.equal(one.status.code, 0, one.status.details);
    assert.equal(one.items[1].record.values[0].int_value, '1');
    const viaBolt = await within(runQuery(bolt, 'RETURN 1 AS one'), 'Bolt RETURN 1');
    assert.equal(viaBolt.records[0].get('one').toNumber(), 1);
    for (const stream of paused) stream.cancel();
    await waitForQueuedGrpcItems(s, 0);
  } finally {
    for (const stream of paused) stream.cancel();
    readers.close();
    fresh.close();
    await bolt.close();
    await s.stop();
  }
});
