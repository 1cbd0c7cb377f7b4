// The apoc.* procedures through a real server and the official driver: rights come from the
// procedure's effect and from what its nested statement does, and nested writes belong to the
// caller's transaction.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

test('READERs cannot write through apoc.* procedures; EDITORs can', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'],
    env: { LUMIVALE_AUTH: 'admin:Admin-pw1' } });
  const admin = connect(server, neo4j.auth.basic('admin', 'Admin-pw1'));
  let reader;
  let editor;
  try {
    await runQuery(admin, "CREATE USER rita SET PASSWORD 'Reader-pw1' SET ROLE READER");
    await runQuery(admin, "CREATE USER eddy SET PASSWORD 'Editor-pw1' SET ROLE EDITOR");
    reader = connect(server, neo4j.auth.basic('rita', 'Reader-pw1'));
    editor = connect(server, neo4j.auth.basic('eddy', 'Editor-pw1'));

    const rs = reader.session();
    try {
      // A writing procedure is a write whatever its text does.
      let e = await failure(rs.run("CALL apoc.cypher.doIt('CREATE (:X)', {})"));
      assert.equal(e.message, 'write privilege required');
      // A reading procedure refuses a nested write, also in a read transaction.
      e = await failure(rs.executeRead((tx) => tx.run("CALL apoc.cypher.run('CREATE (:X)', {})")));
      assert.match(e.message, /apoc\.cypher\.run may not run a statement that writes$/);
      // Reading through nested Cypher is fine.
      const r = await rs.executeRead((tx) =>
        tx.run("CALL apoc.cypher.run('RETURN $x AS x', {x: 5}) YIELD value RETURN value.x AS x"));
      assert.equal(r.records[0].get('x').toNumber(), 5);
      assert.equal(r.summary.queryType, 'r');
    } finally {
      await rs.close();
    }

    const es = editor.session();
    try {
      const created = await es.run("CALL apoc.create.node(['A'], {}) YIELD node RETURN node");
      assert.equal(created.summary.counters.updates().nodesCreated, 1);
      assert.deepEqual(created.records[0].get('node').labels, ['A']);
      // Nested writes join the explicit transaction and leave with its rollback.
      const tx = es.beginTransaction();
      const many = await tx.run(
        "CALL apoc.cypher.runMany('CREATE (:B); MATCH (b:B) RETURN count(b) AS c', {})");
      assert.equal(many.records[0].get('result').c.toNumber(), 1);
      await tx.rollback();
    } finally {
      await es.close();
    }

    const counts = await runQuery(admin,
      'MATCH (n) RETURN sum(CASE WHEN n:X THEN 1 ELSE 0 END) AS x, ' +
      'sum(CASE WHEN n:A THEN 1 ELSE 0 END) AS a, sum(CASE WHEN n:B THEN 1 ELSE 0 END) AS b');
    const row = counts.records[0];
    assert.deepEqual([row.get('x').toNumber(), row.get('a').toNumber(), row.get('b').toNumber()],
      [0, 1, 0]);
  } finally {
    await reader?.close();
    await editor?.close();
    await admin.close();
    await server.stop();
  }
});
