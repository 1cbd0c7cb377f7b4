// Clients that do not read hold nothing others need. Crowds of clients that send a query with a
// large answer and never read it — 100 HTTP/1.1 connections, 100 MCP calls, 100 WebSocket
// sessions, 1,000 HTTP/2 streams whose window stays shut, all over raw sockets from an attacker's
// address — leave an ADMIN from a clean address answered on Bolt, HTTP and gRPC (SHOW
// TRANSACTIONS, TERMINATE TRANSACTIONS, RETURN 1) while they still hold their connections; past
// the idle-stream time-out their statements are gone (SHOW TRANSACTIONS lists none of them), the
// server has closed what it could not deliver, and 100 READER statements run. A crowd past its
// address's share of the statement pool is refused at once ("server busy: try again").
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { authMetadata, executeQuery, grpcClient } from './lib/grpc.mjs';
import { adminProbeTable, within } from './lib/probe.mjs';
import { httpAnswer } from './lib/api_key_queries.mjs';
import { MAGIC, hello, logon, pull, run } from './lib/bolt-raw.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const KEY = 'lmv_e2e_unread_answers_key_0123456789abcdef';
const PASSWORDS = { admin: 'AdminPass1', reader: 'ReaderPass1', writer: 'WriterPass1' };
// The server's idle-stream time-out: short, so that the test also sees the attackers ended.
const IDLE_MS = 12000;
// How long the attack is given to be in place before the ADMIN comes.
const SETTLE_MS = 3000 * TIME_SCALE;
// The attackers' address: the ADMIN comes from 127.0.0.1.
const ATTACKER = '127.0.7.1';
// A large answer: the HTTP routes keep 10,000 of its rows (about 1.5 MB), the WebSocket streams
// every row.
const BIG = `UNWIND range(1, 2000000) AS i RETURN i, '${'x'.repeat(128)}' AS pad`;
// One row of 16 MB: the whole answer exists at once, however little the client reads.
const LARGE_ROW = "RETURN apoc.text.repeat('x', 16000000) AS pad";
// The server's memory limit: its answer budget is a quarter of it.
const MEMORY_LIMIT = 2 ** 30;

let server;
let admin;
let grpc;

test.before(async () => {
  server = await startServer({
    http: true,
    grpc: true,
    args: ['--memory-limit', '1GB', '--auth', `admin:${PASSWORDS.admin}`, '--api-key', KEY,
      '--idle-stream-timeout', String(IDLE_MS)],
  });
  admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  await runQuery(admin, `CREATE USER reader SET PASSWORD '${PASSWORDS.reader}' SET ROLE READER`);
  await runQuery(admin, `CREATE USER writer SET PASSWORD '${PASSWORDS.writer}' SET ROLE EDITOR`);
  grpc = grpcClient(server.grpcAddress);
});
test.after(async () => {
  grpc?.close();
  await admin?.close();
  await server?.stop();
});

const httpQuery = (query) => httpAnswer(server, KEY, query);

async function grpcQuery(query) {
  const r = await executeQuery(grpc, { query },
    authMetadata({ user: 'admin', password: PASSWORDS.admin }));
  assert.equal(r.status.code, 0, r.status.details);
  return r;
}

// The ADMIN from fresh clients of the clean address: log-on, SHOW TRANSACTIONS, TERMINATE of an
// id nobody holds, RETURN 1 on each front end. Each answers; the figures are printed and
// returned.
async function adminProbes(label) {
  const figures = {};
  const bolt = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  try {
    const probes = adminProbeTable(bolt, httpQuery, grpcQuery);
    for (const [name, probe] of Object.entries(probes)) {
      const { ms } = await within(probe(), `${label}: ${name}`);
      figures[name] = ms;
    }
  } finally {
    await bolt.close();
  }
  console.log(`# ${label}: ${Object.entries(figures).map(([n, ms]) => `${n} ${ms} ms`).join(', ')}`);
  return figures;
}

// The attackers' statements the server still lists (the ADMIN's own SHOW is not among them).
async function attackersListed(start = 'UNWIND range(1, 2000000)') {
  const r = await runQuery(admin,
    'SHOW TRANSACTIONS YIELD currentQuery WHERE currentQuery STARTS WITH $start RETURN count(*) AS n',
    { start });
  return r.records[0].get('n').toNumber();
}

async function until(predicate, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    if (await predicate()) return;
    assert.ok(Date.now() < end, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A raw socket from the attacker's address that sends `bytes` once connected and never reads: it
// is paused before anything arrives, so its receive window fills and stays shut.
function silentSocket(bytes) {
  const s = net.connect({ host: '127.0.0.1', port: server.httpPort, localAddress: ATTACKER });
  const t = { socket: s };
  s.pause();
  s.on('connect', () => s.write(bytes));
  s.on('error', () => {});
  t.opened = new Promise((resolve) => {
    s.once('connect', resolve);
    s.once('close', resolve);
  });
  return t;
}

// How many connections of the attacker's address the server still keeps with bytes of an answer
// waiting in their socket, as the kernel sees them: one the server has given up (closed, or
// reset) is not among them, though a client that does not read learns of it only once it reads.
// An answer that fitted the socket buffers is the kernel's, not the server's: what the server
// closed after it waits in the kernel for the client (FIN-WAIT), not in the server.
function answersHeldForAttackers() {
  const hex = (address, port) => address.split('.').reverse()
    .map((b) => Number(b).toString(16).padStart(2, '0')).join('').toUpperCase()
    + ':' + port.toString(16).padStart(4, '0').toUpperCase();
  const local = hex('127.0.0.1', server.httpPort);
  const attacker = hex(ATTACKER, 0).slice(0, 8);
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).filter((line) => {
    const f = line.trim().split(/\s+/);
    // ESTABLISHED (01) or CLOSE_WAIT (08): the server's descriptor is open.
    return f.length > 4 && f[1] === local && f[2].startsWith(attacker) && ['01', '08'].includes(f[3])
      && !f[4].startsWith('00000000:');
  }).length;
}

function http1Request(path, body, extra = '') {
  return Buffer.from(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: ${KEY}\r\n`
    + `content-type: application/json\r\nconnection: close\r\n${extra}content-length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
}

// A masked client text frame.
function wsFrame(text) {
  const payload = Buffer.from(text);
  const mask = crypto.randomBytes(4);
  let head;
  if (payload.length < 126) {
    head = Buffer.from([0x81, 0x80 | payload.length]);
  } else {
    head = Buffer.alloc(4);
    head[0] = 0x81;
    head[1] = 0x80 | 126;
    head.writeUInt16BE(payload.length, 2);
  }
  const masked = Buffer.alloc(payload.length);
  for (let i = 0; i < payload.length; i++) masked[i] = payload[i] ^ mask[i % 4];
  return Buffer.concat([head, mask, masked]);
}

const ATTACKS = {
  // POST /api/query, never read.
  http1: (query = BIG) => silentSocket(http1Request('/api/query', JSON.stringify({ query }))),
  // An MCP query tool call, never read.
  mcp: (query = BIG) => silentSocket(http1Request('/api/mcp', JSON.stringify({
    jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'query', arguments: { cypher: query } },
  }), 'accept: application/json, text/event-stream\r\n')),
  // The upgrade and the query message in one write, never read.
  websocket: (query = BIG) => silentSocket(Buffer.concat([
    Buffer.from(`GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: ${KEY}\r\nUpgrade: websocket\r\n`
      + 'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
      + 'Sec-WebSocket-Version: 13\r\n\r\n'),
    wsFrame(JSON.stringify({ type: 'query', id: 'q', query })),
  ])),
};

// A Bolt client of the READER from the attacker's address that runs `query`, pulls everything
// and never reads.
function silentBolt(query, user = 'reader') {
  const s = net.connect({ host: '127.0.0.1', port: server.port, localAddress: ATTACKER });
  const t = { socket: s };
  s.pause();
  s.on('connect', () => s.write(Buffer.concat([
    Buffer.from([...MAGIC, 0, 0, 8, 5, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0]), hello(),
    logon({ scheme: 'basic', principal: user, credentials: PASSWORDS[user] }), run(query),
    pull()])));
  s.on('error', () => {});
  t.opened = new Promise((resolve) => {
    s.once('connect', resolve);
    s.once('close', resolve);
  });
  return t;
}

// `count` HTTP/2 streams on connections of 100 streams from the attacker's address, each with a
// stream window of 0: the server may send their heads and no body byte. Resolves to the sessions
// and the streams' fates.
function http2Crowd(count, query = BIG) {
  const sessions = [];
  const fates = { heads: 0, ok: 0, busy: 0, reset: 0, closed: 0 };
  const body = JSON.stringify({ query });
  for (let at = 0; at < count; at += 100) {
    const session = http2.connect(server.httpUrl,
      { localAddress: ATTACKER, settings: { initialWindowSize: 0 } });
    session.on('error', () => {});
    for (let i = at; i < Math.min(count, at + 100); i++) {
      const req = session.request({ ':method': 'POST', ':path': '/api/query', 'x-api-key': KEY,
        'content-type': 'application/json' });
      req.on('response', (headers) => {
        ++fates.heads;
        if (headers[':status'] === 200) ++fates.ok;
        if (headers[':status'] === 503) ++fates.busy;
      });
      req.on('error', () => {});
      req.on('close', () => {
        ++fates.closed;
        if (req.rstCode) ++fates.reset;
      });
      req.end(body);
    }
    sessions.push(session);
  }
  return { sessions, fates };
}

// 100 READER statements at once over Bolt: each answers.
async function readersRun(label) {
  const reader = connect(server, neo4j.auth.basic('reader', PASSWORDS.reader),
    { maxConnectionPoolSize: 110 });
  const started = Date.now();
  try {
    const all = [];
    for (let i = 0; i < 100; i++) {
      all.push(runQuery(reader, 'UNWIND range(1, 1000) AS i RETURN sum(i) AS s').then((r) => {
        assert.equal(r.records[0].get('s').toNumber(), 500500);
      }));
    }
    await within(Promise.all(all), `${label}: 100 READER statements`, 30000 * TIME_SCALE);
  } finally {
    await reader.close();
  }
  console.log(`# ${label}: 100 READER statements in ${Date.now() - started} ms`);
}

// The attack of one kind: in place, the ADMIN answered while it holds, then ended by the
// idle-stream time-out.
for (const kind of ['http1', 'mcp', 'websocket', 'http2']) {
  test(`non-reading ${kind} clients: the ADMIN answers while they hold, and the time-out ends them`, async () => {
    const started = Date.now();
    let sockets = [];
    let crowd;
    try {
      if (kind === 'http2') {
        crowd = http2Crowd(1000);
      } else {
        sockets = Array.from({ length: 100 }, ATTACKS[kind]);
        await Promise.all(sockets.map((t) => t.opened));
      }
      await new Promise((r) => setTimeout(r, SETTLE_MS));
      await adminProbes(`${kind} attack`);
      const probed = Date.now();
      // The ADMIN was answered before the idle-stream time-out could have ended any attacker.
      assert.ok(probed - started < IDLE_MS, `the probes ended ${probed - started} ms after the attack began`);
      if (crowd) {
        console.log(`# http2 streams at the probes: ${JSON.stringify(crowd.fates)}`);
        // The crowd past its share was refused at once; the rest hold their answers unsent.
        assert.ok(crowd.fates.busy > 0, 'no stream was refused');
        assert.ok(crowd.fates.closed < 1000, 'every stream was over before the probes');
      }
      if (kind === 'websocket') {
        // Their streams are open still, their rows unsent.
        assert.ok(await attackersListed() > 0, 'no WebSocket statement was left at the probes');
      }
      // Past the time-out, nothing of theirs is left: no statement listed, what could not be
      // delivered closed, and the pool threads and reader slots serve others.
      await until(async () => (await attackersListed()) === 0, 'the attackers\' statements to end',
        4 * IDLE_MS + 30000 * TIME_SCALE);
      if (crowd) {
        // Every stream is over: those answered past their share could send no body either.
        await until(() => crowd.fates.closed === 1000, 'the unsent answers to be reset',
          2 * IDLE_MS + 10000 * TIME_SCALE);
        console.log(`# http2 streams at the end: ${JSON.stringify(crowd.fates)}`);
      } else {
        // What the server could not deliver it has let go.
        await until(() => answersHeldForAttackers() === 0, 'the server to let the unsent answers go',
          2 * IDLE_MS + 10000 * TIME_SCALE);
      }
      console.log(`# ${kind} attack ended by the server ${Date.now() - started} ms after it began`);
      await readersRun(`after the ${kind} attack`);
      await adminProbes(`after the ${kind} attack`);
    } finally {
      for (const t of sockets) t.socket.destroy();
      for (const s of crowd?.sessions ?? []) s.destroy();
      // What is left of a failed attack goes before the next one.
      await until(async () => (await attackersListed()) === 0, 'the attack to be gone', 120000);
    }
  });
}

test('every kind at once: the ADMIN answers', async () => {
  const sockets = [];
  let crowd;
  try {
    for (const kind of ['http1', 'mcp', 'websocket']) {
      for (let i = 0; i < 100; i++) sockets.push(ATTACKS[kind]());
    }
    crowd = http2Crowd(1000);
    await Promise.all(sockets.map((t) => t.opened));
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    await adminProbes('every attack at once');
  } finally {
    for (const t of sockets) t.socket.destroy();
    for (const s of crowd?.sessions ?? []) s.destroy();
    await until(async () => (await attackersListed()) === 0, 'the attack to be gone', 120000);
  }
});

function rssBytes() {
  const m = readFileSync(`/proc/${server.child.pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
  return Number(m[1]) * 1024;
}

// Answers of one large row each: the whole answer exists before a byte is sent, so what bounds
// them is the answer budget, not the pace of the socket. A crowd past it is told "server busy:
// try again" instead of being held: the server stays within its memory limit (it took 3 GB for
// 100 HTTP/1.1 clients before), the ADMIN answers, and once the crowd is gone a large answer is
// served in full.
for (const kind of ['http1', 'mcp', 'websocket', 'http2', 'bolt']) {
  test(`non-reading ${kind} clients of one 16 MB row each stay within the memory limit`, async () => {
    let sockets = [];
    let crowd;
    let peak = 0;
    try {
      if (kind === 'http2') {
        crowd = http2Crowd(200, LARGE_ROW);
      } else {
        sockets = kind === 'bolt' ? Array.from({ length: 150 }, () => silentBolt(LARGE_ROW))
          : Array.from({ length: 100 }, () => ATTACKS[kind](LARGE_ROW));
        await Promise.all(sockets.map((t) => t.opened));
      }
      const settled = Date.now() + SETTLE_MS;
      while (Date.now() < settled) {
        peak = Math.max(peak, rssBytes());
        await new Promise((r) => setTimeout(r, 100));
      }
      // Held while the crowd waits, once the burst of statements has passed (the resident size
      // stops moving), not the statements' passing peak (printed for the record).
      let held = rssBytes();
      for (const calm = Date.now() + 30000 * TIME_SCALE; Date.now() < calm;) {
        await new Promise((r) => setTimeout(r, 500));
        const now = rssBytes();
        peak = Math.max(peak, now);
        const moved = Math.abs(now - held) > held / 20;
        held = now;
        if (!moved) break;
      }
      await adminProbes(`${kind} large rows`);
      console.log(`# ${kind} large rows: VmRSS ${(held / 1e6).toFixed(0)} MB held, peak ` +
        `${(peak / 1e6).toFixed(0)} MB` + (crowd ? `, streams ${JSON.stringify(crowd.fates)}` : ''));
      assert.ok(held < MEMORY_LIMIT, `VmRSS ${held}`);
      if (crowd) assert.ok(crowd.fates.busy > 0, 'no stream was told the server is busy');
    } finally {
      for (const t of sockets) t.socket.destroy();
      for (const s of crowd?.sessions ?? []) s.destroy();
      await until(async () => (await attackersListed('RETURN apoc.text.repeat')) === 0,
        'the attack to be gone', 120000);
    }
    // What they held went back: a large answer goes out whole.
    await until(async () => {
      const answer = await httpAnswer(server, KEY, LARGE_ROW).catch(() => null);
      return answer?.rows?.[0]?.[0]?.length === 16000000;
    }, 'a large answer after the crowd', 2 * IDLE_MS + 30000 * TIME_SCALE);
  });
}

// One statement over HTTP/1.1 from the attackers' address: its status and parsed body.
function httpFromAttacker(query) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify({ query });
    const req = http.request({ host: '127.0.0.1', port: server.httpPort, path: '/api/query',
      method: 'POST', localAddress: ATTACKER,
      headers: { 'x-api-key': KEY, 'content-type': 'application/json',
        'content-length': Buffer.byteLength(body) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// While one holder's unread answers fill its share, its next large read is told "server busy:
// try again", but a statement that wrote gets its whole answer: refusing it would tell the client
// its write failed. Bolt (a user's sessions) and HTTP (the API key at one address).
const WRITE_ROW = "CREATE (n:Big {front: $front}) RETURN apoc.text.repeat('x', 16000000) AS pad";
const HOLDERS = {
  bolt: {
    crowd: () => Array.from({ length: 40 }, () => silentBolt(LARGE_ROW, 'writer')),
    async read() {
      const d = connect(server, neo4j.auth.basic('writer', PASSWORDS.writer));
      try {
        return await runQuery(d, LARGE_ROW).then(() => 'answered', (e) => e.message);
      } finally {
        await d.close();
      }
    },
    async write() {
      const d = connect(server, neo4j.auth.basic('writer', PASSWORDS.writer));
      try {
        const r = await runQuery(d, WRITE_ROW.replace('$front', "'bolt'"));
        return r.records[0].get('pad').length;
      } finally {
        await d.close();
      }
    },
  },
  http: {
    crowd: () => Array.from({ length: 40 }, () => ATTACKS.http1(LARGE_ROW)),
    async read() {
      const r = await httpFromAttacker(LARGE_ROW);
      return r.status === 200 ? 'answered' : r.body;
    },
    async write() {
      const r = await httpFromAttacker(WRITE_ROW.replace('$front', "'http'"));
      assert.equal(r.status, 200, r.body.slice(0, 300));
      return JSON.parse(r.body).rows[0][0].length;
    },
  },
};
for (const [front, holder] of Object.entries(HOLDERS)) {
  test(`${front}: past its share a holder's large read is refused busy, its write is answered whole`, async () => {
    const sockets = holder.crowd();
    try {
      await Promise.all(sockets.map((t) => t.opened));
      await new Promise((r) => setTimeout(r, SETTLE_MS));
      assert.match(await holder.read(), /server busy: try again/);
      assert.equal(await holder.write(), 16000000);
      const r = await runQuery(admin, 'MATCH (n:Big {front: $front}) RETURN count(n) AS n', { front });
      assert.equal(r.records[0].get('n').toNumber(), 1);
    } finally {
      for (const t of sockets) t.socket.destroy();
      await until(async () => (await attackersListed('RETURN apoc.text.repeat')) === 0,
        'the crowd to be gone', 120000);
    }
  });
}
