// Reads an Arrow IPC file with the apache-arrow reader and prints its schema and rows as one JSON
// document: {"fields": [{name, type, nullable}], "rows": [[cell, ...], ...]}. 64-bit integers are
// printed as numbers when they are exact, else as strings.
import { readFileSync } from 'node:fs';
import { tableFromIPC } from 'apache-arrow';

function plain(value) {
  if (typeof value === 'bigint') {
    return Number.isSafeInteger(Number(value)) ? Number(value) : value.toString();
  }
  return value;
}

export function describeArrow(bytes) {
  const table = tableFromIPC(bytes);
  const fields = table.schema.fields.map((f) => ({
    name: f.name, type: String(f.type), nullable: f.nullable,
  }));
  const rows = [];
  for (let r = 0; r < table.numRows; ++r) {
    rows.push(table.schema.fields.map((_, c) => plain(table.getChildAt(c).get(r))));
  }
  return { fields, rows, batches: table.batches.length };
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split('/').pop())) {
  process.stdout.write(JSON.stringify(describeArrow(readFileSync(process.argv[2]))) + '\n');
}
