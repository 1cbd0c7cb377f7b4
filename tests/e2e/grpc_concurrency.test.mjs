// Many gRPC calls at once with the real client library: unary calls, ExecuteQuery streams of
// one record and of thousands, and query channels, over one connection carrying them all as
// streams and over many connections; every answer arrives whole, in order, and belongs to the
// call that asked for it. A write held back for answer room resumes once the room comes back,
// also when its client had already taken everything the call had written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import {
  grpcClient, grpcLibrary, authMetadata, executeQuery, call, steadyQueuedGrpcItems,
  executeQueryMessage, grpcFrame,
} from './lib/grpc.mjs';

const ADMIN = { user: 'admin', password: 'admin-pw' };
// An EDITOR: its statements that write keep their answers counted in its share however large.
const WRITER = { user: 'wendy', password: 'wendy-pw' };
const NODES = 37;
const ROWS = 3000;
const SERVICE = '/lumivale.v1.LumivaleService/';

let server;
let anonymous;
let bolt;
before(async () => {
  // 512 MB: the answer budget is its quarter, and one user's share three quarters of that.
  server = await startServer({
    grpc: true, http: true,
    args: ['--memory-limit', '512MB', '--auth', `${ADMIN.user}:${ADMIN.password}`],
  });
  anonymous = await startServer({ grpc: true });
  const neo4j = loadDriver();
  bolt = connect(server, neo4j.auth.basic(ADMIN.user, ADMIN.password));
  await runQuery(bolt, `CREATE USER ${WRITER.user} SET PASSWORD '${WRITER.password}' SET ROLE EDITOR`);
  await runQuery(bolt, `UNWIND range(1, ${NODES}) AS i CREATE (:Counted {i: i})`);
  const open = connect(anonymous);
  try {
    await runQuery(open, `UNWIND range(1, ${NODES}) AS i CREATE (:Counted {i: i})`);
  } finally {
    await open.close();
  }
});
after(async () => {
  await bolt?.close();
  await server?.stop();
  await anonymous?.stop();
});

const int = (n) => ({ int_value: String(n) });

// One call of each form; `k` tells the calls apart, so an answer given to the wrong call fails.
const FORMS = {
  async unary(client, md) {
    const r = await call(client, 'GetNodeCount', {}, md);
    assert.equal(r.error, undefined, r.error?.details);
    assert.equal(Number(r.value.count), NODES);
  },
  async one(client, md, k) {
    const r = await executeQuery(client, { query: 'RETURN $k AS k', parameters: { k: int(k) } }, md);
    assert.equal(r.status.code, 0, r.status.details);
    assert.deepEqual(r.items.map((i) => i.item), ['header', 'record', 'summary']);
    assert.equal(Number(r.items[1].record.values[0].int_value), k);
  },
  async rows(client, md, k) {
    const r = await executeQuery(client, {
      query: `UNWIND range(1, ${ROWS}) AS i RETURN i, $k AS k`, parameters: { k: int(k) },
    }, md);
    assert.equal(r.status.code, 0, r.status.details);
    assert.equal(r.items.length, ROWS + 2);
    assert.equal(r.items[0].item, 'header');
    assert.equal(r.items.at(-1).item, 'summary');
    const records = r.items.slice(1, -1);
    assert.ok(records.every((x, i) => Number(x.record.values[0].int_value) === i + 1
      && Number(x.record.values[1].int_value) === k), `call ${k}: its own records, in order`);
  },
  async channel(client, md, k) {
    const { grpc } = grpcLibrary();
    const items = await new Promise((resolve, reject) => {
      const got = [];
      const stream = client.QueryChannel(md ?? new grpc.Metadata());
      stream.on('data', (item) => got.push(item));
      stream.on('error', reject);
      stream.on('end', () => resolve(got));
      for (let q = 1; q <= 3; q += 1) {
        stream.write({ request_id: q, query: 'UNWIND range(1, $n) AS i RETURN i + $k AS x',
          parameters: { n: int(q * 100), k: int(k) } });
      }
      stream.end();
    });
    let at = 0;
    for (let q = 1; q <= 3; q += 1) {
      assert.equal(items[at].item, 'header');
      assert.equal(Number(items[at].request_id), q);
      for (let i = 1; i <= q * 100; i += 1) {
        const item = items[at + i];
        assert.equal(Number(item.request_id), q);
        assert.equal(Number(item.record.values[0].int_value), i + k, `channel ${k}, statement ${q}`);
      }
      assert.equal(items[at + q * 100 + 1].item, 'summary');
      at += q * 100 + 2;
    }
    assert.equal(at, items.length);
  },
};

// Calls at once of each form, all on one connection or spread over 32, from a client without
// credentials on a server without users and from a logged-on administrator. Statements that run
// on the blocking pool come 40 at a time, within what its threads and queue take and within one
// user's share of the reader slots.
const AT_ONCE = { unary: 256, one: 256, rows: 40, channel: 40 };
for (const who of ['anonymous', 'administrator']) {
  for (const connections of [1, 32]) {
    for (const [form, run] of Object.entries(FORMS)) {
      const calls = AT_ONCE[form];
      test(`${calls} ${form} calls at once over ${connections} connection(s), ${who}, each answered whole`, async () => {
        const target = who === 'anonymous' ? anonymous : server;
        const clients = Array.from({ length: connections },
          (_, i) => grpcClient(target.grpcAddress, { 'grpc.channel_id': `${who}-${form}-${i}` }));
        const md = () => (who === 'anonymous' ? undefined : authMetadata(ADMIN));
        try {
          await Promise.all(Array.from({ length: calls }, (_, k) => run(clients[k % connections], md(), k)));
        } finally {
          for (const c of clients) c.close();
        }
      });
    }
  }
}

const basic = (who) => `Basic ${Buffer.from(`${who.user}:${who.password}`).toString('base64')}`;

// One request message of `method`: a statement for ExecuteQuery and QueryChannel, an empty
// message for GetNodeCount.
const requestMessage = (method, text) => (method === 'GetNodeCount'
  ? grpcFrame(Buffer.alloc(0)) : executeQueryMessage(text, method === 'QueryChannel'));
// Whether an answer message of `method` is a record: QueryResultItem's field 2, or
// QueryChannelResponse's field 3 after request_id 1.
function isRecord(method, message) {
  return method === 'ExecuteQuery' ? message[0] === 0x12 : message[0] === 0x08 && message[2] === 0x1a;
}

// A raw HTTP/2 connection whose streams may send nothing until the test opens their window.
function shutConnection() {
  const session = http2.connect(`http://${server.grpcAddress}`, { settings: { initialWindowSize: 0 } });
  session.on('error', () => {});
  return session;
}
function startCall(session, text, who, method = 'ExecuteQuery') {
  const req = session.request({ ':method': 'POST', ':path': `${SERVICE}${method}`,
    'content-type': 'application/grpc', te: 'trailers', authorization: basic(who) });
  req.on('error', () => {});
  const answered = new Promise((resolve) => req.once('response', resolve));
  let trailers;
  req.on('trailers', (t) => { trailers = t; });
  const ended = new Promise((resolve) => req.on('end', () => resolve(trailers)));
  req.end(requestMessage(method, text));
  return { req, answered, ended, trailers: () => trailers };
}
const ping = (session) => new Promise((resolve, reject) => {
  session.ping((error) => (error ? reject(error) : resolve()));
});

// What holds a call's write back while its client takes everything it was sent: the answers of
// writes nobody reads, which stay counted as the answers of writes do. Either they put the
// call's user past its share of the answer budget (96 MiB of 128), or an administrator's spend
// the budget from other connections while a write of the same user on the call's own connection
// waits for room it cannot be charged. Once they go, the held-back write completes.
const HOLDS = [
  {
    what: 'its user\'s share',
    holders: [{ who: WRITER, bytes: 55000000 }, { who: WRITER, bytes: 55000000 }],
    beside: [],
  },
  {
    what: 'the answer budget, spent on other connections',
    holders: [{ who: ADMIN, bytes: 60000000 }, { who: ADMIN, bytes: 60000000 }],
    beside: [{ who: WRITER, bytes: 40000000 }],
  },
];
const heldWrite = (bytes) => `CREATE (:Held) RETURN apoc.text.repeat('x', ${bytes}) AS s`;

// The call whose write is held back: a statement on ExecuteQuery or on a query channel; beside it
// a unary call of the same user, made once the room is short, waits to be let in.
for (const method of ['ExecuteQuery', 'QueryChannel']) {
  for (const { what, holders, beside } of HOLDS) {
    test(`a ${method} write held back for ${what} completes once there is room, after its client took all it was sent`, async () => {
      // About 1 MB of records, more than a stream holds before its writes wait, to a client that
      // takes nothing yet.
      const reader = shutConnection();
      await new Promise((resolve) => reader.once('connect', resolve));
      reader.setLocalWindowSize(64 << 20);
      const rows = 1000;
      const waiting = startCall(reader,
        `UNWIND range(1, ${rows}) AS i RETURN i, '${'y'.repeat(1000)}' AS s`, WRITER, method);
      const chunks = [];
      waiting.req.on('data', (c) => chunks.push(c));
      await waiting.answered;
      // Its statement waits behind the full stream.
      await steadyQueuedGrpcItems(server);

      const sessions = holders.map(() => shutConnection());
      const held = holders.map(({ who, bytes }, i) => startCall(sessions[i], heldWrite(bytes), who));
      await Promise.all(held.map((c) => c.answered));
      // Unread on the call's own connection (paused, so it keeps most of its answer when the
      // window opens).
      const besides = beside.map(({ who, bytes }) => startCall(reader, heldWrite(bytes), who));
      for (const c of besides) c.req.pause();
      await Promise.all(besides.map((c) => c.answered));
      const unary = startCall(reader, '', WRITER, 'GetNodeCount');
      unary.req.resume();

      // The client now takes everything sent: the stream drains while the room is short. Round
      // trips until three in a row bring none of it: nothing more is on its way.
      reader.settings({ initialWindowSize: 16 << 20 });
      let quiet = 0;
      while (quiet < 3) {
        const before = chunks.length;
        await ping(reader);
        quiet = chunks.length === before ? quiet + 1 : 0;
      }
      assert.equal(waiting.trailers(), undefined, 'the call waits for room');

      // The unread answers of the other connections go (their calls cancelled): the held-back
      // write completes and the call ends whole; the unary call is let in and answered.
      for (const c of held) c.req.close(http2.constants.NGHTTP2_CANCEL);
      for (const x of sessions) x.close();
      const trailers = await waiting.ended;
      assert.equal(trailers['grpc-status'], '0', trailers['grpc-message']);
      const body = Buffer.concat(chunks);
      let at = 0;
      let records = 0;
      while (at < body.length) {
        const length = body.readUInt32BE(at + 1);
        if (isRecord(method, body.subarray(at + 5, at + 5 + length))) records += 1;
        at += 5 + length;
      }
      assert.equal(at, body.length, 'whole messages');
      assert.equal(records, rows);
      const counted = await unary.ended;
      assert.equal(counted['grpc-status'], '0', counted['grpc-message']);
      for (const c of besides) c.req.close(http2.constants.NGHTTP2_CANCEL);
      await new Promise((resolve) => reader.close(resolve));
    });
  }
}
