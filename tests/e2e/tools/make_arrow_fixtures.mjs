// Writes the Arrow files of apache-arrow that the reader's unit tests and the fuzz target start
// from: tests/apoc/fixtures/arrow/*.arrow and the same files in tests/fuzz/corpus/fuzz_arrow/.
// Run from the project root: node tests/e2e/tools/make_arrow_fixtures.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  Bool, DateDay, DateMillisecond, DurationMillisecond, Float32, Float64, Int32, Int64, Table,
  TimeMicrosecond, TimeSecond, TimestampMicrosecond, TimestampMillisecond, TimestampSecond, Utf8,
  tableToIPC, vectorFromArray,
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
// The temporal types in the units apache-arrow offers (timestamps are given in milliseconds and
// stored in their own unit); a timestamp at a named zone.
const temporal = new Table({
  day: vectorFromArray([new Date(Date.UTC(2020, 0, 2)), null], new DateDay()),
  millisDay: vectorFromArray([new Date(Date.UTC(1969, 11, 31)), null], new DateMillisecond()),
  local: vectorFromArray([1000, null], new TimestampSecond()),
  utc: vectorFromArray([1500, null], new TimestampMillisecond('UTC')),
  offset: vectorFromArray([1500, null], new TimestampMicrosecond('+02:00')),
  zoned: vectorFromArray([1500, null], new TimestampMillisecond('Europe/Berlin')),
  seconds: vectorFromArray([3661, null], new TimeSecond()),
  micros: vectorFromArray([3661000001n, null], new TimeMicrosecond()),
  span: vectorFromArray([90061001n, null], new DurationMillisecond()),
});
const files = {
  'temporal.arrow': tableToIPC(temporal, 'file'),
  'mixed.arrow': tableToIPC(table, 'file'),
  'no_batches.arrow': tableToIPC(new Table(table.schema), 'file'),
  'empty_batch.arrow': tableToIPC(table.slice(0, 0), 'file'),
  'stream.arrows': tableToIPC(table, 'stream'),
};
for (const dir of ['tests/apoc/fixtures/arrow', 'tests/fuzz/corpus/fuzz_arrow']) {
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
}
