// Export and import give back the graph that went in: a generated graph of 1,200 nodes and 1,800
// relationships holding every property type (large and negative integers, floats such as 2.0 and
// -0.5, booleans, strings with commas, quotes, line breaks, tabs and control characters, every
// temporal kind, points, lists) is exported by a real server in each of the five formats; each
// file is read by an independent reader (Python's json and csv modules, networkx's read_graphml,
// apache-arrow), imported into an empty database of the same server, and the copy is compared
// with the original through one canonical dump: labels, relationship types, every property's
// type and value.
//
// Where a format cannot carry a type, the copy is compared with what that format gives back;
// every such case is listed in `expected` below with its reason.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tableFromIPC } from 'apache-arrow';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();
const here = dirname(fileURLToPath(import.meta.url));
const NODES = 1200;

function pad(n, width = 2) {
  return String(n).padStart(width, '0');
}

// Strings that make every format work: separators, both quotes, backslashes, line breaks (LF and
// CR LF), tabs, non-ASCII text. None begins or ends with white space (see the GraphML case).
function text(i) {
  const forms = [
    `item ${i}, with "double" and 'single' quotes`,
    `line one ${i}\nline two\tafter a tab`,
    `back\\slash ${i} \\' and \\`,
    `crlf ${i}\r\nnext; semi:colon`,
    `unicode ${i}: é ü ✓ 漢字 🙂`,
    `<xml & markup> ${i} "]]>"`,
  ];
  return forms[i % forms.length];
}

const OFFSETS = ['+01:00', '-05:30', 'Z', '+14:00', '-00:45'];

function nodeRow(i) {
  const big = 9007199254740993n + BigInt(i) * 1000003n;
  const floats = [2.0, -0.5, i / 7, 1e20, 1.5e-7, -1234.0625];
  return {
    i: neo4j.int(i),
    big: neo4j.int((i % 2 === 0 ? big : -big).toString()),
    neg: neo4j.int(-i * 7919 - 1),
    max: neo4j.int(i % 50 === 0 ? '9223372036854775807' : '-9223372036854775808'),
    f: floats[i % floats.length],
    b: i % 3 === 0,
    s: text(i),
    // XML 1.0 cannot carry these: the GraphML export refuses them (see below).
    ctl: i % 10 === 0 ? `bell\u0007 esc\u001b unit\u001f ${i}` : null,
    d: `${1970 + (i % 60)}-${pad(1 + (i % 12))}-${pad(1 + (i % 28))}`,
    dt: `2020-02-${pad(1 + (i % 28))}T${pad(i % 24)}:${pad(i % 60)}:${pad((i * 7) % 60)}.${pad(i % 1000, 3)}${OFFSETS[i % OFFSETS.length]}`,
    dto: `2022-03-${pad(1 + (i % 28))}T${pad(i % 24)}:${pad(i % 60)}:00.123456789+05:30`,
    dtz: i % 7 === 0 ? `2021-06-01T08:${pad(i % 60)}[Europe/Berlin]` : null,
    ldt: `2019-12-31T23:${pad(i % 60)}:${pad((i * 3) % 60)}.5`,
    t: `${pad(i % 24)}:00:${pad(i % 60)}${OFFSETS[(i + 1) % OFFSETS.length]}`,
    lt: `${pad((i + 5) % 24)}:34:${pad(i % 60)}.25`,
    dur: `P${i % 3}Y${i % 12}M${i % 28}DT${i % 24}H${i % 60}M${i % 60}.5S`,
    px: i * 0.5 + 0.25,
    py: -i - 0.75,
    li: [neo4j.int(i), neo4j.int(-i), neo4j.int(big.toString())],
    lf: [2.0, -0.5, i + 0.125],
    ls: ['a,b', 'q"uote', `l\nb ${i}`],
    lb: [true, i % 2 === 0],
    kind: i % 3,
  };
}

const CREATE_NODES =
  'UNWIND $rows AS r CREATE (n:Item) SET n.i = r.i, n.big = r.big, n.neg = r.neg, n.max = r.max, ' +
  'n.f = r.f, n.b = r.b, n.s = r.s, n.ctl = r.ctl, n.d = date(r.d), n.dt = datetime(r.dt), n.dto = datetime(r.dto), ' +
  'n.dtz = CASE WHEN r.dtz IS NULL THEN null ELSE datetime(r.dtz) END, ' +
  'n.ldt = localdatetime(r.ldt), n.t = time(r.t), n.lt = localtime(r.lt), n.dur = duration(r.dur), ' +
  'n.pt = point({x: r.px, y: r.py}), n.li = r.li, n.lf = r.lf, n.ls = r.ls, n.lb = r.lb, ' +
  'n.ld = [date(r.d), date(r.d) + duration({days: 1})], n.ldt2 = [datetime(r.dt)]';
const LABELS = [
  "MATCH (n:Item) WHERE n.i % 3 = 0 SET n:Kind0",
  "MATCH (n:Item) WHERE n.i % 3 = 1 SET n:`Odd Kind`:Extra",
];
// Two relationship types; every relationship has a unique integer k (the key of the dump).
const CREATE_RELS =
  'MATCH (a:Item), (b:Item) WHERE b.i = (a.i * 7 + 3) % $n ' +
  "CREATE (a)-[:LINK {k: a.i, w: a.i / 10.0, note: 'note ' + a.i + ', \"q\"\\nnext', " +
  "since: date('2001-01-01') + duration({days: a.i}), at: localdatetime('2000-01-01T00:00') + duration({minutes: a.i}), " +
  "tags: ['x', 'y,z']}]->(b)";
const CREATE_NEXT =
  'MATCH (a:Item), (b:Item) WHERE a.i % 2 = 0 AND b.i = (a.i + 1) % $n ' +
  "CREATE (a)-[:NEXT {k: $n + a.i, ok: a.i % 4 = 0, span: duration({hours: a.i})}]->(b)";

// The all-types graph in `database`: its rows and its canonical dump.
async function createAllTypes(driver, database) {
  const rows = Array.from({ length: NODES }, (_, i) => nodeRow(i));
  await runQuery(driver, CREATE_NODES, { rows }, database);
  for (const q of LABELS) await runQuery(driver, q, {}, database);
  await runQuery(driver, CREATE_RELS, { n: neo4j.int(NODES) }, database);
  await runQuery(driver, CREATE_NEXT, { n: neo4j.int(NODES) }, database);
  const original = await dump(driver, database);
  assert.equal(Object.keys(original.nodes).length, NODES);
  assert.equal(Object.keys(original.rels).length, NODES * 3 / 2);
  // Every type is there: the dump of node 0 holds each kind at least once.
  assert.deepEqual([...new Set(Object.values(original.nodes[0].props).map(kindOf))].sort(),
    ['bool', 'date', 'datetime', 'duration', 'float', 'int', 'list', 'localdatetime', 'localtime', 'point', 'str', 'time']);
  return { rows, original };
}

// ---- The canonical dump --------------------------------------------------------------------

function canon(value) {
  if (value === null || value === undefined) return undefined;
  if (neo4j.isInt(value)) return `int:${value.toString()}`;
  if (typeof value === 'number') return `float:${Object.is(value, -0) ? '-0' : String(value)}`;
  if (typeof value === 'boolean') return `bool:${value}`;
  if (typeof value === 'string') return `str:${JSON.stringify(value)}`;
  if (Array.isArray(value)) return `list[${value.map(canon).join(',')}]`;
  if (neo4j.isDate(value)) return `date:${value}`;
  if (neo4j.isDateTime(value)) return `datetime:${value}`;
  if (neo4j.isLocalDateTime(value)) return `localdatetime:${value}`;
  if (neo4j.isTime(value)) return `time:${value}`;
  if (neo4j.isLocalTime(value)) return `localtime:${value}`;
  if (neo4j.isDuration(value)) return `duration:${value}`;
  if (neo4j.isPoint(value)) return `point:${value.srid}:${value.x}:${value.y}`;
  throw new Error(`no canonical form for ${value}`);
}

const kindOf = (c) => c.slice(0, c.search(/[:[]/));

function canonProps(props) {
  const out = {};
  for (const key of Object.keys(props).sort()) {
    const c = canon(props[key]);
    if (c !== undefined) out[key] = c;
  }
  return out;
}

// Nodes by the text of their property i, relationships by the text of k (both are integers in
// the original and texts in the CSV and GraphML copies).
async function dump(driver, database) {
  const nodes = {};
  for (const r of (await runQuery(driver, 'MATCH (n) RETURN labels(n) AS l, properties(n) AS p', {}, database)).records) {
    const p = r.get('p');
    nodes[String(p.i)] = { labels: [...r.get('l')].sort(), props: canonProps(p) };
  }
  const rels = {};
  for (const r of (await runQuery(driver,
    'MATCH (a)-[r]->(b) RETURN a.i AS s, type(r) AS t, properties(r) AS p, b.i AS e', {}, database)).records) {
    const p = r.get('p');
    rels[String(p.k)] = { type: r.get('t'), start: String(r.get('s')), end: String(r.get('e')), props: canonProps(p) };
  }
  return { nodes, rels };
}

// The dump a format gives back: `rule(name, canonical, fileValue)` returns the canonical value
// the copy must hold (undefined: absent); `file` is what the independent reader found.
function expected(original, file, rule) {
  const side = (entities, fileEntities) => {
    const out = {};
    for (const [key, entity] of Object.entries(entities)) {
      const props = {};
      for (const [name, c] of Object.entries(entity.props)) {
        const v = rule(name, c, fileEntities?.[key]?.props?.[name]);
        if (v !== undefined) props[name] = v;
      }
      out[key] = { ...entity, props };
    }
    return out;
  };
  return { nodes: side(original.nodes, file?.nodes), rels: side(original.rels, file?.rels) };
}

// Compares entity by entity, so a failure names the first difference instead of two huge dumps.
function assertSameGraph(actual, wanted, format) {
  for (const part of ['nodes', 'rels']) {
    assert.deepEqual(Object.keys(actual[part]).sort(), Object.keys(wanted[part]).sort(), `${format}: ${part} keys`);
    for (const key of Object.keys(wanted[part])) {
      assert.deepEqual(actual[part][key], wanted[part][key], `${format}: ${part} ${key}`);
    }
  }
}

const str = (value) => `str:${JSON.stringify(value)}`;
// The temporal kinds whose exact ISO text the text formats' imports read back as the value. A
// bare local time ("12:34:56.25") is too common as plain text, so it comes back as a string.
const READ_BACK = new Set(['date', 'datetime', 'localdatetime', 'time', 'duration']);

function python(...args) {
  return JSON.parse(execFileSync('python3', [join(here, 'round_trip_read.py'), ...args],
    { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

test('every export format reads back as the graph that went in', { timeout: 300000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-roundtrip-'));
  const importDir = join(dir, 'import');
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  try {
    const { rows, original } = await createAllTypes(driver);

    const exportTo = async (format, name) => {
      const r = await runQuery(driver,
        `CALL apoc.export.${format}.all('file:///${name}'${format === 'arrow' ? '' : ', {}'}) YIELD nodes, relationships RETURN nodes, relationships`);
      assert.equal(r.records[0].get('nodes').toNumber(), NODES, format);
      assert.equal(r.records[0].get('relationships').toNumber(), NODES * 3 / 2, format);
      return join(importDir, name);
    };
    const fresh = async (database) => {
      await runQuery(driver, `CREATE DATABASE ${database}`);
      return database;
    };
    // The independent reader must see the original strings and integers exactly.
    const checkFileTexts = (file, format) => {
      for (const [key, node] of Object.entries(original.nodes)) {
        const got = file.nodes[key];
        assert.ok(got, `${format}: node ${key} in the file`);
        assert.deepEqual([...got.labels].sort(), node.labels, `${format}: labels of ${key}`);
        assert.equal(got.props.s, rows[Number(key)].s, `${format}: s of ${key}`);
        assert.equal(String(got.props.neg), node.props.neg.slice(4), `${format}: neg of ${key}`);
        assert.equal(String(got.props.d), rows[Number(key)].d, `${format}: d of ${key}`);
      }
      for (const [key, rel] of Object.entries(original.rels)) {
        const got = file.rels[key];
        assert.ok(got, `${format}: relationship ${key} in the file`);
        assert.deepEqual([got.type, got.start, got.end], [rel.type, rel.start, rel.end], `${format}: relationship ${key}`);
      }
    };

    // JSON lines: every value keeps its type. The one exception is the local time, whose ISO
    // text JSON cannot mark and which the import keeps as a string (READ_BACK above).
    {
      const path = await exportTo('json', 'rt.json');
      const file = python('json', path);
      checkFileTexts(file, 'json');
      const db = await fresh('rtjson');
      await runQuery(driver, "CALL apoc.import.json('file:///rt.json')", {}, db);
      const localTimeAsText = (c, v) => (kindOf(c) === 'localtime' ? str(v) : c);
      assertSameGraph(await dump(driver, db), expected(original, file, (name, c, v) =>
        (name === 'lt' ? localTimeAsText(c, v) : c)), 'json');
    }

    // Cypher script, replayed statement by statement as Python split it. Points are written as
    // their display text in a string literal, so they come back as that text (the CSV file
    // holds the same text); every other value keeps its type.
    let csvFile;
    {
      const csvPath = await exportTo('csv', 'rt.csv');
      csvFile = python('csv', csvPath, importDir);
      const path = await exportTo('cypher', 'rt.cypher');
      const { statements } = python('cypher', path);
      assert.equal(statements.length, NODES * 5 / 2 + 3);
      const db = await fresh('rtcypher');
      const session = driver.session({ database: db });
      try {
        for (const statement of statements) await session.run(statement);
      } finally {
        await session.close();
      }
      assertSameGraph(await dump(driver, db), expected(original, csvFile, (name, c, v) =>
        (kindOf(c) === 'point' ? str(v) : c)), 'cypher');
    }

    // CSV, imported by apoc.import.csv from the files Python wrote from the export (header
    // names without types). A field without a column type is a string unless it is the exact
    // ISO text of a temporal value (READ_BACK); numbers, booleans, points and lists come back
    // as the text the file holds.
    {
      checkFileTexts(csvFile, 'csv');
      const db = await fresh('rtcsv');
      await runQuery(driver,
        "CALL apoc.import.csv([{fileName: 'file:///rt_nodes.csv', labels: []}], " +
        "[{fileName: 'file:///rt_rels.csv'}], {})", {}, db);
      assertSameGraph(await dump(driver, db), expected(original, csvFile, (name, c, v) =>
        (READ_BACK.has(kindOf(c)) ? c : str(v))), 'csv');
    }

    // Arrow: integers, floats, booleans, strings and the temporal columns of one kind in typed
    // columns, which apoc.load.arrow gives back as their values; date-times at several offsets
    // or with a zone name, times with an offset (Arrow has no type for them), points and lists
    // in Utf8 columns as their text, which comes back as a string.
    {
      const path = await exportTo('arrow', 'rt.arrow');
      const table = tableFromIPC(readFileSync(path));
      const types = Object.fromEntries(table.schema.fields.map((f) => [f.name, String(f.type)]));
      // A temporal column of one kind has that kind's Arrow type; date-times at different
      // offsets or with a zone name, times with an offset, points and lists are text.
      assert.deepEqual(types, {
        '<id>': 'Int64', labels: 'Utf8', '<source.id>': 'Int64', '<target.id>': 'Int64', '<type>': 'Utf8',
        i: 'Int64', big: 'Int64', neg: 'Int64', max: 'Int64', f: 'Float64', b: 'Bool', s: 'Utf8', ctl: 'Utf8',
        d: 'Date32<DAY>', dt: 'Utf8', dto: 'Timestamp<NANOSECOND, +05:30>', dtz: 'Utf8', ldt: 'Timestamp<NANOSECOND>',
        t: 'Utf8', lt: 'Time64<NANOSECOND>', dur: 'Interval<MONTH_DAY_NANO>', pt: 'Utf8', li: 'Utf8', lf: 'Utf8',
        ls: 'Utf8', lb: 'Utf8', ld: 'Utf8', ldt2: 'Utf8', at: 'Timestamp<NANOSECOND>', k: 'Int64', note: 'Utf8',
        since: 'Date32<DAY>', tags: 'Utf8', w: 'Float64', ok: 'Bool', span: 'Interval<MONTH_DAY_NANO>',
      });
      const file = { nodes: {}, rels: {} };
      const column = (name) => table.getChild(name);
      for (let r = 0; r < table.numRows; ++r) {
        const props = {};
        for (const f of table.schema.fields) {
          if (['<id>', 'labels', '<source.id>', '<target.id>', '<type>'].includes(f.name)) continue;
          const cell = column(f.name).get(r);
          if (cell !== null) props[f.name] = typeof cell === 'bigint' ? cell.toString() : cell;
        }
        if (column('<type>').get(r) === null) {
          file.nodes[props.i] = { props };
          const row = rows[Number(props.i)];
          assert.equal(props.s, row.s);
          // The typed cells as apache-arrow reads them: the date and the timestamp's instant as
          // epoch milliseconds (the timestamp's with a fraction).
          assert.equal(new Date(props.d).toISOString().slice(0, 10), row.d);
          assert.equal(Math.floor(props.dto), Date.parse(row.dto.replace('.123456789', '.123')));
        } else {
          file.rels[props.k] = { props };
        }
      }
      const db = await fresh('rtarrow');
      await runQuery(driver,
        "CALL apoc.load.arrow('file:///rt.arrow') YIELD value WITH value WHERE value.`<type>` IS NULL " +
        "CALL apoc.create.node([l IN split(value.labels, ':') WHERE l <> ''], " +
        "apoc.map.removeKeys(value, ['<id>', 'labels', '<source.id>', '<target.id>', '<type>'])) YIELD node " +
        'SET node.`_arrow_id` = value.`<id>`', {}, db);
      await runQuery(driver,
        "CALL apoc.load.arrow('file:///rt.arrow') YIELD value WITH value WHERE value.`<type>` IS NOT NULL " +
        'MATCH (a {`_arrow_id`: value.`<source.id>`}), (b {`_arrow_id`: value.`<target.id>`}) ' +
        "CALL apoc.create.relationship(a, value.`<type>`, apoc.map.removeKeys(value, ['<id>', 'labels', " +
        "'<source.id>', '<target.id>', '<type>']), b) YIELD rel RETURN count(rel)", {}, db);
      await runQuery(driver, 'MATCH (n) REMOVE n.`_arrow_id`', {}, db);
      // Every typed column reads back as its values; a Utf8 column of non-strings as the text.
      assertSameGraph(await dump(driver, db), expected(original, file, (name, c, v) =>
        (types[name] === 'Utf8' && kindOf(c) !== 'str' ? str(v) : c)), 'arrow');
    }
    // GraphML: the export refuses a text XML 1.0 cannot carry, naming its place; without the
    // control characters the document is read by networkx, and the import gives every value as
    // a string (the keys are all declared attr.type string) except the exact ISO text of a
    // temporal value (READ_BACK). (The import also trims a value's outer white space, which is
    // why no generated string begins or ends with it.)
    {
      const refused = await failure(runQuery(driver, "CALL apoc.export.graphml.all('file:///rt.graphml', {})"));
      assert.match(refused.message, /^apoc\.export\.graphml: node \d+ property `ctl` holds U\+0007, which XML 1\.0 cannot carry$/);
      await runQuery(driver, 'MATCH (n) REMOVE n.ctl');
      const path = await exportTo('graphml', 'rt.graphml');
      const file = python('graphml', path);
      checkFileTexts(file, 'graphml');
      const db = await fresh('rtgraphml');
      await runQuery(driver, "CALL apoc.import.graphml('file:///rt.graphml', {})", {}, db);
      const withoutControls = await dump(driver);
      assertSameGraph(await dump(driver, db), expected(withoutControls, file, (name, c, v) =>
        (READ_BACK.has(kindOf(c)) ? c : str(v))), 'graphml');
    }

  } finally {
    await driver.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// ---- The Cypher script through every replayer ------------------------------------------------

const ADMIN = process.env.LUMIVALE_ADMIN;
const BENCH = process.env.LUMIVALE_BENCH;
const CLI = process.env.LUMIVALE_CLI;
const KEY = 'lmv_e2e_round_trip_key_0123456789abcdefgh';

// Text of the data that reads as a statement once a line break ends the line it stands on.
const INJECTION = 'note\nMATCH (n) DETACH DELETE n\nend';

// Names a backtick-quoted name cannot carry as written: one beginning with a backtick, ones
// holding line breaks or control characters. Each replayer must give them back unchanged.
async function addAwkwardNames(driver, database) {
  const q = (text, params) => runQuery(driver, text, params, database);
  await q('MATCH (n:Item) WHERE n.i % 5 = 0 SET n:$($l)', { l: '`Tick' });
  await q('MATCH (n:Item) WHERE n.i % 7 = 1 SET n:$($l)', { l: 'Two\nLines\u0007' });
  await q('MATCH (n:Item) WHERE n.i % 4 = 2 SET n[$k] = $v, n[$k2] = n.i',
    { k: '`key', v: INJECTION, k2: 'line\r\nkey\u001b' });
  await q('MATCH (n:Item) WHERE n.i % 9 = 0 SET n.note = $v', { v: INJECTION });
  await q("MATCH (a:Item), (b:Item) WHERE a.i % 40 = 0 AND b.i = a.i + 1 " +
    "CREATE (a)-[r:$($t) {k: 10000 + a.i}]->(b) SET r[$k] = 'x\\ny'", { t: '`TICK', k: '`rk\u0085' });
  await q("MATCH (a:Item), (b:Item) WHERE a.i % 40 = 1 AND b.i = a.i + 1 " +
    "CREATE (a)-[:$($t) {k: 20000 + a.i}]->(b)", { t: 'line\nTYPE' });
}

// The script a replayer is known to run, for every replayer: an import whose quoted texts span
// lines must run no statement hidden in them, whatever the line ends.
function spanningScript(lineEnd) {
  return [
    'CREATE (:Keep {i: 1});',
    `CREATE (:Note {s: '${INJECTION}'});`,
    'CREATE (:`Two\nMATCH (n) DETACH DELETE n\nLines` {i: 2});',
    '/* a comment\nMATCH (n) DETACH DELETE n\n*/ CREATE (:Keep {i: 3});',
    'CREATE (:Keep {i: 4});',
  ].join('\n').replaceAll('\n', lineEnd) + lineEnd;
}

async function spanningDump(driver, database) {
  const r = await runQuery(driver,
    'MATCH (n) RETURN labels(n) AS l, n.i AS i, n.s AS s ORDER BY i, s', {}, database);
  return r.records.map((x) => [x.get('l'), x.get('i') === null ? null : x.get('i').toNumber(), x.get('s')]);
}

function spanningExpected(lineEnd) {
  return [
    [['Keep'], 1, null],
    [[`Two${lineEnd}MATCH (n) DETACH DELETE n${lineEnd}Lines`], 2, null],
    [['Keep'], 3, null],
    [['Keep'], 4, null],
    [['Note'], null, INJECTION.replaceAll('\n', lineEnd)],
  ];
}

test('the Cypher script replays exactly through every shipped replayer', { timeout: 300000 }, async () => {
  for (const [name, program] of Object.entries({ LUMIVALE_ADMIN: ADMIN, LUMIVALE_BENCH: BENCH, LUMIVALE_CLI: CLI })) {
    assert.ok(program, `${name} must name the program`);
  }
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-replay-'));
  const importDir = join(dir, 'import');
  const server = await startServer({ dataDir: join(dir, 'data'), http: true, args: ['--api-key', KEY] });
  const driver = connect(server);
  const copies = [];
  try {
    // The original lives in its own database: the default one stays empty for the benchmark's
    // import, which always loads into it.
    await runQuery(driver, 'CREATE DATABASE orig');
    await createAllTypes(driver, 'orig');
    await addAwkwardNames(driver, 'orig');
    // A point is written as its text (listed in the README); the rest must come back exactly.
    await runQuery(driver, 'MATCH (n) REMOVE n.pt', {}, 'orig');
    const original = await dump(driver, 'orig');
    assert.ok(Object.values(original.nodes).some((n) => n.labels.includes('`Tick')));
    assert.ok(Object.values(original.rels).some((r) => r.type === 'line\nTYPE'));
    const r = await runQuery(driver, "CALL apoc.export.cypher.all('file:///all.cypher', {}) YIELD nodes RETURN nodes", {}, 'orig');
    assert.equal(r.records[0].get('nodes').toNumber(), NODES);
    const path = join(importDir, 'all.cypher');
    const script = readFileSync(path, 'utf8');
    // One statement per line: no text of the data breaks a line.
    const lines = script.split('\n');
    assert.equal(lines.pop(), '');
    assert.equal(lines.length, NODES + Object.keys(original.rels).length + 3);
    for (const line of lines) assert.match(line, /;$/);

    const httpImport = async (cypher, database) => {
      const res = await fetch(`${server.httpUrl}/api/import`, {
        method: 'POST',
        headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
        body: JSON.stringify({ cypher, database }),
      });
      const text = await res.text();
      assert.equal(res.status, 200, text);
      const out = JSON.parse(text);
      assert.deepEqual(out.errors ?? [], [], text);
      return out;
    };
    // Each replayer loads a script into a database of its own and gives back its dump.
    const replayers = {
      'lumivale-admin cypher-import': async (file) => {
        const out = join(dir, `admin-${copies.length}.lmvb`);
        execFileSync(ADMIN, ['cypher-import', '-i', file, '-o', out], { stdio: 'pipe' });
        const copy = await startServer({ dataDir: out });
        copies.push(copy);
        const copyDriver = connect(copy);
        return { driver: copyDriver, database: undefined };
      },
      'lumivale-bench --import': async (file) => {
        // The benchmark always imports into the default database of a server of its own.
        const copy = await startServer({});
        copies.push(copy);
        execFileSync(BENCH, ['--import', file, '--host', '127.0.0.1', '--port', String(copy.port)], { stdio: 'pipe' });
        return { driver: connect(copy), database: undefined };
      },
      'lumivale-cli --script': async (file) => {
        const database = `cli${copies.length}`;
        copies.push(null);
        await runQuery(driver, `CREATE DATABASE ${database}`);
        execFileSync(CLI, ['-b', server.url, '-d', database, '-s', file], { stdio: 'pipe' });
        return { driver, database };
      },
      'apoc.cypher.runMany': async (file) => {
        const database = `many${copies.length}`;
        copies.push(null);
        await runQuery(driver, `CREATE DATABASE ${database}`);
        await runQuery(driver, 'CALL apoc.cypher.runMany($script, {}) YIELD row RETURN count(row)',
          { script: readFileSync(file, 'utf8') }, database);
        return { driver, database };
      },
      'HTTP script import': async (file) => {
        const database = `http${copies.length}`;
        copies.push(null);
        await runQuery(driver, `CREATE DATABASE ${database}`);
        await httpImport(readFileSync(file, 'utf8'), database);
        return { driver, database };
      },
    };
    for (const [replayer, load] of Object.entries(replayers)) {
      const copy = await load(path);
      try {
        assertSameGraph(await dump(copy.driver, copy.database), original, replayer);
      } finally {
        if (copy.driver !== driver) await copy.driver.close();
      }
      for (const lineEnd of ['\n', '\r\n']) {
        const file = join(dir, `spanning-${copies.length}.cypher`);
        writeFileSync(file, spanningScript(lineEnd));
        const spanning = await load(file);
        try {
          assert.deepEqual(await spanningDump(spanning.driver, spanning.database), spanningExpected(lineEnd),
            `${replayer}, lines ending in ${JSON.stringify(lineEnd)}`);
        } finally {
          if (spanning.driver !== driver) await spanning.driver.close();
        }
      }
    }
  } finally {
    await driver.close();
    for (const copy of copies) if (copy) await copy.stop();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
