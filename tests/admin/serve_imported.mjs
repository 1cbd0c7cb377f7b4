// A real lumivale-server serves a data directory whose default database lumivale-admin imported:
// a Bolt driver reads it, and a second import onto the served file is refused at the save while
// the file stays as it was; a Cypher script import onto it runs the script and is refused likewise.
// Usage: node serve_imported.mjs <lumivale-admin> <data dir> <nodes.csv> <rels.csv> <expected>
//        <script.cypher>
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { startServer, connect, runQuery } from '../e2e/lib/server.mjs';

const [admin, dir, nodes, rels, expected, script] = process.argv.slice(2);
const db = join(dir, 'lumivale.lmvb');
const digest = () => createHash('sha256').update(readFileSync(db)).digest('hex');
let failed = false;
const check = (ok, what) => {
  if (!ok) {
    console.log(`FAIL: ${what}`);
    failed = true;
  }
};

const server = await startServer({ dataDir: dir, args: ['--grpc-listen', 'none'] });
const driver = connect(server);
try {
  const result = await runQuery(driver, 'MATCH (a:User {id: 1})-[:Friend]->(b) RETURN count(b) AS c');
  const got = result.records[0].get('c').toNumber();
  check(got === Number(expected), `user 1 has ${got} friends, rels.csv says ${expected}`);
  const users = await runQuery(driver, 'MATCH (n:User) RETURN count(n) AS c');
  check(users.records[0].get('c').toNumber() === 10000, 'served users');

  const before = digest();
  const run = spawnSync(admin, ['import', '--nodes', `User=${nodes}`, '--edges', `Friend=${rels}`,
    '-o', db], { encoding: 'utf8' });
  check(run.status === 1, `import onto the served file exited ${run.status}`);
  check(run.stdout === '', 'standard output stays empty');
  const lines = run.stderr.trimEnd().split('\n');
  check(lines.includes(`Importing edges :Friend from ${rels}`), 'every file was read first');
  check(lines.at(-2) === `Saving to ${db}...`, `the save was reached: ${run.stderr}`);
  check(lines.at(-1) === `Error: database is locked: ${db}`, `lock refusal: ${lines.at(-1)}`);
  check(digest() === before, 'the served file is unchanged');

  const scripted = spawnSync(admin, ['cypher-import', '-i', script, '-o', db], { encoding: 'utf8' });
  check(scripted.status === 1, `script import onto the served file exited ${scripted.status}`);
  const said = scripted.stderr.trimEnd().split('\n');
  check(said.includes('Executed 3 statements: 2 nodes, 0 edges'), `the script ran: ${scripted.stderr}`);
  check(said.at(-2) === `Saving to ${db}...`, `the script's save was reached: ${scripted.stderr}`);
  check(said.at(-1) === `Error: database is locked: ${db}`, `script lock refusal: ${said.at(-1)}`);
  check(digest() === before, 'the served file is still unchanged');
} finally {
  await driver.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
