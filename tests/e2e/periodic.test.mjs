// Periodic jobs and triggers against a real server with users: a repeating job writes into the
// database it was submitted on and stops when cancelled, triggers belong to their database,
// changing triggers is an ADMIN's right, and SIGTERM with a job still waiting stops the server
// promptly with its databases saved.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

// Polls `probe` until it returns a truthy value, for at most `ms`; returns that value.
async function eventually(probe, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) assert.fail('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function count(driver, label, database) {
  const r = await runQuery(driver, `MATCH (n:${label}) RETURN count(n) AS c`, {}, database);
  return r.records[0].get('c').toNumber();
}

test('jobs run on their database with their rights; triggers are per database and ADMIN-only',
  async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-periodic-'));
    // An existing directory: the server keeps one file per database in it.
    const data = dir;
    const env = { LUMIVALE_AUTH: 'admin:admin-pw' };
    let server = await startServer({ dataDir: data, env });
    try {
      const admin = connect(server, neo4j.auth.basic('admin', 'admin-pw'));
      await runQuery(admin, 'CREATE DATABASE b');
      await runQuery(admin, "CREATE USER ed SET PASSWORD 'Ed-pw-123' SET ROLE EDITOR");
      await runQuery(admin, "CREATE USER rita SET PASSWORD 'Rita-pw-123' SET ROLE READER");

      // A repeating job writes into the database it was submitted on, and nowhere else.
      const started = await runQuery(admin,
        "CALL apoc.periodic.repeat('r', 'CREATE (:Tick)', 1) YIELD name, rate RETURN name, rate",
        {}, 'b');
      assert.equal(started.records[0].get('rate').toNumber(), 1);
      await eventually(async () => (await count(admin, 'Tick', 'b')) >= 2);
      assert.equal(await count(admin, 'Tick'), 0);

      // After cancel the count stops growing: a countdown submitted with it runs two periods
      // later, by when a still-running repeat would have added at least one more.
      const cancelled = await runQuery(admin,
        "CALL apoc.periodic.cancel('r') YIELD name, cancelled RETURN name, cancelled", {}, 'b');
      assert.equal(cancelled.records[0].get('cancelled'), true);
      const atCancel = await count(admin, 'Tick', 'b');
      await runQuery(admin, "CALL apoc.periodic.countdown('m', 'CREATE (:Marker)', 2)", {}, 'b');
      await eventually(async () => (await count(admin, 'Marker', 'b')) === 1);
      assert.ok((await count(admin, 'Tick', 'b')) <= atCancel + 1);
      const listed = await runQuery(admin,
        'CALL apoc.periodic.list() YIELD name, done RETURN name, done');
      assert.deepEqual(listed.records.map((r) => [r.get('name'), r.get('done')]), [['m', true]]);

      // A trigger added on b fires for b's writes only.
      await runQuery(admin,
        "CALL apoc.trigger.add('log', 'UNWIND $createdNodes AS n CREATE (:Log)')", {}, 'b');
      await runQuery(admin, 'CREATE (:X)');
      await runQuery(admin, 'CREATE (:X), (:X)', {}, 'b');
      assert.equal(await count(admin, 'Log', 'b'), 2);
      // A statement that moves to b with USE is a statement of b.
      await runQuery(admin, 'USE b CREATE (:X)');
      assert.equal(await count(admin, 'Log', 'b'), 3);
      assert.equal(await count(admin, 'Log'), 0);
      const onDefault = await runQuery(admin, 'CALL apoc.trigger.list() YIELD name RETURN name');
      assert.deepEqual(onDefault.records, []);

      // Changing triggers is an ADMIN's right, in auto-commit and in explicit transactions;
      // listing them is a read.
      const ed = connect(server, neo4j.auth.basic('ed', 'Ed-pw-123'));
      const refused = await failure(runQuery(ed,
        "CALL apoc.trigger.add('t', 'CREATE (:Evil)')", {}, 'b'));
      assert.match(refused.code, /Security\.Forbidden$/);
      assert.equal(refused.message, 'admin privilege required');
      const nested = await failure(runQuery(ed,
        "CALL apoc.cypher.doIt(\"CALL apoc.trigger.remove('log') YIELD name RETURN name\", {})",
        {}, 'b'));
      assert.match(nested.message, /admin privilege required/);
      const session = ed.session({ database: 'b' });
      const tx = session.beginTransaction();
      const inTx = await failure(tx.run("CALL apoc.trigger.removeAll()"));
      assert.equal(inTx.message, 'admin privilege required');
      await session.close();
      const seen = await runQuery(ed, 'CALL apoc.trigger.list() YIELD name RETURN name', {}, 'b');
      assert.deepEqual(seen.records.map((r) => r.get('name')), ['log']);
      // An EDITOR may run jobs; a READER may not even submit a writing one.
      await runQuery(ed, "CALL apoc.periodic.submit('ed', 'CREATE (:ByEd)')", {}, 'b');
      await eventually(async () => (await count(admin, 'ByEd', 'b')) === 1);
      await ed.close();
      const rita = connect(server, neo4j.auth.basic('rita', 'Rita-pw-123'));
      const reader = await failure(runQuery(rita,
        "CALL apoc.periodic.submit('rita', 'CREATE (:ByRita)')"));
      assert.equal(reader.message, 'write privilege required');
      await rita.close();

      // SIGTERM while a job waits an hour: the server stops at once and saves what was written.
      await runQuery(admin, "CALL apoc.periodic.countdown('late', 'CREATE (:Late)', 3600)", {}, 'b');
      await runQuery(admin, 'CREATE (:Saved)', {}, 'b');
      await admin.close();
      const before = Date.now();
      await server.stop();
      // Generous for a loaded machine: a waiting job never holds shutdown for its delay.
      assert.ok(Date.now() - before < 20000, `shutdown took ${Date.now() - before} ms`);

      server = await startServer({ dataDir: data, env });
      const again = connect(server, neo4j.auth.basic('admin', 'admin-pw'));
      assert.equal(await count(again, 'Saved', 'b'), 1);
      assert.equal(await count(again, 'Late', 'b'), 0);
      assert.ok((await count(again, 'Tick', 'b')) >= 2);
      // Jobs and triggers are not stored.
      const jobs = await runQuery(again, 'CALL apoc.periodic.list() YIELD name RETURN name');
      assert.deepEqual(jobs.records, []);
      const triggers = await runQuery(again, 'CALL apoc.trigger.list() YIELD name RETURN name',
        {}, 'b');
      assert.deepEqual(triggers.records, []);
      await again.close();
    } finally {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
