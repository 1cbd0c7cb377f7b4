// A graph loaded in batches of rows sent as list parameters, as loaders do, over each front end:
// once loaded, the server holds about what the graph needs, not what the load's temporaries took.
// Pages the load freed go back to the system, and the batches, sent one after the other, do not
// leave a share of the graph and of their garbage with every thread of the statement pool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import neo4j from 'neo4j-driver';
import { startServer, connect, runQuery } from './lib/server.mjs';
import { grpcClient, executeQuery } from './lib/grpc.mjs';

// Set by the sanitizer builds' test runs, whose servers keep the C library's allocator and the
// sanitizer's own memory: the bound is about this system's allocator layer, so they skip.
const SANITIZED = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1') > 1;
const KEY = 'lmv_e2e_bulk_load_memory_key_0123456789';
const NODES = 100_000;
const RELS = 800_000;
const BATCH = 20_000;

const residentMb = (pid) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;

// The same graph every run: node i has an age and a name of a few words; relationship k joins
// two nodes drawn by a fixed linear congruential sequence.
function nodeRows(from, to) {
  const rows = [];
  for (let i = from; i < to; ++i) rows.push([i, i % 7 === 0 ? null : 18 + (i % 60), `user ${i} of the graph`]);
  return rows;
}
function relRows(from, to) {
  const rows = [];
  let x = (from * 2654435761) >>> 0;
  for (let k = from; k < to; ++k) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    rows.push([k % NODES, x % NODES]);
  }
  return rows;
}

const NODE_QUERY = 'UNWIND $rows AS r CREATE (:User {id: r[0], age: r[1], name: r[2]})';
const REL_QUERY =
  'UNWIND $rows AS r MATCH (a:User {id: r[0]}), (b:User {id: r[1]}) CREATE (a)-[:Friend]->(b)';

// How each front end sends one batch: rows of integers (null allowed) and strings.
const frontEnds = {
  bolt: (server) => {
    const driver = connect(server);
    const value = (v) => (typeof v === 'number' ? neo4j.int(v) : v);
    return {
      run: (query, rows) => runQuery(driver, query, { rows: rows.map((r) => r.map(value)) }),
      close: () => driver.close(),
    };
  },
  http: (server) => ({
    run: async (query, rows) => {
      const r = await fetch(`${server.httpUrl}/api/query`, {
        method: 'POST',
        headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
        body: JSON.stringify({ query, parameters: { rows } }),
      });
      const text = await r.text();
      assert.equal(r.status, 200, text.slice(0, 500));
    },
    close: async () => {},
  }),
  grpc: (server) => {
    const client = grpcClient(server.grpcAddress);
    const value = (v) => (v === null ? { null_value: true }
      : typeof v === 'number' ? { int_value: String(v) } : { string_value: v });
    return {
      run: async (query, rows) => {
        const list = rows.map((r) => ({ list_value: { values: r.map(value) } }));
        const r = await executeQuery(client,
          { query, parameters: { rows: { list_value: { values: list } } } });
        assert.equal(r.status.code, 0, r.status.details);
      },
      close: async () => client.close(),
    };
  },
};

for (const via of Object.keys(frontEnds)) {
  test(`a graph loaded in batches over ${via} leaves the server near what the graph needs`,
    { skip: SANITIZED && 'sanitizer builds keep the C library\'s allocator' }, async (t) => {
    const server = await startServer({ http: true, grpc: via === 'grpc', args: ['--api-key', KEY] });
    const client = frontEnds[via](server);
    try {
      const pid = server.child.pid;
      const start = residentMb(pid);
      const admin = connect(server);
      await runQuery(admin, 'CREATE INDEX FOR (u:User) ON (u.id)');
      for (let i = 0; i < NODES; i += BATCH) await client.run(NODE_QUERY, nodeRows(i, i + BATCH));
      for (let k = 0; k < RELS; k += BATCH) await client.run(REL_QUERY, relRows(k, k + BATCH));
      const counted = await runQuery(admin, 'MATCH (:User)-[f:Friend]->() RETURN count(f) AS n');
      assert.equal(counted.records[0].get('n').toNumber(), RELS);
      await admin.close();
      const health = await (await fetch(`${server.httpUrl}/api/health`,
        { headers: { 'x-api-key': KEY } })).json();
      const graphMb = health.memory_bytes / 2 ** 20;
      // What the load's temporaries and the threads' share of them would add lingers a little:
      // the release that ends it comes a moment after the last batch.
      await new Promise((r) => setTimeout(r, 3000));
      const grown = residentMb(pid) - start;
      t.diagnostic(`grew by ${grown.toFixed(0)} MB, graph ${graphMb.toFixed(0)} MB`);
      // Batches handed round every thread of the pool, with the pages they freed left to the
      // allocator's delay, grew the server by 5 to 23 times the graph's estimate; now it grows
      // by about as much as the estimate.
      assert.ok(grown < 4 * graphMb,
        `resident size grew by ${grown.toFixed(0)} MB over the load, the graph needs ${graphMb.toFixed(0)} MB`);
    } finally {
      await client.close();
      await server.stop();
    }
  });
}
