// A wal server keeps its log short on its own: once the log passes the checkpoint size, or after
// a quiet interval with unsaved commits, the database is checkpointed and the old segments go,
// with no save asked for by anyone; every acknowledged commit is still there after SIGKILL.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';

const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const TEXT = 'x'.repeat(200);

// The redo-log segment files under `dir`: how many, and their bytes on disk.
function segments(dir) {
  let count = 0;
  let bytes = 0;
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.rlog\.\d+$/.test(e.name)) {
        count += 1;
        bytes += statSync(p).size;
      }
    }
  };
  walk(dir);
  return { count, bytes };
}

async function waitFor(what, check, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > until) assert.fail(`gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function count(driver) {
  const r = await runQuery(driver, 'MATCH (n:T) RETURN count(n) AS c, sum(n.i) AS s');
  return { c: r.records[0].get('c').toNumber(), s: r.records[0].get('s').toNumber() };
}

const cases = [
  {
    name: 'the log passes the checkpoint size',
    args: ['--checkpoint-log-size', '40MB', '--checkpoint-quiet-interval', '3600000'],
  },
  {
    name: 'a quiet interval follows unsaved commits',
    args: ['--checkpoint-log-size', '10GB', '--checkpoint-quiet-interval', '2000'],
  },
];

for (const c of cases) {
  test(`wal log is checkpointed and cut without a save when ${c.name}`, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-wal-checkpoint-'));
    try {
      const first = await startServer({ dataDir: dir, args: ['--durability', 'wal', ...c.args] });
      const d = connect(first);
      // Small commits, many segments' worth: 40 statements of about 2.5 MB of log each.
      let written = 0;
      let most = 0;
      for (let k = 0; k < 40; k += 1) {
        await runQuery(
          d,
          `UNWIND range(${written + 1}, ${written + 10000}) AS i CREATE (:T {i: i, s: '${TEXT}'})`,
        );
        written += 10000;
        most = Math.max(most, segments(dir).count);
      }
      assert.ok(most >= 2, `the log grew to ${most} segments`);
      // Nobody saves: the server cuts the log on its own.
      await waitFor('the log to be cut', () => segments(dir).count < most || segments(dir).count <= 1,
        60000 * TIME_SCALE);
      assert.deepEqual(await count(d), { c: written, s: (written * (written + 1)) / 2 });
      first.child.kill('SIGKILL');
      await new Promise((r) => first.child.once('exit', r));
      await d.close().catch(() => {});

      const second = await startServer({ dataDir: dir, args: ['--durability', 'wal'] });
      const d2 = connect(second);
      assert.deepEqual(await count(d2), { c: written, s: (written * (written + 1)) / 2 });
      await d2.close();
      await second.stop();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

// With a small checkpoint size the server checkpoints again and again while sessions commit side
// by side (one node per statement, and large statements between them) until it has checkpointed
// twice: the checkpoints hold nobody's commit back to the end, and every acknowledged node is there
// once after SIGKILL.
test('sessions committing side by side while the server checkpoints keep every acknowledged node', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-wal-checkpoint-'));
  let first;
  try {
    first = await startServer({
      dataDir: dir,
      args: ['--durability', 'wal', '--checkpoint-log-size', '4MB',
        '--checkpoint-quiet-interval', '3600000'],
    });
    const d = connect(first);
    const checkpoints = () => (first.output.match(/checkpointed database 'lumivale'/g) ?? []).length;
    const sessions = 4;
    const acknowledged = new Array(sessions).fill(0);
    let batches = 0;
    const small = async (k) => {
      for (let i = 0; checkpoints() < 2; i += 1) {
        await runQuery(d, 'CREATE (:C {k: toInteger($k), i: toInteger($i), s: $s})', { k, i, s: TEXT });
        acknowledged[k] += 1;
      }
    };
    const large = async () => {
      for (let b = 0; checkpoints() < 2; b += 1) {
        await runQuery(d, `UNWIND range(1, 10000) AS i CREATE (:L {b: ${b}, i: i, s: '${TEXT}'})`);
        batches += 1;
      }
    };
    await Promise.all([large(), ...Array.from({ length: sessions }, (_, k) => small(k))]);
    assert.ok(acknowledged.every((n) => n > 0), `acknowledged per session: ${acknowledged}`);
    first.child.kill('SIGKILL');
    await new Promise((r) => first.child.once('exit', r));
    await d.close().catch(() => {});

    const second = await startServer({ dataDir: dir, args: ['--durability', 'wal'] });
    const d2 = connect(second);
    const r = await runQuery(d2,
      'MATCH (c:C) WITH c.k AS k, count(*) AS n, count(DISTINCT c.i) AS distinct RETURN k, n, distinct ORDER BY k');
    assert.deepEqual(r.records.map((x) => [x.get('k').toNumber(), x.get('n').toNumber(), x.get('distinct').toNumber()]),
      acknowledged.map((n, k) => [k, n, n]));
    const l = await runQuery(d2, 'MATCH (n:L) RETURN count(n) AS c');
    assert.equal(l.records[0].get('c').toNumber(), batches * 10000);
    await d2.close();
    await second.stop();
  } finally {
    if (first && !first.exit) first.child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
});
