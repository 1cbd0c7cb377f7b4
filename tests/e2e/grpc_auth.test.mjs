// Who may call the gRPC service, with the real client library: Basic credentials checked word for
// word, roles made over Bolt, password changes that end cached credentials at once, and the
// loopback rule while no user exists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { networkInterfaces } from 'node:os';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import { grpcClient, call, authMetadata, statusCodes } from './lib/grpc.mjs';

const b64 = (s) => Buffer.from(s).toString('base64');

test('credentials are checked word for word, and roles decide what is allowed', async () => {
  const server = await startServer({ grpc: true, args: ['--auth', 'admin:pw'] });
  const client = grpcClient(server.grpcAddress);
  const neo4j = loadDriver();
  const bolt = connect(server, neo4j.auth.basic('admin', 'pw'));
  try {
    const codes = statusCodes();
    const refused = [
      [undefined, 'authentication required'],
      [`basic ${b64('admin:pw')}`, 'unsupported auth scheme; use Basic'],
      [`Basic  ${b64('admin:pw')}`, 'invalid credentials encoding'],
      ['Basic ', 'invalid credentials format'],
      [`Basic ${b64('admin:wrong')}`, 'invalid principal or credentials'],
      [`Basic ${b64('Admin:pw')}`, 'invalid principal or credentials'],
    ];
    for (const [header, text] of refused) {
      const r = await call(client, 'GetLabels', {}, authMetadata({ header }));
      assert.equal(r.error?.code, codes.UNAUTHENTICATED, `${header}: ${r.error?.details}`);
      assert.equal(r.error.details, text);
    }
    assert.equal((await call(client, 'GetNodeCount', {}, authMetadata({ user: 'admin', password: 'pw' }))).error,
      undefined);

    await runQuery(bolt, "CREATE USER colon SET PASSWORD 'a:b:c' SET ROLE EDITOR");
    const colon = await call(client, 'GetLabels', {}, authMetadata({ user: 'colon', password: 'a:b:c' }));
    assert.equal(colon.error, undefined, colon.error?.details);

    await runQuery(bolt, "CREATE USER reader SET PASSWORD 'r1' SET ROLE READER");
    const asReader = authMetadata({ user: 'reader', password: 'r1' });
    for (const method of ['GetLabels', 'GetRelationshipTypes', 'GetPropertyKeys', 'GetNodeCount', 'GetEdgeCount']) {
      const r = await call(client, method, {}, asReader);
      assert.equal(r.error, undefined, `${method}: ${r.error?.details}`);
    }
    const write = await call(client, 'CreateIndex', { name: 'ri', label: 'L', property: 'p' }, asReader);
    assert.equal(write.error?.code, codes.PERMISSION_DENIED);
    assert.equal(write.error.details, 'write privilege required');
    // The role test comes before the transaction is looked for.
    const inTx = await call(client, 'DropIndex', { name: 'ri', transaction_id: 'none' }, asReader);
    assert.equal(inTx.error?.details, 'write privilege required');
    // An editor may.
    const made = await call(client, 'CreateIndex', { name: 'ri', label: 'L', property: 'p' },
      authMetadata({ user: 'colon', password: 'a:b:c' }));
    assert.equal(made.error, undefined, made.error?.details);

    // Subscribe asks nobody for credentials.
    const stream = client.Subscribe();
    const error = await new Promise((resolve) => {
      stream.on('error', resolve);
      stream.on('data', () => {});
    });
    assert.equal(error.code, codes.UNIMPLEMENTED);
    assert.equal(error.details, 'subscribe is not yet implemented');

    // A changed password ends the remembered one at once; the new one works.
    await runQuery(bolt, "ALTER USER reader SET PASSWORD 'r2'");
    const old = await call(client, 'GetLabels', {}, asReader);
    assert.equal(old.error?.details, 'invalid principal or credentials');
    const fresh = await call(client, 'GetLabels', {}, authMetadata({ user: 'reader', password: 'r2' }));
    assert.equal(fresh.error, undefined, fresh.error?.details);
    await runQuery(bolt, 'DROP USER reader');
    const dropped = await call(client, 'GetLabels', {}, authMetadata({ user: 'reader', password: 'r2' }));
    assert.equal(dropped.error?.details, 'invalid principal or credentials');
  } finally {
    client.close();
    await bolt.close();
    await server.stop();
  }
});

function firstOutsideAddress() {
  for (const list of Object.values(networkInterfaces())) {
    for (const a of list ?? []) {
      if (a.family === 'IPv4' && !a.internal) return a.address;
    }
  }
  return null;
}

test('without users, loopback clients are served and others are told why not', async () => {
  const server = await startServer({ args: ['--grpc-listen', '0.0.0.0:0'] });
  const clients = [];
  try {
    assert.match(server.output, /gRPC on 0\.0\.0\.0:0 is plain TCP: credentials travel unencrypted/);
    const local = grpcClient(`127.0.0.1:${server.grpcPort}`);
    clients.push(local);
    const ok = await call(local, 'GetNodeCount');
    assert.equal(ok.error, undefined, ok.error?.details);
    // Every privilege, as nobody can log on.
    const made = await call(local, 'CreateIndex', { name: 'open', label: 'L', property: 'p' });
    assert.equal(made.error, undefined, made.error?.details);

    const outside = firstOutsideAddress();
    if (outside) {
      const remote = grpcClient(`${outside}:${server.grpcPort}`);
      clients.push(remote);
      const r = await call(remote, 'GetNodeCount');
      assert.equal(r.error?.code, statusCodes().UNAUTHENTICATED);
      assert.equal(r.error.details,
        'authentication required: no users are configured, so only loopback clients are served');
    }
  } finally {
    for (const c of clients) c.close();
    await server.stop();
  }
});
