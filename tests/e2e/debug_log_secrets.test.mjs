// The debug log and the slow-query log show statements, never a password: every way of writing
// one in a statement, a password inside a URL (the loading statements), and parameter values
// (which only show their names).
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, startServer } from './lib/server.mjs';

const neo4j = loadDriver();

test('no password form reaches the debug or slow-query log', async () => {
  const server = await startServer({
    args: ['--grpc-listen', 'none', '--log-level', 'debug', '--slow-query-threshold', '0'],
    env: { LUMIVALE_AUTH: 'admin:Admin-pw1' },
  });
  const driver = connect(server, neo4j.auth.basic('admin', 'Admin-pw1'));
  const secrets = [];
  const secret = () => {
    const s = `Hush-${secrets.length}-pw`;
    secrets.push(s);
    return s;
  };
  // User commands run only as auto-commit statements, never inside a transaction.
  const run = async (query, params = {}) => {
    const session = driver.session();
    try {
      return await session.run(query, params);
    } finally {
      await session.close();
    }
  };
  try {
    await run(`CREATE USER u SET PASSWORD '${secret()}'`);
    const statements = [
      ['ALTER USER u SET PASSWORD $pw', { pw: secret() }],
      [`ALTER USER u SET PASSWORD "${secret()}"`],
      [`ALTER USER u SET  PASSWORD '${secret()}'`],
      [`ALTER USER u SET\nPASSWORD '${secret()}'`],
      [`ALTER USER u SET /* c */ PASSWORD '${secret()}'`],
      [`ALTER USER u SET PLAINTEXT PASSWORD '${secret()}'`],
      [`ALTER CURRENT USER SET PASSWORD FROM '${secret()}' TO '${secret()}'`],
      [`CALL dbms.security.createUser("v", "${secret()}", false)`],
      [`RETURN '${'x'.repeat(300)}' AS long, $p AS p`, { p: secret() }],
      // Nothing listens on port 9: the statements fail after they are logged.
      [`LOAD CSV FROM 'http://ann:${secret()}@127.0.0.1:9/x.csv' AS r RETURN r`],
      [`CALL apoc.load.jsonParams("https://ann:${secret()}@127.0.0.1:9/x", {}, null) YIELD value RETURN value`],
      [`CALL apoc.load.json('x.json?password=${secret()}') YIELD value RETURN value`],
    ];
    for (const [query, params] of statements) {
      // Whether the server takes each form is beside the point here: it is logged first.
      await run(query, params ?? {}).catch(() => {});
    }
  } finally {
    await driver.close();
    await server.stop();
  }
  assert.match(server.output, /DEBUG .*received: Run/);
  assert.match(server.output, /slow query/);
  for (const s of secrets) {
    const lines = server.output.split('\n').filter((l) => l.includes(s));
    assert.deepEqual(lines, [], `${s} was logged`);
  }
  assert.ok(server.output.includes("'******'"));
  // A URL keeps everything but its password.
  assert.ok(server.output.includes("'http://ann:******@127.0.0.1:9/x.csv'"));
});
