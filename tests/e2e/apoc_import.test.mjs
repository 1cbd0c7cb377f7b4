// The import procedures through the Bolt driver against a real server: CSV files placed in the
// server's import directory become nodes and relationships inside the statement, the counters
// come back in the summary, and a name that leads out of the directory or to another scheme is
// refused before anything is created.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

test('apoc.import.csv reads files from the import directory', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-import-'));
  mkdirSync(join(dir, 'import'), { recursive: true });
  writeFileSync(join(dir, 'import', 'people.csv'), 'id:ID,name,age:int\np1,Ann,41\np2,"Bob, Jr.",7\n');
  writeFileSync(join(dir, 'import', 'knows.csv'), ':START_ID,:END_ID,since:int\np1,p2,2001\n');
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  try {
    const result = await runQuery(driver,
      "CALL apoc.import.csv([{fileName: 'file:///people.csv', labels: ['Person']}], " +
      "[{fileName: 'knows.csv', type: 'KNOWS'}], {}) " +
      'YIELD file, source, format, nodes, relationships, properties, rows, done ' +
      'RETURN file, source, format, nodes, relationships, properties, rows, done');
    const row = result.records[0];
    assert.equal(row.get('file'), 'csv');
    assert.equal(row.get('source'), 'file');
    assert.equal(row.get('format'), 'csv');
    assert.deepEqual(['nodes', 'relationships', 'properties', 'rows'].map((k) => row.get(k).toNumber()),
      [2, 1, 7, 3]);
    assert.equal(row.get('done'), true);
    const counters = result.summary.counters.updates();
    assert.equal(counters.nodesCreated, 2);
    assert.equal(counters.relationshipsCreated, 1);

    const read = await runQuery(driver,
      'MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name AS a, a.age AS age, k.since AS since, b.name AS b');
    assert.equal(read.records.length, 1);
    const pair = read.records[0];
    assert.equal(pair.get('a'), 'Ann');
    assert.equal(pair.get('age').toNumber(), 41);
    assert.equal(pair.get('since').toNumber(), 2001);
    assert.equal(pair.get('b'), 'Bob, Jr.');

    const outside = await failure(runQuery(driver,
      "CALL apoc.import.csv([{fileName: '../people.csv'}], [], {})"));
    assert.equal(outside.message, 'apoc.import: ../people.csv is outside the import directory');
    const web = await failure(runQuery(driver,
      "CALL apoc.import.csv([{fileName: 'http://127.0.0.1:9/people.csv'}], [], {})"));
    assert.equal(web.message, 'apoc.import.*: local files only (same policy as LOAD CSV)');
    const count = await runQuery(driver, 'MATCH (n) RETURN count(n) AS n');
    assert.equal(count.records[0].get('n').toNumber(), 2);
  } finally {
    await driver.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
