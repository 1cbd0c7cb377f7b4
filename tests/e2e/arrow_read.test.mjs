// Our Arrow IPC files read by the independent apache-arrow reader: files written by the export
// procedures of a real server (to its import directory and as bytes over Bolt) are opened by
// `node arrow_read.mjs FILE`, whose schema and rows must be exactly what the graph holds.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect, runQuery, startServer } from './lib/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function readWithArrow(path) {
  return JSON.parse(execFileSync(process.execPath, [join(here, 'arrow_read.mjs'), path], { encoding: 'utf8' }));
}

const FIXED = [
  { name: '<id>', type: 'Int64', nullable: true },
  { name: 'labels', type: 'Utf8', nullable: true },
  { name: '<source.id>', type: 'Int64', nullable: true },
  { name: '<target.id>', type: 'Int64', nullable: true },
  { name: '<type>', type: 'Utf8', nullable: true },
];

function field(name, type) {
  return { name, type, nullable: true };
}

test('apache-arrow reads the files of the Arrow exports with their types', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-arrow-'));
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  const fresh = async (create) => {
    await runQuery(driver, 'MATCH (n) DETACH DELETE n');
    if (create) await runQuery(driver, create);
  };
  const ids = async (query) => (await runQuery(driver, query)).records.map((r) => r.get(0).toNumber());
  // The whole graph through the file form, read from the import directory.
  const exportAll = async (name) => {
    const result = await runQuery(driver,
      `CALL apoc.export.arrow.all('file:///${name}') YIELD file, source, format, nodes, relationships, ` +
      'properties, rows, batchSize, batches, done, data ' +
      'RETURN file, source, format, nodes, relationships, properties, rows, batchSize, batches, done, data');
    const row = result.records[0];
    return { row, read: readWithArrow(join(dir, 'import', name)) };
  };
  try {
    // The fixture graph: labels, a node without labels, lists, a date, a NaN, relationships.
    await fresh("CREATE (a:Person:Employee {name: 'Ann, \"A\"', age: 41, score: 1.5, tags: ['x', 'y'], " +
      'big: 1e20, raw: 0.0 / 0.0}), (b:Person {name: \'Bob\'}), (c), ' +
      "(a)-[:KNOWS {since: 2001}]->(b), (b)-[:LIKES]->(c) SET c.born = date('2020-01-02')");
    const [a, b, c] = await ids("MATCH (n) RETURN id(n) ORDER BY coalesce(n.name, 'z')");
    const [knows, likes] = await ids('MATCH ()-[r]->() RETURN id(r) ORDER BY type(r)');
    const { row, read } = await exportAll('fixture.arrow');
    assert.equal(row.get('file'), 'file:///fixture.arrow');
    assert.equal(row.get('source'), 'database');
    assert.equal(row.get('format'), 'arrow');
    assert.deepEqual(['nodes', 'relationships', 'properties', 'rows', 'batchSize', 'batches']
      .map((k) => row.get(k).toNumber()), [3, 2, 9, 5, -1, 0]);
    assert.equal(row.get('done'), true);
    assert.equal(row.get('data'), null);
    assert.equal(read.batches, 1);
    const names = read.fields.slice(5).map((f) => f.name);
    assert.deepEqual(read.fields.slice(0, 5), FIXED);
    const types = Object.fromEntries(read.fields.slice(5).map((f) => [f.name, f.type]));
    assert.deepEqual(types, {
      age: 'Int64', big: 'Float64', name: 'Utf8', raw: 'Float64', score: 'Float64', tags: 'Utf8',
      born: 'Date32<DAY>', since: 'Int64',
    });
    assert.ok(names.indexOf('since') === names.length - 1, names.join());
    const cells = (r) => Object.fromEntries(read.fields.map((f, i) => [f.name, read.rows[r][i]]));
    const byId = new Map(read.rows.slice(0, 3).map((_, r) => [cells(r)['<id>'], cells(r)]));
    assert.deepEqual(byId.get(a), {
      '<id>': a, labels: ':Person:Employee', '<source.id>': null, '<target.id>': null, '<type>': null,
      age: 41, big: 1e20, name: 'Ann, "A"', raw: null, score: 1.5, tags: '["x", "y"]', born: null, since: null,
    });
    assert.equal(byId.get(b).labels, ':Person');
    assert.equal(byId.get(c).labels, '');
    // A date column is Date32, which apache-arrow gives as epoch milliseconds.
    assert.equal(new Date(byId.get(c).born).toISOString(), '2020-01-02T00:00:00.000Z');
    const rels = [cells(3), cells(4)].sort((x, y) => x['<type>'].localeCompare(y['<type>']));
    assert.deepEqual(rels.map((r) => [r['<id>'], r.labels, r['<source.id>'], r['<target.id>'], r['<type>'], r.since]),
      [[knows, null, a, b, 'KNOWS', 2001], [likes, null, b, c, 'LIKES', null]]);

    // An empty graph: the five fixed fields and one batch of no rows.
    await fresh();
    const empty = await exportAll('empty.arrow');
    assert.equal(empty.row.get('rows').toNumber(), 0);
    assert.deepEqual(empty.read, { fields: FIXED, rows: [], batches: 1 });

    // Integers with floats widen to Float64; integers with strings or booleans fall back to text.
    await fresh("CREATE ({v: 1, w: 42}), ({v: 2.5, w: 'x'}), ({w: true})");
    const mixed = await exportAll('mixed.arrow');
    assert.deepEqual(mixed.read.fields.slice(5), [field('v', 'Float64'), field('w', 'Utf8')]);
    assert.deepEqual(mixed.read.rows.map((r) => r.slice(5)), [[1, '42'], [2.5, 'x'], [null, 'true']]);

    // Query rows through the stream form: the node column holds each node's export JSON text.
    await fresh("CREATE (:Person {name: 'Ann'})");
    const streamed = await runQuery(driver,
      "CALL apoc.export.arrow.stream.query('MATCH (n:Person) RETURN n, n.name AS name, 1 AS one, " +
      "[1, 2.5] AS list, null AS nothing') YIELD value RETURN value");
    const bytes = streamed.records[0].get('value');
    const path = join(dir, 'query.arrow');
    writeFileSync(path, Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length));
    const query = readWithArrow(path);
    assert.deepEqual(query.fields, [field('n', 'Utf8'), field('name', 'Utf8'), field('one', 'Int64'),
      field('list', 'Utf8'), field('nothing', 'Utf8')]);
    const [nodeText, ...rest] = query.rows[0];
    assert.deepEqual(rest, ['Ann', 1, '[1, 2.5]', null]);
    assert.match(JSON.parse(nodeText), /^\(id=\d+:Person \{name: "Ann"\}\)$/);
  } finally {
    await driver.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
