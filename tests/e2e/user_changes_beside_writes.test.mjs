// The user catalogue lives in the default database's file, but a user change does not wait for
// that database's writer: while an editor holds a write transaction open there, an administrator
// creates, alters and drops users through every way in (Bolt statements, the HTTP
// users routes, gRPC), each at once and none refused; the editor's transaction still commits, and
// after a restart both the users and the editor's node are there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import { grpcClient, authMetadata, executeQuery } from './lib/grpc.mjs';

const KEY = 'lmv_e2e_user_changes_key_0123456789abcdefg';
const ADMIN = 'Admin-pass-1';

test('user changes go through while another client holds a write transaction open', async () => {
  const args = ['--api-key', KEY, '--auth', `admin:${ADMIN}`, '--query-timeout', '8000',
    '--transaction-timeout', '120000'];
  const dataDir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-users-'));
  let server = await startServer({ http: true, grpc: true, args, dataDir });
  const neo4j = loadDriver();
  let admin = connect(server, neo4j.auth.basic('admin', ADMIN));
  const grpc = grpcClient(server.grpcAddress);
  const asAdmin = authMetadata({ user: 'admin', password: ADMIN });
  const http = (method, path, body) => fetch(`${server.httpUrl}${path}`, {
    method,
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then(async (r) => `${r.status} ${await r.text()}`.slice(0, 200));
  const bolt = (text) => runQuery(admin, text).then(() => 'ok', (e) => `${e.code}: ${e.message}`);
  const viaGrpc = (text) => executeQuery(grpc, { query: text }, asAdmin)
    .then(({ status }) => (status.code === 0 ? 'ok' : `${status.code}: ${status.details}`));

  await runQuery(admin, "CREATE USER ed SET PASSWORD 'Editor-pass-1' SET ROLE EDITOR");
  const editor = connect(server, neo4j.auth.basic('ed', 'Editor-pass-1'));
  const session = editor.session();
  const held = session.beginTransaction();
  try {
    await held.run("CREATE (:Held {by: 'ed'})");
    const changes = [
      ['bolt CREATE USER', () => bolt("CREATE USER b1 SET PASSWORD 'B1-pass-1' SET ROLE READER")],
      ['bolt ALTER USER', () => bolt("ALTER USER b1 SET ROLE EDITOR")],
      ['bolt CREATE USER again', () => bolt("CREATE USER b2 SET PASSWORD 'B2-pass-1'")],
      ['bolt DROP USER', () => bolt('DROP USER b2')],
      ['http create', () => http('POST', '/api/users', { username: 'h1', password: 'H1-pass-1', role: 'READER' })],
      ['http update', () => http('PUT', '/api/users/h1', { role: 'ADMIN' })],
      ['http create again', () => http('POST', '/api/users', { username: 'h2', password: 'H2-pass-1' })],
      ['http delete', () => http('DELETE', '/api/users/h2')],
      ['grpc CREATE USER', () => viaGrpc("CREATE USER g1 SET PASSWORD 'G1-pass-1' SET ROLE READER")],
      ['grpc ALTER USER', () => viaGrpc("ALTER USER g1 SET PASSWORD 'G1-pass-2'")],
    ];
    const outcomes = [];
    for (const [name, run] of changes) outcomes.push(`${name}: ${await run()}`);
    const refused = outcomes.filter((o) => !/: (ok|20\d )/.test(o));
    assert.deepEqual(refused, [], outcomes.join('\n'));
    await held.commit();
  } finally {
    await session.close();
    await editor.close();
  }

  const users = async () => (await runQuery(admin, 'SHOW USERS')).records
    .map((r) => `${r.get('user')}:${r.get('role')}`).sort();
  const expected = ['admin:ADMIN', 'b1:EDITOR', 'ed:EDITOR', 'g1:READER', 'h1:ADMIN'];
  assert.deepEqual(await users(), expected);
  await admin.close();
  grpc.close();
  await server.stop();

  server = await startServer({ args, dataDir });
  admin = connect(server, neo4j.auth.basic('admin', ADMIN));
  try {
    assert.deepEqual(await users(), expected);
    const held = await runQuery(admin, 'MATCH (n:Held) RETURN n.by AS by');
    assert.deepEqual(held.records.map((r) => r.get('by')), ['ed']);
    const g1 = connect(server, neo4j.auth.basic('g1', 'G1-pass-2'));
    try {
      assert.equal((await runQuery(g1, 'RETURN 1 AS one')).records[0].get('one').toNumber(), 1);
    } finally {
      await g1.close();
    }
  } finally {
    await admin.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
