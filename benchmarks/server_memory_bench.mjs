// The server's resident memory after a social graph is loaded as a client loads it, over Bolt,
// HTTP or gRPC (run by hand:
//   node benchmarks/server_memory_bench.mjs DATA_DIR [bolt|http|grpc] [BATCH_ROWS]
// with DATA_DIR holding the nodes.csv and rels.csv of ../shared/bench/gen_social_graph.py, and
// LUMIVALE_SERVER naming the server program, default build/server/lumivale-server). Rows go as
// one list parameter per statement, 50,000 rows a batch unless told otherwise (HTTP: 20,000, which
// keeps a body under the query route's limit), each row a list [id, age, name] or [from, to] as
// the social-graph benchmark's unwind loader sends them. Prints the resident size at start, after
// the nodes, after the relationships and after 3 and 10 seconds idle, and the load's time.
// LUMIVALE_BENCH_HOLD_SECONDS keeps the loaded server that long before it is stopped.
import { createReadStream, existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startServer, connect, runQuery, loadDriver } from '../tests/e2e/lib/server.mjs';
import { grpcClient, executeQuery } from '../tests/e2e/lib/grpc.mjs';

const [dir, via = 'bolt', batchText] = process.argv.slice(2);
if (!dir || !['bolt', 'http', 'grpc'].includes(via)) {
  throw new Error('usage: node benchmarks/server_memory_bench.mjs DATA_DIR [bolt|http|grpc] [BATCH_ROWS]');
}
const batchRows = Number(batchText ?? (via === 'http' ? 20000 : 50000));
if (!process.env.LUMIVALE_SERVER) {
  const built = fileURLToPath(new URL('../build/server/lumivale-server', import.meta.url));
  if (!existsSync(built)) throw new Error('build the server first, or set LUMIVALE_SERVER');
  process.env.LUMIVALE_SERVER = built;
}
const KEY = 'lmv_memory_bench_key_0123456789abcdef';
const resident = (pid) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;

// Each row of `file` (after its header) split at commas, `batchRows` rows at a time.
async function* batches(file) {
  const lines = createInterface({ input: createReadStream(`${dir}/${file}`), crlfDelay: Infinity });
  let header = true;
  let batch = [];
  for await (const line of lines) {
    if (header || line === '') {
      header = false;
      continue;
    }
    batch.push(line.split(','));
    if (batch.length === batchRows) {
      yield batch;
      batch = [];
    }
  }
  if (batch.length > 0) yield batch;
}

// Runs `query` with $rows, a list of rows of integers (null for an empty field) and, where
// `texts` marks a column, strings, over the chosen front end.
function frontEnd(server) {
  if (via === 'bolt') {
    const neo4j = loadDriver();
    const driver = connect(server);
    const int = (t) => (t === '' ? null : neo4j.int(t));
    return {
      run: (query, rows, texts) => runQuery(driver, query,
        { rows: rows.map((r) => r.map((f, i) => (texts[i] ? f : int(f)))) }),
      close: () => driver.close(),
    };
  }
  if (via === 'http') {
    const int = (t) => (t === '' ? null : Number(t));
    return {
      run: async (query, rows, texts) => {
        const r = await fetch(`${server.httpUrl}/api/query`, {
          method: 'POST',
          headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
          body: JSON.stringify({
            query, parameters: { rows: rows.map((r) => r.map((f, i) => (texts[i] ? f : int(f)))) },
          }),
        });
        const text = await r.text();
        if (r.status !== 200) throw new Error(`HTTP ${r.status}: ${text.slice(0, 500)}`);
      },
      close: async () => {},
    };
  }
  const client = grpcClient(server.grpcAddress);
  const value = (t, text) =>
    (text ? { string_value: t } : t === '' ? { null_value: true } : { int_value: t });
  return {
    run: async (query, rows, texts) => {
      const list = rows.map((r) => ({ list_value: { values: r.map((f, i) => value(f, texts[i])) } }));
      const r = await executeQuery(client, { query, parameters: { rows: { list_value: { values: list } } } });
      if (r.status.code !== 0) throw new Error(`gRPC ${r.status.code}: ${r.status.details}`);
    },
    close: async () => client.close(),
  };
}

const server = await startServer({
  http: via === 'http',
  grpc: via === 'grpc',
  args: via === 'http' ? ['--api-key', KEY] : [],
});
const pid = server.child.pid;
const started = Date.now();
const report = (what) =>
  console.log(`${via} ${what.padEnd(22)} ${resident(pid).toFixed(0).padStart(6)} MB` +
    `  ${((Date.now() - started) / 1000).toFixed(1).padStart(7)} s`);
const client = frontEnd(server);
try {
  report('start');
  const admin = connect(server);
  await runQuery(admin, 'CREATE INDEX FOR (u:User) ON (u.id)');
  await admin.close();
  for await (const rows of batches('nodes.csv')) {
    await client.run('UNWIND $rows AS r CREATE (:User {id: r[0], age: r[1], name: r[2]})', rows,
      [false, false, true]);
  }
  report('nodes loaded');
  for await (const rows of batches('rels.csv')) {
    await client.run('UNWIND $rows AS r MATCH (a:User {id: r[0]}), (b:User {id: r[1]}) ' +
      'CREATE (a)-[:Friend]->(b)', rows, [false, false]);
  }
  report('relationships loaded');
  await new Promise((r) => setTimeout(r, 3000));
  report('after 3 s idle');
  // Idle pool threads hand their memory back a while after their last task, and again later.
  await new Promise((r) => setTimeout(r, 7000));
  report('after 10 s idle');
  // For a look at the loaded server from outside (/proc/PID/smaps, a debugger).
  const hold = Number(process.env.LUMIVALE_BENCH_HOLD_SECONDS ?? 0);
  if (hold > 0) {
    console.log(`server pid ${pid}, kept for ${hold} s`);
    await new Promise((r) => setTimeout(r, hold * 1000));
  }
} finally {
  await client.close();
  await server.stop();
}
