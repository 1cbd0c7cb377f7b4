// The vector and full-text index procedures through the driver: an index made by a procedure,
// vectors stored on nodes with parameters, the nearest nodes best first, argument errors, an index
// made inside a transaction that is rolled back, and full-text queries on the sample database.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();

async function failure(driver, query, params = {}) {
  try {
    await runQuery(driver, query, params);
  } catch (e) {
    return e;
  }
  assert.fail(`${query} did not fail`);
}

test('a vector index made by a procedure, filled by procedures and queried', async () => {
  const server = await startServer();
  const driver = connect(server);
  try {
    const created = await runQuery(driver,
      "CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 3, 'cosine')");
    assert.equal(created.summary.queryType, 's');
    assert.equal(created.summary.counters.updates().indexesAdded, 1);

    await runQuery(driver, 'UNWIND [1, 2, 3] AS i CREATE (:Doc {id: i})');
    const vectors = [[1.0, 0.0, 0.0], [0.8, 0.6, 0.0], [0.0, 0.0, 1.0]];
    for (const [n, v] of vectors.entries()) {
      const set = await runQuery(driver,
        'MATCH (d:Doc {id: $i}) CALL db.create.setNodeVectorProperty(d, $key, $v)',
        { i: neo4j.int(n + 1), key: 'emb', v });
      assert.equal(set.summary.queryType, 'w');
      assert.equal(set.summary.counters.updates().propertiesSet, 1);
    }

    const near = await runQuery(driver,
      'CALL db.index.vector.queryNodes($index, 2, [1.0, 0.0, 0.0]) YIELD node, score ' +
      'RETURN node.id AS id, score', { index: 'v' });
    assert.deepEqual(near.records.map((r) => r.get('id').toNumber()), [1, 2]);
    const scores = near.records.map((r) => r.get('score'));
    assert.equal(scores[0], 1.0);
    assert.ok(scores[1] < scores[0]);
    assert.equal(near.summary.queryType, 'r');

    // Without YIELD the hits come as node and score.
    const plain = await runQuery(driver, 'CALL db.index.vector.queryNodes("v", 1, [0, 0, 1])');
    assert.deepEqual(plain.records.map((r) => r.keys), [['node', 'score']]);
    assert.equal(plain.records[0].get('node').properties.id.toNumber(), 3);

    const zero = await failure(driver, "CALL db.index.vector.queryNodes('v', 0, [1.0, 0.0, 0.0])");
    assert.match(zero.message,
      /numberOfNearestNeighbours must be a positive integer, got Integer\(0\)$/);
    const missing = await failure(driver, "CALL db.index.vector.queryNodes('w', 1, [1.0])");
    assert.match(missing.message, /there is no such vector schema index: w$/);

    // An index made inside a transaction that is rolled back is gone, and its name is free.
    const session = driver.session();
    try {
      const tx = session.beginTransaction();
      await tx.run("CALL db.index.vector.createNodeIndex('gone', 'Doc', 'emb', 3, 'euclidean')");
      const inside = await tx.run("CALL db.index.vector.queryNodes('gone', 3, [1, 0, 0]) " +
        'YIELD node RETURN count(node) AS n');
      assert.equal(inside.records[0].get('n').toNumber(), 3);
      await tx.rollback();
    } finally {
      await session.close();
    }
    const gone = await failure(driver, "CALL db.index.vector.queryNodes('gone', 1, [1, 0, 0])");
    assert.match(gone.message, /there is no such vector schema index: gone$/);
    // Writes inside a rolled-back transaction are undone as well.
    const writer = driver.session();
    try {
      const tx = writer.beginTransaction();
      await tx.run("MATCH (d:Doc {id: 3}) CALL db.create.setNodeVectorProperty(d, 'emb', [1, 0, 0])");
      await tx.rollback();
    } finally {
      await writer.close();
    }
    const after = await runQuery(driver,
      "CALL db.index.vector.queryNodes('v', 1, [1, 0, 0]) YIELD node RETURN node.id AS id");
    assert.deepEqual(after.records.map((r) => r.get('id').toNumber()), [1]);
    const again = await runQuery(driver,
      "CALL db.index.vector.createNodeIndex('gone', 'Doc', 'emb', 3, 'euclidean')");
    assert.equal(again.summary.counters.updates().indexesAdded, 1);
  } finally {
    await driver.close();
    await server.stop();
  }
});

test('full-text queries on the sample database', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-vector-'));
  try {
    execFileSync(process.env.LUMIVALE_INSPECT,
      ['sample', join(dir, 'lumivale.lmvb'), '--nodes', '1000']);
    const server = await startServer({ dataDir: dir });
    const driver = connect(server);
    try {
      const all = await runQuery(driver, "CALL db.index.fulltext.queryNodes('names', 'person')");
      assert.equal(all.records.length, 100);
      assert.deepEqual(all.records[0].keys, ['node', 'score']);
      const five = await runQuery(driver,
        "CALL db.index.fulltext.queryNodes('names', 'person', 5) YIELD node, score " +
        'RETURN node.name AS name, score');
      assert.equal(five.records.length, 5);
      assert.ok(five.records.every((r) => r.get('name').startsWith('person')));
      const unknown = await failure(driver, "CALL db.index.fulltext.queryNodes('nope', 'person')");
      assert.match(unknown.message, /there is no such fulltext schema index: nope$/);
      const limit = await failure(driver, "CALL db.index.fulltext.queryNodes('names', 'x', -1)");
      assert.match(limit.message, /limit must be a positive integer, got Integer\(-1\)$/);
    } finally {
      await driver.close();
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
