// The statements running on the server can be seen and stopped: 40 sleeping statements of a
// READER over one gRPC connection leave every front end answering statements and log-ons while
// they still sleep; SHOW TRANSACTIONS lists them for an administrator with their text, for their own user
// too, and for another READER not at all; that READER cannot end them, and TERMINATE
// TRANSACTIONS by the administrator ends them all long before their sleep is over, each client
// told so. The checks are about the order of events (answered while the sleepers hold, ended
// before they would have woken), never a wall-clock bound: a loaded machine only stretches them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { httpQuery, wsQuery } from './lib/api_key_queries.mjs';
import { grpcClient, authMetadata, executeQuery } from './lib/grpc.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const SLEEPERS = 40;
const SLEEP_MS = 120000;
const SLEEPER_TEXT = `CALL apoc.util.sleep(${SLEEP_MS}) RETURN 1 AS one`;
const KEY = 'lmv_e2e_show_transactions_key_0123456789';
const PASSWORDS = { admin: 'AdminPass1', reader: 'ReaderPass1', other: 'OtherPass1' };
const asUser = (who) => authMetadata({ user: who, password: PASSWORDS[who] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs `work` and checks that it was answered while every sleeper of `held` still held: a
// prompt answer is one that does not wait for the sleepers to end.
async function whileHeld(held, what, work) {
  const value = await work();
  assert.equal(held.ended, 0, `${what} was answered only after ${held.ended} sleepers ended`);
  return value;
}

// Starts `count` sleepers with `run(i)`; `held.ended` counts those that have ended.
function sleepers(count, run) {
  const held = { ended: 0 };
  held.all = Promise.all(Array.from({ length: count }, (_, i) => run(i).then((r) => {
    held.ended += 1;
    return { ...r, ended: Date.now() };
  })));
  return held;
}

// A new Bolt driver that logs on as `who` (HELLO and LOGON, the password checked) and runs
// `query`; the records as plain objects.
async function bolt(server, who, query, params = {}) {
  const driver = connect(server, neo4j.auth.basic(who, PASSWORDS[who]));
  try {
    await driver.getServerInfo();
    const r = await runQuery(driver, query, params);
    return r.records.map((rec) => rec.toObject());
  } finally {
    await driver.close();
  }
}

async function mcpQuery(server, cypher) {
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${server.httpUrl}/api/mcp`), {
    requestInit: { headers: { 'x-api-key': KEY } },
  });
  await client.connect(transport);
  try {
    return await client.callTool({ name: 'query', arguments: { cypher } });
  } finally {
    await client.close();
  }
}

test('40 sleepers are listed to those who may see them and ended by TERMINATE TRANSACTIONS',
  async () => {
    const server = await startServer({ http: true, grpc: true,
      args: ['--api-key', KEY, '--auth', `admin:${PASSWORDS.admin}`] });
    const admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
    const client = grpcClient(server.grpcAddress);
    try {
      await runQuery(admin,
        `CREATE USER reader SET PASSWORD '${PASSWORDS.reader}' SET ROLE READER`);
      await runQuery(admin,
        `CREATE USER other SET PASSWORD '${PASSWORDS.other}' SET ROLE READER`);
      const warm = await executeQuery(client, { query: 'RETURN 0 AS warm' }, asUser('reader'));
      assert.equal(warm.status.code, 0, warm.status.details);
      const started = Date.now();
      const held = sleepers(SLEEPERS,
        () => executeQuery(client, { query: SLEEPER_TEXT }, asUser('reader')));
      await sleep(1000 * TIME_SCALE);

      // Every front end answers at once meanwhile, log-ons included.
      await whileHeld(held, 'Bolt log-on and RETURN 1', async () => {
        assert.equal((await bolt(server, 'admin', 'RETURN 1 AS one'))[0].one.toNumber(), 1);
      });
      await whileHeld(held, 'HTTP RETURN 1', async () => {
        const [status, body] = await httpQuery(server, KEY, 'RETURN 1 AS one');
        assert.equal(status, 200, body);
      });
      await whileHeld(held, 'WebSocket RETURN 1', async () => {
        assert.equal((await wsQuery(server, KEY, 'RETURN 1 AS one')).type, 'complete');
      });
      await whileHeld(held, 'MCP RETURN 1', async () => {
        assert.notEqual((await mcpQuery(server, 'RETURN 1 AS one')).isError, true);
      });
      await whileHeld(held, 'gRPC log-on and RETURN 1', async () => {
        const other = grpcClient(server.grpcAddress);
        const r = await executeQuery(other, { query: 'RETURN 1 AS one' }, asUser('admin'));
        other.close();
        assert.equal(r.status.code, 0, r.status.details);
      });

      // The administrator sees every sleeper, with its text, user and a growing elapsed time.
      const listed = await whileHeld(held, 'SHOW TRANSACTIONS', () => bolt(server, 'admin',
        'SHOW TRANSACTIONS YIELD transactionId, currentQuery, username, database, status, '
        + 'elapsedTimeMillis WHERE currentQuery = $text RETURN *', { text: SLEEPER_TEXT }));
      assert.equal(listed.length, SLEEPERS);
      const ids = listed.map((r) => r.transactionId);
      assert.equal(new Set(ids).size, SLEEPERS);
      for (const r of listed) {
        assert.match(r.transactionId, /^.+-transaction-\d+$/);
        assert.equal(r.username, 'reader');
        assert.equal(r.status, 'Running');
        assert.ok(r.elapsedTimeMillis.toNumber() >= 500, String(r.elapsedTimeMillis));
      }
      // The listing shows its own statement as well.
      const self = await bolt(server, 'admin', 'SHOW TRANSACTIONS');
      assert.ok(self.some((r) => r.currentQuery === 'SHOW TRANSACTIONS' && r.username === 'admin'));

      // Their own user sees them; another READER sees none and cannot end one.
      assert.equal((await bolt(server, 'reader', 'SHOW TRANSACTIONS'))
        .filter((r) => r.currentQuery === SLEEPER_TEXT).length, SLEEPERS);
      assert.deepEqual((await bolt(server, 'other', 'SHOW TRANSACTIONS'))
        .filter((r) => r.username !== 'other'), []);
      const refused = await bolt(server, 'other', `TERMINATE TRANSACTION '${ids[0]}'`);
      assert.deepEqual(refused, [{ transactionId: ids[0], username: '',
        message: 'Transaction not found.' }]);

      // The administrator ends them all in one statement; an unknown id is not found.
      // Its answer may come after the first sleepers have heard of their end: not whileHeld.
      const ended = await bolt(server, 'admin',
        'TERMINATE TRANSACTIONS $ids, \'neo4j-transaction-0\'', { ids });
      assert.deepEqual(ended.map((r) => r.message),
        [...Array(SLEEPERS).fill('Transaction terminated.'), 'Transaction not found.']);
      assert.deepEqual(ended.slice(0, SLEEPERS).map((r) => r.transactionId), ids);
      assert.ok(ended.slice(0, SLEEPERS).every((r) => r.username === 'reader'));

      const statuses = await held.all;
      for (const s of statuses) {
        assert.notEqual(s.status.code, 0, 'a terminated sleeper must fail');
        assert.match(s.status.details, /transaction terminated/);
        assert.ok(s.ended - started < SLEEP_MS, 'a sleeper was ended before its time');
      }
      // None is listed any more.
      assert.deepEqual((await bolt(server, 'admin', 'SHOW TRANSACTIONS'))
        .filter((r) => r.currentQuery === SLEEPER_TEXT), []);
    } finally {
      client.close();
      await admin.close();
      await server.stop();
    }
  });

test('a Bolt client whose statement is terminated gets the Terminated status', async () => {
  const server = await startServer({ args: ['--auth', `admin:${PASSWORDS.admin}`] });
  const admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
  try {
    const text = `CALL apoc.util.sleep(${SLEEP_MS}) RETURN 2 AS two`;
    const session = admin.session();
    const outcome = session.run(text).then(() => null, (e) => e);
    let ids = [];
    for (let i = 0; i < 50 && ids.length === 0; ++i) {
      await sleep(100);
      ids = (await bolt(server, 'admin', 'SHOW TRANSACTIONS'))
        .filter((r) => r.currentQuery === text).map((r) => r.transactionId);
    }
    assert.equal(ids.length, 1);
    const at = Date.now();
    await bolt(server, 'admin', `TERMINATE TRANSACTION '${ids[0]}'`);
    // The statement ends on TERMINATE, not when its sleep is over.
    const e = await outcome;
    await session.close();
    assert.ok(e, 'the terminated statement must fail');
    assert.equal(e.code, 'Neo.ClientError.Transaction.Terminated');
    assert.equal(e.message, 'transaction terminated: TERMINATE TRANSACTION ended it');
    assert.ok(Date.now() - at < SLEEP_MS);
  } finally {
    await admin.close();
    await server.stop();
  }
});

test('with the pool and its queue full, SHOW and TERMINATE TRANSACTIONS answer on every front end',
  async () => {
    // A pool of 4 threads and 2 places in its queue: 6 sleepers of two users (each within its
    // share of the pool) fill both; new statements are refused as busy, but the listing and the
    // ending of statements are not statements of the pool.
    const server = await startServer({ http: true, grpc: true,
      env: { LUMIVALE_TEST_BLOCKING_THREADS: '4', LUMIVALE_TEST_BLOCKING_QUEUE: '2' },
      args: ['--api-key', KEY, '--auth', `admin:${PASSWORDS.admin}`] });
    const admin = connect(server, neo4j.auth.basic('admin', PASSWORDS.admin));
    const client = grpcClient(server.grpcAddress);
    try {
      for (const who of ['reader', 'other']) {
        await runQuery(admin,
          `CREATE USER ${who} SET PASSWORD '${PASSWORDS[who]}' SET ROLE READER`);
        const warm = await executeQuery(client, { query: 'RETURN 0 AS warm' }, asUser(who));
        assert.equal(warm.status.code, 0, warm.status.details);
      }
      const started = Date.now();
      const held = sleepers(6, (i) =>
        executeQuery(client, { query: SLEEPER_TEXT }, asUser(i % 2 === 0 ? 'reader' : 'other')));
      await sleep(1000 * TIME_SCALE);
      const sleeping = (text) => text.split(`apoc.util.sleep(${SLEEP_MS})`).length - 1;
      const show = 'SHOW TRANSACTIONS';

      await whileHeld(held, 'Bolt SHOW TRANSACTIONS', async () => {
        const rows = await bolt(server, 'admin', show);
        assert.equal(rows.filter((r) => r.currentQuery === SLEEPER_TEXT).length, 4);
      });
      await whileHeld(held, 'HTTP SHOW TRANSACTIONS', async () => {
        const [status, body] = await httpQuery(server, KEY, show);
        assert.equal(status, 200, body);
        assert.equal(sleeping(body), 4, body);
      });
      await whileHeld(held, 'WebSocket SHOW TRANSACTIONS', async () => {
        const reply = await wsQuery(server, KEY, show);
        assert.equal(reply.type, 'complete', reply.message);
        assert.equal(reply.rows.filter((r) => r.currentQuery === SLEEPER_TEXT).length, 4);
      });
      await whileHeld(held, 'MCP SHOW TRANSACTIONS', async () => {
        const r = await mcpQuery(server, show);
        assert.notEqual(r.isError, true, r.content[0].text);
        assert.equal(sleeping(r.content[0].text), 4, r.content[0].text);
      });
      await whileHeld(held, 'gRPC SHOW TRANSACTIONS', async () => {
        const other = grpcClient(server.grpcAddress);
        const r = await executeQuery(other, { query: show }, asUser('admin'));
        other.close();
        assert.equal(r.status.code, 0, r.status.details);
        assert.equal(sleeping(JSON.stringify(r.items)), 4);
      });

      // Ending the running ones lets the queued ones start; those are ended in turn, the first
      // round over WebSocket, the others over Bolt.
      let rounds = 0;
      let done = false;
      held.all.then(() => { done = true; });
      while (!done && rounds < 20) {
        const ids = (await bolt(server, 'admin', show))
          .filter((r) => r.currentQuery === SLEEPER_TEXT).map((r) => r.transactionId);
        if (ids.length > 0) {
          const ended = await (async () => {
            if (rounds > 0) return bolt(server, 'admin', 'TERMINATE TRANSACTIONS $ids', { ids });
            const listed = ids.map((id) => `'${id}'`).join(', ');
            const reply = await wsQuery(server, KEY, `TERMINATE TRANSACTIONS ${listed}`);
            assert.equal(reply.type, 'complete', reply.message);
            return reply.rows;
          })();
          assert.deepEqual(ended.map((r) => r.transactionId), ids);
          assert.ok(ended.every((r) => r.message === 'Transaction terminated.'));
        }
        ++rounds;
        await sleep(200);
      }
      const statuses = await held.all;
      for (const s of statuses) {
        assert.match(s.status.details, /transaction terminated/);
        assert.ok(s.ended - started < SLEEP_MS, 'a sleeper was ended before its time');
      }
    } finally {
      client.close();
      await admin.close();
      await server.stop();
    }
  });
