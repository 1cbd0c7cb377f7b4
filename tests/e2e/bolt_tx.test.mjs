// Explicit transactions through the driver and on the wire: visibility, rollback on every way
// out, access mode, the time limit, the writer lock shared with auto-commit writes, durability.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, message, run, pull, TAG } from './lib/bolt-raw.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();
const BEGIN = 0x11;
const COMMIT = 0x12;
const ROLLBACK = 0x13;

let server;
let driver;
test.before(async () => {
  server = await startServer();
  driver = connect(server, undefined, { maxConnectionPoolSize: 100 });
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

async function count(label) {
  const r = await runQuery(driver, `MATCH (n:${label}) RETURN count(n) AS n`);
  return r.records[0].get('n').toNumber();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The FAILURE's code and message texts in a raw answer (enough to match on).
const text = (m) => m.body.toString('latin1');

test('a write transaction is seen by others after COMMIT and not before', async () => {
  const session = driver.session();
  const tx = session.beginTransaction();
  await tx.run('CREATE (:V {n: 1})');
  const own = await tx.run('MATCH (v:V) RETURN count(v) AS n');
  assert.equal(own.records[0].get('n').toNumber(), 1, 'the transaction sees its own write');
  assert.equal(await count('V'), 0);
  await tx.commit();
  assert.equal(await count('V'), 1);
  assert.match(session.lastBookmarks()[0], /^FB:\d+:\d+$/);
  await session.close();

  const s2 = driver.session();
  const n = await s2.executeWrite(async (t) => {
    await t.run('CREATE (:V {n: 2})');
    return (await t.run('MATCH (v:V) RETURN count(v) AS n')).records[0].get('n').toNumber();
  });
  assert.equal(n, 2);
  await s2.close();
  assert.equal(await count('V'), 2);
});

test('rollback and a connection closed mid-transaction leave nothing', async () => {
  const session = driver.session();
  const tx = session.beginTransaction();
  await tx.run('CREATE (:Gone)');
  await tx.rollback();
  await session.close();
  assert.equal(await count('Gone'), 0);

  const raw = new RawConnection(server.port);
  await raw.login();
  await raw.write(Buffer.concat([message(BEGIN, {}), run('CREATE (:Gone)'), pull()]));
  const m = await raw.waitMessages(3);
  assert.deepEqual(m.map((x) => x.tag), [TAG.SUCCESS, TAG.SUCCESS, TAG.SUCCESS]);
  raw.end();
  // The writer lock comes free: an auto-commit write goes through, and nothing of the dropped
  // transaction remains.
  await runQuery(driver, 'CREATE (:After)');
  assert.equal(await count('Gone'), 0);
  assert.equal(await count('After'), 1);
});

test('executeRead refuses a write with the access-mode code', async () => {
  const session = driver.session();
  const e = await failure(session.executeRead((t) => t.run('CREATE (n)')));
  assert.match(e.code, /Statement\.AccessMode$/);
  const r = await session.executeRead((t) => t.run('RETURN 7 AS x'));
  assert.equal(r.records[0].get('x').toNumber(), 7);
  await session.close();
});

test('the time limit rolls the transaction back and frees the writer lock', async () => {
  const session = driver.session();
  const tx = session.beginTransaction({ timeout: 100 });
  await tx.run('CREATE (:Late)');
  // The silent transaction's lock goes at its limit: this write waits about 100 ms, not until
  // the 30 s guard (which only catches a lock held for ever).
  const started = Date.now();
  await runQuery(driver, 'CREATE (:OnTime)');
  assert.ok(Date.now() - started < 30000, 'the auto-commit write got the lock');
  const e = await failure(tx.run('RETURN 1'));
  assert.match(e.code, /Transaction\.TransactionTimedOut$/);
  assert.match(e.message, /^transaction timed out after \d+ms \(limit: 100ms\)$/);
  await tx.close().catch(() => {});
  await session.close();
  assert.equal(await count('Late'), 0);
  assert.equal(await count('OnTime'), 1);
});

test('50 concurrent executeWrite increments all land', async () => {
  await runQuery(driver, 'CREATE (:C {n: 0})');
  await Promise.all(Array.from({ length: 50 }, async () => {
    const s = driver.session();
    try {
      await s.executeWrite((t) => t.run('MATCH (c:C) SET c.n = c.n + 1'));
    } finally {
      await s.close();
    }
  }));
  const r = await runQuery(driver, 'MATCH (c:C) RETURN c.n AS n');
  assert.equal(r.records[0].get('n').toNumber(), 50);
});

test('writers wait for an open transaction, which is still served', async () => {
  const session = driver.session();
  const tx = session.beginTransaction();
  await tx.run('CREATE (:Y)');
  let autoDone = false;
  const auto = runQuery(driver, 'CREATE (:Z)').then(() => { autoDone = true; });
  // 64 more connections waiting for the writer lock.
  const waiters = [];
  for (let i = 0; i < 64; i++) {
    const raw = new RawConnection(server.port);
    waiters.push(raw);
  }
  await Promise.all(waiters.map((w) => w.login()));
  await Promise.all(waiters.map((w) => w.write(Buffer.concat([run('CREATE (:W)'), pull()]))));
  await sleep(200);
  assert.equal(autoDone, false, 'the auto-commit write waited');
  await tx.run('CREATE (:Y)');
  await tx.commit();
  await auto;
  await Promise.all(waiters.map((w) => w.waitMessages(2, 20000)));
  for (const w of waiters) {
    assert.deepEqual(w.messages().map((x) => x.tag), [TAG.SUCCESS, TAG.SUCCESS]);
    w.end();
  }
  await session.close();
  assert.equal(await count('Y'), 2);
  assert.equal(await count('Z'), 1);
  assert.equal(await count('W'), 64);
});

test('a first write waits for the writer lock no longer than its time limit', async () => {
  const session = driver.session();
  const tx = session.beginTransaction();
  await tx.run('CREATE (:Holder)');
  const raw = new RawConnection(server.port);
  await raw.login();
  // BEGIN takes no lock: it is answered at once, and the CREATE waits for the lock.
  await raw.write(Buffer.concat([message(BEGIN, { tx_timeout: 200 }), run('CREATE (:Late)'), pull(),
    message(ROLLBACK)]));
  const m = await raw.waitMessages(4, 5000);
  assert.deepEqual(m.map((x) => x.tag), [TAG.SUCCESS, TAG.FAILURE, TAG.IGNORED, TAG.IGNORED]);
  assert.match(text(m[1]), /TransactionTimedOut/);
  assert.match(text(m[1]), /transaction timed out after \d+ms \(limit: 200ms\)/);
  raw.end();
  await tx.commit();
  await session.close();
  assert.equal(await count('Holder'), 1);
  assert.equal(await count('Late'), 0);
});

test('a failed statement ends the transaction and its writer lock at once', async () => {
  const raw = new RawConnection(server.port);
  await raw.login();
  await raw.write(Buffer.concat([message(BEGIN, {}), run('CREATE (:Failed)'), pull(),
    run('RETURN 1 / 0'), message(COMMIT)]));
  const m = await raw.waitMessages(5);
  assert.deepEqual(m.map((x) => x.tag),
    [TAG.SUCCESS, TAG.SUCCESS, TAG.SUCCESS, TAG.FAILURE, TAG.IGNORED]);
  // Before RESET, another client writes without waiting for it: the failed transaction's lock is
  // gone (the 30 s guard only catches a lock held until RESET).
  const started = Date.now();
  await runQuery(driver, 'CREATE (:NotBlocked)');
  assert.ok(Date.now() - started < 30000);
  raw.received = Buffer.alloc(0);
  await raw.write(Buffer.concat([message(TAG.RESET), run('MATCH (f:Failed) RETURN count(f)'),
    pull()]));
  const after = await raw.waitMessages(4);
  assert.deepEqual(after.map((x) => x.tag), [TAG.SUCCESS, TAG.SUCCESS, TAG.RECORD, TAG.SUCCESS]);
  assert.equal(after[2].body.at(-1), 0, 'count 0');
  raw.end();
});

test('pipelined requests are answered in order, a long result included', async () => {
  const raw = new RawConnection(server.port);
  await raw.login();
  await raw.write(Buffer.concat([message(BEGIN, {}), run('UNWIND range(1, 20000) AS i RETURN i'),
    pull(), run('CREATE (:Piped)'), pull(), message(COMMIT), run('RETURN 1 AS one'), pull()]));
  const m = await raw.waitMessages(20009, 20000);
  const tags = m.map((x) => x.tag);
  assert.deepEqual(tags.slice(0, 2), [TAG.SUCCESS, TAG.SUCCESS]);
  assert.ok(tags.slice(2, 20002).every((t) => t === TAG.RECORD));
  assert.deepEqual(tags.slice(20002),
    [TAG.SUCCESS, TAG.SUCCESS, TAG.SUCCESS, TAG.SUCCESS, TAG.SUCCESS, TAG.RECORD, TAG.SUCCESS]);
  assert.ok(text(m[20005]).includes('bookmark'), 'the COMMIT answer in its place');
  raw.end();
  assert.equal(await count('Piped'), 1);
});

test('state answers: unexpected requests, unknown database, read-mode bookmarks', async () => {
  const cases = [
    // [requests, expected tags, a text the last answer holds]
    [[message(COMMIT)], [TAG.FAILURE], 'unexpected COMMIT'],
    [[message(ROLLBACK)], [TAG.FAILURE], 'unexpected ROLLBACK'],
    [[message(BEGIN, {}), message(BEGIN, {}), message(ROLLBACK)],
      [TAG.SUCCESS, TAG.FAILURE, TAG.SUCCESS], null],
    [[message(BEGIN, { mode: 'r', db: 'nosuch' }), message(ROLLBACK)],
      [TAG.FAILURE, TAG.IGNORED], null],
    [[message(BEGIN, { mode: 'r', bookmarks: ['FB:1:2', 'junk', 7], tx_timeout: -5 }),
      run('RETURN 1 AS x'), pull(), message(COMMIT)],
    [TAG.SUCCESS, TAG.SUCCESS, TAG.RECORD, TAG.SUCCESS, TAG.SUCCESS], 'FB:'],
  ];
  for (const [requests, tags, last] of cases) {
    const raw = new RawConnection(server.port);
    await raw.login();
    await raw.write(Buffer.concat(requests));
    const m = await raw.waitMessages(tags.length);
    assert.deepEqual(m.map((x) => x.tag), tags, String(requests.length));
    if (last) assert.ok(text(m.at(-1)).includes(last), text(m.at(-1)));
    if (tags[0] === TAG.FAILURE && requests.length === 2) {
      assert.ok(text(m[0]).includes("database 'nosuch' not found"));
    }
    raw.end();
  }
  // The unexpected BEGIN left the open transaction alone (its ROLLBACK succeeded above); the
  // BEGIN that named an unknown database opened nothing (ROLLBACK was ignored in FAILED, and the
  // next auto-commit write does not wait).
  await runQuery(driver, 'CREATE (:Free)');
});

test('a commit acknowledged under wal durability survives SIGKILL', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-tx-'));
  try {
    const first = await startServer({ dataDir: dir, args: ['--durability', 'wal'] });
    const d = connect(first);
    const s = d.session();
    await s.executeWrite((t) => t.run('UNWIND range(1, 100) AS i CREATE (:D {i: i})'));
    first.child.kill('SIGKILL');
    await new Promise((r) => first.child.once('exit', r));
    await d.close().catch(() => {});
    const second = await startServer({ dataDir: dir, args: ['--durability', 'wal'] });
    const d2 = connect(second);
    const r = await runQuery(d2, 'MATCH (n) RETURN count(n) AS n');
    assert.equal(r.records[0].get('n').toNumber(), 100);
    await d2.close();
    await second.stop();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a stop with a write transaction open rolls it back and saves the rest', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-tx-'));
  try {
    const first = await startServer({ dataDir: dir });
    const d = connect(first);
    await runQuery(d, 'CREATE (:Kept)');
    const raw = new RawConnection(first.port);
    await raw.login();
    await raw.write(Buffer.concat([message(BEGIN, {}), run('CREATE (:Open)'), pull()]));
    await raw.waitMessages(3);
    await d.close();
    await first.stop();  // exits 0, not stuck behind the open transaction's writer lock
    raw.end();
    const second = await startServer({ dataDir: dir });
    const d2 = connect(second);
    const r = await runQuery(d2, 'MATCH (n) RETURN labels(n)[0] AS l');
    assert.deepEqual(r.records.map((x) => x.get('l')), ['Kept']);
    await d2.close();
    await second.stop();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
