// Query notifications through the driver: the result summary carries the cartesian-product,
// unknown-label and unbounded-pattern warnings, and the client's notification filter (minimum
// severity, disabled categories) holds them back. The same statement earns the same ones over
// gRPC.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, connect } from './lib/server.mjs';
import { call, executeQuery, grpcClient, grpcLibrary } from './lib/grpc.mjs';

let server;
let driver;

before(async () => {
  server = await startServer();
  driver = connect(server);
});

after(async () => {
  await driver?.close();
  await server?.stop();
});

async function notifications(query, sessionConfig = {}) {
  const session = driver.session(sessionConfig);
  try {
    const result = await session.run(query);
    return result.summary.notifications;
  } finally {
    await session.close();
  }
}

const endsWith = (list, suffix) => list.filter((n) => n.code.endsWith(suffix));

test('disconnected patterns give one cartesian-product warning', async () => {
  const list = await notifications('MATCH (a), (b) RETURN a, b');
  assert.equal(list.length, 1, JSON.stringify(list));
  assert.ok(list[0].code.endsWith('CartesianProductWarning'), list[0].code);
  assert.ok(list[0].description.includes('(2 disconnected patterns)'), list[0].description);
  assert.equal(list[0].rawSeverityLevel, 'WARNING');
  assert.equal(list[0].rawCategory, 'PERFORMANCE');
});

test('an unknown label is named until it exists', async () => {
  const list = await notifications('MATCH (n:Nope) RETURN n');
  assert.equal(list.length, 1, JSON.stringify(list));
  assert.ok(list[0].code.endsWith('UnknownLabelWarning'), list[0].code);
  assert.ok(list[0].description.includes('Nope'), list[0].description);
  assert.equal(list[0].rawCategory, 'HINT');
  await notifications('CREATE (:Nope)');
  assert.deepEqual(await notifications('MATCH (n:Nope) RETURN n'), []);
});

test('an unbounded variable-length pattern is reported', async () => {
  const list = await notifications('MATCH (a)-[*]->(b) RETURN b');
  assert.equal(endsWith(list, 'UnboundedVariableLengthPatternWarning').length, 1,
    JSON.stringify(list));
  assert.deepEqual(await notifications('MATCH (a)-[*1..3]->(b) RETURN b'), []);
});

test('the notification filter holds warnings back', async () => {
  const query = 'MATCH (a), (b) RETURN a, b';
  assert.deepEqual(
    await notifications(query, { notificationFilter: { minimumSeverityLevel: 'OFF' } }), []);
  assert.deepEqual(
    await notifications(query, { notificationFilter: { disabledCategories: ['PERFORMANCE'] } }),
    []);
  const hintsOff = await notifications('MATCH (a:Nope2), (b) RETURN a',
    { notificationFilter: { disabledCategories: ['HINT'] } });
  assert.equal(hintsOff.length, 1, JSON.stringify(hintsOff));
  assert.ok(hintsOff[0].code.endsWith('CartesianProductWarning'));
});

const NOTES_KEY = 'lmv_e2e_notifications_key_0123456789abcdef';

// The codes' last words, in order, or "none".
const named = (codes) => (codes.length === 0 ? 'none'
  : codes.map((c) => c.slice(c.lastIndexOf('.') + 1)).join(','));

// Each way in runs one statement and tells the notifications its answer carries. The
// transactions are rolled back after their one statement.
const noteWays = {
  async bolt(server, text, inTransaction) {
    const d = connect(server);
    const session = d.session();
    try {
      const tx = inTransaction ? await session.beginTransaction() : null;
      const r = await (tx ?? session).run(text);
      if (tx) await tx.rollback();
      return named(r.summary.notifications.map((n) => n.code));
    } finally {
      await session.close();
      await d.close();
    }
  },
  async grpc(server, text, inTransaction) {
    const client = grpcClient(server.grpcAddress);
    try {
      let transaction_id;
      if (inTransaction) transaction_id = (await call(client, 'BeginTransaction', {})).value.transaction_id;
      const r = await executeQuery(client, { query: text, ...(transaction_id ? { transaction_id } : {}) });
      if (transaction_id) await call(client, 'RollbackTransaction', { transaction_id });
      assert.equal(r.status.code, 0, r.status.details);
      return named(r.items.at(-1).summary.notifications.map((n) => n.code));
    } finally {
      client.close();
    }
  },
  // A QueryChannel answer's summary never carries notifications.
  async channel(server, text) {
    const { grpc } = grpcLibrary();
    const client = grpcClient(server.grpcAddress);
    try {
      const items = await new Promise((resolve, reject) => {
        const got = [];
        const stream = client.QueryChannel(new grpc.Metadata());
        stream.on('data', (item) => got.push(item));
        stream.on('error', reject);
        stream.on('end', () => resolve(got));
        stream.write({ query: text });
        stream.end();
      });
      return named(items.at(-1).summary.notifications.map((n) => n.code));
    } finally {
      client.close();
    }
  },
  // The HTTP query route reports none.
  async http(server, text) {
    const r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST',
      headers: { 'x-api-key': NOTES_KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ query: text }),
    });
    const body = await r.json();
    assert.equal(r.status, 200, JSON.stringify(body));
    return 'notifications' in body ? `notifications ${JSON.stringify(body.notifications)}` : 'none';
  },
};

test('the same statement earns the same notifications on Bolt and gRPC, in a transaction or not',
  async () => {
    const own = await startServer({ grpc: true, http: true, args: ['--api-key', NOTES_KEY] });
    try {
      const rows = [
        ['MATCH (a), (b) RETURN a', 'CartesianProductWarning'],
        ['MATCH (n:Absent) RETURN n', 'UnknownLabelWarning'],
        ['MATCH (a)-[*]->(b) RETURN b', 'UnboundedVariableLengthPatternWarning'],
        ['MATCH (a:Absent), (b) RETURN a', 'CartesianProductWarning,UnknownLabelWarning'],
        ['RETURN 1 AS one', 'none'],
        // The server's own statements are never scanned for them.
        ['CALL db.labels()', 'none'],
      ];
      const got = [];
      const want = [];
      for (const [text, notes] of rows) {
        for (const [way, inTransaction] of [['bolt', false], ['bolt', true], ['grpc', false],
          ['grpc', true], ['channel', false], ['http', false]]) {
          const label = `${text} / ${way}${inTransaction ? ' in a transaction' : ''}`;
          got.push(`${label}: ${await noteWays[way](own, text, inTransaction)}`);
          want.push(`${label}: ${way === 'channel' || way === 'http' ? 'none' : notes}`);
        }
      }
      assert.deepEqual(got, want);
    } finally {
      await own.stop();
    }
  });

test("a statement's notifications reach its own summary only", async () => {
  // One connection for all, so every statement meets what the one before left on it.
  const one = connect(server, undefined, { maxConnectionPoolSize: 1 });
  try {
    const setup = one.session();
    await setup.run('UNWIND range(1, 3) AS i CREATE (:Own {i: i})');
    await setup.close();
    // Refused before it opened a result: its warnings go with it, not to the next answer.
    const reading = one.session({ defaultAccessMode: 'READ' });
    await assert.rejects(reading.run('MATCH (a:Nope3), (b) CREATE (c)'),
      (e) => e.code === 'Neo.ClientError.Statement.AccessMode');
    await reading.close();
    const session = one.session({ fetchSize: 1 });
    try {
      assert.deepEqual((await session.run('CALL db.ping()')).summary.notifications, []);
      assert.deepEqual((await session.run('RETURN 1')).summary.notifications, []);
      // A result still open keeps its warnings while another statement of its transaction runs.
      const tx = await session.beginTransaction();
      const open = tx.run('MATCH (a:Own), (b:Own) RETURN a.i, b.i');
      const rows = open[Symbol.asyncIterator]();
      assert.equal((await rows.next()).done, false);
      assert.deepEqual((await tx.run('RETURN 2')).summary.notifications, []);
      let count = 1;
      while (!(await rows.next()).done) count += 1;
      assert.equal(count, 9);
      const notes = (await open.summary()).notifications;
      assert.deepEqual(notes.map((n) => n.code), ['Neo.ClientNotification.Statement.CartesianProductWarning']);
      await tx.rollback();
    } finally {
      await session.close();
    }
  } finally {
    await one.close();
  }
});
