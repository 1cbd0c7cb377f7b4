// Writes the Arrow files of apache-arrow that the reader's unit tests and the fuzz target start
// from: tests/cypher/fixtures/arrow/*.arrow and the same files in tests/fuzz/corpus/fuzz_arrow/.
// Run from the project root: node tests/e2e/tools/make_arrow_fixtures.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  Bool, Float32, Float64, Int32, Int64, Table, Utf8, tableToIPC, vectorFromArray,
} from 'apache-arrow';

const table = new Table({
  i64: vectorFromArray([1n, null, -5n], new Int64()),
  f64: vectorFromArray([0.5, 2, null], new Float64()),
  flag: vectorFromArray([true, false, null], new Bool()),
  text: vectorFromArray(['x', null, 'é漢'], new Utf8()),
  i32: vectorFromArray([1, 2, 3], new Int32()),
  f32: vectorFromArray([1.5, 2.5, 3.5], new Float32()),
  dict: vectorFromArray(['a', 'b', 'a']),
});
const files = {
  'mixed.arrow': tableToIPC(table, 'file'),
  'no_batches.arrow': tableToIPC(new Table(table.schema), 'file'),
  'empty_batch.arrow': tableToIPC(table.slice(0, 0), 'file'),
  'stream.arrows': tableToIPC(table, 'stream'),
};
for (const dir of ['tests/cypher/fixtures/arrow', 'tests/fuzz/corpus/fuzz_arrow']) {
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
}
