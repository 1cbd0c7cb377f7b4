// apoc.load.arrow on a real server reading files the independent apache-arrow writer made: the
// four types it reads become values, columns of other types and null cells leave their keys out,
// a file without batches gives no rows, and what is not an Arrow IPC file (the streaming format,
// a few bytes) fails with the reader's "arrow: " text. Also the procedures' file rules over Bolt.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Bool, Float32, Float64, Int32, Int64, Table, Utf8, tableFromIPC, tableToIPC, vectorFromArray,
} from 'apache-arrow';
import { connect, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

// The maps apoc.load.arrow yields for a file, with integers as numbers.
async function loadMaps(driver, name) {
  const result = await runQuery(driver, `CALL apoc.load.arrow('${name}') YIELD value RETURN value`);
  return result.records.map((r) => Object.fromEntries(Object.entries(r.get('value'))
    .map(([k, v]) => [k, typeof v?.toNumber === 'function' ? v.toNumber() : v])));
}

test('apoc.load.arrow reads what apache-arrow writes', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-arrow-'));
  mkdirSync(join(dir, 'import'), { recursive: true });
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  const put = (name, bytes) => writeFileSync(join(dir, 'import', name), bytes);
  try {
    const table = new Table({
      i64: vectorFromArray([1n, null, -9007199254740993n], new Int64()),
      f64: vectorFromArray([0.5, 2, null], new Float64()),
      flag: vectorFromArray([true, false, null], new Bool()),
      text: vectorFromArray(['x', null, 'é漢'], new Utf8()),
      i32: vectorFromArray([1, 2, 3], new Int32()),
      f32: vectorFromArray([1.5, 2.5, 3.5], new Float32()),
      dict: vectorFromArray(['a', 'b', 'a']),
    });
    assert.equal(String(table.schema.fields[6].type), 'Dictionary<Int32, Utf8>');
    put('mixed.arrow', tableToIPC(table, 'file'));
    const result = await runQuery(driver, "CALL apoc.load.arrow('file:///mixed.arrow') YIELD value RETURN value");
    const maps = result.records.map((r) => r.get('value'));
    assert.equal(maps.length, 3);
    assert.deepEqual(Object.keys(maps[0]).sort(), ['f64', 'flag', 'i64', 'text']);
    assert.equal(maps[0].i64.toNumber(), 1);
    assert.equal(maps[0].f64, 0.5);
    assert.equal(maps[0].flag, true);
    assert.equal(maps[0].text, 'x');
    assert.deepEqual(Object.keys(maps[1]).sort(), ['f64', 'flag']);
    assert.equal(maps[1].f64, 2);
    assert.equal(maps[1].flag, false);
    assert.deepEqual(Object.keys(maps[2]).sort(), ['i64', 'text']);
    assert.equal(maps[2].i64.toString(), '-9007199254740993');
    assert.equal(maps[2].text, 'é漢');

    // A file that lists no record batch, and one whose only batch is empty.
    put('none.arrow', tableToIPC(new Table(table.schema), 'file'));
    assert.deepEqual(await loadMaps(driver, 'none.arrow'), []);
    put('empty.arrow', tableToIPC(table.slice(0, 0), 'file'));
    assert.deepEqual(await loadMaps(driver, 'empty.arrow'), []);

    // Not the random-access format, or too short to be one.
    const refusals = [
      ['stream.arrow', tableToIPC(table, 'stream'), /^arrow: not an Arrow IPC file: it does not begin with "ARROW1"/],
      ['ten.arrow', Buffer.from('ARROW1\0\0AR'), /^arrow: a file of 10 bytes is too short for an Arrow IPC file$/],
      ['text.arrow', Buffer.from('hello'), /^arrow: not an Arrow IPC file/],
    ];
    for (const [name, bytes, pattern] of refusals) {
      put(name, bytes);
      const error = await failure(loadMaps(driver, name));
      assert.match(error.message, pattern, name);
    }

    // Our own export reads back as one map per row, null cells left out.
    await runQuery(driver, "CREATE (:Person {name: 'Ann'})");
    const [id] = (await runQuery(driver, 'MATCH (n) RETURN id(n)')).records.map((r) => r.get(0).toNumber());
    await runQuery(driver, "CALL apoc.export.arrow.all('ann.arrow')");
    assert.deepEqual(await loadMaps(driver, 'ann.arrow'), [{ '<id>': id, labels: ':Person', name: 'Ann' }]);
    // And apache-arrow agrees about the bytes of a stream form.
    const streamed = await runQuery(driver,
      "CALL apoc.export.arrow.stream.query('RETURN 1 AS a, \"x\" AS b') YIELD value RETURN value");
    const read = tableFromIPC(streamed.records[0].get('value'));
    assert.deepEqual(read.schema.fields.map((f) => [f.name, String(f.type)]), [['a', 'Int64'], ['b', 'Utf8']]);

    // The file rules: other schemes refused with each procedure's text, places outside the
    // import directory refused, a missing file named, a null name yields nothing.
    const texts = [
      ["CALL apoc.load.arrow('http://h/a.arrow')", 'apoc.load.arrow: local files only'],
      ["CALL apoc.export.arrow.all('http://h/a.arrow')", 'apoc.export.*: local files only (same policy as LOAD CSV)'],
      ["CALL apoc.export.arrow.query('C:/a://b', 'RETURN 1 AS a')", 'apoc.export.*: local files only (same policy as LOAD CSV)'],
      ["CALL apoc.load.arrow('missing.arrow')", "cannot open 'missing.arrow': No such file or directory"],
      ["CALL apoc.load.arrow('../outside.arrow')", 'apoc.load.arrow: ../outside.arrow is outside the import directory'],
      ["CALL apoc.export.arrow.query('x.arrow', 'CREATE ()')", 'apoc.export.arrow.query may not run a statement that writes'],
      ['CALL apoc.export.arrow.graph(null)', 'apoc.export.arrow.graph is missing argument 2'],
    ];
    for (const [query, message] of texts) {
      assert.equal((await failure(runQuery(driver, query))).message, message, query);
    }
    for (const query of ['CALL apoc.load.arrow(null) YIELD value RETURN value',
      'CALL apoc.export.arrow.all(null) YIELD file RETURN file',
      'CALL apoc.export.arrow.stream.query(42) YIELD value RETURN value']) {
      assert.equal((await runQuery(driver, query)).records.length, 0, query);
    }
  } finally {
    await driver.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
