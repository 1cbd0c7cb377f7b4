// What the gRPC port makes the server hold for requests that have not run: attacks from raw
// HTTP/2 clients (hand-made frames where a library would refuse to send them) against a server
// with a 1 GB memory limit and users. During each one the server stays up, its resident memory
// stays under 1.2 GB, and an ADMIN's `RETURN 1` answers on Bolt, HTTP and gRPC.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import net from 'node:net';
import zlib from 'node:zlib';
import { readFileSync } from 'node:fs';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import { httpQuery } from './lib/api_key_queries.mjs';
import {
  grpcClient, authMetadata, executeQuery, executeQueryMessage, varint,
} from './lib/grpc.mjs';

const KEY = 'lmv_frontdoor0123456789abcdef';
const ADMIN = { user: 'admin', password: 'admin-pw' };
// The attacks that carry credentials carry a READER's: one user's calls hold at most its share
// of the calls in flight, so the ADMIN's probes keep room of their own.
const ATTACKER = { user: 'mallory', password: 'mallory-pw' };
const BASIC = `Basic ${Buffer.from(`${ATTACKER.user}:${ATTACKER.password}`).toString('base64')}`;
// Another READER, whose large answers must find room while the attacker's go unread.
const BYSTANDER = { user: 'trudy', password: 'trudy-pw' };
const SERVICE = '/lumivale.v1.LumivaleService/';
const SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? 1);
const RSS_BOUND = 1.2e9;

let server;
let bolt;
let grpc;
before(async () => {
  server = await startServer({
    grpc: true, http: true,
    args: ['--memory-limit', '1GB', '--api-key', KEY, '--auth', `${ADMIN.user}:${ADMIN.password}`],
    env: { LUMIVALE_TEST_GRPC_TRANSFER_TIMEOUT_MS: String(3000 * SCALE) },
  });
  const neo4j = loadDriver();
  bolt = connect(server, neo4j.auth.basic(ADMIN.user, ADMIN.password));
  grpc = grpcClient(server.grpcAddress);
  for (const who of [ATTACKER, BYSTANDER]) {
    await runQuery(bolt, `CREATE USER ${who.user} SET PASSWORD '${who.password}' SET ROLE READER`);
  }
  // Credentials are checked once (bcrypt) and remembered: the attacks that carry them are then
  // checked without hashing.
  for (const who of [ADMIN, ATTACKER, BYSTANDER]) {
    assert.equal((await executeQuery(grpc, { query: 'RETURN 1' }, authMetadata(who))).status.code, 0);
  }
});
after(async () => {
  grpc?.close();
  await bolt?.close();
  await server?.stop();
});

function rssBytes() {
  const m = readFileSync(`/proc/${server.child.pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
  return Number(m[1]) * 1024;
}

const within = (promise, ms, what) => Promise.race([
  promise,
  new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms)),
]);

// The ADMIN's probes on every front end, each answered while the attack holds; the figures
// printed for the record.
async function adminAnswersEverywhere(what) {
  const limit = 10000 * SCALE;
  const started = Date.now();
  const b = await within(runQuery(bolt, 'RETURN 1 AS x'), limit, `${what}: Bolt`);
  assert.equal(b.records[0].get('x').toNumber(), 1);
  const tb = Date.now();
  const [status, body] = await within(httpQuery(server, KEY, 'RETURN 1 AS x'), limit, `${what}: HTTP`);
  assert.equal(status, 200, body);
  const th = Date.now();
  const g = await within(executeQuery(grpc, { query: 'RETURN 1 AS x' }, authMetadata(ADMIN)), limit,
    `${what}: gRPC`);
  assert.equal(g.status.code, 0, g.status.details);
  const rss = rssBytes();
  console.log(`${what}: Bolt ${tb - started} ms, HTTP ${th - tb} ms, gRPC ${Date.now() - th} ms, ` +
    `VmRSS ${(rss / 1e6).toFixed(0)} MB`);
  assert.ok(rss < RSS_BOUND, `${what}: VmRSS ${rss}`);
  assert.equal(server.exit, null, `${what}: the server stopped`);
}

// --- hand-made HTTP/2 ---

function frameHeader(length, type, flags, stream) {
  const h = Buffer.alloc(9);
  h.writeUIntBE(length, 0, 3);
  h[3] = type;
  h[4] = flags;
  h.writeUInt32BE(stream, 5);
  return h;
}
const frame = (type, flags, stream, payload) =>
  Buffer.concat([frameHeader(payload.length, type, flags, stream), payload]);
const PREFACE = Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n');
const SETTINGS = frame(4, 0, 0, Buffer.alloc(0));

function hpackLength(n, prefixBits, first) {
  const max = (1 << prefixBits) - 1;
  if (n < max) return Buffer.from([first | n]);
  const out = [first | max];
  n -= max;
  while (n >= 128) {
    out.push((n % 128) + 128);
    n = Math.floor(n / 128);
  }
  out.push(n);
  return Buffer.from(out);
}

const basic = ({ user, password }) => `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;

// `calls` ExecuteQuery calls of `text` on a new connection with a window of nothing whose streams
// are never read: no WINDOW_UPDATE ever goes out, so the server can send no byte of any answer.
// `onResponse(headers)` sees each call's response head.
function unreadCalls(calls, text, authorization, onResponse, method = 'ExecuteQuery') {
  const request = executeQueryMessage(text, method === 'QueryChannel');
  const session = http2.connect(`http://${server.grpcAddress}`, { settings: { initialWindowSize: 0 } });
  session.on('error', () => {});
  for (let i = 0; i < calls; i += 1) {
    const req = session.request({ ':method': 'POST', ':path': `${SERVICE}${method}`,
      'content-type': 'application/grpc', te: 'trailers', authorization });
    req.on('error', () => {});
    req.on('response', onResponse);
    req.pause();
    req.end(request);
  }
  return session;
}
// A literal field with incremental indexing, new name: it enters the dynamic table.
const indexedLiteral = (name, value) => Buffer.concat([Buffer.from([0x40]),
  hpackLength(name.length, 7, 0), Buffer.from(name), hpackLength(value.length, 7, 0), Buffer.from(value)]);
const indexed = (index) => hpackLength(index, 7, 0x80);

// The head of a call: the first block puts every field in the dynamic table, later ones refer
// to them (62 is the newest entry, the last field), so a stream costs a few bytes.
function callHeads(method, authorization) {
  const fields = [[':method', 'POST'], [':scheme', 'http'], [':path', `${SERVICE}${method}`],
    [':authority', 'x'], ['content-type', 'application/grpc'], ['te', 'trailers']];
  if (authorization) fields.push(['authorization', authorization]);
  const first = Buffer.concat(fields.map(([n, v]) => indexedLiteral(n, v)));
  const again = Buffer.concat(fields.map((_, i) => indexed(62 + fields.length - 1 - i)));
  return { first, again };
}

// A raw connection: the frames written, every answer frame's type and stream counted.
function rawConnection(port) {
  const socket = net.connect(port, '127.0.0.1');
  const conn = { socket, buffered: Buffer.alloc(0), headers: new Map(), resets: 0, goaway: false };
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    conn.buffered = Buffer.concat([conn.buffered, chunk]);
    while (conn.buffered.length >= 9) {
      const length = conn.buffered.readUIntBE(0, 3);
      if (conn.buffered.length < 9 + length) break;
      const type = conn.buffered[3];
      const stream = conn.buffered.readUInt32BE(5) & 0x7fffffff;
      if (type === 1) conn.headers.set(stream, (conn.headers.get(stream) ?? 0) + 1);
      if (type === 3) conn.resets += 1;
      if (type === 7) conn.goaway = true;
      // The server's SETTINGS are acknowledged, its PINGs answered.
      if (type === 4 && (conn.buffered[4] & 1) === 0) socket.write(frame(4, 1, 0, Buffer.alloc(0)));
      if (type === 6 && (conn.buffered[4] & 1) === 0) {
        socket.write(frame(6, 1, 0, conn.buffered.subarray(9, 9 + length)));
      }
      conn.buffered = conn.buffered.subarray(9 + length);
    }
  });
  socket.write(Buffer.concat([PREFACE, SETTINGS]));
  return conn;
}

const connected = (conn) => new Promise((resolve, reject) => {
  conn.socket.once('connect', resolve);
  conn.socket.once('error', reject);
});

test('the prefix flood: many streams that announce 128 MiB and send five bytes', async () => {
  // 70 connections of 1,000 streams announce 8.75 TB together; a test machine may allow fewer
  // descriptors, so the count is what it allows, at least that much announced.
  const connections = 70;
  const streams = 1000;
  const prefix = Buffer.from([0, 8, 0, 0, 0]);
  const conns = [];
  for (let c = 0; c < connections; c += 1) {
    const conn = rawConnection(server.grpcPort);
    await connected(conn);
    const heads = callHeads('ExecuteQuery', BASIC);
    const out = [];
    for (let i = 0; i < streams; i += 1) {
      const id = 1 + 2 * i;
      out.push(frame(1, 4, id, i === 0 ? heads.first : heads.again), frame(0, 0, id, prefix));
    }
    conn.socket.write(Buffer.concat(out));
    conns.push(conn);
  }
  console.log(`announced ${(connections * streams * 134217728 / 1e12).toFixed(2)} TB`);
  await adminAnswersEverywhere('prefix flood');
  // Stalled messages end their calls even though the connection answers PINGs.
  const deadline = Date.now() + 60000 * SCALE;
  while (conns.some((c) => c.headers.size < streams) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 200));
  }
  const answered = conns.reduce((n, c) => n + c.headers.size, 0);
  assert.equal(answered, connections * streams, 'every stalled stream answered and reset');
  for (const c of conns) c.socket.destroy();
});

test('unfinished 64 MiB messages, with and without credentials, stop being read', async () => {
  const sessions = [];
  const chunk = Buffer.alloc(1 << 20, 7);
  const pushUntilBlocked = (req) => new Promise((resolve) => {
    const head = Buffer.alloc(5);
    head.writeUInt32BE(64 << 20, 1);
    req.write(head);
    let sent = 0;
    const more = () => {
      while (sent < 63) {
        sent += 1;
        if (!req.write(chunk)) {
          req.once('drain', more);
          break;
        }
      }
    };
    more();
    setTimeout(resolve, 500);
  });
  for (let i = 0; i < 22; i += 1) {
    const session = http2.connect(`http://${server.grpcAddress}`);
    session.on('error', () => {});
    const headers = { ':method': 'POST', ':path': `${SERVICE}ExecuteQuery`, 'content-type': 'application/grpc', te: 'trailers' };
    if (i % 2 === 0) headers.authorization = BASIC;
    const req = session.request(headers);
    req.on('error', () => {});
    req.on('response', () => {});
    await pushUntilBlocked(req);
    sessions.push(session);
  }
  await adminAnswersEverywhere('unfinished messages');
  for (const s of sessions) s.destroy();
});

test('a header block of HPACK references is refused, not held', async () => {
  const conn = rawConnection(server.grpcPort);
  await connected(conn);
  const heads = callHeads('ExecuteQuery', BASIC);
  const filler = indexedLiteral('x-filler', 'f'.repeat(4000));
  const out = [];
  for (let i = 0; i < 10; i += 1) {
    const id = 1 + 2 * i;
    // 12,000 one-byte references to the 4 KB field (the newest entry, 62): 48 MB of header
    // list from 16 KB sent.
    const block = Buffer.concat([heads.first, filler, Buffer.alloc(12000, 0x80 | 62)]);
    out.push(frame(1, 4 | 1, id, block));
  }
  conn.socket.write(Buffer.concat(out));
  await adminAnswersEverywhere('HPACK references');
  const deadline = Date.now() + 20000 * SCALE;
  while (conn.headers.size < 10 && !conn.goaway && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(conn.headers.size === 10 || conn.goaway, 'every stream refused');
  conn.socket.destroy();
});

test('gzip bombs are refused before the budget is passed', async () => {
  const bomb = zlib.gzipSync(Buffer.alloc(100 << 20));
  const head = Buffer.alloc(5);
  head[0] = 1;
  head.writeUInt32BE(bomb.length, 1);
  const sessions = [];
  const statuses = [];
  for (let c = 0; c < 4; c += 1) {
    const session = http2.connect(`http://${server.grpcAddress}`);
    session.on('error', () => {});
    sessions.push(session);
    for (let i = 0; i < 5; i += 1) {
      const req = session.request({ ':method': 'POST', ':path': `${SERVICE}ExecuteQuery`,
        'content-type': 'application/grpc', te: 'trailers', 'grpc-encoding': 'gzip', authorization: BASIC });
      req.on('error', () => {});
      req.on('trailers', (t) => statuses.push(t['grpc-status']));
      req.on('response', (h) => { if (h['grpc-status']) statuses.push(h['grpc-status']); });
      req.end(Buffer.concat([head, bomb]));
    }
  }
  await adminAnswersEverywhere('gzip bombs');
  const deadline = Date.now() + 30000 * SCALE;
  while (statuses.length < 20 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.equal(statuses.length, 20);
  assert.ok(statuses.every((s) => s !== '0'), statuses.join());
  for (const s of sessions) s.destroy();
});

test('QueryChannel requests queued behind a running statement are bounded', async () => {
  const session = http2.connect(`http://${server.grpcAddress}`);
  session.on('error', () => {});
  const req = session.request({ ':method': 'POST', ':path': `${SERVICE}QueryChannel`,
    'content-type': 'application/grpc', te: 'trailers', authorization: BASIC });
  req.on('error', () => {});
  req.on('data', () => {});
  const message = (query, pad) => {
    const text = Buffer.from(query);
    // QueryChannelRequest: query = 2 (string), request_id = 1; a long padding parameter name.
    const entry = Buffer.concat([Buffer.from([0x0a]), varint(pad.length), pad, Buffer.from([0x12, 0])]);
    const body = Buffer.concat([Buffer.from([0x08, 1, 0x12]), varint(text.length), text,
      Buffer.from([0x1a]), varint(entry.length), entry]);
    const head = Buffer.alloc(5);
    head.writeUInt32BE(body.length, 1);
    return Buffer.concat([head, body]);
  };
  req.write(message('CALL apoc.util.sleep(20000)', Buffer.alloc(1)));
  const big = message('RETURN 1', Buffer.alloc(1 << 20, 0x61));
  let written = 0;
  await new Promise((resolve) => {
    const more = () => {
      while (written < 2000) {
        written += 1;
        if (!req.write(big)) {
          req.once('drain', more);
          return;
        }
      }
    };
    more();
    setTimeout(resolve, 2000);
  });
  await adminAnswersEverywhere('queued QueryChannel requests');
  session.destroy();
});

test('calls whose answers are never read hold their calls back, not the server\'s memory', async () => {
  // One answer of 250 KB per call, over four connections that never read.
  const before = rssBytes();
  const sessions = [];
  let answered = 0;
  for (let c = 0; c < 4; c += 1) {
    sessions.push(unreadCalls(1000, "RETURN apoc.text.repeat('x', 250000) AS s", BASIC,
      () => { answered += 1; }));
  }
  let peak = 0;
  try {
    const end = Date.now() + 8000 * SCALE;
    while (Date.now() < end) {
      peak = Math.max(peak, rssBytes());
      await new Promise((r) => setTimeout(r, 100));
    }
    await adminAnswersEverywhere('answers nobody reads');
    peak = Math.max(peak, rssBytes());
    console.log(`answers nobody reads: ${answered} calls answered their headers, peak VmRSS ` +
      `${(peak / 1e6).toFixed(0)} MB (before ${(before / 1e6).toFixed(0)} MB)`);
    assert.ok(answered > 0, 'calls ran');
    assert.ok(peak < RSS_BOUND, `VmRSS ${peak}`);
  } finally {
    for (const s of sessions) s.destroy();
  }
  // The calls end with their connections, and what they held goes back (but for pages the
  // allocator keeps for the threads that made the answers).
  const deadline = Date.now() + 30000 * SCALE;
  let now = rssBytes();
  while (now > before + 300e6 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 200));
    now = rssBytes();
  }
  console.log(`after the clients left: VmRSS ${(now / 1e6).toFixed(0)} MB`);
  assert.ok(now <= before + 300e6, `VmRSS ${now} after the clients left (before ${before})`);
  await adminAnswersEverywhere('after the clients left');
});

// Answers of one message each, over six connections that never read: together they could hold
// the whole answer budget (a quarter of the 1 GB limit), each connection within its own bound.
// A message larger than the room a call was let in for exists before it is counted: past the
// budget or the user's share such a call (or channel) ends "server busy: try again" instead of
// being held. Unary calls and statements on query channels alike.
const UNREAD_ANSWERS = [];
for (const method of ['ExecuteQuery', 'QueryChannel']) {
  UNREAD_ANSWERS.push({ method, bytes: 1000000, calls: 120 }, { method, bytes: 4000000, calls: 40 },
    { method, bytes: 16000000, calls: 20 });
}
for (const { method, bytes, calls } of UNREAD_ANSWERS) {
  test(`one user's unread ${method} answers of ${bytes / 1e6} MB leave room for another user's calls`, async () => {
    const sessions = [];
    let answered = 0;
    let busy = 0;
    for (let c = 0; c < 6; c += 1) {
      sessions.push(unreadCalls(calls, `RETURN apoc.text.repeat('x', ${bytes}) AS s`, BASIC,
        (h) => {
          answered += 1;
          if (h['grpc-status'] === '8') busy += 1;
        }, method));
    }
    try {
      // Until the attacker's answers stop growing: its calls wait for room.
      let last = -1;
      const settle = Date.now() + 20000 * SCALE;
      while (Date.now() < settle) {
        await new Promise((r) => setTimeout(r, 1000));
        if (answered === last && answered > 0) break;
        last = answered;
      }
      assert.ok(answered > 0, 'the attacker\'s calls ran');
      console.log(`one user's unread ${method} answers of ${bytes} bytes: ${answered} of the attacker's ` +
        `calls answered, ${busy} of them busy`);
      // Another READER's eight calls on a connection that does not read either (more calls than
      // a connection holds without a charge to the budget) are all let in: each answers its
      // headers, while the attacker still holds its answers.
      const heads = [];
      sessions.push(unreadCalls(8, 'RETURN 1 AS x', basic(BYSTANDER), (h) => heads.push(h)));
      await within(new Promise((resolve) => {
        const wait = () => (heads.length === 8 ? resolve() : setTimeout(wait, 50));
        wait();
      }), 30000 * SCALE, 'the bystander\'s calls');
      for (const h of heads) assert.equal(h['grpc-status'] ?? '0', '0', h['grpc-message']);
      assert.ok(sessions.every((x) => !x.closed && !x.destroyed), 'the attacker still holds');
      await adminAnswersEverywhere(`one user's unread ${method} answers of ${bytes} bytes`);
    } finally {
      for (const x of sessions) x.destroy();
    }
  });
}
