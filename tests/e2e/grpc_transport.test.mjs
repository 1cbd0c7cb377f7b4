// The gRPC listener's own HTTP/2 transport, as real clients see it: many messages in one DATA
// frame decoding whole and in order, a reader that stops holding the server's memory to its
// queue, a reset stream or a lost connection stopping the statement, gzip both ways with the
// client library, and a client deadline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { readFileSync } from 'node:fs';
import { startServer } from './lib/server.mjs';
import {
  grpcClient, grpcLibrary, executeQuery, pauseAfterFirst, statusCodes, steadyQueuedGrpcItems,
  waitForQueuedGrpcItems, varint, grpcFrame as frame,
} from './lib/grpc.mjs';

let server;
let client;
before(async () => {
  server = await startServer({ grpc: true, http: true });
  client = grpcClient(server.grpcAddress);
});
after(async () => {
  client?.close();
  await server?.stop();
});

const SERVICE = '/lumivale.v1.LumivaleService/';
// 100,000,000 records from two short lists: a read that outlasts any test, in little memory.
const ENDLESS = 'UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN a * b AS x';

const ld = (field, body) => Buffer.concat([varint((field << 3) | 2), varint(body.length), body]);

function rssBytes(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
  return Number(m[1]) * 1024;
}

test('thousands of small records share DATA frames and decode whole, in order', async () => {
  const n = 20000;
  const session = http2.connect(`http://${server.grpcAddress}`);
  try {
    const req = session.request({
      ':method': 'POST', ':path': `${SERVICE}ExecuteQuery`, 'content-type': 'application/grpc', te: 'trailers',
    });
    const chunks = [];
    let trailers = {};
    req.on('data', (c) => chunks.push(c));
    req.on('trailers', (t) => (trailers = t));
    const ended = new Promise((resolve, reject) => { req.on('end', resolve); req.on('error', reject); });
    req.end(frame(ld(1, Buffer.from(`UNWIND range(1, ${n}) AS i RETURN i`))));
    await ended;
    assert.equal(trailers['grpc-status'], '0');
    const body = Buffer.concat(chunks);
    let at = 0;
    let messages = 0;
    while (at < body.length) {
      assert.ok(at + 5 <= body.length, 'a whole prefix');
      at += 5 + body.readUInt32BE(at + 1);
      messages += 1;
    }
    assert.equal(at, body.length, 'the body is whole messages');
    assert.equal(messages, n + 2);
    // One record per message, many messages per DATA frame: far fewer frames than messages.
    assert.ok(chunks.length * 20 < messages, `${chunks.length} DATA frames for ${messages} messages`);
  } finally {
    session.close();
  }
  // The client library reads the same stream back in order.
  const r = await executeQuery(client, { query: `UNWIND range(1, ${n}) AS i RETURN i` });
  assert.equal(r.status.code, 0, r.status.details);
  assert.equal(r.items.length, n + 2);
  for (let i = 1; i <= n; i++) assert.equal(r.items[i].record.values[0].int_value, String(i));
});

test('a client that stops reading a large result holds the server to its queue, not the result', async () => {
  // 400,000 records of 1,000 bytes each: 400 MB if the server kept them.
  const text = 'x'.repeat(1000);
  const reader = grpcClient(server.grpcAddress, { 'grpc.use_local_subchannel_pool': 1 });
  const stream = reader.ExecuteQuery({
    query: 'UNWIND range(1, 400000) AS i RETURN i, $t AS t',
    parameters: { t: { string_value: text } },
  });
  try {
    const before = rssBytes(server.child.pid);
    await pauseAfterFirst(stream);
    const held = await steadyQueuedGrpcItems(server);
    assert.ok(held <= 512, `${held} items queued`);
    const grown = rssBytes(server.child.pid) - before;
    assert.ok(grown < 100 * 1024 * 1024, `the server grew by ${grown} bytes`);
  } finally {
    stream.cancel();
    reader.close();
  }
  await waitForQueuedGrpcItems(server, 0);
});

test('a reset stream and a lost connection both stop the statement', async () => {
  for (const how of ['reset', 'connection']) {
    const session = http2.connect(`http://${server.grpcAddress}`);
    session.on('error', () => {});
    const req = session.request({
      ':method': 'POST', ':path': `${SERVICE}ExecuteQuery`, 'content-type': 'application/grpc', te: 'trailers',
    });
    req.on('error', () => {});
    await new Promise((resolve) => {
      req.once('data', () => { req.pause(); resolve(); });
      req.end(frame(ld(1, Buffer.from(ENDLESS))));
    });
    await steadyQueuedGrpcItems(server);
    if (how === 'reset') req.close(http2.constants.NGHTTP2_CANCEL);
    else session.destroy();
    // The queue empties only once the statement has ended and dropped its items.
    await waitForQueuedGrpcItems(server, 0);
    session.destroy();
  }
  const r = await executeQuery(client, { query: 'RETURN 1 AS one' });
  assert.equal(r.status.code, 0);
});

test('the client library\'s gzip: compressed requests and answers give the same result', async () => {
  const gz = grpcClient(server.grpcAddress, {
    'grpc.default_compression_algorithm': 2, 'grpc.use_local_subchannel_pool': 1,
  });
  try {
    const query = "UNWIND range(1, 2000) AS i RETURN i, 'a text that gzip shrinks ' + toString(i) + repeat AS t";
    const parameters = { repeat: { string_value: ' and again'.repeat(50) } };
    const request = { query: query.replace('repeat AS', '$repeat AS'), parameters };
    const plain = await executeQuery(client, request);
    const zipped = await executeQuery(gz, request);
    assert.equal(plain.status.code, 0, plain.status.details);
    assert.equal(zipped.status.code, 0, zipped.status.details);
    assert.equal(zipped.items.length, 2002);
    assert.deepEqual(zipped.items.slice(1, 2001), plain.items.slice(1, 2001));
  } finally {
    gz.close();
  }
});

test('a client deadline ends the call with DEADLINE_EXCEEDED and stops its statement', async () => {
  // The server's own answer: a stream whose client reads nothing is ended at its deadline, its
  // statement stopped (the queue empties), and the status follows the data already sent.
  const session = http2.connect(`http://${server.grpcAddress}`);
  try {
    const req = session.request({
      ':method': 'POST', ':path': `${SERVICE}ExecuteQuery`, 'content-type': 'application/grpc',
      te: 'trailers', 'grpc-timeout': '1500m',
    });
    let trailers = {};
    req.on('trailers', (t) => (trailers = t));
    const ended = new Promise((resolve, reject) => { req.on('end', resolve); req.on('error', reject); });
    await new Promise((resolve) => {
      req.once('data', () => { req.pause(); resolve(); });
      req.end(frame(ld(1, Buffer.from(ENDLESS))));
    });
    await steadyQueuedGrpcItems(server);
    await waitForQueuedGrpcItems(server, 0);
    req.resume();
    await ended;
    assert.equal(trailers['grpc-status'], '4');
    assert.equal(trailers['grpc-message'], 'Deadline Exceeded');
  } finally {
    session.close();
  }
  // Through the client library, on a statement that sends nothing before its deadline.
  const started = Date.now();
  const code = await new Promise((resolve) => {
    const stream = client.ExecuteQuery(
      { query: 'UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b WITH a * b AS x WHERE x < 0 RETURN x' },
      new (grpcLibrary().grpc.Metadata)(), { deadline: Date.now() + 300 });
    stream.on('data', () => {});
    stream.on('error', (e) => resolve(e.code));
    stream.on('end', () => resolve(0));
  });
  assert.equal(code, statusCodes().DEADLINE_EXCEEDED);
  assert.ok(Date.now() - started < 5000);
});
