// Slow statements cannot freeze the server: 40 sleeping statements sent over one gRPC connection
// leave every front end answering statements and log-ons at once; statements that fill the
// blocking pool and its queue make further ones fail at once with "server busy" on every front
// end, while log-ons (their password checks) and the health route still answer, and everything
// is served again once the sleepers end.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { httpQuery, wsQuery } from './lib/api_key_queries.mjs';
import { grpcClient, authMetadata, statusCodes, executeQuery } from './lib/grpc.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const SLEEP_MS = 8000 * TIME_SCALE;
const KEY = 'lmv_e2e_server_busy_key_0123456789abcdef';
const BUSY = 'server busy: every worker is taken and the queue of waiting statements is full; try '
  + 'again later';
const PASSWORDS = { admin: 'AdminPass1', reader: 'ReaderPass1', reader2: 'ReaderPass2' };
const asUser = (who, password = PASSWORDS[who]) => authMetadata({ user: who, password });
const codes = statusCodes();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function start(env = {}) {
  const server = await startServer({ http: true, grpc: true, env,
    args: ['--api-key', KEY, '--auth', `admin:${PASSWORDS.admin}`] });
  const admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  await runQuery(admin, `CREATE USER reader SET PASSWORD '${PASSWORDS.reader}' SET ROLE READER`);
  await runQuery(admin, `CREATE USER reader2 SET PASSWORD '${PASSWORDS.reader2}' SET ROLE READER`);
  return { server, admin };
}

// `count` sleeping statements of two READERs (one user alone holds at most 3/4 of the pool) over
// one gRPC connection, started once their passwords were checked (the server remembers them, so
// the sleepers cost no password check each); resolves to their statuses.
let sleeping = 0;
async function sleepers(server, count) {
  const client = grpcClient(server.grpcAddress);
  const users = ['reader', 'reader2'];
  for (const who of users) {
    const first = await executeQuery(client, { query: 'RETURN 0 AS warm' }, asUser(who));
    assert.equal(first.status.code, 0, first.status.details);
  }
  const all = Promise.all(Array.from({ length: count }, (_, i) => executeQuery(client,
    { query: `CALL apoc.util.sleep(${SLEEP_MS}) RETURN 1 AS one` }, asUser(users[i % 2]))));
  sleeping += 1;
  return {
    done: all.finally(() => {
      sleeping -= 1;
      client.close();
    }),
  };
}

// A new Bolt client logs on as `who` (HELLO and LOGON, the password checked) and runs `query`.
async function boltLogOnAndRun(server, query, who = 'admin') {
  const driver = connect(server, neo4j.auth.basic(who, PASSWORDS[who]));
  try {
    await driver.getServerInfo();
    return await runQuery(driver, query);
  } finally {
    await driver.close();
  }
}

// Runs `work` and checks it was answered while the sleepers still held their threads (the order
// of the two events, not a time bound a loaded machine could miss); the time it took is printed.
async function whileSleeping(what, work) {
  const started = Date.now();
  const value = await work();
  assert.ok(sleeping > 0, `${what} was answered only after the sleepers ended`);
  console.log(`# ${what}: ${Date.now() - started} ms`);
  return value;
}

test('40 sleeping statements over one connection leave every front end answering', async () => {
  const { server, admin } = await start();
  try {
    const slow = await sleepers(server, 40);
    await sleep(1000 * TIME_SCALE);
    await whileSleeping('Bolt log-on and RETURN 1', async () => {
      const r = await boltLogOnAndRun(server, 'RETURN 1 AS one');
      assert.equal(r.records[0].get('one').toNumber(), 1);
    });
    await whileSleeping('HTTP RETURN 1', async () => {
      const [status, body] = await httpQuery(server, KEY, 'RETURN 1 AS one');
      assert.equal(status, 200, body);
    });
    await whileSleeping('WebSocket RETURN 1', async () => {
      assert.equal((await wsQuery(server, KEY, 'RETURN 1 AS one')).type, 'complete');
    });
    await whileSleeping('gRPC log-on and RETURN 1', async () => {
      const client = grpcClient(server.grpcAddress);
      const r = await executeQuery(client, { query: 'RETURN 1 AS one' }, asUser('admin'));
      client.close();
      assert.equal(r.status.code, 0, r.status.details);
    });
    const statuses = await slow.done;
    assert.deepEqual(statuses.map((s) => s.status.code), Array(40).fill(0));
  } finally {
    await admin.close();
    await server.stop();
  }
});

test('a full pool and queue refuse new statements at once; log-ons and administrators still answer', async () => {
  // A pool of 4 threads and 2 places in its queue: 6 sleepers fill both.
  const { server, admin } = await start({
    LUMIVALE_TEST_BLOCKING_THREADS: '4', LUMIVALE_TEST_BLOCKING_QUEUE: '2' });
  try {
    const slow = await sleepers(server, 6);
    await sleep(1000 * TIME_SCALE);
    // Each text is new to the plan cache, so none is answered on an I/O thread. Other users'
    // statements are refused at once; an administrator's go to the administrators' lane (the API
    // key of HTTP and WebSocket is an administrator's credential).
    const e = await whileSleeping('Bolt refusal', () =>
      failure(boltLogOnAndRun(server, 'UNWIND range(1, 3) AS x RETURN sum(x) AS bolt', 'reader')));
    assert.equal(e.code, 'Neo.TransientError.Request.ResourceExhaustion');
    assert.equal(e.message, BUSY);
    await whileSleeping('Bolt administrator', async () => {
      const r = await boltLogOnAndRun(server, 'UNWIND range(1, 3) AS x RETURN sum(x) AS boltAdmin');
      assert.equal(r.records[0].get('boltAdmin').toNumber(), 6);
    });
    await whileSleeping('HTTP administrator', async () => {
      const [status, body] = await httpQuery(server, KEY, 'UNWIND range(1, 3) AS x RETURN sum(x) AS http');
      assert.equal(status, 200, body);
    });
    await whileSleeping('WebSocket administrator', async () => {
      const reply = await wsQuery(server, KEY, 'UNWIND range(1, 3) AS x RETURN sum(x) AS ws');
      assert.equal(reply.type, 'complete', JSON.stringify(reply));
    });
    await whileSleeping('gRPC refusal and log-ons', async () => {
      const client = grpcClient(server.grpcAddress);
      const q = { query: 'UNWIND range(1, 3) AS x RETURN sum(x) AS grpc' };
      const busy = await executeQuery(client, q, asUser('reader'));
      assert.equal(busy.status.code, codes.RESOURCE_EXHAUSTED);
      assert.equal(busy.status.details, BUSY);
      const served = await executeQuery(client, { query: 'UNWIND range(1, 3) AS x RETURN sum(x) AS grpcAdmin' },
        asUser('admin'));
      assert.equal(served.status.code, 0, served.status.details);
      // The password is still checked first: a wrong one is told so.
      const wrong = await executeQuery(client, q, asUser('admin', 'WrongPass1'));
      assert.equal(wrong.status.code, codes.UNAUTHENTICATED, wrong.status.details);
      client.close();
    });
    // A Bolt log-on itself (HELLO, LOGON) is answered; a wrong password is refused (two password
    // checks: twice the bound).
    await whileSleeping('Bolt log-ons', async () => {
      const good = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
      await good.getServerInfo();
      await good.close();
      const bad = connect(server, neo4j.auth.basic('admin', 'WrongPass1'));
      const refused = await failure(bad.getServerInfo());
      assert.match(refused.code, /Unauthorized/);
      await bad.close();
    });
    await whileSleeping('health route', async () => {
      const r = await fetch(`${server.httpUrl}/api/health`);
      assert.equal(r.status, 200);
    });
    const statuses = await slow.done;
    assert.deepEqual(statuses.map((s) => s.status.code), Array(6).fill(0));
    // Served again once the sleepers are done.
    const r = await boltLogOnAndRun(server, 'UNWIND range(1, 4) AS x RETURN sum(x) AS again');
    assert.equal(r.records[0].get('again').toNumber(), 10);
  } finally {
    await admin.close();
    await server.stop();
  }
});
