// The 64 reader slots of a database under a full table, on every front end: a read over HTTP,
// WebSocket, MCP or gRPC waits for a slot (as Bolt's does) and answers once one comes free;
// paused gRPC result streams are closed at the idle stream time-out, freeing their slots; a gRPC
// read transaction lasts no longer than the server's transaction bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import { Client as McpClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { connect, loadDriver, startServer, NEEDS_MESSAGE } from './lib/server.mjs';
import { call, executeQuery, grpcClient, pauseAfterFirst, statusCodes } from './lib/grpc.mjs';

const neo4j = loadDriver();
const codes = statusCodes();
const KEY = 'lmv_e2e_reader_slots_key_0123456789abcdef';

function loadWs() {
  try {
    return createRequire(import.meta.url)('ws');
  } catch {
    throw new Error(NEEDS_MESSAGE);
  }
}
const WebSocket = loadWs();

// 100,000,000 records from two short lists: a read that outlasts any test, in little memory.
const ENDLESS = 'UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN a * b AS x';

// The same with 2 KB records: the transport's windows fill (and a resumed client drains them)
// in few messages.
const WIDE_ENDLESS = ENDLESS.replace(' AS x', ` AS x, '${'y'.repeat(2048)}' AS pad`);

const slotServer = (args = []) =>
  startServer({ http: true, grpc: true, args: ['--api-key', KEY, ...args] });

// Whether `promise` is still unsettled after `ms`.
async function stillPending(promise, ms) {
  const pending = Symbol('pending');
  const timer = new Promise((r) => setTimeout(() => r(pending), ms));
  return (await Promise.race([promise.then(() => null, () => null), timer])) === pending;
}

async function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// One read on each front end but Bolt; each resolves to the one value it read, `n`.
function readers(server, ws, mcp, grpc, n) {
  const query = `RETURN ${n} AS n`;
  const http = fetch(`${server.httpUrl}/api/query`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ query }),
  }).then(async (r) => {
    const text = await r.text();
    assert.equal(r.status, 200, text);
    return JSON.parse(text).rows[0][0];
  });
  const viaWs = new Promise((resolve, reject) => {
    const id = `q${n}`;
    const onMessage = (data) => {
      const m = JSON.parse(data.toString());
      if (m.id !== id) return;
      if (m.type === 'result') resolve(m.row[0]);
      else if (m.type === 'error') reject(new Error(m.message));
    };
    ws.on('message', onMessage);
    ws.send(JSON.stringify({ type: 'query', id, query }));
  });
  const viaMcp = mcp.callTool({ name: 'query', arguments: { cypher: query } }).then((r) => {
    assert.notEqual(r.isError, true, r.content[0].text);
    return JSON.parse(r.content[0].text).rows[0][0];
  });
  const viaGrpc = executeQuery(grpc, { query }).then((r) => {
    assert.equal(r.status.code, 0, r.status.details);
    return Number(r.items[1].record.values[0].int_value);
  });
  return { http, ws: viaWs, mcp: viaMcp, grpc: viaGrpc };
}

async function openClients(server) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.httpPort}/ws?token=${KEY}`);
  ws.on('error', () => {});
  await once(ws, 'open');
  const mcp = new McpClient({ name: 'e2e', version: '1.0.0' });
  await mcp.connect(new StreamableHTTPClientTransport(new URL(`${server.httpUrl}/api/mcp`), {
    requestInit: { headers: { 'x-api-key': KEY } },
  }));
  const grpc = grpcClient(server.grpcAddress);
  return { ws, mcp, grpc };
}

test('70 held readers: a read on each front end waits and answers once a slot is free', async () => {
  const server = await slotServer();
  const driver = connect(server, undefined, { maxConnectionPoolSize: 100 });
  const { ws, mcp, grpc } = await openClients(server);
  const held = [];
  try {
    // Explicit read transactions keep their slot until they end: 64 take one, 6 more wait.
    const begin = async () => {
      const session = driver.session({ defaultAccessMode: neo4j.session.READ });
      const tx = session.beginTransaction();
      const entry = { session, tx, open: null };
      held.push(entry);
      entry.open = tx.run('RETURN 1 AS one').then(() => entry);
      return entry;
    };
    for (let i = 0; i < 70; i++) await begin();
    const settled = new Set();
    for (const h of held) h.open.then(() => settled.add(h), () => settled.add(h));
    await within((async () => {
      while (settled.size < 64) await new Promise((r) => setTimeout(r, 20));
    })(), 20000, '64 read transactions');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(settled.size, 64, 'no more than 64 read transactions hold a slot');
    const waitingBolt = held.filter((h) => !settled.has(h));

    const reads = readers(server, ws, mcp, grpc, 7);
    for (const p of Object.values(reads)) p.catch(() => {});
    // None is refused at once: each waits for a slot while all 64 are held.
    await new Promise((r) => setTimeout(r, 1000));
    for (const [name, p] of Object.entries(reads)) {
      assert.ok(await stillPending(p, 0), `${name} read answered with the table full`);
    }
    // Ten slots free: enough for the six Bolt transactions and the four reads.
    for (const h of held.filter((x) => settled.has(x)).slice(0, 10)) {
      await h.tx.commit();
      await h.session.close();
    }
    for (const [name, p] of Object.entries(reads)) {
      assert.equal(await within(p, 20000, `${name} read`), 7, name);
    }
    await within(Promise.all(waitingBolt.map((h) => h.open)), 20000, 'waiting Bolt transactions');
  } finally {
    for (const h of held) {
      try { await h.tx.rollback(); } catch { /* ended already */ }
      await h.session.close();
    }
    ws.close();
    await mcp.close();
    grpc.close();
    await driver.close();
    await server.stop();
  }
});

test('64 paused gRPC streams close at the idle stream time-out and free their slots', async () => {
  const IDLE = 2000;
  const server = await slotServer(['--idle-stream-timeout', String(IDLE)]);
  const { ws, mcp, grpc } = await openClients(server);
  const streamer = grpcClient(server.grpcAddress);
  const streams = [];
  try {
    let firstPaused;
    for (let i = 0; i < 64; i++) {
      const stream = streamer.ExecuteQuery({ query: WIDE_ENDLESS });
      const ended = new Promise((resolve) => {
        stream.on('error', (e) => resolve({ code: e.code, details: e.details }));
        stream.on('end', () => resolve({ code: 0, details: '' }));
      });
      streams.push({ stream, ended });
      await within(pauseAfterFirst(stream), 10000, `paused stream ${i + 1}`);
      firstPaused ??= Date.now();
    }
    // Every slot is held by a stream whose client reads nothing: the reads wait until the idle
    // time-out closes the first of them, then answer.
    const reads = readers(server, ws, mcp, grpc, 9);
    for (const [name, p] of Object.entries(reads)) {
      assert.equal(await within(p, IDLE + 15000, `${name} read`), 9, name);
    }
    assert.ok(Date.now() >= firstPaused + IDLE - 100, 'a read answered while every slot was held');
    // Every stream is closed in the end (a stream whose client reads again before that goes on).
    const closed = /gRPC ExecuteQuery: result stream closed after \d+\.\d s without the client reading \(idle stream timeout\)/g;
    await within((async () => {
      while ((server.output.match(closed) ?? []).length < 64) {
        await new Promise((r) => setTimeout(r, 50));
      }
    })(), IDLE + 15000, '64 closed streams');
    // A client that reads again gets what the transport holds, then the reason (four of them:
    // each has megabytes in flight).
    for (const { stream } of streams.slice(0, 4)) stream.resume();
    for (const { ended } of streams.slice(0, 4)) {
      const status = await within(ended, 30000, 'closed stream');
      assert.equal(status.code, codes.DEADLINE_EXCEEDED, status.details);
      assert.match(status.details, /^result stream closed after \d+\.\d s without the client reading \(idle stream timeout\)$/);
    }
  } finally {
    for (const { stream } of streams) stream.cancel();
    streamer.close();
    ws.close();
    await mcp.close();
    grpc.close();
    await server.stop();
  }
});

test('a gRPC read transaction lasts no longer than the server transaction bound', async () => {
  const server = await slotServer(['--transaction-timeout', '1500']);
  const grpc = grpcClient(server.grpcAddress);
  try {
    const begun = await call(grpc, 'BeginTransaction', { access_mode: 'r', timeout_ms: 600000 });
    assert.equal(begun.error, undefined, begun.error?.details);
    const id = begun.value.transaction_id;
    // The sweep passes every second.
    await new Promise((r) => setTimeout(r, 3500));
    const r = await call(grpc, 'CommitTransaction', { transaction_id: id });
    assert.equal(r.error?.code, codes.DEADLINE_EXCEEDED, r.error?.details);
    assert.equal(r.error.details, 'transaction timeout exceeded');
  } finally {
    grpc.close();
    await server.stop();
  }
});
