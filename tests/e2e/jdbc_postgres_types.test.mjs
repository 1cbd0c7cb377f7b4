// apoc.load.jdbc from a real server against a PostgreSQL server the test starts on loopback: a
// table with one column of each type the loader converts, read over Bolt, every value checked with
// the kind the driver decodes it as (Integer, Float, Date, DateTime at the session's offset, lists,
// maps, bytes), the all-null row keeping every key, numerics too exact for a double as their
// digits, and types without a conversion as their text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { postgresBinaries, startPostgres } from './lib/postgres.mjs';

const neo4j = loadDriver();

// The driver's value with its kind: { Integer: '7' }, { Float: 1.5 }, { Date: '2024-02-29' },
// { Bytes: [0, 255] }; strings, booleans and null as they are, lists and maps element by element.
function described(value) {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') return { Float: value };
  if (neo4j.isInt(value)) return { Integer: value.toString() };
  if (Array.isArray(value)) return value.map(described);
  if (value instanceof Int8Array || value instanceof Uint8Array) {
    return { Bytes: Array.from(value, (b) => b & 0xff) };
  }
  for (const [kind, is] of [['Date', neo4j.isDate], ['LocalTime', neo4j.isLocalTime],
    ['Time', neo4j.isTime], ['LocalDateTime', neo4j.isLocalDateTime], ['DateTime', neo4j.isDateTime],
    ['Duration', neo4j.isDuration]]) {
    if (is(value)) {
      const out = { [kind]: value.toString() };
      if (kind === 'DateTime') {
        out.offset = value.timeZoneOffsetSeconds?.toNumber?.() ?? value.timeZoneOffsetSeconds;
        out.zone = value.timeZoneId ?? null;
      }
      return out;
    }
  }
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, described(v)]));
}

const int = (v) => ({ Integer: String(v) });
const float = (v) => ({ Float: v });

// [column, type, SQL literal, what the driver gets]
const COLUMNS = [
  ['i2', 'int2', '-32768', int(-32768)],
  ['i4', 'int4', '2147483647', int(2147483647)],
  ['i8', 'int8', '-9223372036854775808', int('-9223372036854775808')],
  ['f4', 'float4', '1.1', float(Math.fround(1.1))],
  ['f8', 'float8', '-0.1', float(-0.1)],
  ['n', 'numeric', '-1234.5', float(-1234.5)],
  ['n_frac', 'numeric(12,6)', '0.000125', float(0.000125)],
  ['n_exact', 'numeric', '12345678901234567890.123456789', '12345678901234567890.123456789'],
  ['dec', 'decimal', '-98765432109876543210', '-98765432109876543210'],
  ['b', 'bool', 'false', false],
  ['tx', 'text', "'two\nlines, \"q\" \\ é'", 'two\nlines, "q" \\ é'],
  ['vc', 'varchar(8)', "'v'", 'v'],
  ['bp', 'char(3)', "'a'", 'a  '],
  ['nm', 'name', "'nm'", 'nm'],
  ['u', 'uuid', "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'],
  ['d', 'date', "'2024-02-29'", { Date: '2024-02-29' }],
  ['d_bc', 'date', "'0044-03-15 BC'", { Date: '-000043-03-15' }],
  ['t', 'time', "'23:59:59.999999'", { LocalTime: '23:59:59.999999000' }],
  ['ttz', 'timetz', "'10:11:12.5-03:30'", { Time: '10:11:12.500000000-03:30' }],
  ['ts', 'timestamp', "'1999-12-31 23:59:59.123456'", { LocalDateTime: '1999-12-31T23:59:59.123456000' }],
  ['tstz', 'timestamptz', "'2020-06-01 09:15:00+02'",
    { DateTime: '2020-06-01T12:45:00+05:30', offset: 19800, zone: null }],
  ['iv', 'interval', "'1 day 02:00:00'", '1 day 02:00:00'],
  ['j', 'json', '\'{"a": [1, 2.5, {"b": null}], "c": "x"}\'',
    { a: [int(1), float(2.5), { b: null }], c: 'x' }],
  ['jb', 'jsonb', '\'[{"k": [true, {"deep": [[]]}]}, -7]\'', [{ k: [true, { deep: [[]] }] }, int(-7)]],
  ['ai', 'int[]', "'{1,NULL,-3}'", [int(1), null, int(-3)]],
  ['at', 'text[]', "ARRAY['a,b', 'NULL', NULL, '', 'q\"x']", ['a,b', 'NULL', null, '', 'q"x']],
  ['af', 'float8[]', "'{1.5,-0.25}'", [float(1.5), float(-0.25)]],
  ['an', 'numeric[]', "'{2.5,12345678901234567890.5}'", [float(2.5), '12345678901234567890.5']],
  ['ab', 'bool[]', "'{t,f,NULL}'", [true, false, null]],
  ['ad', 'date[]', "'{2020-01-01,NULL}'", [{ Date: '2020-01-01' }, null]],
  ['a2', 'int[][]', "'{{1,2},{3,4}}'", [[int(1), int(2)], [int(3), int(4)]]],
  ['by', 'bytea', "'\\x00ff0000'", { Bytes: [0, 255, 0, 0] }],
];

test('apoc.load.jdbc gives every PostgreSQL column type its value and kind over Bolt', async (t) => {
  const bin = postgresBinaries();
  if (!bin) {
    t.skip('PostgreSQL server programs not found under /usr/lib/postgresql/*/bin (package postgresql)');
    return;
  }
  const pg = await startPostgres(bin);
  let server;
  let driver;
  try {
    pg.psql("CREATE ROLE loader LOGIN PASSWORD 'p'");
    pg.psql('CREATE DATABASE shop OWNER loader');
    // Date-times with a zone are shown at the session's zone: one of a half-hour offset.
    pg.psql("ALTER ROLE loader SET TimeZone = 'Asia/Kolkata'");
    const create = `CREATE TABLE t (id int4, ${COLUMNS.map(([c, type]) => `${c} ${type}`).join(', ')})`;
    const insert = `INSERT INTO t VALUES (1, ${COLUMNS.map(([, , literal]) => literal).join(', ')})`;
    pg.psql(`${create}; ${insert}; INSERT INTO t (id) VALUES (2); GRANT SELECT ON t TO loader`, 'shop');

    server = await startServer({ env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' } });
    driver = connect(server);
    const url = `jdbc:postgresql://loader:p@127.0.0.1:${pg.port}/shop`;
    const load = async (sql) => {
      const r = await runQuery(driver, 'CALL apoc.load.jdbc($url, $sql) YIELD row RETURN row', { url, sql });
      return r.records.map((rec) => described(rec.get('row')));
    };

    const [full, empty] = await load('SELECT * FROM t ORDER BY id');
    assert.deepEqual(full.id, int(1));
    for (const [column, type, , expected] of COLUMNS) {
      assert.deepEqual(full[column], expected, `${column} ${type}`);
      assert.ok(Object.hasOwn(empty, column), column);
      assert.equal(empty[column], null, column);
    }
    assert.deepEqual(Object.keys(full).sort(), ['id', ...COLUMNS.map(([c]) => c)].sort());

    // Computed columns: numerics from a literal and from aggregates, and values without a Cypher
    // counterpart as the server's text.
    for (const [sql, expected] of [
      ['SELECT 1.5 AS x', float(1.5)],
      ['SELECT avg(v) AS x FROM (VALUES (1), (2)) AS s(v)', float(1.5)],
      ['SELECT avg(v) AS x FROM (VALUES (1), (2), (4)) AS s(v)', '2.3333333333333333'],
      ['SELECT avg(n) AS x FROM t', float(-1234.5)],
      ["SELECT 'infinity'::date AS x", 'infinity'],
      ["SELECT '(1,2)'::point AS x", '(1,2)'],
    ]) {
      assert.deepEqual(await load(sql), [{ x: expected }], sql);
    }
  } finally {
    await driver?.close();
    await server?.stop();
    pg.stop();
  }
});
