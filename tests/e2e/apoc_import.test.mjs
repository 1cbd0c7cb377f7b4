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

// A document nested 100,000 levels deep used to take the server down with a stack overflow; now
// each XML reader refuses it with the nesting text and the server goes on answering.
test('deeply nested documents are refused and the server keeps serving', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-deep-'));
  mkdirSync(join(dir, 'import'), { recursive: true });
  const depth = 100000;
  writeFileSync(join(dir, 'import', 'deep.graphml'),
    '<graphml><graph>' + '<node id="n">'.repeat(depth) + '</node>'.repeat(depth) + '</graph></graphml>');
  writeFileSync(join(dir, 'import', 'deep.xml'), '<a>'.repeat(depth) + '</a>'.repeat(depth));
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  try {
    // The imports name the file; the functions have none to name.
    const nested = /XML parse error( in '[^']+')?: elements nested too deeply \(more than 1000 levels\) at offset \d+$/;
    const statements = [
      "RETURN apoc.xml.parse(apoc.text.repeat('<a>', 100000) + apoc.text.repeat('</a>', 100000)) AS v",
      "CALL apoc.import.graphml('deep.graphml', {}) YIELD nodes RETURN nodes",
      "CALL apoc.import.xml('deep.xml') YIELD node RETURN node",
      "CALL apoc.load.xml('deep.xml') YIELD value RETURN value",
    ];
    for (const statement of statements) {
      const refused = await failure(runQuery(driver, statement));
      assert.match(refused.message, nested, statement);
      const one = await runQuery(driver, 'RETURN 1 AS one');
      assert.equal(one.records[0].get('one').toNumber(), 1);
    }
    const count = await runQuery(driver, 'MATCH (n) RETURN count(n) AS n');
    assert.equal(count.records[0].get('n').toNumber(), 0);
  } finally {
    await driver.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
