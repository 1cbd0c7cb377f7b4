// Statements that build values nested past the bound, or plans too high to describe, answer an
// error on every front end (Bolt, HTTP, gRPC) and the server goes on; list comprehensions are held
// to the memory limit while they are built, and a statement refused by it leaves the next write
// free to run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startServer, connect, runQuery, loadDriver } from './lib/server.mjs';
import { grpcClient, authMetadata, executeQuery } from './lib/grpc.mjs';

const KEY = 'lmv_deep_values_key_0123456789abcdef';
const ADMIN = { user: 'admin', password: 'AdminPass1' };
const READER = { user: 'reader', password: 'ReaderPass1' };
const basic = (who) => `Basic ${Buffer.from(`${who.user}:${who.password}`).toString('base64')}`;

let server;
const bolt = new Map();
let grpc;

before(async () => {
  server = await startServer({
    http: true, grpc: true,
    args: ['--api-key', KEY, '--auth', `${ADMIN.user}:${ADMIN.password}`, '--memory-limit', '1GB'],
  });
  const neo4j = loadDriver();
  bolt.set(ADMIN, connect(server, neo4j.auth.basic(ADMIN.user, ADMIN.password)));
  await runQuery(bolt.get(ADMIN),
    `CREATE USER ${READER.user} SET PASSWORD '${READER.password}' SET ROLE READER`);
  bolt.set(READER, connect(server, neo4j.auth.basic(READER.user, READER.password)));
  grpc = grpcClient(server.grpcAddress, { 'grpc.max_send_message_length': 64 << 20 });
});

after(async () => {
  for (const driver of bolt.values()) await driver.close();
  grpc?.close();
  await server?.stop();
});

// One statement on a front end as `who` (the READER unless named): { ok } or { ok: false, error }.
const frontEnds = {
  async bolt(query, who = READER) {
    try {
      const r = await runQuery(bolt.get(who), query);
      return { ok: true, rows: r.records.length };
    } catch (e) {
      return { ok: false, error: e.message };
    }
  },
  async http(query, who = READER) {
    const r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST',
      headers: { authorization: basic(who), 'x-api-key': KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ query }),
    });
    const body = await r.text();
    return r.status === 200 ? { ok: true, body } : { ok: false, error: `${r.status} ${body}` };
  },
  async grpc(query, who = READER) {
    const r = await executeQuery(grpc, { query }, authMetadata(who));
    return r.status.code === 0 ? { ok: true, items: r.items.length }
      : { ok: false, error: `${r.status.code} ${r.status.details}` };
  },
};

const repeat = (piece, n) => piece.repeat(n);

// 108,000 levels, 900 per statement: each WITH wraps the last one's value.
function deepChain() {
  let text = 'WITH 1 AS v0 ';
  for (let i = 1; i <= 120; ++i) {
    text += `WITH ${repeat('[', 900)}v${i - 1}${repeat(']', 900)} AS v${i} `;
  }
  return `${text}RETURN 1`;
}
const unions = (n) => `RETURN 1 AS x${repeat(' UNION RETURN 1 AS x', n)}`;

const statements = [
  ['the deep WITH chain', deepChain(), /nested too deeply \(more than 1000 levels of lists and maps\)/],
  ['EXPLAIN of 8,000 WITHs', `EXPLAIN WITH 1 AS x ${repeat('WITH x ', 8000)}RETURN x`,
    /query plan is too deep to describe \(more than 499 levels\)/],
  ['EXPLAIN of 7,500 UNIONs', `EXPLAIN ${unions(7500)}`,
    /query plan is too deep to describe \(more than 499 levels\)/],
  ['PROFILE of 7,500 UNIONs', `PROFILE ${unions(7500)}`,
    /query plan is too deep to describe \(more than 499 levels\)/],
  ['PROFILE of 9,990 UNIONs', `PROFILE ${unions(9990)}`,
    /query plan is too deep to describe \(more than 499 levels\)/],
];

test('deep values and deep plans answer an error on every front end, and the server goes on', async () => {
  const table = [];
  for (const [name, query, expected] of statements) {
    for (const [front, run] of Object.entries(frontEnds)) {
      const answer = await run(query);
      assert.equal(answer.ok, false, `${name} over ${front} answered a result`);
      assert.match(answer.error, expected, `${name} over ${front}`);
      const after = await run('RETURN 1 AS one');
      assert.equal(after.ok, true, `RETURN 1 over ${front} after ${name}: ${after.error}`);
      assert.equal(server.exit, null, `the server stopped after ${name} over ${front}`);
      table.push(`${name} / ${front}: ${answer.error.slice(0, 100)}`);
    }
  }
  console.log(table.join('\n'));
  // A plan the front ends describe still comes back as one (the gRPC client library decodes
  // messages nested at most 100 deep, a few plan levels).
  for (const [front, run] of Object.entries(frontEnds)) {
    const answer = await run(`EXPLAIN ${unions(front === 'grpc' ? 3 : 100)}`);
    assert.equal(answer.ok, true, `EXPLAIN of 100 UNIONs over ${front}: ${answer.error}`);
  }
});

// The server's resident peak (VmHWM) and its resident set now, in bytes.
function residentPeak() {
  const status = readFileSync(`/proc/${server.child.pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]) * 1024;
  return { peak: field('VmHWM'), now: field('VmRSS') };
}

test('list comprehensions are refused at the memory limit while they are built', async () => {
  const comprehension = '[x IN range(1, 60000) | range(1, 1000)]';
  const refused = [
    `RETURN size(${comprehension}) AS n`,
    `WITH ${comprehension} AS l RETURN size(l) AS n`,
    `RETURN size(apoc.coll.flatten(${comprehension})) AS n`,
  ];
  const figures = [];
  for (const query of refused) {
    for (const [front, run] of Object.entries(frontEnds)) {
      const answer = await run(query);
      assert.equal(answer.ok, false, `${query} over ${front} answered a result`);
      assert.match(answer.error, /memory limit/, `${query} over ${front}`);
      const { peak, now } = residentPeak();
      figures.push(`${front} ${query}: peak ${(peak / 2 ** 30).toFixed(2)} GiB, now ${(now / 2 ** 30).toFixed(2)} GiB`);
      assert.ok(peak < 1.1e9, `peak ${peak} bytes after ${query} over ${front}`);
      // The next small write runs: the refusal left nothing behind that the limit still counts.
      const write = await frontEnds[front]('CREATE (:AfterLimit) RETURN 1 AS one', ADMIN);
      assert.equal(write.ok, true, `a small write over ${front} after ${query}: ${write.error}`);
    }
  }
  console.log(figures.join('\n'));
});

test('builders of many small values are refused at the memory limit while they build', async () => {
  // Each builds millions of small lists (or copies) from an input well within the limit: about
  // 2 GB or more when built whole.
  const refused = [
    'RETURN size(apoc.coll.partition(range(1, 10000000), 1)) AS n',
    'RETURN size(apoc.coll.pairs(range(1, 8000000))) AS n',
    'RETURN size(apoc.coll.pairsMin(range(1, 8000000))) AS n',
    'RETURN size(apoc.coll.pairWithOffset(range(1, 8000000), 2)) AS n',
    'RETURN size(apoc.coll.zip(range(1, 8000000), range(1, 8000000))) AS n',
    'RETURN size(apoc.coll.split([x IN range(1, 10000000) | x % 2], 0)) AS n',
    'RETURN size(apoc.coll.flatten([x IN range(1, 300) | range(1, 60000)])) AS n',
  ];
  const figures = [];
  for (const query of refused) {
    const answer = await frontEnds.bolt(query);
    assert.equal(answer.ok, false, `${query} answered a result`);
    assert.match(answer.error, /memory limit/, query);
    const { peak, now } = residentPeak();
    figures.push(`${query}: peak ${(peak / 2 ** 30).toFixed(2)} GiB, now ${(now / 2 ** 30).toFixed(2)} GiB`);
    assert.ok(peak < 1.1e9, `peak ${peak} bytes after ${query}`);
    for (const [front, run] of Object.entries(frontEnds)) {
      const one = await run('RETURN 1 AS one', ADMIN);
      assert.equal(one.ok, true, `RETURN 1 over ${front} after ${query}: ${one.error}`);
    }
  }
  // Within the limit they still build.
  const small = await frontEnds.bolt('RETURN size(apoc.coll.partition(range(1, 100000), 3)) AS n');
  assert.equal(small.ok, true, small.error);
  console.log(figures.join('\n'));
});

test('path walks on a clique are refused at the memory limit before their lists outgrow it', async () => {
  // 60 nodes, each linked to every other: walks of eight steps find some 10^14 paths.
  await frontEnds.bolt('UNWIND range(1, 60) AS i CREATE (:Clique {i: i})', ADMIN);
  const linked = await frontEnds.bolt(
    'MATCH (a:Clique), (b:Clique) WHERE a <> b CREATE (a)-[:E]->(b)', ADMIN);
  assert.equal(linked.ok, true, linked.error);
  const refused = [
    "MATCH (a:Clique {i: 1}) CALL apoc.path.expand(a, 'E>', null, 1, 8) YIELD path RETURN count(path) AS n",
    "MATCH (a:Clique {i: 1}) CALL apoc.path.expandConfig(a, {relationshipFilter: 'E>', maxLevel: 8}) YIELD path RETURN count(path) AS n",
  ];
  const figures = [];
  for (const query of refused) {
    const answer = await frontEnds.bolt(query, ADMIN);
    assert.equal(answer.ok, false, `${query} answered a result`);
    assert.match(answer.error, /memory limit/, query);
    const { peak, now } = residentPeak();
    figures.push(`${query}: peak ${(peak / 2 ** 30).toFixed(2)} GiB, now ${(now / 2 ** 30).toFixed(2)} GiB`);
    assert.ok(peak < 1.1e9, `peak ${peak} bytes after ${query}`);
    const one = await frontEnds.bolt('RETURN 1 AS one', ADMIN);
    assert.equal(one.ok, true, `RETURN 1 after ${query}: ${one.error}`);
  }
  // A walk within the limit still answers.
  const small = await frontEnds.bolt(
    "MATCH (a:Clique {i: 1}) CALL apoc.path.expand(a, 'E>', null, 1, 2) YIELD path RETURN count(path) AS n", ADMIN);
  assert.equal(small.ok, true, small.error);
  console.log(figures.join('\n'));
});

test('changes in place are refused at the memory limit while they are made, under wal', async () => {
  // 300,000 nodes with a self-loop each fit the 1 GB limit; 2 KB more on each of them does not.
  const wal = await startServer({ args: ['--memory-limit', '1GB', '--durability', 'wal'] });
  const driver = connect(wal);
  const status = () => readFileSync(`/proc/${wal.child.pid}/status`, 'utf8');
  const peak = () => Number(status().match(/^VmHWM:\s+(\d+) kB/m)[1]) * 1024;
  try {
    await runQuery(driver, 'UNWIND range(1, 300000) AS i CREATE (n:Wide {i: i})-[:W {i: i}]->(n)');
    const big = "apoc.text.repeat('x', 2000)";
    const refused = [
      `MATCH (n:Wide) SET n.p = ${big}`,
      `MATCH (n:Wide) WITH n, ${big} AS s SET n.p = s`,
      `MATCH ()-[r:W]->() SET r.p = ${big}`,
      `MATCH (n:Wide) SET n += {p: ${big}}`,
      `MATCH (n:Wide) FOREACH (x IN [1] | SET n.p = ${big})`,
      `MATCH (n:Wide) MERGE (n)-[:W]->(n) ON MATCH SET n.p = ${big}`,
    ];
    const figures = [];
    for (const query of refused) {
      const error = await runQuery(driver, query).then(() => null, (e) => e);
      assert.ok(error, `${query} answered a result`);
      assert.match(error.message, /memory limit/, query);
      figures.push(`${query}: peak ${(peak() / 2 ** 30).toFixed(2)} GiB`);
      // Within a tenth of the limit (1GB is 2^30 bytes).
      assert.ok(peak() < 1.1 * 2 ** 30, `peak ${peak()} bytes after ${query}`);
      // Nothing of it stays, and the next small write runs.
      const left = await runQuery(driver,
        'MATCH (n:Wide) WHERE n.p IS NOT NULL RETURN count(n) AS c');
      assert.equal(left.records[0].get('c').toNumber(), 0, query);
      await runQuery(driver, 'CREATE (:AfterLimit)');
    }
    console.log(figures.join('\n'));
  } finally {
    await driver.close();
    await wal.stop();
  }
});
