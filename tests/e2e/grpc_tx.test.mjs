// Server-side transactions over gRPC with the real client library: ids, statements that see their
// own transaction, commits with bookmarks, rollbacks that leave nothing, the writer lock shared
// with Bolt clients, time limits, owners, read mode, indexes inside a transaction, durability and
// shutdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import { grpcClient, call, authMetadata, statusCodes, grpcLibrary, executeQuery } from './lib/grpc.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The one integer a statement returns, or its failure status.
async function single(client, request, metadata) {
  const r = await executeQuery(client, request, metadata);
  if (r.status.code !== 0) return { status: r.status };
  return { value: Number(r.items[1].record.values[0].int_value), items: r.items };
}

async function begin(client, request = {}, metadata) {
  const r = await call(client, 'BeginTransaction', request, metadata);
  assert.equal(r.error, undefined, r.error?.details);
  return r.value.transaction_id;
}

async function commit(client, id, metadata) {
  const r = await call(client, 'CommitTransaction', { transaction_id: id }, metadata);
  assert.equal(r.error, undefined, r.error?.details);
  return r.value.bookmark;
}

function assertStatus(r, code, details) {
  const status = r.error ?? r.status;
  assert.ok(status, 'a failure was expected');
  assert.equal(status.code, code, status.details);
  assert.equal(status.details, details);
}

test('statements see their own transaction; commit publishes, rollback leaves nothing', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const bolt = connect(server);
  const codes = statusCodes();
  try {
    // Ids are version-4 UUIDs, one per transaction.
    const r1 = await begin(client, { access_mode: 'r' });
    const r2 = await begin(client, { access_mode: 'r' });
    assert.match(r1, UUID_V4);
    assert.match(r2, UUID_V4);
    assert.notEqual(r1, r2);
    for (const id of [r1, r2]) {
      assert.equal((await call(client, 'RollbackTransaction', { transaction_id: id })).error, undefined);
    }

    const id = await begin(client);
    const created = await executeQuery(client, { query: 'CREATE (:T {k: 1})', transaction_id: id });
    assert.equal(created.status.code, 0, created.status.details);
    const summary = created.items.at(-1).summary;
    assert.equal(summary.counters.nodes_created, '1');
    assert.equal(summary.bookmark, '', 'a statement inside a transaction carries no bookmark');
    const count = 'MATCH (t:T) RETURN count(t)';
    assert.equal((await single(client, { query: count })).value, 0);
    assert.equal((await single(client, { query: count, transaction_id: id })).value, 1);

    // A failing statement leaves the transaction as it was before that statement.
    const failed = await executeQuery(client, {
      query: 'CREATE (:T {k: 2}) WITH 1 AS one RETURN one / 0', transaction_id: id,
    });
    assert.notEqual(failed.status.code, 0);
    assert.equal((await single(client, { query: count, transaction_id: id })).value, 1);

    const bookmark = await commit(client, id);
    assert.match(bookmark, /^FB:\d+:\d+$/);
    const next = await begin(client, { bookmarks: [bookmark] });
    assert.equal((await single(client, { query: count, transaction_id: next })).value, 1);
    assert.equal((await call(client, 'RollbackTransaction', { transaction_id: next })).error, undefined);
    assert.equal((await single(client, { query: count })).value, 1);
    assert.equal((await runQuery(bolt, count + ' AS c')).records[0].get('c').toNumber(), 1);

    // An ended transaction is unknown to every method.
    for (const method of ['CommitTransaction', 'RollbackTransaction']) {
      assertStatus(await call(client, method, { transaction_id: id }), codes.NOT_FOUND,
        `transaction ${id} not found`);
    }
    assertStatus(await executeQuery(client, { query: count, transaction_id: id }), codes.NOT_FOUND,
      `transaction ${id} not found`);
    assertStatus(await call(client, 'CommitTransaction', {}), codes.NOT_FOUND, 'transaction  not found');

    const gone = await begin(client);
    assert.equal((await executeQuery(client, { query: 'CREATE (:R)', transaction_id: gone })).status.code, 0);
    assert.equal((await call(client, 'RollbackTransaction', { transaction_id: gone })).error, undefined);
    assert.equal((await single(client, { query: 'MATCH (r:R) RETURN count(r)' })).value, 0);
    // The writer lock went with it: an autocommit write goes through.
    await runQuery(bolt, 'CREATE (:Free)');

    // A Begin refused for its database or bookmark opens nothing.
    assertStatus(await call(client, 'BeginTransaction', { database: 'nope' }), codes.NOT_FOUND,
      "database 'nope' not found");
    const ahead = await call(client, 'BeginTransaction', { bookmarks: ['FB:99999999999999:0'] });
    assert.equal(ahead.error?.code, codes.FAILED_PRECONDITION);
    assert.match(ahead.error.details, /^bookmark FB:99999999999999:0 not yet visible \(current: FB:\d+:\d+\)$/);
    await runQuery(bolt, 'CREATE (:Free)');
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

test('an open write transaction holds other writers off, and no update is lost', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const bolt = connect(server);
  try {
    const id = await begin(client);
    assert.equal((await executeQuery(client, { query: 'CREATE (:Z {by: "grpc"})', transaction_id: id })).status.code, 0);
    const order = [];
    const boltWrite = runQuery(bolt, 'CREATE (:Z {by: "bolt"})').then(() => order.push('bolt'));
    // The Bolt write is waiting for the lock: the transaction still sees only its own node.
    assert.equal((await single(client, { query: 'MATCH (z:Z) RETURN count(z)', transaction_id: id })).value, 1);
    await sleep(200);
    assert.deepEqual(order, [], 'the Bolt write waits for the transaction');
    await commit(client, id);
    await boltWrite;
    assert.deepEqual(order, ['bolt']);
    assert.equal((await single(client, { query: 'MATCH (z:Z) RETURN count(z)' })).value, 2);

    await runQuery(bolt, 'CREATE (:C {n: 0})');
    const increment = 'MATCH (c:C) SET c.n = c.n + 1';
    const viaGrpc = Array.from({ length: 20 }, async () => {
      const t = await begin(client);
      const r = await executeQuery(client, { query: increment, transaction_id: t });
      assert.equal(r.status.code, 0, r.status.details);
      await commit(client, t);
    });
    const viaBolt = Array.from({ length: 20 }, async () => {
      const session = bolt.session();
      try {
        await session.executeWrite((tx) => tx.run(increment));
      } finally {
        await session.close();
      }
    });
    await Promise.all([...viaGrpc, ...viaBolt]);
    assert.equal((await single(client, { query: 'MATCH (c:C) RETURN c.n' })).value, 40);
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

test('a transaction past its limit is rolled back and says so; read mode refuses writes', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const bolt = connect(server);
  const codes = statusCodes();
  try {
    const id = await begin(client, { timeout_ms: 500 });
    assert.equal((await executeQuery(client, { query: 'CREATE (:Late)', transaction_id: id })).status.code, 0);
    await sleep(1000);
    assertStatus(await executeQuery(client, { query: 'RETURN 1', transaction_id: id }),
      codes.DEADLINE_EXCEEDED, 'transaction timeout exceeded');
    assertStatus(await call(client, 'CommitTransaction', { transaction_id: id }),
      codes.DEADLINE_EXCEEDED, 'transaction timeout exceeded');
    // Rolled back, and the writer lock is free at once.
    const session = bolt.session();
    await session.executeWrite((tx) => tx.run('CREATE (:Next)'), { timeout: 1000 });
    await session.close();
    assert.equal((await single(client, { query: 'MATCH (n:Late) RETURN count(n)' })).value, 0);

    // Nobody calls: the store itself ends it and frees the lock.
    const silent = await begin(client, { timeout_ms: 300 });
    await executeQuery(client, { query: 'CREATE (:Silent)', transaction_id: silent });
    await sleep(2500);
    const s2 = bolt.session();
    await s2.executeWrite((tx) => tx.run('CREATE (:AfterSilent)'), { timeout: 1000 });
    await s2.close();
    assert.equal((await single(client, { query: 'MATCH (n:Silent) RETURN count(n)' })).value, 0);
    // An ended transaction rolls back without complaint.
    assert.equal((await call(client, 'RollbackTransaction', { transaction_id: silent })).error, undefined);

    // Read mode: writes refused, reads at the snapshot taken at Begin.
    const read = await begin(client, { access_mode: 'R' });
    await runQuery(bolt, 'CREATE (:Seen)');
    assertStatus(await executeQuery(client, { query: 'CREATE (n)', transaction_id: read }),
      codes.PERMISSION_DENIED, 'writing in read access mode not allowed');
    assert.equal((await single(client, { query: 'MATCH (n:Seen) RETURN count(n)', transaction_id: read })).value, 0);
    assert.match(await commit(client, read), /^FB:\d+:\d+$/);
    assert.equal((await single(client, { query: 'MATCH (n:Seen) RETURN count(n)' })).value, 1);
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

test('a client that stops reading a statement inside a transaction does not hold it', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const bolt = connect(server);
  try {
    const id = await begin(client, { timeout_ms: 1000 });
    // Far more than the queue and the transport's windows hold.
    const stream = client.ExecuteQuery({
      query: 'UNWIND range(1, 20000) AS i CREATE (:Unread) RETURN i, $pad AS pad',
      parameters: { pad: { string_value: 'x'.repeat(1000) } },
      transaction_id: id,
    });
    stream.on('error', () => {});
    await new Promise((resolve) => stream.once('data', () => { stream.pause(); resolve(); }));
    // The limit still ends the transaction and frees the writer lock.
    await sleep(2500);
    const session = bolt.session();
    await session.executeWrite((tx) => tx.run('CREATE (:AfterUnread)'), { timeout: 2000 });
    await session.close();
    stream.cancel();
    assert.equal((await single(client, { query: 'MATCH (n:Unread) RETURN count(n)' })).value, 0);
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

test("the server's query time-out is a transaction's limit when it names none", async () => {
  const server = await startServer({ grpc: true, args: ['--query-timeout', '800'] });
  const client = grpcClient(server.grpcAddress);
  const codes = statusCodes();
  try {
    const id = await begin(client, { timeout_ms: 0 });
    assert.equal((await executeQuery(client, { query: 'CREATE (:Q)', transaction_id: id })).status.code, 0);
    await sleep(1300);
    assertStatus(await executeQuery(client, { query: 'RETURN 1', transaction_id: id }),
      codes.DEADLINE_EXCEEDED, 'transaction timeout exceeded');
    assertStatus(await call(client, 'CommitTransaction', { transaction_id: id }),
      codes.DEADLINE_EXCEEDED, 'transaction timeout exceeded');
    assert.equal((await single(client, { query: 'MATCH (n:Q) RETURN count(n)' })).value, 0);
    // The limit is gone with the entry.
    assertStatus(await call(client, 'RollbackTransaction', { transaction_id: id }), codes.NOT_FOUND,
      `transaction ${id} not found`);
  } finally {
    client.close();
    await server.stop();
  }
});

test('a transaction belongs to its user; indexes change inside it', async () => {
  const server = await startServer({ grpc: true, args: ['--auth', 'admin:pw'] });
  const client = grpcClient(server.grpcAddress);
  const neo4j = loadDriver();
  const bolt = connect(server, neo4j.auth.basic('admin', 'pw'));
  const codes = statusCodes();
  const as = (user) => authMetadata({ user, password: `${user}-pw` });
  try {
    for (const [user, role] of [['alice', 'EDITOR'], ['bob', 'EDITOR'], ['rita', 'READER']]) {
      await runQuery(bolt, `CREATE USER ${user} SET PASSWORD '${user}-pw' SET ROLE ${role}`);
    }
    const id = await begin(client, {}, as('alice'));
    assertStatus(await executeQuery(client, { query: 'RETURN 1', transaction_id: id }, as('bob')),
      codes.NOT_FOUND, `transaction ${id} not found`);
    assertStatus(await call(client, 'CommitTransaction', { transaction_id: id }, as('bob')),
      codes.NOT_FOUND, `transaction ${id} not found`);
    assert.equal((await executeQuery(client, { query: 'CREATE (:A)', transaction_id: id }, as('alice'))).status.code, 0);
    await commit(client, id, as('alice'));

    // A READER may begin and commit, but not write inside.
    const reader = await begin(client, {}, as('rita'));
    assertStatus(await executeQuery(client, { query: 'CREATE (:No)', transaction_id: reader }, as('rita')),
      codes.PERMISSION_DENIED, 'write privilege required');
    assert.equal((await single(client, { query: 'MATCH (a:A) RETURN count(a)', transaction_id: reader }, as('rita'))).value, 1);
    await commit(client, reader, as('rita'));

    const indexes = async () => (await runQuery(bolt, 'SHOW INDEXES')).records.map((r) => r.get('name'));
    const admin = as('alice');
    const undone = await begin(client, {}, admin);
    assert.equal((await call(client, 'CreateIndex',
      { name: 'tx_rolled', label: 'A', property: 'k', transaction_id: undone }, admin)).error, undefined);
    assert.equal((await call(client, 'RollbackTransaction', { transaction_id: undone }, admin)).error, undefined);
    assert.ok(!(await indexes()).includes('tx_rolled'));

    const kept = await begin(client, {}, admin);
    assert.equal((await call(client, 'CreateIndex',
      { name: 'tx_kept', label: 'A', property: 'k', transaction_id: kept }, admin)).error, undefined);
    // The transaction's own statements plan with it.
    assert.equal((await single(client, { query: 'MATCH (a:A) WHERE a.k = 1 RETURN count(a)', transaction_id: kept }, admin)).value, 0);
    await commit(client, kept, admin);
    assert.ok((await indexes()).includes('tx_kept'));

    const dropped = await begin(client, {}, admin);
    assert.equal((await call(client, 'DropIndex', { name: 'tx_kept', transaction_id: dropped }, admin)).error, undefined);
    assert.equal((await call(client, 'RollbackTransaction', { transaction_id: dropped }, admin)).error, undefined);
    assert.ok((await indexes()).includes('tx_kept'));
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

test('a wal commit survives SIGKILL; a stop rolls back what is open', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-grpc-tx-'));
  try {
    const first = await startServer({ grpc: true, dataDir: dir, args: ['--durability', 'wal'] });
    const c1 = grpcClient(first.grpcAddress);
    const id = await begin(c1);
    assert.equal((await executeQuery(c1, { query: 'UNWIND range(1, 100) AS i CREATE (:D {i: i})', transaction_id: id })).status.code, 0);
    await commit(c1, id);
    first.child.kill('SIGKILL');
    await new Promise((r) => first.child.once('exit', r));
    c1.close();

    const second = await startServer({ grpc: true, dataDir: dir, args: ['--durability', 'wal'] });
    const c2 = grpcClient(second.grpcAddress);
    assert.equal((await single(c2, { query: 'MATCH (n) RETURN count(n)' })).value, 100);
    const open = await begin(c2);
    assert.equal((await executeQuery(c2, { query: 'CREATE (:Open)', transaction_id: open })).status.code, 0);
    const started = Date.now();
    await second.stop();
    assert.ok(Date.now() - started < 10000, 'the stop did not wait for the open transaction');
    c2.close();

    const third = await startServer({ grpc: true, dataDir: dir, args: ['--durability', 'wal'] });
    const c3 = grpcClient(third.grpcAddress);
    assert.equal((await single(c3, { query: 'MATCH (n) RETURN count(n)' })).value, 100);
    c3.close();
    await third.stop();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
