// The SHOW commands only read: a READER and a read-mode transaction may run each of them, with
// the summary type of a read, while schema changes stay refused there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

const SHOW = ['SHOW INDEXES', 'SHOW CONSTRAINTS', 'SHOW FUNCTIONS', 'SHOW PROCEDURES',
  'SHOW SETTINGS', 'SHOW TRANSACTIONS'];

test('READERs and read-mode transactions run every SHOW command', async () => {
  const server = await startServer({ args: ['--grpc-listen', 'none'],
    env: { LUMIVALE_AUTH: 'admin:Admin-pw1' } });
  const admin = connect(server, neo4j.auth.basic('admin', 'Admin-pw1'));
  let reader;
  try {
    await runQuery(admin, 'CREATE INDEX show_i FOR (n:Shown) ON (n.k)');
    await runQuery(admin, "CREATE USER rita SET PASSWORD 'Reader-pw1' SET ROLE READER");
    reader = connect(server, neo4j.auth.basic('rita', 'Reader-pw1'));
    for (const driver of [admin, reader]) {
      const session = driver.session();
      try {
        for (const query of SHOW) {
          const r = await session.executeRead((tx) => tx.run(query));
          assert.equal(r.summary.queryType, 'r', query);
          if (query === 'SHOW INDEXES') {
            assert.ok(r.records.some((x) => x.get('name') === 'show_i'));
          }
        }
        const auto = await session.run('SHOW INDEXES');
        assert.ok(auto.records.some((x) => x.get('name') === 'show_i'));
      } finally {
        await session.close();
      }
    }
    // Changing the schema stays a write.
    const session = reader.session();
    try {
      const e = await failure(session.run('CREATE INDEX nope FOR (n:Shown) ON (n.j)'));
      assert.equal(e.message, 'write privilege required');
    } finally {
      await session.close();
    }
    const admins = admin.session({ defaultAccessMode: neo4j.session.READ });
    try {
      const e = await failure(admins.executeRead((tx) => tx.run('DROP INDEX show_i')));
      assert.equal(e.message, 'writing in read access mode not allowed');
    } finally {
      await admins.close();
    }
  } finally {
    await reader?.close();
    await admin.close();
    await server.stop();
  }
});
