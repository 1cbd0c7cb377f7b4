// The debug log and the slow-query log show statements, never a password: every way of writing
// one in a statement, a password inside a URL (the loading statements), and parameter values
// (which only show their names).
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
const KEY = 'lmv_e2e_debug_log_secrets_key_0123456789abcdef';

test('no password form reaches the debug or slow-query log', async () => {
  const server = await startServer({
    http: true,
    args: ['--api-key', KEY, '--log-level', 'debug', '--slow-query-threshold', '0'],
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
      // Credential headers and the secrets of a request body, the keys and tokens of a web
      // service's URL, and a token standing alone in a URL's user information.
      [`CALL apoc.load.jsonParams('https://127.0.0.1:9/x', {Authorization: 'Bearer ${secret()}', \`X-Auth-Token\`: '${secret()}', Cookie: 'sid=${secret()}', \`api-key\`: '${secret()}'}, '{"password": "${secret()}", "secret": "${secret()}", "token": "${secret()}"}') YIELD value RETURN value`],
      [`LOAD CSV FROM 'https://127.0.0.1:9/geocode?address=x&key=${secret()}&token=${secret()}&apikey=${secret()}' AS r RETURN r`],
      [`LOAD CSV FROM 'http://${secret()}@127.0.0.1:9/x.csv' AS r RETURN r`],
      [`CALL apoc.load.jdbc('jdbc:postgresql://u:${secret()}@127.0.0.1:9/db', 'x') YIELD row RETURN row`],
    ];
    for (const [query, params] of statements) {
      // Whether the server takes each form is beside the point here: it is logged first.
      await run(query, params ?? {}).catch(() => {});
      // The same statement over HTTP, whose slow-query line is its own.
      await fetch(`${server.httpUrl}/api/query`, {
        method: 'POST',
        headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
        body: JSON.stringify({ query, params: params ?? {} }),
      }).then((r) => r.text());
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
  // A URL keeps everything but its password, its keys and its token.
  assert.ok(server.output.includes("'http://ann:******@127.0.0.1:9/x.csv'"));
  assert.ok(server.output.includes('geocode?address=x&key=******&token=******&apikey=******'));
  assert.ok(server.output.includes("'http://******@127.0.0.1:9/x.csv'"));
  // Both front ends logged the slow statements.
  assert.match(server.output, /lumivale_server::http.*slow query|slow query.*elapsed_ms=/);
});
