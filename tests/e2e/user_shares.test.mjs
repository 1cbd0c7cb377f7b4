// Per-user shares and sessions that end with their user. One READER that opens logged-on Bolt
// sessions until it is refused stops at its share (3/4 of the 256 places by default) with
// "too many connections for user 'reader'", and an ADMIN from a clean client still logs on and
// runs SHOW TRANSACTIONS, TERMINATE TRANSACTIONS and RETURN 1 on Bolt, HTTP and gRPC; a READER's
// gRPC calls in flight stop at its share likewise. Dropping a user or changing its password ends
// its Bolt connections (the running statement and open transaction with them), its open gRPC
// transactions and its gRPC channels' statements; a user changing its own password keeps the
// connection that asked.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, TAG, hello, logon, pull, run } from './lib/bolt-raw.mjs';
import { authMetadata, call, executeQuery, grpcClient, grpcLibrary, statusCodes } from './lib/grpc.mjs';
import { adminProbeTable, within } from './lib/probe.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const WAIT_MS = 30000 * TIME_SCALE;
const KEY = 'lmv_e2e_user_shares_key_0123456789abcdef';
const ADMIN_PASSWORD = 'AdminPass1';
const basic = (user, password) => ({ scheme: 'basic', principal: user, credentials: password });


// A raw Bolt session logged on as `user`: resolves to the connection and the LOGON answer
// ({tag, text}); a refused one is closed by the server after its FAILURE.
async function rawLogon(server, user, password) {
  const c = new RawConnection(server.port);
  await c.handshake();
  await c.write(Buffer.concat([hello(), logon(basic(user, password))]));
  const m = await c.waitMessages(2, WAIT_MS);
  assert.equal(m.length, 2, `no LOGON answer for ${user}`);
  return { c, tag: m[1].tag, text: m[1].body.toString('latin1') };
}

// Runs `query` on a raw logged-on session; resolves to the tag of the PULL's summary (the RUN's
// FAILURE when it failed), or 'closed' when the server closed the connection first.
async function rawRun(c, query) {
  const before = c.messages().length;
  await c.write(Buffer.concat([run(query), pull()]));
  const answers = () => c.messages().slice(before).filter((m) => m.tag !== TAG.RECORD);
  await c.until(() => c.closed || answers().length >= 2, WAIT_MS, `answer to ${query}`);
  const [first, second] = answers();
  if (!second) return 'closed';
  return first.tag === TAG.FAILURE ? first.tag : second.tag;
}

function http(server, query) {
  return fetch(`${server.httpUrl}/api/query`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ query }),
  }).then(async (r) => {
    const text = await r.text();
    assert.equal(r.status, 200, text);
    return JSON.parse(text);
  });
}

// A QueryChannel of `user` left open (no request yet): resolves once the server has either
// refused it (its status) or taken it (no status within a moment).
function openChannel(client, user, password) {
  const stream = client.QueryChannel(authMetadata({ user, password }));
  const ended = new Promise((resolve) => {
    stream.on('error', (error) => resolve({ code: error.code, details: error.details }));
    stream.on('end', () => resolve({ code: 0, details: '' }));
    stream.on('data', () => {});
  });
  return { stream, ended };
}

// An ADMIN from fresh clients on each front end: log-on, SHOW TRANSACTIONS, TERMINATE of an id
// nobody holds, RETURN 1. Each answers; the figures are printed.
async function adminProbes(server, label) {
  const figures = [];
  const bolt = connect(server, neo4j.auth.basic('admin', ADMIN_PASSWORD));
  const grpc = grpcClient(server.grpcAddress);
  const md = () => authMetadata({ user: 'admin', password: ADMIN_PASSWORD });
  const grpcQuery = async (query) => {
    const r = await executeQuery(grpc, { query }, md());
    assert.equal(r.status.code, 0, r.status.details);
    return r;
  };
  try {
    const probes = adminProbeTable(bolt, (text) => http(server, text), grpcQuery);
    for (const [name, probe] of Object.entries(probes)) {
      const { ms } = await within(probe(), `${label}: ${name}`);
      figures.push(`${name} ${ms} ms`);
    }
  } finally {
    grpc.close();
    await bolt.close();
  }
  console.log(`# ${label}: ${figures.join(', ')}`);
}

test('one READER stops at its share of Bolt sessions and gRPC calls; the ADMIN still gets in', async () => {
  // A share of 6 % keeps the crowd small: 15 of Bolt's 256 places, 61 of gRPC's 1,024 calls.
  const server = await startServer({
    http: true, grpc: true,
    args: ['--auth', `admin:${ADMIN_PASSWORD}`, '--api-key', KEY, '--user-share-percent', '6'],
  });
  const admin = connect(server, neo4j.auth.basic('admin', ADMIN_PASSWORD));
  const sessions = [];
  const channels = [];
  const grpc = grpcClient(server.grpcAddress);
  try {
    await runQuery(admin, "CREATE USER reader SET PASSWORD 'ReaderPass1' SET ROLE READER");
    await runQuery(admin, "CREATE USER other SET PASSWORD 'OtherPass1' SET ROLE READER");
    // Bolt: as many idle logged-on sessions as the READER gets, then one more.
    let refusal;
    for (let i = 0; i < 64 && !refusal; i++) {
      const s = await rawLogon(server, 'reader', 'ReaderPass1');
      sessions.push(s.c);
      if (s.tag !== TAG.SUCCESS) refusal = s;
    }
    assert.ok(refusal, 'the READER was never refused');
    assert.equal(refusal.tag, TAG.FAILURE);
    assert.match(refusal.text, /too many connections for user 'reader'/);
    assert.equal(sessions.length - 1, 15, 'the READER holds 6 % of 256 places');
    // Refused with its FAILURE, then closed.
    await refusal.c.until(() => refusal.c.closed, WAIT_MS, 'close after the refusal');
    // The earlier sessions are served, and another user still logs on.
    assert.equal(await rawRun(sessions[0], 'RETURN 1'), TAG.SUCCESS);
    const other = await rawLogon(server, 'other', 'OtherPass1');
    sessions.push(other.c);
    assert.equal(other.tag, TAG.SUCCESS);

    // gRPC: as many open channels as the READER gets (its calls in flight), then one more. A
    // first call lets the server remember the credentials, so the channels are taken in the order
    // they arrive.
    const warm = await executeQuery(grpc, { query: 'RETURN 1' },
      authMetadata({ user: 'reader', password: 'ReaderPass1' }));
    assert.equal(warm.status.code, 0, warm.status.details);
    for (let i = 0; i < 61; i++) channels.push(openChannel(grpc, 'reader', 'ReaderPass1'));
    const extra = openChannel(grpc, 'reader', 'ReaderPass1');
    channels.push(extra);
    const refused = await within(extra.ended, 'the channel past the share');
    assert.equal(refused.value.code, statusCodes().RESOURCE_EXHAUSTED);
    assert.equal(refused.value.details, 'server busy: try again');
    // A READER's call of another kind is refused as well while its channels are open.
    const r = await executeQuery(grpc, { query: 'RETURN 1' },
      authMetadata({ user: 'reader', password: 'ReaderPass1' }));
    assert.equal(r.status.code, statusCodes().RESOURCE_EXHAUSTED, r.status.details);

    await adminProbes(server, 'a READER at its share');
    // Its channels closed, the READER's calls are served again.
    for (const ch of channels) ch.stream.end();
    await Promise.all(channels.map((ch) => ch.ended));
    let served = false;
    for (let i = 0; i < 100 && !served; i++) {
      const again = await executeQuery(grpc, { query: 'RETURN 1' },
        authMetadata({ user: 'reader', password: 'ReaderPass1' }));
      served = again.status.code === 0;
      if (!served) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.ok(served, 'the READER is not served after its calls ended');
  } finally {
    for (const c of sessions) c.end();
    for (const ch of channels) ch.stream.cancel();
    grpc.close();
    await admin.close();
    await server.stop();
  }
});

test('one READER holds at most its share of the statement pool, on gRPC and Bolt', async () => {
  // 4 threads and 4 places in the queue: the READER's share is 6 of the 8.
  const server = await startServer({
    http: true, grpc: true,
    env: { LUMIVALE_TEST_BLOCKING_THREADS: '4', LUMIVALE_TEST_BLOCKING_QUEUE: '4' },
    args: ['--auth', `admin:${ADMIN_PASSWORD}`, '--api-key', KEY],
  });
  const admin = connect(server, neo4j.auth.basic('admin', ADMIN_PASSWORD));
  const grpc = grpcClient(server.grpcAddress);
  const reader = connect(server, neo4j.auth.basic('reader', 'ReaderPass1'));
  const asReader = () => authMetadata({ user: 'reader', password: 'ReaderPass1' });
  const sleepMs = 4000 * TIME_SCALE;
  try {
    await runQuery(admin, "CREATE USER reader SET PASSWORD 'ReaderPass1' SET ROLE READER");
    await runQuery(admin, "CREATE USER other SET PASSWORD 'OtherPass1' SET ROLE READER");
    const warm = await executeQuery(grpc, { query: 'RETURN 0' }, asReader());
    assert.equal(warm.status.code, 0, warm.status.details);
    await runQuery(reader, 'RETURN 0');
    const sleeper = `CALL apoc.util.sleep(${sleepMs}) RETURN 1 AS one`;
    const pending = Array.from({ length: 6 }, () => executeQuery(grpc, { query: sleeper }, asReader()));
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const r = await runQuery(admin, "SHOW TRANSACTIONS YIELD username WHERE username = 'reader' RETURN count(*) AS n");
      if (r.records[0].get('n').toNumber() >= 4) break;
      assert.ok(Date.now() < deadline, 'the sleepers did not start');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    // The READER's next statement is refused on every front end it uses; another READER's runs.
    const over = await executeQuery(grpc, { query: 'UNWIND range(1, 2) AS x RETURN x' }, asReader());
    assert.equal(over.status.code, statusCodes().RESOURCE_EXHAUSTED);
    assert.equal(over.status.details, 'server busy: try again');
    await assert.rejects(runQuery(reader, 'UNWIND range(1, 3) AS x RETURN x'), (e) => {
      assert.equal(e.code, 'Neo.TransientError.Request.ResourceExhaustion');
      assert.equal(e.message, 'server busy: try again');
      return true;
    });
    const other = await executeQuery(grpc, { query: 'UNWIND range(1, 4) AS x RETURN x' },
      authMetadata({ user: 'other', password: 'OtherPass1' }));
    assert.equal(other.status.code, 0, other.status.details);
    await adminProbes(server, 'a READER at its share of the pool');
    const statuses = await Promise.all(pending);
    assert.deepEqual(statuses.map((x) => x.status.code), Array(6).fill(0));
    // Its statements done, the READER is served again.
    assert.equal((await runQuery(reader, 'RETURN 5 AS five')).records[0].get('five').toNumber(), 5);
  } finally {
    grpc.close();
    await reader.close();
    await admin.close();
    await server.stop();
  }
});

// How a user is ended, and the password it logs on with afterwards (none: it is gone).
const ENDINGS = [
  { name: 'DROP USER', statement: 'DROP USER victim', after: null },
  { name: 'ALTER USER ... SET PASSWORD', statement: "ALTER USER victim SET PASSWORD 'NewPass2'", after: 'NewPass2' },
];

test('dropping a user or changing its password ends its sessions on Bolt and gRPC', async () => {
  const server = await startServer({ http: true, grpc: true, args: ['--auth', `admin:${ADMIN_PASSWORD}`, '--api-key', KEY] });
  const admin = connect(server, neo4j.auth.basic('admin', ADMIN_PASSWORD));
  const grpc = grpcClient(server.grpcAddress);
  const open = [];
  try {
    for (const ending of ENDINGS) {
      await runQuery(admin, "CREATE USER victim SET PASSWORD 'OldPass1' SET ROLE EDITOR");
      // Idle sessions, one in an open write transaction, one running a long statement.
      const idle = [];
      for (let i = 0; i < 4; i++) {
        const s = await rawLogon(server, 'victim', 'OldPass1');
        assert.equal(s.tag, TAG.SUCCESS, ending.name);
        idle.push(s.c);
        open.push(s.c);
      }
      const victim = connect(server, neo4j.auth.basic('victim', 'OldPass1'));
      const tx = victim.session().beginTransaction();
      await tx.run('CREATE (:Uncommitted {by: $by})', { by: ending.name });
      const sleeper = victim.session();
      const sleeping = sleeper.run('CALL apoc.util.sleep(30000)').then(() => 'ran', (e) => e);
      // A gRPC transaction of the user, and a channel running a long statement.
      const md = authMetadata({ user: 'victim', password: 'OldPass1' });
      const begun = await call(grpc, 'BeginTransaction', {}, md);
      assert.equal(begun.error, undefined, ending.name);
      const txId = begun.value.transaction_id;
      const channel = grpc.QueryChannel(authMetadata({ user: 'victim', password: 'OldPass1' }));
      const channelItems = [];
      channel.on('data', (item) => channelItems.push(item));
      channel.on('error', () => {});
      channel.write({ request_id: 1, query: 'CALL apoc.util.sleep(30000)' });
      const deadline = Date.now() + WAIT_MS;
      for (;;) {
        const r = await runQuery(admin, "SHOW TRANSACTIONS YIELD username, currentQuery WHERE username = 'victim' "
          + "AND currentQuery STARTS WITH 'CALL apoc.util.sleep' RETURN count(*) AS n");
        if (r.records[0].get('n').toNumber() >= 2) break;
        assert.ok(Date.now() < deadline, `${ending.name}: the sleepers did not start`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }

      await runQuery(admin, ending.statement);

      // Bolt: every idle session is closed, the sleeper and the open transaction fail.
      await Promise.all(idle.map((c) => c.until(() => c.closed, WAIT_MS, `${ending.name}: Bolt session closed`)));
      const slept = await within(sleeping, `${ending.name}: the Bolt sleeper`);
      assert.ok(slept.value instanceof Error, `${ending.name}: the sleeper ran on: ${slept.value}`);
      await assert.rejects(tx.run('RETURN 1'), `${ending.name}: the Bolt transaction goes on`);
      await victim.close().catch(() => {});
      // The transaction's write is gone.
      const left = await runQuery(admin, 'MATCH (n:Uncommitted) RETURN count(n) AS n');
      assert.equal(left.records[0].get('n').toNumber(), 0, ending.name);
      // gRPC: the channel's statement stops with an error; the transaction is gone, whatever the
      // password.
      const finished = () => channelItems.find((i) => i.error || i.summary);
      const { value: last } = await within((async () => {
        while (!finished()) await new Promise((resolve) => setTimeout(resolve, 20));
        return finished();
      })(), `${ending.name}: the channel's statement`);
      assert.ok(last.error, `${ending.name}: the channel's sleep ran to its end`);
      channel.cancel();
      if (ending.after === null) {
        await runQuery(admin, "CREATE USER victim SET PASSWORD 'OldPass1' SET ROLE EDITOR");
      }
      const password = ending.after ?? 'OldPass1';
      const later = await executeQuery(grpc, { query: 'RETURN 1', transaction_id: txId },
        authMetadata({ user: 'victim', password }));
      assert.equal(later.status.code, statusCodes().NOT_FOUND, `${ending.name}: ${later.status.details}`);
      // The old password no longer logs on; the user (or its new self) does.
      const old = await rawLogon(server, 'victim', 'OldPass1');
      open.push(old.c);
      assert.equal(old.tag, ending.after === null ? TAG.SUCCESS : TAG.FAILURE, ending.name);
      await runQuery(admin, 'DROP USER victim');
    }
  } finally {
    for (const c of open) c.end();
    grpc.close();
    await admin.close();
    await server.stop();
  }
});

test('an ADMIN changing its own password keeps its connection; its other sessions end', async () => {
  const server = await startServer({ args: ['--auth', `admin:${ADMIN_PASSWORD}`] });
  const open = [];
  try {
    const me = await rawLogon(server, 'admin', ADMIN_PASSWORD);
    const elsewhere = await rawLogon(server, 'admin', ADMIN_PASSWORD);
    open.push(me.c, elsewhere.c);
    assert.equal(await rawRun(me.c, "ALTER USER admin SET PASSWORD 'AdminPass2'"), TAG.SUCCESS);
    await elsewhere.c.until(() => elsewhere.c.closed, WAIT_MS, 'the other session closed');
    assert.equal(await rawRun(me.c, 'RETURN 1'), TAG.SUCCESS);
    const again = await rawLogon(server, 'admin', 'AdminPass2');
    open.push(again.c);
    assert.equal(again.tag, TAG.SUCCESS);
  } finally {
    for (const c of open) c.end();
    await server.stop();
  }
});
