// What gRPC statements leave in the server's log, and the channel's per-request time-out: every
// statement at debug and every slow one at WARN, passwords masked on both methods; a channel
// request waiting for a busy writer lock ends at its own `timeout_ms`.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer } from './lib/server.mjs';
import { call, grpcClient, grpcLibrary, executeQuery } from './lib/grpc.mjs';

function channel(client, requests) {
  const { grpc } = grpcLibrary();
  return new Promise((resolve) => {
    const items = [];
    const stream = client.QueryChannel(new grpc.Metadata());
    stream.on('data', (item) => items.push(item));
    stream.on('error', (error) => resolve({ items, status: { code: error.code, details: error.details } }));
    stream.on('end', () => resolve({ items, status: { code: 0, details: '' } }));
    for (const r of requests) stream.write(r);
    stream.end();
  });
}

test('statements are logged at debug and when slow, passwords masked, on both methods', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-grpc-log-'));
  const logDir = join(dir, 'logs');
  const server = await startServer({
    grpc: true,
    args: ['--log-level', 'debug', '--log-dir', logDir, '--slow-query-threshold', '1'],
  });
  const client = grpcClient(server.grpcAddress);
  try {
    const slow = 'UNWIND range(1, 400000) AS i WITH count(i) AS n RETURN n, $p AS p';
    const p = { p: { string_value: 'x' } };
    assert.equal((await executeQuery(client, { query: slow, parameters: p })).status.code, 0);
    const viaChannel = await channel(client, [
      { request_id: 1, query: `${slow} // via channel`, parameters: p },
      { request_id: 2, query: "RETURN 'x' AS t, 'SET PASSWORD' AS c // Pass-Word-9 is no password" },
    ]);
    assert.equal(viaChannel.status.code, 0);
    assert.deepEqual(viaChannel.items.map((i) => i.item), ['header', 'record', 'summary', 'header',
      'record', 'summary']);
    // A password in a statement the engine refuses is still masked in the log.
    const secret = await executeQuery(client, { query: "ALTER CURRENT USER SET PASSWORD FROM 'Old-Pw-5' TO 'New-Pw-6'" });
    assert.notEqual(secret.status.code, 0);
  } finally {
    client.close();
    await server.stop();
  }
  const logged = readdirSync(logDir).map((f) => readFileSync(join(logDir, f), 'utf8')).join('\n');
  const both = [server.output, logged];
  for (const text of both) {
    assert.ok(!text.includes('Old-Pw-5') && !text.includes('New-Pw-6'), 'a password in the output');
  }
  assert.match(logged, /gRPC ExecuteQuery: UNWIND range\(1, 400000\)/);
  assert.match(logged, /gRPC QueryChannel: UNWIND range\(1, 400000\).*via channel/);
  assert.match(logged, /WARN.*slow query \(\d+ms\): UNWIND range\(1, 400000\) AS i .* elapsed_ms=\d+/);
  assert.match(logged, /slow query \(\d+ms\): UNWIND .*via channel elapsed_ms=\d+/);
  assert.match(logged, /gRPC ExecuteQuery: ALTER CURRENT USER SET PASSWORD FROM '\*\*\*\*\*\*' TO '\*\*\*\*\*\*'/);
  rmSync(dir, { recursive: true, force: true });
});

test('a channel request behind a busy writer lock ends at its own timeout_ms', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  try {
    // A write transaction is the database's one writer from its first write until it ends.
    const begun = await call(client, 'BeginTransaction', {});
    assert.equal(begun.error, undefined, begun.error?.details);
    const first = await executeQuery(client,
      { query: 'CREATE (:Held)', transaction_id: begun.value.transaction_id });
    assert.equal(first.error, undefined, first.error?.details);
    const r = await channel(client, [
      { request_id: 1, query: 'CREATE (:Late)', timeout_ms: 300 },
      { request_id: 2, query: 'RETURN 2 AS two' },
    ]);
    assert.equal(r.status.code, 0, r.status.details);
    assert.deepEqual(r.items.map((i) => [i.request_id, i.item, i.error?.code, i.error?.message]), [
      ['1', 'error', 13, 'query timeout exceeded'],
      ['2', 'header', undefined, undefined],
      ['2', 'record', undefined, undefined],
      ['2', 'summary', undefined, undefined],
    ]);
    assert.equal((await call(client, 'RollbackTransaction', { transaction_id: begun.value.transaction_id })).error,
      undefined);
    const late = await executeQuery(client, { query: 'MATCH (n:Late) RETURN count(n) AS n' });
    assert.equal(late.items[1].record.values[0].int_value, '0');
  } finally {
    client.close();
    await server.stop();
  }
});
