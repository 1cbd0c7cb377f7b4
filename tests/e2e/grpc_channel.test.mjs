// QueryChannel with the real client library: statements sent one after the other on one call,
// each answered in turn with its request id, failures as one error item, and the call ending OK.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import {
  grpcClient, grpcLibrary, authMetadata, statusCodes, pauseAfterFirst, queuedGrpcItems,
  steadyQueuedGrpcItems,
} from './lib/grpc.mjs';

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

// Sends `requests` on one channel, closes the client side, and resolves to every item and the
// call's status.
function channel(c, requests, metadata) {
  const { grpc } = grpcLibrary();
  return new Promise((resolve) => {
    const items = [];
    const stream = c.QueryChannel(metadata ?? new grpc.Metadata());
    stream.on('data', (item) => items.push(item));
    stream.on('error', (error) => resolve({ items, status: { code: error.code, details: error.details } }));
    stream.on('end', () => resolve({ items, status: { code: 0, details: '' } }));
    for (const r of requests) stream.write(r);
    stream.end();
  });
}

const brief = (items) => items.map((i) => `${i.request_id}:${i.item}`);

// 100,000,000 records from two short lists: a read that outlasts any test, in little memory.
const ENDLESS = 'UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN a * b AS x';

test('requests are answered in turn, each with its id, a failure as one error item', async () => {
  const r = await channel(client, [
    { request_id: 1, query: 'RETURN 1' },
    { request_id: 2, query: 'RETUR 1' },
    { request_id: 3, query: 'UNWIND range(1, 257) AS x RETURN x' },
  ]);
  assert.equal(r.status.code, 0, r.status.details);
  const expected = ['1:header', '1:record', '1:summary', '2:error', '3:header',
    ...Array(257).fill('3:record'), '3:summary'];
  assert.deepEqual(brief(r.items), expected);
  const error = r.items[3].error;
  assert.equal(error.code, statusCodes().INVALID_ARGUMENT);
  assert.match(error.message, /^syntax error at position \d+: /);
  assert.deepEqual(r.items.slice(5, 262).map((i) => Number(i.record.values[0].int_value)),
    Array.from({ length: 257 }, (_, i) => i + 1));
  const summary = r.items.at(-1).summary;
  assert.equal(summary.query_type, 'r');
  assert.equal(summary.bookmark, '');
});

test('the channel\'s own rules: no id written for 0, no bookmark, error codes', async () => {
  const codes = statusCodes();
  const r = await channel(client, [
    { request_id: 0, query: 'RETURN 1 AS one' },
    { request_id: 5, query: 'RETURN 1', database: 'nope' },
    { request_id: 6, query: 'CREATE (n:C) RETURN n' },
    { request_id: 7, query: 'CREATE (n:C)', access_mode: 'r' },
    { request_id: 8, query: 'RETURN $p', parameters: { p: { bytes_value: Buffer.from([1]) } } },
    { request_id: 9, query: 'UNWIND range(1, 100000000) AS x WITH x WHERE x < 0 RETURN count(x)', timeout_ms: 50 },
  ]);
  assert.equal(r.status.code, 0, r.status.details);
  // proto3 has no presence for plain fields: an id of 0 arrives as the default.
  assert.deepEqual(brief(r.items.slice(0, 3)), ['0:header', '0:record', '0:summary']);
  const byId = (id) => r.items.filter((i) => i.request_id === String(id));
  assert.deepEqual(byId(5).map((i) => [i.item, i.error?.code, i.error?.message]),
    [['error', codes.NOT_FOUND, "database 'nope' not found"]]);
  const written = byId(6);
  assert.deepEqual(written.map((i) => i.item), ['header', 'record', 'summary']);
  assert.deepEqual(written[1].record.values[0].node_value.labels, ['C']);
  assert.equal(written[2].summary.bookmark, '');
  assert.deepEqual(written[2].summary.notifications, []);
  assert.deepEqual(byId(7).map((i) => [i.error?.code, i.error?.message]),
    [[codes.PERMISSION_DENIED, 'writing in read access mode not allowed']]);
  assert.deepEqual(byId(8).map((i) => i.error?.code), [codes.INVALID_ARGUMENT]);
  const timed = byId(9);
  // The deadline strikes while records are pulled: after the header.
  assert.deepEqual(timed.map((i) => i.item), ['header', 'error']);
  assert.equal(timed[1].error.code, codes.INTERNAL);
  assert.match(timed[1].error.message, /query timed out/);
});

test('closing the client side while a request runs still delivers its items', async () => {
  // All requests are written and the client side closed before the first answer arrives.
  const r = await channel(client, [
    { request_id: 1, query: 'UNWIND range(1, 20000) AS x RETURN x' },
    { request_id: 2, query: 'RETURN 2' },
  ]);
  assert.equal(r.status.code, 0, r.status.details);
  assert.equal(r.items.length, 20002 + 3);
  assert.equal(r.items.at(-1).item, 'summary');
  assert.equal(r.items.at(-1).request_id, '2');
});

test('a refused caller fails the call itself', async () => {
  const auth = await startServer({ grpc: true, args: ['--auth', 'admin:pw'] });
  const c = grpcClient(auth.grpcAddress);
  try {
    const none = await channel(c, [{ request_id: 1, query: 'RETURN 1' }]);
    assert.equal(none.status.code, statusCodes().UNAUTHENTICATED);
    assert.deepEqual(none.items, []);
    const ok = await channel(c, [{ request_id: 1, query: 'RETURN 1' }],
      authMetadata({ user: 'admin', password: 'pw' }));
    assert.deepEqual(brief(ok.items), ['1:header', '1:record', '1:summary']);
  } finally {
    c.close();
    await auth.stop();
  }
});

test('a client that stops reading holds its statement at 512 queued items and frees its reader on cancel', async () => {
  const s = await startServer({ grpc: true, http: true });
  const c = grpcClient(s.grpcAddress);
  // Requests beside the paused ones go on a connection of their own.
  const probe = grpcClient(s.grpcAddress, { 'grpc.use_local_subchannel_pool': 1 });
  const { grpc } = grpcLibrary();
  // A read on a channel of its own whose client stops after the header.
  const pausedRead = async () => {
    const stream = c.QueryChannel(new grpc.Metadata());
    stream.write({ request_id: 1, query: ENDLESS });
    const first = await pauseAfterFirst(stream);
    assert.equal(first.item, 'header');
    return stream;
  };
  const streams = [];
  try {
    streams.push(await pausedRead());
    // The statement stops once its queue holds 512 items and goes on only when the queue has
    // drained to 256: what the transport took before it stalled decides where in between it rests.
    const held = await steadyQueuedGrpcItems(s);
    assert.ok(held > 256 && held <= 512, `${held} items queued`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await queuedGrpcItems(s), held, 'the queue does not grow while nobody reads');

    // The server has 64 reader slots: 64 paused reads hold them all.
    while (streams.length < 64) streams.push(await pausedRead());
    // A read with every slot held waits for one instead of being refused.
    const waiting = channel(probe, [{ request_id: 9, query: 'RETURN 1' }]);
    const early = await Promise.race([waiting.then(() => 'answered'),
      new Promise((r) => setTimeout(() => r('waiting'), 500))]);
    assert.equal(early, 'waiting', 'a read answered while 64 paused reads held every slot');

    streams.pop().cancel();
    const cancelledAt = Date.now();
    const r = await waiting;
    assert.deepEqual(r.items.map((i) => i.item), ['header', 'record', 'summary']);
    // Freed by the cancel, not by the idle-stream limit (60 s) that would free the others' slots.
    assert.ok(Date.now() - cancelledAt < 30000, 'the reader slot was freed by the cancel');
  } finally {
    for (const stream of streams) stream.cancel();
    c.close();
    probe.close();
    await s.stop();
  }
});
