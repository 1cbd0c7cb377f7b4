// Clients that hold the server's shared resources: 64 idle result streams take every reader
// slot, yet a new client's read goes through once a slot frees, idle streams are closed at the
// server's idle limit, and a silent client's write transaction gives the writer lock back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, TAG, message, run, pull } from './lib/bolt-raw.mjs';

const neo4j = loadDriver();
const IDLE_MS = 3000;
let server;
test.before(async () => {
  server = await startServer({
    args: ['--idle-stream-timeout', String(IDLE_MS), '--transaction-timeout', '1500',
      '--query-timeout', '20000'],
  });
});
test.after(async () => { await server.stop(); });

// The FAILURE message text of a raw message body (its map's "message" string).
function failureText(body) {
  const text = body.toString('latin1');
  const at = text.indexOf('message');
  return at < 0 ? '' : text.slice(at + 8).replace(/[^\x20-\x7e]/g, '');
}

test('64 idle streams hold every slot; a new read waits for one, idle ones are closed', async () => {
  const holders = [];
  for (let i = 0; i < 64; i++) {
    const c = new RawConnection(server.port);
    await c.login();
    await c.write(Buffer.concat([run('UNWIND range(1, 1000) AS x RETURN x'), pull(1)]));
    holders.push(c);
  }
  for (const c of holders) await c.waitMessages(3);  // SUCCESS, one RECORD, has_more
  const opened = Date.now();

  const driver = connect(server);
  try {
    const started = Date.now();
    const read = runQuery(driver, 'RETURN 42 AS answer');
    // The read waits instead of failing at once; one holder finishing its stream frees a slot.
    await new Promise((r) => setTimeout(r, 300));
    holders[0].received = Buffer.alloc(0);
    await holders[0].write(message(TAG.DISCARD, { n: -1 }));
    const result = await read;
    assert.equal(result.records[0].get('answer').toNumber(), 42);
    assert.ok(Date.now() - started < IDLE_MS, 'the read waited for the idle limit');

    // The other 63 are closed at the idle limit: their next PULL fails with the limit's text.
    await new Promise((r) => setTimeout(r, Math.max(0, opened + IDLE_MS + 300 - Date.now())));
    for (const c of holders.slice(1)) {
      c.received = Buffer.alloc(0);
      await c.write(pull(10));
    }
    for (const c of holders.slice(1)) {
      const [m] = await c.waitMessages(1);
      assert.equal(m.tag, TAG.FAILURE);
      assert.match(failureText(m.body), /result stream closed after [3-9]\.\d s without a PULL/);
    }
    // Every slot is free again: 64 reads at once succeed.
    const reads = await Promise.all(
      Array.from({ length: 64 }, (_, i) => runQuery(driver, 'RETURN $i AS i', { i })));
    assert.equal(reads.length, 64);
  } finally {
    for (const c of holders) c.end();
    await driver.close();
  }
});

test('a silent write transaction is rolled back at the transaction limit', async () => {
  const driver = connect(server);
  try {
    const silent = driver.session();
    const tx = await silent.beginTransaction();
    await tx.run('CREATE (:Abandoned)');
    // Another client's write waits for the lock, then gets it when the silent one times out (a
    // lock held for ever would leave it waiting until the test's own time-out).
    await runQuery(driver, 'CREATE (:Written)');
    const counts = await runQuery(driver,
      'OPTIONAL MATCH (a:Abandoned) WITH count(a) AS a OPTIONAL MATCH (w:Written) RETURN a, count(w) AS w');
    assert.equal(counts.records[0].get('a').toNumber(), 0);
    assert.equal(counts.records[0].get('w').toNumber(), 1);
    await assert.rejects(tx.commit(), /timed out/);
    await silent.close();
  } finally {
    await driver.close();
  }
});
