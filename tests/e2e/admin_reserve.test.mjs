// The ADMIN always gets in: however many long reads a READER holds (64 or 100 sleepers, over Bolt
// or gRPC) and however costly the READER's own SHOW TRANSACTIONS ... WHERE, an ADMIN logs on and
// lists, terminates and reads (SHOW TRANSACTIONS, TERMINATE TRANSACTIONS, RETURN 1) on Bolt, HTTP
// and gRPC while the attack still holds. Also the id expressions of TERMINATE with local
// variables, and CREATE USER ... IF NOT EXISTS sent twice.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { authMetadata, executeQuery, grpcClient } from './lib/grpc.mjs';
import { adminProbeTable, within } from './lib/probe.mjs';
import { httpAnswer } from './lib/api_key_queries.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const KEY = 'lmv_e2e_admin_reserve_key_0123456789abcdef';
const PASSWORDS = { admin: 'AdminPass1', reader: 'ReaderPass1' };
const asUser = (who) => authMetadata({ user: who, password: PASSWORDS[who] });
const SLEEP = 'CALL apoc.util.sleep(30000)';
// The READER's share of the 64 reader slots (3/4); its reads past it are refused.
const READER_SHARE = 48;
const COSTLY_SHOW = 'SHOW TRANSACTIONS YIELD transactionId WHERE reduce(s = 0, a IN range(1, 2000) | '
  + 's + reduce(t = 0, b IN range(1, 100000) | t + b)) < 0 RETURN transactionId';

let server;
let admin;
let grpc;

test.before(async () => {
  server = await startServer({
    http: true, grpc: true, args: ['--auth', `admin:${PASSWORDS.admin}`, '--api-key', KEY],
  });
  admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  await runQuery(admin, `CREATE USER reader SET PASSWORD '${PASSWORDS.reader}' SET ROLE READER`);
  grpc = grpcClient(server.grpcAddress);
});
test.after(async () => {
  grpc.close();
  await admin.close();
  await server.stop();
});


const http = (query) => httpAnswer(server, KEY, query);

async function grpcQuery(query, who = 'admin') {
  const r = await executeQuery(grpc, { query }, asUser(who));
  assert.equal(r.status.code, 0, r.status.details);
  return r;
}

// The ids of the running statements of `user`, as the ADMIN sees them over Bolt.
async function runningOf(driver, user) {
  const r = await runQuery(driver,
    'SHOW TRANSACTIONS YIELD transactionId, username, currentQuery WHERE username = $user '
    + 'RETURN transactionId, currentQuery', { user });
  return r.records.map((x) => ({ id: x.get('transactionId'), query: x.get('currentQuery') }));
}

async function waitForRunning(user, text, count) {
  const deadline = Date.now() + 60000 * TIME_SCALE;
  for (;;) {
    const running = (await runningOf(admin, user)).filter((x) => x.query === text);
    if (running.length >= count) return running;
    assert.ok(Date.now() < deadline, `only ${running.length} of ${count} statements started`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// An ADMIN from a fresh connection on each front end: log-on, SHOW TRANSACTIONS, TERMINATE
// TRANSACTIONS of an id nobody holds, RETURN 1. Each answers; the figures are printed.
async function adminProbes(label) {
  const figures = [];
  const bolt = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  try {
    const probes = adminProbeTable(bolt, http, grpcQuery);
    for (const [name, probe] of Object.entries(probes)) {
      const { ms } = await within(probe(), `${label}: ${name}`);
      figures.push(`${name} ${ms} ms`);
    }
  } finally {
    await bolt.close();
  }
  console.log(`# ${label}: ${figures.join(', ')}`);
}

// Ends the READER's statements through the ADMIN's TERMINATE, again as those that waited for a
// slot start, until every client has its answer.
async function terminateAll(user, pending) {
  let settled = false;
  const all = Promise.allSettled(pending).then(() => { settled = true; });
  while (!settled) {
    const ids = (await runningOf(admin, user)).map((x) => x.id);
    if (ids.length > 0) await runQuery(admin, 'TERMINATE TRANSACTIONS $ids', { ids });
    await Promise.race([all, new Promise((r) => setTimeout(r, 100))]);
  }
  const left = await runningOf(admin, user);
  assert.equal(left.length, 0, `statements left: ${JSON.stringify(left)}`);
}

for (const [front, count] of [['bolt', 64], ['bolt', 100], ['grpc', 64], ['grpc', 100]]) {
  test(`${count} READER sleepers over ${front}: the ADMIN answers on every front end`, async () => {
    const reader = connect(server, neo4j.auth.basic('reader', PASSWORDS.reader),
      { maxConnectionPoolSize: count + 10 });
    // The READER's gRPC calls on a channel of their own: the ADMIN's come from a clean one.
    const readerGrpc = grpcClient(server.grpcAddress);
    const pending = [];
    try {
      for (let i = 0; i < count; i++) {
        pending.push(front === 'bolt'
          ? runQuery(reader, SLEEP).catch(() => {})
          : executeQuery(readerGrpc, { query: SLEEP }, asUser('reader')));
      }
      // The reads hold every slot they may take; the others wait behind them.
      await waitForRunning('reader', SLEEP, Math.min(count, READER_SHARE));
      await adminProbes(`${count} ${front} sleepers`);
      // The READER's listing of indexes and constraints is one of its reads: past its share.
      for (const listing of ['SHOW INDEXES', 'SHOW CONSTRAINTS']) {
        const refused = await runQuery(reader, listing).then(() => null, (e) => e);
        assert.ok(refused, `${listing} answered past the READER's share`);
        assert.match(refused.message, /too many reads for user 'reader'/, listing);
      }
      await runQuery(admin, 'SHOW INDEXES');
      // The attack still holds: the sleepers are running while the ADMIN was served.
      const still = (await runningOf(admin, 'reader')).filter((x) => x.query === SLEEP);
      assert.ok(still.length >= Math.min(count, READER_SHARE), `${still.length} sleepers left`);
      await terminateAll('reader', pending);
    } finally {
      readerGrpc.close();
      await reader.close();
    }
  });
}

test('16 costly READER SHOW TRANSACTIONS ... WHERE: the ADMIN logs on and answers', async () => {
  const reader = connect(server, neo4j.auth.basic('reader', PASSWORDS.reader),
    { maxConnectionPoolSize: 32 });
  const pending = [];
  try {
    for (let i = 0; i < 16; i++) pending.push(runQuery(reader, COSTLY_SHOW).catch(() => {}));
    await waitForRunning('reader', COSTLY_SHOW, 16);
    await adminProbes('16 costly SHOW');
    const still = (await runningOf(admin, 'reader')).filter((x) => x.query === COSTLY_SHOW);
    // Their lengths vary; enough of them to fill the administration lane (8) are still running
    // after the probes, so the ADMIN was answered while they held it.
    assert.ok(still.length >= 8, `only ${still.length} costly statements still run`);
    // A list iteration does not look at the cancel flag: they run to their end.
    await Promise.allSettled(pending);
  } finally {
    await reader.close();
  }
});

test('TERMINATE TRANSACTIONS takes ids from expressions with local variables', async () => {
  const forms = [
    ["TERMINATE TRANSACTIONS [x IN ['a'] | x]", ['a']],
    ["TERMINATE TRANSACTION reduce(s = '', x IN [1, 2] | s)", ['']],
    ["TERMINATE TRANSACTIONS [x IN ['p', 'q'] WHERE x <> 'p' | x + '1'], 'r'", ['q1', 'r']],
  ];
  for (const [statement, ids] of forms) {
    const bolt = await runQuery(admin, statement);
    assert.deepEqual(bolt.records.map((r) => r.get('transactionId')), ids, statement);
    const h = await http(statement);
    assert.deepEqual(h.rows.map((r) => r[0]), ids, statement);
    const g = await grpcQuery(statement);
    assert.equal(g.items.filter((i) => i.record).length, ids.length, statement);
  }
});

test('CREATE USER ... IF NOT EXISTS sent twice succeeds and changes nothing', async () => {
  const create = "CREATE USER zz IF NOT EXISTS SET PASSWORD 'Zz-Pass-1' SET ROLE EDITOR";
  await runQuery(admin, create);
  await runQuery(admin, "CREATE USER zz IF NOT EXISTS SET PASSWORD 'Other-2' SET ROLE ADMIN");
  await grpcQuery(create);
  const users = await runQuery(admin, 'SHOW USERS');
  const zz = users.records.find((r) => r.get('user') === 'zz');
  assert.equal(zz.get('role'), 'EDITOR');
  // The first password stands.
  const driver = connect(server, neo4j.auth.basic('zz', 'Zz-Pass-1'));
  try {
    assert.equal((await runQuery(driver, 'RETURN 2 AS two')).records[0].get('two').toNumber(), 2);
  } finally {
    await driver.close();
  }
  await assert.rejects(runQuery(admin, "CREATE USER zz SET PASSWORD 'Zz-Pass-3'"),
    (e) => /UserAlreadyExists/.test(e.code));
  await runQuery(admin, 'DROP USER zz');
});
