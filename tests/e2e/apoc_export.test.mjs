// The export procedures through the Bolt driver against a real server: a file name lands inside
// the server's import directory, the returned text equals what was written, and a name that leads
// out of the directory or to another scheme is refused with nothing written.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

test('an export written to a file lands in the import directory', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-export-'));
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  try {
    await runQuery(driver, "CREATE (:Person {name: 'Ann'})-[:KNOWS {since: 2001}]->(:Person {name: 'Bob'})");
    const written = await runQuery(driver,
      "CALL apoc.export.json.all('file:///people.json', {}) " +
      'YIELD file, source, format, nodes, relationships, data ' +
      'RETURN file, source, format, nodes, relationships, data');
    const row = written.records[0];
    assert.equal(row.get('file'), 'file:///people.json');
    assert.equal(row.get('source'), 'database: nodes(2), rels(1)');
    assert.equal(row.get('format'), 'json');
    assert.equal(row.get('nodes').toNumber(), 2);
    assert.equal(row.get('relationships').toNumber(), 1);
    assert.equal(row.get('data'), null);

    const streamed = await runQuery(driver,
      "CALL apoc.export.json.all(null, {stream: true}) YIELD data RETURN data");
    const text = readFileSync(join(dir, 'import', 'people.json'), 'utf8');
    assert.equal(text, streamed.records[0].get('data'));
    assert.equal(text.split('\n').length, 4, text);

    // A relative name goes to the import directory too.
    await runQuery(driver, "CALL apoc.export.cypher.all('people.cypher', {})");
    assert.match(readFileSync(join(dir, 'import', 'people.cypher'), 'utf8'),
      /^CREATE CONSTRAINT `_UNIQUE_IMPORT_NAME` [^\n]*;\nCREATE \(:`Person`:`_UNIQUE_IMPORT_LABEL` \{`_UNIQUE_IMPORT_ID`: 0, `name`: 'Ann'\}\);\n/);

    const outside = await failure(runQuery(driver, "CALL apoc.export.csv.all('../outside.csv', {})"));
    assert.equal(outside.message, 'apoc.export: ../outside.csv is outside the import directory');
    assert.ok(!existsSync(join(dir, 'outside.csv')));
    const web = await failure(runQuery(driver, "CALL apoc.export.csv.all('http://h/x.csv', {})"));
    assert.equal(web.message, 'apoc.export.*: local files only (same policy as LOAD CSV)');
  } finally {
    await driver.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
