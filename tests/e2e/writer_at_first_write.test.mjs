// A write-mode transaction becomes its database's writer at its first write, never at BEGIN: a
// BEGIN left idle on Bolt or gRPC, and a READER's write-mode transaction, keep no other client's
// write waiting. Reads before the first write use one snapshot, and a transaction whose snapshot a
// commit has passed fails as outdated before it writes anything, so no update is lost. (HTTP has
// autocommit statements only: no BEGIN to leave open there.)
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { grpcClient, call, authMetadata, statusCodes, executeQuery } from './lib/grpc.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
// Only a write stuck behind an open transaction would take this long: the test then fails
// instead of hanging.
const STUCK_MS = 60000 * TIME_SCALE;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PASSWORDS = { admin: 'AdminPass1', reader: 'ReaderPass1' };
const asUser = (who) => authMetadata({ user: who, password: PASSWORDS[who] });

let server;
let admin;
let reader;
let client;
const codes = statusCodes();

test.before(async () => {
  server = await startServer({ grpc: true, args: ['--auth', `admin:${PASSWORDS.admin}`] });
  admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin), { maxConnectionPoolSize: 50 });
  await runQuery(admin, `CREATE USER reader SET PASSWORD '${PASSWORDS.reader}' SET ROLE READER`);
  reader = connect(server, neo4j.auth.basic('reader', PASSWORDS.reader));
  client = grpcClient(server.grpcAddress);
});
test.after(async () => {
  client.close();
  await reader.close();
  await admin.close();
  await server.stop();
});

async function count(label) {
  const r = await runQuery(admin, `MATCH (n:${label}) RETURN count(n) AS n`);
  return r.records[0].get('n').toNumber();
}

// An ADMIN's autocommit CREATE over Bolt and over gRPC, both committed (and seen) while the
// transactions the caller keeps open stay open: neither write waits for them to end.
async function writesCommitBeside(label, open) {
  const started = Date.now();
  const writes = (async () => {
    await runQuery(admin, `CREATE (:${label} {via: 'bolt'})`);
    const r = await executeQuery(client, { query: `CREATE (:${label} {via: 'grpc'})` }, asUser('admin'));
    assert.equal(r.status.code, 0, r.status.details);
    return 'committed';
  })();
  const stuck = sleep(STUCK_MS).then(() => 'still waiting');
  assert.equal(await Promise.race([writes, stuck]), 'committed', `writes of ${label} waited`);
  assert.equal(await count(label), 2);
  for (const tx of open) assert.equal(tx.isOpen(), true);
  console.log(`# ${label}: two writes committed in ${Date.now() - started} ms beside open transactions`);
}

async function grpcBegin(who, request = {}) {
  const r = await call(client, 'BeginTransaction', request, asUser(who));
  assert.equal(r.error, undefined, r.error?.details);
  return r.value.transaction_id;
}

test('abandoned BEGINs and READER transactions keep no writer waiting', async () => {
  // Once without anything open: the measured writes then pay no first connection or plan.
  await writesCommitBeside('Warm', []);
  // An ADMIN's BEGIN on each front end, never used.
  const idleSession = admin.session();
  const idleTx = idleSession.beginTransaction();
  const idleGrpc = await grpcBegin('admin');
  await sleep(100);
  await writesCommitBeside('AfterIdle', [idleTx]);

  // A READER's write-mode transactions (the drivers' default) that read and stay open.
  const readerSession = reader.session({ defaultAccessMode: neo4j.session.WRITE });
  const readerTx = readerSession.beginTransaction();
  const seen = await readerTx.run('MATCH (n:AfterIdle) RETURN count(n) AS n');
  assert.equal(seen.records[0].get('n').toNumber(), 2);
  const readerGrpc = await grpcBegin('reader');
  const grpcRead = await executeQuery(client,
    { query: 'MATCH (n:AfterIdle) RETURN count(n)', transaction_id: readerGrpc }, asUser('reader'));
  assert.equal(grpcRead.status.code, 0, grpcRead.status.details);
  await writesCommitBeside('BesideReaders', [idleTx, readerTx]);

  // The READER's writes are refused without ever waiting for the lock, which the idle ADMIN
  // transactions do not hold either.
  const refusedGrpc = await executeQuery(client,
    { query: 'CREATE (:ByReader)', transaction_id: readerGrpc }, asUser('reader'));
  assert.equal(refusedGrpc.status.code, codes.PERMISSION_DENIED, refusedGrpc.status.details);
  const refusedBolt = await failure(readerTx.run('CREATE (:ByReader)'));
  assert.match(refusedBolt.code, /Security\.Forbidden$/);
  await readerSession.close();
  assert.equal(await count('ByReader'), 0);

  // The idle transactions still work: each becomes the writer at its first write.
  await idleTx.run('CREATE (:FromIdle)');
  await idleTx.commit();
  await idleSession.close();
  const late = await executeQuery(client,
    { query: 'CREATE (:FromIdle)', transaction_id: idleGrpc }, asUser('admin'));
  assert.equal(late.status.code, 0, late.status.details);
  assert.equal((await call(client, 'CommitTransaction', { transaction_id: idleGrpc }, asUser('admin'))).error, undefined);
  assert.equal((await call(client, 'RollbackTransaction', { transaction_id: readerGrpc }, asUser('reader'))).error, undefined);
  assert.equal(await count('FromIdle'), 2);
});

test('a transaction whose reads a commit has passed fails as outdated before it writes', async () => {
  await runQuery(admin, 'CREATE (:Account {id: 1, balance: 10})');
  const read = 'MATCH (a:Account {id: 1}) RETURN a.balance AS b';
  const write = 'MATCH (a:Account {id: 1}) SET a.balance = $b';

  // Bolt: the FAILURE is transient (the drivers' retry of a managed transaction takes it) and
  // nothing of the transaction stays.
  const session = admin.session();
  const tx = session.beginTransaction();
  const before = (await tx.run(read)).records[0].get('b').toNumber();
  await runQuery(admin, 'MATCH (a:Account {id: 1}) SET a.balance = a.balance + 5');
  const e = await failure(tx.run(`CREATE (:Stale) WITH 1 AS one ${write}`, { b: neo4j.int(before + 1) }));
  assert.equal(e.code, 'Neo.TransientError.Transaction.Outdated');
  assert.equal(e.message,
    'the transaction read data that another transaction has changed since; retry the transaction');
  await tx.close().catch(() => {});
  await session.close();
  assert.equal(await count('Stale'), 0);

  // gRPC: ABORTED with the same text, and the transaction is gone.
  const id = await grpcBegin('admin');
  const r = await executeQuery(client, { query: read.replace(' AS b', ''), transaction_id: id }, asUser('admin'));
  assert.equal(r.status.code, 0, r.status.details);
  await runQuery(admin, 'MATCH (a:Account {id: 1}) SET a.balance = a.balance + 5');
  const stale = await executeQuery(client, { query: 'CREATE (:Stale)', transaction_id: id }, asUser('admin'));
  assert.equal(stale.status.code, codes.ABORTED);
  assert.equal(stale.status.details, e.message);
  const after = await executeQuery(client, { query: 'RETURN 1', transaction_id: id }, asUser('admin'));
  assert.equal(after.status.code, codes.NOT_FOUND, after.status.details);
  assert.equal(await count('Stale'), 0);

  // Nothing committed in between: the reads stand and the write goes through.
  const fresh = admin.session();
  const ok = fresh.beginTransaction();
  const b = (await ok.run(read)).records[0].get('b').toNumber();
  assert.equal(b, 20);
  await ok.run(write, { b: neo4j.int(b + 1) });
  await ok.commit();
  await fresh.close();
  const g = await grpcBegin('admin');
  assert.equal((await executeQuery(client, { query: 'MATCH (a:Account {id: 1}) RETURN a.balance', transaction_id: g }, asUser('admin'))).status.code, 0);
  const set = await executeQuery(client,
    { query: 'MATCH (a:Account {id: 1}) SET a.balance = a.balance + 1', transaction_id: g }, asUser('admin'));
  assert.equal(set.status.code, 0, set.status.details);
  assert.equal((await call(client, 'CommitTransaction', { transaction_id: g }, asUser('admin'))).error, undefined);
  const final = await runQuery(admin, read);
  assert.equal(final.records[0].get('b').toNumber(), 22);
});

test('read-then-write transactions of many clients lose no update', async () => {
  await runQuery(admin, 'CREATE (:Counter {n: 0})');
  await Promise.all(Array.from({ length: 20 }, async () => {
    const s = admin.session();
    try {
      await s.executeWrite(async (t) => {
        const n = (await t.run('MATCH (c:Counter) RETURN c.n AS n')).records[0].get('n');
        await t.run('MATCH (c:Counter) SET c.n = $n', { n: neo4j.int(n.toNumber() + 1) });
      });
    } finally {
      await s.close();
    }
  }));
  const r = await runQuery(admin, 'MATCH (c:Counter) RETURN c.n AS n');
  assert.equal(r.records[0].get('n').toNumber(), 20);
});
