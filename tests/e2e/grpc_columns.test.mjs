// Column names over gRPC are the text the client wrote, on every road: the literals the plan
// cache lifts into parameters are put back, as Bolt does.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { call, grpcClient, grpcLibrary } from './lib/grpc.mjs';

function stream(open) {
  return new Promise((resolve) => {
    const items = [];
    const s = open();
    s.on('data', (item) => items.push(item));
    s.on('error', (error) => resolve({ items, error }));
    s.on('end', () => resolve({ items }));
    if (s.end && s.write) s.end();
  });
}

test('columns keep the literals as written: reads, writes, the channel, a transaction', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  const { grpc } = grpcLibrary();
  const columns = (r) => r.items.find((i) => i.item === 'header')?.header.columns;
  try {
    const execute = (request) => stream(() => client.ExecuteQuery(request, new grpc.Metadata()));
    const cases = [
      ['RETURN 1, \'a\', 2.5 AS named', ['1', "'a'", 'named']],
      ['UNWIND [1, 2] AS x RETURN x + 10', ['x + 10']],
      ['CREATE (n {v: 7}) RETURN n.v = 7', ['n.v = 7']],
    ];
    for (const [query, expected] of cases) {
      assert.deepEqual(columns(await execute({ query })), expected, query);
    }
    const channel = await new Promise((resolve) => {
      const items = [];
      const s = client.QueryChannel(new grpc.Metadata());
      s.on('data', (item) => items.push(item));
      s.on('end', () => resolve(items));
      s.on('error', () => resolve(items));
      s.write({ request_id: 1, query: 'RETURN 42' });
      s.end();
    });
    assert.deepEqual(channel.find((i) => i.item === 'header').header.columns, ['42']);
    for (const access_mode of ['', 'r']) {
      const begun = await call(client, 'BeginTransaction', { access_mode });
      assert.equal(begun.error, undefined, begun.error?.details);
      const tx = begun.value.transaction_id;
      assert.deepEqual(columns(await execute({ query: 'RETURN 3 * 4', transaction_id: tx })), ['3 * 4'],
        `in a transaction (${access_mode || 'write'})`);
      assert.equal((await call(client, 'RollbackTransaction', { transaction_id: tx })).error, undefined);
    }
  } finally {
    client.close();
    await server.stop();
  }
});
