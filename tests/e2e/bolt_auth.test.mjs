// Authentication through the driver: basic and none schemes against a seeded user, no users at
// all, and re-authentication on an open connection.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();

async function runAs(server, auth) {
  const driver = connect(server, auth);
  try {
    const r = await runQuery(driver, 'RETURN 1 AS x');
    return r.records[0].get('x').toNumber();
  } finally {
    await driver.close();
  }
}

async function refusal(server, auth) {
  try {
    await runAs(server, auth);
  } catch (e) {
    return e;
  }
  assert.fail('authentication did not fail');
}

test('with a user: wrong and missing credentials fail, the right ones work', async () => {
  const server = await startServer({ args: ['--auth', 'admin:pw'] });
  try {
    const wrong = await refusal(server, neo4j.auth.basic('admin', 'nope'));
    assert.match(wrong.code, /Security\.Unauthorized$/);
    assert.match(wrong.message, /invalid principal or credentials/);
    const none = await refusal(server, neo4j.auth.none());
    assert.match(none.code, /Security\.Unauthorized$/);
    assert.match(none.message, /authentication required/);
    assert.equal(await runAs(server, neo4j.auth.basic('admin', 'pw')), 1);
    // Session-level credentials re-authenticate the one pooled connection.
    const driver = connect(server, neo4j.auth.basic('admin', 'pw'), { maxConnectionPoolSize: 1 });
    try {
      const ok = driver.session({ auth: neo4j.auth.basic('admin', 'pw') });
      await ok.run('RETURN 1');
      await ok.close();
      const bad = driver.session({ auth: neo4j.auth.basic('admin', 'other') });
      await assert.rejects(bad.run('RETURN 1'), /invalid principal or credentials/);
      await bad.close();
      const again = driver.session();
      assert.equal((await again.run('RETURN 3 AS x')).records[0].get('x').toNumber(), 3);
      await again.close();
    } finally {
      await driver.close();
    }
    assert.doesNotMatch(server.output, /\bpw\b|nope|other/, 'a password reached the log');
  } finally {
    await server.stop();
  }
});

test('without users any credentials work', async () => {
  const server = await startServer();
  try {
    assert.equal(await runAs(server, neo4j.auth.basic('who', 'ever')), 1);
    assert.equal(await runAs(server, neo4j.auth.none()), 1);
  } finally {
    await server.stop();
  }
});
