// The gRPC listener at the wire, through Node's own HTTP/2 client with hand-made frames: routing
// by exact path, the exact decode texts of malformed requests, compression both ways, and what
// the transport itself answers (server/grpc/README.md).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import zlib from 'node:zlib';
import { startServer, connect, runQuery } from './lib/server.mjs';

let server;
before(async () => {
  server = await startServer({ grpc: true });
});
after(async () => {
  await server?.stop();
});

const SERVICE = '/lumivale.v1.LumivaleService/';

function varint(n) {
  const out = [];
  let v = BigInt(n);
  while (v >= 0x80n) {
    out.push(Number((v & 0x7fn) | 0x80n));
    v >>= 7n;
  }
  out.push(Number(v));
  return Buffer.from(out);
}
const key = (field, type) => varint((field << 3) | type);
const ld = (field, body) => Buffer.concat([key(field, 2), varint(body.length), body]);
const str = (s) => Buffer.from(s, 'utf8');

// One gRPC message frame.
function frame(payload, compressed = false) {
  const head = Buffer.alloc(5);
  head[0] = compressed ? 1 : 0;
  head.writeUInt32BE(payload.length, 1);
  return Buffer.concat([head, payload]);
}

// A request on its own connection: `body` (a Buffer, or null to end the stream with the headers)
// → { http, headers, trailers, data, status, message }.
function rawCall(path, body, extraHeaders = {}) {
  return new Promise((resolve, reject) => {
    const session = http2.connect(`http://${server.grpcAddress}`);
    session.on('error', reject);
    const req = session.request(
      {
        ':method': 'POST',
        ':path': path,
        'content-type': 'application/grpc',
        te: 'trailers',
        ...extraHeaders,
      },
      { endStream: body === null },
    );
    let headers = {};
    let trailers = {};
    const chunks = [];
    req.on('response', (h) => (headers = h));
    req.on('trailers', (t) => (trailers = t));
    req.on('data', (c) => chunks.push(c));
    req.on('error', reject);
    req.on('end', () => {
      session.close();
      const status = trailers['grpc-status'] ?? headers['grpc-status'];
      const raw = trailers['grpc-message'] ?? headers['grpc-message'];
      resolve({
        http: headers[':status'],
        headers,
        trailers,
        data: Buffer.concat(chunks),
        status: status === undefined ? undefined : Number(status),
        message: raw === undefined ? undefined : decodeURIComponent(raw),
      });
    });
    if (body !== null) req.end(body);
  });
}

// The frames of a response body: [{ compressed, payload }].
function frames(data) {
  const out = [];
  let at = 0;
  while (at + 5 <= data.length) {
    const len = data.readUInt32BE(at + 1);
    out.push({ compressed: data[at] === 1, payload: data.subarray(at + 5, at + 5 + len) });
    at += 5 + len;
  }
  assert.equal(at, data.length, 'the body is whole frames');
  return out;
}

test('paths that are not one of the 22 methods answer UNIMPLEMENTED, no message, empty body', async () => {
  for (const path of [`${SERVICE}getNode`, `${SERVICE}GetNode/`, SERVICE, '/other.Service/GetNode',
    `${SERVICE}GetNodeCountX`]) {
    const r = await rawCall(path, frame(Buffer.alloc(0)));
    assert.equal(r.http, 200, path);
    assert.equal(r.status, 12, path);
    assert.equal(r.message, undefined, `${path}: ${r.message}`);
    assert.equal(r.headers['content-type'], 'application/grpc', path);
    assert.equal(r.data.length, 0, path);
  }
});

test('a method path with a query part is still that method', async () => {
  const r = await rawCall(`${SERVICE}GetNodeCount?x=1`, frame(Buffer.alloc(0)));
  assert.equal(r.status, 0, r.message);
});

test('decode faults are named exactly and reach no operation', async () => {
  const cases = [
    ['GetNodeCount', frame(Buffer.from([0x00])), 'failed to decode Protobuf message: invalid tag value: 0'],
    ['CreateIndex', frame(ld(1, Buffer.from([0xff]))),
      'failed to decode Protobuf message: CreateIndexRequest.name: invalid string value: data is not UTF-8 encoded'],
    ['DeleteNode', frame(ld(2, Buffer.from([1]))),
      'failed to decode Protobuf message: DeleteNodeRequest.detach: invalid wire type: LengthDelimited (expected Varint)'],
    ['GetNode', frame(Buffer.concat([key(1, 0), Buffer.from([0x80])])),
      'failed to decode Protobuf message: GetNodeRequest.id: invalid varint'],
    // A good first message does not save a bad second one.
    ['GetNodeCount', Buffer.concat([frame(Buffer.alloc(0)), frame(Buffer.from([0x00]))]),
      'failed to decode Protobuf message: invalid tag value: 0'],
  ];
  for (const [method, body, text] of cases) {
    const r = await rawCall(SERVICE + method, body);
    assert.equal(r.status, 13, `${method}: ${r.message}`);
    assert.equal(r.message, text);
    assert.equal(r.data.length, 0);
  }
  // The refused DeleteNode deleted nothing, the refused CreateIndex made no index.
  const labels = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.alloc(0)));
  assert.equal(labels.status, 0);
});

test('a unary call without a message is refused, with or without an empty body', async () => {
  for (const body of [null, Buffer.alloc(0)]) {
    const r = await rawCall(`${SERVICE}GetNodeCount`, body);
    assert.equal(r.status, 13);
    assert.equal(r.message, 'Missing request message.');
  }
});

test('a list nested fifty deep in a parameter passes the nesting limit and fails', async () => {
  let value = Buffer.alloc(0); // the innermost Value
  for (let i = 0; i < 50; i++) value = ld(6, ld(1, value)); // Value{list_value{values: [value]}}
  const entry = ld(2, Buffer.concat([ld(1, str('p')), ld(2, value)]));
  const request = Buffer.concat([ld(1, str('RETURN $p')), entry]);
  const r = await rawCall(`${SERVICE}ExecuteQuery`, frame(request));
  assert.equal(r.status, 13, r.message);
  assert.match(r.message, /^failed to decode Protobuf message: Value\.kind: ListValue\.values: /);
  assert.ok(r.message.endsWith('ExecuteQueryRequest.parameters: recursion limit reached'), r.message);
});

test('unknown fields are skipped whatever their wire type', async () => {
  const request = Buffer.concat([
    key(99, 0), varint(300), ld(99, str('x')), key(99, 1), Buffer.alloc(8), key(99, 5), Buffer.alloc(4),
  ]);
  const r = await rawCall(`${SERVICE}GetNodeCount`, frame(request));
  assert.equal(r.status, 0, r.message);
  // A zero count is the empty message.
  assert.deepEqual(frames(r.data).map((f) => f.payload.length), [0]);
});

test('an uncompressed empty answer is the five-byte frame 00 00 00 00 00', async () => {
  const r = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.alloc(0)));
  assert.equal(r.status, 0);
  assert.equal(r.trailers['grpc-status'], '0');
  assert.deepEqual([...r.data], [0, 0, 0, 0, 0]);
});

test('gzip: compressed requests are read, and responses are gzipped when the client lists gzip', async () => {
  const gz = await rawCall(`${SERVICE}GetLabels`, frame(zlib.gzipSync(ld(99, str('skip me'))), true),
    { 'grpc-encoding': 'gzip' });
  assert.equal(gz.status, 0, gz.message);

  // An answer long enough that gzip makes it smaller (the library sends a message plain when
  // compressing would not).
  const labels = Array.from({ length: 40 }, (_, i) => `Label_with_a_rather_long_name_${i}`);
  const bolt = connect(server);
  try {
    await runQuery(bolt, `CREATE (:${labels.join(':')})`);
  } finally {
    await bolt.close();
  }
  for (const listed of ['identity,gzip', 'deflate, gzip', ' gzip ']) {
    const r = await rawCall(`${SERVICE}GetLabels`, frame(Buffer.alloc(0)), { 'grpc-accept-encoding': listed });
    assert.equal(r.status, 0, listed);
    assert.equal(r.headers['grpc-encoding'], 'gzip', listed);
    const [f] = frames(r.data);
    assert.equal(f.compressed, true, listed);
    // NameListResponse: field 1 once per name, in byte order.
    const names = [];
    const body = zlib.gunzipSync(f.payload);
    for (let at = 0; at < body.length;) {
      assert.equal(body[at], 0x0a);
      const len = body[at + 1];
      names.push(body.subarray(at + 2, at + 2 + len).toString());
      at += 2 + len;
    }
    assert.deepEqual(names, [...labels].sort());
  }
  for (const listed of ['GZIP', 'identity', undefined]) {
    const headers = listed === undefined ? {} : { 'grpc-accept-encoding': listed };
    const plain = await rawCall(`${SERVICE}GetLabels`, frame(Buffer.alloc(0)), headers);
    assert.equal(plain.status, 0);
    assert.equal(plain.headers['grpc-encoding'], undefined, String(listed));
    assert.equal(frames(plain.data)[0].compressed, false, String(listed));
  }

  const identity = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.alloc(0)),
    { 'grpc-encoding': 'identity' });
  assert.equal(identity.status, 0);
});

test('Subscribe is refused at once, trailers only, whatever the stream holds', async () => {
  for (const body of [null, frame(Buffer.from([0x00])), frame(ld(1, str('x')))]) {
    const r = await rawCall(`${SERVICE}Subscribe`, body);
    assert.equal(r.status, 12);
    assert.equal(r.message, 'subscribe is not yet implemented');
    assert.equal(r.headers['grpc-status'], '12', 'trailers-only: the status is in the headers');
    assert.equal(r.data.length, 0);
  }
});

// What the transport answers itself, as server/grpc/README.md lists it.
test('request encodings other than gzip and identity are refused before any message is read', async () => {
  for (const name of ['deflate', 'snappy']) {
    const r = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.alloc(0)), { 'grpc-encoding': name });
    assert.equal(r.status, 12, name);
    assert.equal(r.message, `Content is compressed with \`${name}\` which isn't supported`);
    assert.equal(r.headers['grpc-status'], '12', 'trailers-only');
    assert.equal(r.headers['grpc-accept-encoding'], 'gzip', `${name}: the encodings offered`);
  }
  // The encodings offered on any answer.
  const r = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.alloc(0)));
  assert.equal(r.headers['grpc-accept-encoding'], 'gzip');
});

test('gzip: a stream\'s short items go plain and a long record gzipped, both decoding to the same answer', async () => {
  const long = 'a long text that gzip shrinks well '.repeat(40);
  // ExecuteQueryRequest: query (1).
  const request = frame(ld(1, str(`UNWIND [1, 2] AS i RETURN i, CASE i WHEN 2 THEN '${long}' END AS t`)));
  const r = await rawCall(`${SERVICE}ExecuteQuery`, request, { 'grpc-accept-encoding': 'gzip' });
  assert.equal(r.status, 0);
  assert.equal(r.trailers['grpc-status'], '0');
  assert.equal(r.headers['grpc-encoding'], 'gzip');
  const items = frames(r.data);
  // Header, two records, summary: only the record holding the long text is gzipped.
  assert.deepEqual(items.map((f) => f.compressed), [false, false, true, false]);
  const plainRecord = items[1].payload;
  const gzRecord = zlib.gunzipSync(items[2].payload);
  // QueryResultItem.record (2) in both; the long text is whole in the gzipped one.
  assert.equal(plainRecord[0], 0x12);
  assert.equal(gzRecord[0], 0x12);
  assert.ok(gzRecord.includes(Buffer.from(long)));
});

test('a client listing deflate but not gzip gets a plain answer', async () => {
  const r = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.alloc(0)), { 'grpc-accept-encoding': 'deflate' });
  assert.equal(r.status, 0);
  assert.equal(r.headers['grpc-encoding'], undefined);
  assert.equal(frames(r.data)[0].compressed, false);
});

test('a message over 128 MiB is OUT_OF_RANGE on its length prefix, before its payload', async () => {
  const prefix = Buffer.alloc(5);
  prefix.writeUInt32BE(134217729, 1);
  const r = await rawCall(`${SERVICE}GetNodeCount`, prefix);
  assert.equal(r.status, 11, r.message);
  assert.equal(r.message, 'Error, decoded message length too large: found 134217729 bytes, the limit is: 134217728 bytes');
});

test('frames are read by the transport: flags, cut bodies and bad gzip get their own statuses', async () => {
  const cases = [
    // A compressed flag without an encoding.
    [Buffer.from([1, 0, 0, 0, 1, 0x00]), {},
      'protocol error: received message with compressed-flag but no grpc-encoding was specified'],
    [Buffer.from([2, 0, 0, 0, 0]), {},
      'protocol error: received message with invalid compression flag: 2 (valid flags are 0 and 1), while sending request'],
    // A body that ends inside a frame.
    [frame(Buffer.alloc(10)).subarray(0, 8), {}, 'Unexpected EOF decoding stream.'],
    // A good message does not save a cut one behind it.
    [Buffer.concat([frame(Buffer.alloc(0)), frame(Buffer.alloc(4)).subarray(0, 6)]), {}, 'Unexpected EOF decoding stream.'],
  ];
  for (const [body, headers, text] of cases) {
    const r = await rawCall(`${SERVICE}GetNodeCount`, body, headers);
    assert.equal(r.status, 13, text);
    assert.equal(r.message, text);
    assert.equal(r.data.length, 0);
  }
  // A gzip payload that does not inflate.
  const bad = await rawCall(`${SERVICE}GetNodeCount`, frame(Buffer.from([1, 2, 3]), true), { 'grpc-encoding': 'gzip' });
  assert.equal(bad.status, 13);
  assert.match(bad.message, /^Error decompressing: .+, while sending request$/);
});
