// Per-user shares of a database's 64 reader slots. One user holding long reads on more clients
// than its share (3/4 of the slots) allows, over Bolt, HTTP (the API key's holder) or gRPC, holds
// its share and no more: its further reads (the first read of a write-mode transaction too) are
// refused at once with "too many reads for user 'x'", while a second user and an ADMIN still take
// slots and answer MATCH (n) RETURN count(n) on every front end the attacker does not hold.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { authMetadata, call, executeQuery, grpcClient } from './lib/grpc.mjs';
import { within } from './lib/probe.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const KEY = 'lmv_e2e_reader_shares_key_0123456789abcdef';
const PASSWORDS = { admin: 'AdminPass1', reader: 'ReaderPass1', other: 'OtherPass1' };
const asUser = (who) => authMetadata({ user: who, password: PASSWORDS[who] });
const SLEEP = 'CALL apoc.util.sleep(60000)';
const COUNT = 'MATCH (n) RETURN count(n) AS n';
// 3/4 of the 64 slots.
const SHARE = 48;
const SLEEPERS = 60;

let server;
let admin;
let grpc;

test.before(async () => {
  server = await startServer({
    http: true, grpc: true, args: ['--auth', `admin:${PASSWORDS.admin}`, '--api-key', KEY],
  });
  admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  await runQuery(admin, `CREATE USER reader SET PASSWORD '${PASSWORDS.reader}' SET ROLE READER`);
  await runQuery(admin, `CREATE USER other SET PASSWORD '${PASSWORDS.other}' SET ROLE READER`);
  await runQuery(admin, 'CREATE (:N), (:N), (:N)');
  grpc = grpcClient(server.grpcAddress);
});

test.after(async () => {
  grpc?.close();
  await admin?.close();
  await server?.stop();
});

// Resolves to null when the statement answered, else to the refusal's text.
async function httpRead(query) {
  const r = await fetch(`${server.httpUrl}/api/query`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ query }),
  });
  const text = await r.text();
  if (r.status === 200) return { rows: JSON.parse(text).rows };
  return { refused: JSON.parse(text).error ?? text };
}

async function grpcRead(query, who) {
  const r = await executeQuery(grpc, { query }, asUser(who));
  return r.status.code === 0 ? { items: r.items } : { refused: r.status.details, code: r.status.code };
}

async function boltRead(driver, query) {
  try {
    const r = await runQuery(driver, query);
    return { records: r.records };
  } catch (e) {
    return { refused: e.message, code: e.code };
  }
}

// The running statements of `user` as the ADMIN sees them.
async function runningOf(user) {
  const r = await runQuery(admin,
    'SHOW TRANSACTIONS YIELD transactionId, username, currentQuery WHERE username = $user '
    + 'RETURN transactionId, currentQuery', { user });
  return r.records.map((x) => ({ id: x.get('transactionId'), query: x.get('currentQuery') }));
}

async function waitForRunning(user, count) {
  const deadline = Date.now() + 60000 * TIME_SCALE;
  for (;;) {
    const running = (await runningOf(user)).filter((x) => x.query === SLEEP);
    if (running.length >= count) return running.length;
    assert.ok(Date.now() < deadline, `only ${running.length} of ${count} sleepers started`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function terminateAll(user, pending) {
  let settled = false;
  const all = Promise.allSettled(pending).then(() => { settled = true; });
  while (!settled) {
    const ids = (await runningOf(user)).map((x) => x.id);
    if (ids.length > 0) await runQuery(admin, 'TERMINATE TRANSACTIONS $ids', { ids });
    await Promise.race([all, new Promise((r) => setTimeout(r, 100))]);
  }
}

const countOf = {
  bolt: (r) => r.records[0].get('n').toNumber(),
  http: (r) => r.rows[0][0],
  grpc: (r) => r.items.length,
};

// The attacker's front end, the user its reads count for (API-key clients are told apart by
// their address), and the probes of the others.
const attacks = [
  { front: 'bolt', user: 'reader', probes: ['bolt other', 'grpc other', 'bolt admin', 'http admin', 'grpc admin'] },
  { front: 'grpc', user: 'reader', probes: ['bolt other', 'grpc other', 'bolt admin', 'http admin', 'grpc admin'] },
  { front: 'http', user: 'api-user', holder: 'the API key at 127.0.0.1',
    probes: ['bolt other', 'grpc other', 'bolt admin', 'grpc admin'] },
];

for (const { front, user, holder = user, probes } of attacks) {
  test(`${SLEEPERS} sleepers of '${user}' over ${front}: ${SHARE} hold slots, the others still read`, async () => {
    const reader = connect(server, neo4j.auth.basic('reader', PASSWORDS.reader),
      { maxConnectionPoolSize: SLEEPERS + 10 });
    const other = connect(server, neo4j.auth.basic('other', PASSWORDS.other));
    const bolt = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
    const readerGrpc = grpcClient(server.grpcAddress);
    const pending = [];
    try {
      const refused = [];
      for (let i = 0; i < SLEEPERS; i++) {
        let p;
        if (front === 'bolt') p = boltRead(reader, SLEEP);
        if (front === 'grpc') {
          p = executeQuery(readerGrpc, { query: SLEEP }, asUser('reader')).then((r) => (
            r.status.code === 0 ? {} : { refused: r.status.details }));
        }
        if (front === 'http') p = httpRead(SLEEP);
        pending.push(p.then((r) => { if (r.refused) refused.push(r.refused); }));
      }
      // The share is held, and every read past it is refused at once, by its user's name.
      await waitForRunning(user, SHARE);
      await within((async () => {
        while (refused.length < SLEEPERS - SHARE) await new Promise((r) => setTimeout(r, 20));
      })(), 'refusals');
      assert.deepEqual(refused, Array(SLEEPERS - SHARE).fill(`too many reads for user '${holder}'`));
      // So is the first read of one of its write-mode transactions.
      if (front === 'bolt') {
        const session = reader.session();
        try {
          const tx = session.beginTransaction();
          await assert.rejects(tx.run(COUNT), (e) => e.message === "too many reads for user 'reader'");
        } finally {
          await session.close();
        }
      }
      if (front === 'grpc') {
        const begun = await call(readerGrpc, 'BeginTransaction', { access_mode: 'w' }, asUser('reader'));
        assert.equal(begun.error, undefined, begun.error?.details);
        const r = await executeQuery(readerGrpc,
          { query: COUNT, transaction_id: begun.value.transaction_id }, asUser('reader'));
        assert.equal(r.status.details, "too many reads for user 'reader'");
        await call(readerGrpc, 'RollbackTransaction', { transaction_id: begun.value.transaction_id },
          asUser('reader'));
      }

      const run = {
        'bolt other': () => boltRead(other, COUNT).then((r) => ['bolt', r]),
        'grpc other': () => grpcRead(COUNT, 'other').then((r) => ['grpc', r]),
        'bolt admin': () => boltRead(bolt, COUNT).then((r) => ['bolt', r]),
        'http admin': () => httpRead(COUNT).then((r) => ['http', r]),
        'grpc admin': () => grpcRead(COUNT, 'admin').then((r) => ['grpc', r]),
      };
      for (const name of probes) {
        const { value: [kind, r] } = await within(run[name](), `${front} attack: ${name}`);
        assert.equal(r.refused, undefined, `${name}: ${r.refused}`);
        if (kind !== 'grpc') assert.equal(countOf[kind](r), 3, name);
      }
      // The attack still holds: its share of sleepers is running after the probes answered.
      const still = (await runningOf(user)).filter((x) => x.query === SLEEP);
      assert.equal(still.length, SHARE, `${still.length} sleepers left`);
      await terminateAll(user, pending);
    } finally {
      readerGrpc.close();
      await bolt.close();
      await other.close();
      await reader.close();
    }
  });
}
