// The server's resident memory after a social graph is loaded over Bolt, as a client loads it
// (run by hand:
//   node benchmarks/server_memory_bench.mjs DATA_DIR
// with DATA_DIR holding the nodes.csv and rels.csv of ../shared/bench/gen_social_graph.py, and
// LUMIVALE_SERVER naming the server program, default build/server/lumivale-server). Batches of
// 50,000 rows as parameters, as the social-graph benchmark's unwind loader sends them. Prints the
// resident size at start, after the nodes, after the relationships and after a few seconds idle.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startServer, connect, runQuery, loadDriver } from '../tests/e2e/lib/server.mjs';

const dir = process.argv[2];
if (!dir) throw new Error('usage: node benchmarks/server_memory_bench.mjs DATA_DIR');
if (!process.env.LUMIVALE_SERVER) {
  const built = fileURLToPath(new URL('../build/server/lumivale-server', import.meta.url));
  if (!existsSync(built)) throw new Error('build the server first, or set LUMIVALE_SERVER');
  process.env.LUMIVALE_SERVER = built;
}
const neo4j = loadDriver();
const resident = (pid) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
const rows = (file) => readFileSync(`${dir}/${file}`, 'utf8').trim().split('\n').slice(1);

const server = await startServer();
const driver = connect(server);
const pid = server.child.pid;
const report = (what) => console.log(`${what.padEnd(22)} ${resident(pid).toFixed(0)} MB`);
try {
  report('start');
  await runQuery(driver, 'CREATE INDEX FOR (u:User) ON (u.id)');
  const nodes = rows('nodes.csv');
  for (let i = 0; i < nodes.length; i += 50000) {
    const batch = nodes.slice(i, i + 50000).map((l) => {
      const [id, age, name] = l.split(',');
      return { id: neo4j.int(id), age: age === '' ? null : neo4j.int(age), name };
    });
    await runQuery(driver, 'UNWIND $rows AS r CREATE (:User {id: r.id, age: r.age, name: r.name})',
      { rows: batch });
  }
  report('nodes loaded');
  const rels = rows('rels.csv');
  for (let i = 0; i < rels.length; i += 50000) {
    const batch = rels.slice(i, i + 50000).map((l) => {
      const [a, b] = l.split(',');
      return { a: neo4j.int(a), b: neo4j.int(b) };
    });
    await runQuery(driver,
      'UNWIND $rows AS r MATCH (a:User {id: r.a}), (b:User {id: r.b}) CREATE (a)-[:Friend]->(b)',
      { rows: batch });
  }
  report('relationships loaded');
  await new Promise((r) => setTimeout(r, 3000));
  report('after 3 s idle');
} finally {
  await driver.close();
  await server.stop();
}
