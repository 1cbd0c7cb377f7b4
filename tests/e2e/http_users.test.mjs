// The user routes end to end: a real server with users, Node's fetch for the routes and the Bolt
// driver for the log-ons. What HTTP creates or changes logs in, what it deletes does not, no
// request can take away the last administrator or the last user, and every answered change is in
// the file when the server is killed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
const require = createRequire(import.meta.url);
const KEY = 'lmv_e2e_user_routes_key_0123456789abcdef';
const OK = '{"ok":true}';

const httpServer = (dataDir, args = []) => startServer({
  http: true,
  dataDir,
  args: ['--api-key', KEY, '--grpc-listen', 'none', ...args],
});

async function call(server, method, path, body) {
  const init = { method, headers: { 'x-api-key': KEY } };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text() };
}

// Whether `answer` (text) fits the schema the served API document gives for GET `path`.
async function fitsDocument(server, path, answer) {
  const Ajv2020 = require('ajv/dist/2020').default;
  const doc = await (await fetch(`${server.httpUrl}/api/openapi.json`)).json();
  const ajv = new Ajv2020({ strict: false });
  ajv.addSchema({ $id: 'openapi.json', components: doc.components });
  const schema = doc.paths[path].get.responses['200'].content['application/json'].schema;
  const validate = ajv.compile(
    JSON.parse(JSON.stringify(schema).replaceAll('"#/components/', '"openapi.json#/components/')));
  return validate(JSON.parse(answer)) || JSON.stringify(validate.errors);
}

async function expectAnswer(server, method, path, body, status, text) {
  const r = await call(server, method, path, body);
  assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}: ${r.text}`);
  assert.equal(r.text, text, `${method} ${path} ${JSON.stringify(body)}`);
}

const error = (message) => JSON.stringify({ error: message });

// Whether `user` logs in over Bolt with `password` (a fresh driver, so nothing is pooled).
async function logsIn(server, user, password) {
  const driver = connect(server, neo4j.auth.basic(user, password));
  try {
    await runQuery(driver, 'RETURN 1');
    return true;
  } catch (e) {
    if (/Unauthorized|AuthenticationFailed|authentication/i.test(`${e.code} ${e.message}`)) {
      return false;
    }
    throw e;
  } finally {
    await driver.close();
  }
}

async function showUsers(server, user, password) {
  const driver = connect(server, neo4j.auth.basic(user, password));
  try {
    const r = await runQuery(driver, 'SHOW USERS');
    return r.records.map((x) => x.toObject());
  } finally {
    await driver.close();
  }
}

test('users over HTTP log in over Bolt, keep their last administrator and survive a kill',
  async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-users-'));
    try {
      let server = await httpServer(dir, ['--auth', 'admin:pw']);
      let killed = false;
      try {
        await expectAnswer(server, 'POST', '/api/users', { username: 'Alice', password: 'S3cret' },
          200, OK);
        await expectAnswer(server, 'GET', '/api/users', undefined, 200,
          '[{"role":"admin","username":"admin"},{"role":"reader","username":"alice"}]');
        await expectAnswer(server, 'POST', '/api/users', { username: 'Alice', password: 'S3cret' },
          409, error("user 'alice' already exists"));
        assert.equal(await logsIn(server, 'alice', 'S3cret'), true);
        await expectAnswer(server, 'POST', '/api/users',
          { username: 'x', password: 'p', role: 'boss' }, 400,
          error("invalid role 'boss': must be admin, editor, or reader"));
        await expectAnswer(server, 'POST', '/api/users', { username: 'Carl', password: 'c-pw', role: 5 },
          200, OK);
        const listing = await call(server, 'GET', '/api/users');
        assert.equal(await fitsDocument(server, '/api/users', listing.text), true);

        // Alice's open connection gains the new role with her next statement, and loses every
        // right once she is deleted.
        const alice = connect(server, neo4j.auth.basic('alice', 'S3cret'), { maxConnectionPoolSize: 1 });
        const session = alice.session();
        try {
          await assert.rejects(session.run('SHOW USERS'), /admin privilege required/);
          await expectAnswer(server, 'PUT', '/api/users/ALICE', { role: 'admin' }, 200, OK);
          const listed = await session.run('SHOW USERS');
          assert.deepEqual(listed.records.map((x) => x.get('user')), ['admin', 'alice', 'carl']);
          assert.deepEqual(listed.records.map((x) => x.get('role')), ['ADMIN', 'ADMIN', 'READER']);

          // A password that is not a text changes nothing; a new one replaces the old at once.
          await expectAnswer(server, 'PUT', '/api/users/alice', { password: 5 }, 200, OK);
          assert.equal(await logsIn(server, 'alice', 'S3cret'), true);
          await expectAnswer(server, 'PUT', '/api/users/Carl', { password: 'c-pw-2' }, 200, OK);
          assert.equal(await logsIn(server, 'carl', 'c-pw-2'), true);
          assert.equal(await logsIn(server, 'carl', 'c-pw'), false);
          await expectAnswer(server, 'PUT', '/api/users/nobody', {}, 404,
            error("user 'nobody' does not exist"));

          await expectAnswer(server, 'DELETE', '/api/users/Alice', undefined, 200, OK);
          await expectAnswer(server, 'DELETE', '/api/users/Alice', undefined, 404,
            error("user 'alice' does not exist"));
          assert.equal(await logsIn(server, 'alice', 'S3cret'), false);
          // Dropping the user ended its connection: the driver's new one is refused.
          await assert.rejects(session.run('RETURN 1'),
            /authentication required|invalid principal or credentials/);
        } finally {
          await session.close().catch(() => {});
          await alice.close();
        }

        // Refused requests answer their texts and leave the listing alone.
        const before = await call(server, 'GET', '/api/users');
        assert.equal(before.text,
          '[{"role":"admin","username":"admin"},{"role":"reader","username":"carl"}]');
        const lastAdmin = error("cannot remove the last admin user 'admin'");
        const refused = [
          ['DELETE', '/api/users/admin', undefined, 409, lastAdmin],
          ['PUT', '/api/users/admin', { role: 'reader' }, 409, lastAdmin],
          ['POST', '/api/users', { username: '', password: 'p' }, 400,
            error('username must not be empty')],
          ['POST', '/api/users', { username: 'dora', password: '' }, 400,
            error('password must not be empty')],
          ['PUT', '/api/users/carl', { password: '' }, 400, error('password must not be empty')],
          ['POST', '/api/users', '{"username": "dora"', 400, undefined],
        ];
        const doc = await (await fetch(`${server.httpUrl}/api/openapi.json`)).json();
        for (const [method, path, body, status, text] of refused) {
          const r = await call(server, method, path, body);
          assert.equal(r.status, status, `${method} ${path}: ${r.text}`);
          if (text !== undefined) assert.equal(r.text, text, `${method} ${path}`);
          const route = path === '/api/users' ? path : '/api/users/{username}';
          assert.ok(doc.paths[route][method.toLowerCase()].responses[String(status)],
            `the API document lists ${status} for ${method} ${route}`);
          assert.equal((await call(server, 'GET', '/api/users')).text, before.text);
        }
        // A body over the 2 MiB limit is refused before it is read as JSON.
        const huge = await call(server, 'POST', '/api/users',
          JSON.stringify({ username: 'big', password: 'p'.repeat(3 << 20) }));
        assert.equal(huge.status, 413, huge.text);
        assert.equal((await call(server, 'GET', '/api/users')).text, before.text);
        const unkeyed = await fetch(`${server.httpUrl}/api/users`);
        assert.equal(unkeyed.status, 401);

        // The last answered change is in the file when the process dies without a shutdown.
        await expectAnswer(server, 'PUT', '/api/users/carl', { role: 'Editor' }, 200, OK);
        const gone = new Promise((resolve) => server.child.once('exit', resolve));
        server.child.kill('SIGKILL');
        await gone;
        killed = true;
      } finally {
        if (!killed) await server.stop();
      }

      server = await httpServer(dir, ['--auth', 'admin:pw']);
      try {
        assert.deepEqual(await showUsers(server, 'admin', 'pw'),
          [{ user: 'admin', role: 'ADMIN' }, { user: 'carl', role: 'EDITOR' }]);
        assert.equal(await logsIn(server, 'carl', 'c-pw-2'), true);
        assert.ok(!server.output.includes('c-pw-2') && !server.output.includes('S3cret'),
          'a password reached the output');
      } finally {
        await server.stop();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

test('the first user must be an administrator, and the only user cannot be deleted', async () => {
  const server = await httpServer(undefined);
  try {
    await expectAnswer(server, 'GET', '/api/users', undefined, 200, '[]');
    // The first user switches authentication on: somebody must then be able to administer.
    for (const role of [undefined, 'reader', 'editor']) {
      await expectAnswer(server, 'POST', '/api/users', { username: 'bob', password: 'b-pw', role }, 409,
        error('the first user must be an administrator'));
    }
    await expectAnswer(server, 'GET', '/api/users', undefined, 200, '[]');
    await expectAnswer(server, 'POST', '/api/users', { username: 'bob', password: 'b-pw', role: 'admin' },
      200, OK);
    await expectAnswer(server, 'DELETE', '/api/users/bob', undefined, 409,
      error("cannot remove the last admin user 'bob'"));
    await expectAnswer(server, 'GET', '/api/users', undefined, 200,
      '[{"role":"admin","username":"bob"}]');
    assert.equal(await logsIn(server, 'bob', 'b-pw'), true);
    assert.equal(await logsIn(server, 'bob', 'wrong'), false);
  } finally {
    await server.stop();
  }
});
