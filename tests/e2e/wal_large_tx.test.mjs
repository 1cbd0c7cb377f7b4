// Transactions whose redo batch is larger than a log segment commit on a wal server, as one
// statement, as CALL { … } IN TRANSACTIONS, as a SET over many relationships and through
// apoc.periodic.iterate, and every record is there after SIGKILL and a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';

const TEXT = 'x'.repeat(72);
const WAL = ['--durability', 'wal'];

async function one(driver, query) {
  const r = await runQuery(driver, query);
  return r.records[0].get(0).toNumber();
}

// The largest redo-log segment file under `dir`.
function largestSegment(dir) {
  let largest = 0;
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.rlog\.\d+$/.test(e.name)) largest = Math.max(largest, statSync(p).size);
    }
  };
  walk(dir);
  return largest;
}

test('large transactions commit under wal and survive SIGKILL', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-wal-large-'));
  try {
    const first = await startServer({ dataDir: dir, args: WAL });
    const d = connect(first);
    await runQuery(d, `UNWIND range(1, 300000) AS i CREATE (:T {i: i, s: '${TEXT}'})`);
    await runQuery(
      d,
      `UNWIND range(1, 300000) AS i CALL { WITH i CREATE (:U {i: i, s: '${TEXT}'}) } ` +
        'IN TRANSACTIONS OF 10000 ROWS',
    );
    await runQuery(d, 'UNWIND range(1, 200000) AS i CREATE (:A {i: i})-[:R {i: i}]->(:B)');
    await runQuery(d, 'MATCH ()-[r:R]->() SET r.y = 1');
    const iterated = await runQuery(
      d,
      "CALL apoc.periodic.iterate('MATCH ()-[r:R]->() RETURN r', 'WITH $r AS r SET r.z = 2', " +
        '{batchSize: 10000}) YIELD committedOperations, failedOperations ' +
        'RETURN committedOperations, failedOperations',
    );
    assert.equal(iterated.records[0].get('committedOperations').toNumber(), 200000);
    assert.equal(iterated.records[0].get('failedOperations').toNumber(), 0);
    // The batches went to the log (one took more than a 32 MiB segment), not to a save.
    assert.ok(largestSegment(dir) > 33554432, `largest segment ${largestSegment(dir)}`);
    first.child.kill('SIGKILL');
    await new Promise((r) => first.child.once('exit', r));
    await d.close().catch(() => {});

    const second = await startServer({ dataDir: dir, args: WAL });
    const d2 = connect(second);
    for (const label of ['T', 'U']) {
      assert.equal(
        await one(d2, `MATCH (n:${label}) WHERE n.s = '${TEXT}' RETURN count(DISTINCT n.i)`),
        300000,
        label,
      );
      assert.equal(await one(d2, `MATCH (n:${label}) RETURN sum(n.i)`), (300000 * 300001) / 2);
    }
    assert.equal(
      await one(d2, 'MATCH (:A)-[r:R]->(:B) WHERE r.y = 1 AND r.z = 2 RETURN count(DISTINCT r.i)'),
      200000,
    );
    await d2.close();
    await second.stop();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
