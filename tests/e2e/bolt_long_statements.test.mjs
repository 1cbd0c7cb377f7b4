// Statements that run longer than the answer time HELLO tells drivers to wait for
// (recv_timeout_seconds): the server keeps the connection alive with empty chunks while the
// engine works, so the official driver with its default settings waits for the answer. The
// quick test shortens the hint by a test setting; the full-length one (150 s against the default
// 120 s) runs only with LUMIVALE_E2E_LONG=1. Statements past the server's statement time-out end
// with the time-out error instead.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, run, pull } from './lib/bolt-raw.mjs';

const LONG = process.env.LUMIVALE_E2E_LONG === '1';

test('an 8 s statement completes through the driver under a 3 s answer hint', async () => {
  const server = await startServer({ env: { LUMIVALE_TEST_BOLT_RECV_TIMEOUT_S: '3' } });
  const driver = connect(server);
  try {
    const session = driver.session();
    try {
      const read = await session.run('CALL apoc.util.sleep(8000) RETURN 1 AS x');
      assert.equal(read.records[0].get('x').toNumber(), 1);
      // A write that outlasts the hint commits too.
      const write = await session.run('CALL apoc.util.sleep(8000) CREATE (n:Slow {v: 5}) RETURN n.v AS v');
      assert.equal(write.records[0].get('v').toNumber(), 5);
    } finally {
      await session.close();
    }
    const kept = await runQuery(driver, 'MATCH (n:Slow) RETURN count(n) AS n');
    assert.equal(kept.records[0].get('n').toNumber(), 1);
  } finally {
    await driver.close();
    await server.stop();
  }
});

test('the keep-alives are empty chunks between whole messages', async () => {
  const server = await startServer({ env: { LUMIVALE_TEST_BOLT_RECV_TIMEOUT_S: '2' } });
  const c = new RawConnection(server.port);
  try {
    await c.login();
    await c.write(Buffer.concat([run('UNWIND [1, 2] AS x CALL apoc.util.sleep(1500) RETURN x'), pull()]));
    await c.waitMessages(4, 20000);
    const bytes = c.received;
    // Walk the chunks: every empty chunk ends a message or stands alone between two.
    let p = 0;
    let inMessage = false;
    let keepAlives = 0;
    while (p < bytes.length) {
      const n = bytes.readUInt16BE(p);
      p += 2;
      if (n === 0 && !inMessage) keepAlives++;
      inMessage = n !== 0;
      p += n;
    }
    assert.equal(p, bytes.length);
    assert.ok(keepAlives >= 2, `${keepAlives} keep-alives`);
    const tags = c.messages().map((m) => m.tag);
    assert.deepEqual(tags, [0x70, 0x71, 0x71, 0x70]);
  } finally {
    c.end();
    await server.stop();
  }
});

test('a 150 s statement completes through the driver with default settings', { skip: !LONG && 'set LUMIVALE_E2E_LONG=1' }, async () => {
  const server = await startServer();
  const driver = connect(server);
  try {
    // One sleep lasts at most 60 s: three in a row make the 150 s.
    const started = Date.now();
    const r = await runQuery(driver, 'UNWIND range(1, 3) AS i CALL apoc.util.sleep(50000) RETURN count(*) AS n');
    assert.equal(r.records[0].get('n').toNumber(), 3);
    assert.ok(Date.now() - started >= 150000);
  } finally {
    await driver.close();
    await server.stop();
  }
});

// A server whose statements end at a short time-out, over a graph with a hub (made by a server
// without one on the same directory): long statements on every kind of route end with the
// time-out error, the connection stays usable, and a short statement answers after each.
test('long statements end at the server\'s statement time-out, on each route', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-timeout-'));
  try {
    const loader = await startServer({ dataDir });
    const loading = connect(loader);
    try {
      await runQuery(loading, 'UNWIND range(0, 19999) AS i CREATE (:User {id: i, age: 18 + i % 50})');
      await runQuery(loading, `MATCH (u:User) WITH collect(u) AS us UNWIND range(0, size(us) - 1) AS i
        UNWIND range(1, 4) AS j WITH us[i] AS a, us[(i * 7919 + j * 104729) % size(us)] AS b
        CREATE (a)-[:Friend]->(b)`);
      await runQuery(loading, `MATCH (h:User {id: 0}), (u:User) WHERE u.id % 10 = 1
        CREATE (u)-[:Friend]->(h)`);
      await runQuery(loading, `MATCH (h:User {id: 0}), (u:User) WHERE u.id % 7 = 2
        CREATE (h)-[:Friend]->(u)`);
    } finally {
      await loading.close();
      await loader.stop();
    }
    const server = await startServer({ dataDir, env: { LUMIVALE_QUERY_TIMEOUT: '200' } });
    const driver = connect(server);
    try {
      const long = [
        // Folded groups keyed by a middle node, with an OPTIONAL part.
        `MATCH (a:User)-[:Friend]-()-[:Friend]->(c)<-[:Friend]-(d)-[]-(e)
         OPTIONAL MATCH (c)-[:Friend]->() RETURN d.id AS k, avg(e.age) AS a, min(e.age) AS m
         ORDER BY k DESC`,
        // Rows of the general path: expands, a sort and the records.
        `MATCH (a:User)-[:Friend]->()-[:Friend]->()-[:Friend]->(b)
         RETURN a.id AS x, b.id AS y ORDER BY x, y`,
        // A variable-length expand grouped.
        'MATCH (a:User)-[:Friend*1..5]->(b) RETURN b.id AS k, count(*) AS n',
      ];
      const session = driver.session();
      try {
        for (const text of long) {
          const error = await session.run(text).then(() => null, (e) => e);
          assert.ok(error, `answered in time: ${text}`);
          assert.match(error.message, /query timed out/, text);
          const after = await session.run('MATCH (u:User) RETURN count(u) AS n');
          assert.equal(after.records[0].get('n').toNumber(), 20000);
        }
      } finally {
        await session.close();
      }
    } finally {
      await driver.close();
      await server.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});
