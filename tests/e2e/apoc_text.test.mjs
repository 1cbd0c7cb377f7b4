// The apoc.text and apoc.date functions through the driver: parameters and stored texts with
// characters beyond ASCII, the kinds of their results as the client reads them, and their
// refusals reaching the client with the engine's texts.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

let server;
let driver;
test.before(async () => {
  server = await startServer();
  driver = connect(server);
  await runQuery(driver, 'UNWIND $names AS n CREATE (:City {name: n})', {
    names: ['Zürich', 'Zurich', 'Genève', 'Geneva', 'Köln'],
  });
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

test('distances and keys of stored texts count characters', async () => {
  const r = await runQuery(
    driver,
    'MATCH (c:City) WITH c, apoc.text.levenshteindistance(c.name, $q) AS d WHERE d <= 1 ' +
      'RETURN c.name AS name, d, apoc.text.phonetic(c.name) AS key ORDER BY d, name',
    { q: 'Zürich' },
  );
  assert.deepEqual(
    r.records.map((x) => [x.get('name'), x.get('d').toNumber(), x.get('key')]),
    [['Zürich', 0, 'SRX'], ['Zurich', 1, 'SRX']],
  );
  const sim = await runQuery(
    driver,
    'RETURN apoc.text.jarowinklerdistance($a, $b) AS jw, apoc.text.sorensendicesimilarity($a, $b) AS dice',
    { a: 'Genève', b: 'GENÈVE' },
  );
  // No case folding: only the first letter matches; the one-letter prefix weighs 0.1.
  const jaro = (1 / 6 + 1 / 6 + 1) / 3;
  assert.equal(sim.records[0].get('jw'), 1 - ((1 - jaro) * 0.1 + jaro));
  assert.equal(sim.records[0].get('dice'), 1);
});

test('results arrive as lists with nulls, maps and 64-bit integers', async () => {
  const r = await runQuery(
    driver,
    'RETURN apoc.text.regexgroups("abc abd", "a(b)(x)?(.)") AS g, ' +
      'apoc.date.fields("2020-01-01 10:20:30") AS f, apoc.date.parse("2020-01-01 00:00:00") AS ms, ' +
      'apoc.text.bytes("é") AS b, apoc.text.split("a,b,", ",") AS s',
  );
  const row = r.records[0];
  assert.deepEqual(row.get('g'), [['abc', 'b', null, 'c'], ['abd', 'b', null, 'd']]);
  const f = row.get('f');
  assert.equal(f.weekdays.toNumber(), 3);
  assert.equal(f.zoneid, 'UTC');
  assert.deepEqual(Object.keys(f).sort(), ['days', 'hours', 'minutes', 'months', 'seconds', 'weekdays', 'years', 'zoneid']);
  assert.ok(row.get('ms').equals(neo4j.int('1577836800000')));
  assert.deepEqual(row.get('b').map((x) => x.toNumber()), [195, 169]);
  assert.deepEqual(row.get('s'), ['a', 'b', '']);
});

test('texts round trip through the encodings and the date patterns', async () => {
  const r = await runQuery(
    driver,
    'MATCH (c:City) RETURN c.name AS name, apoc.text.base64decode(apoc.text.base64encode(c.name)) AS b64, ' +
      'apoc.text.urldecode(apoc.text.urlencode(c.name)) AS url ORDER BY name',
  );
  for (const x of r.records) {
    assert.equal(x.get('b64'), x.get('name'));
    assert.equal(x.get('url'), x.get('name'));
  }
  const d = await runQuery(
    driver,
    'RETURN apoc.date.format(apoc.date.parse($t, "ms", "dd.MM.yyyy HH:mm"), "ms", "yyyy-MM-ddTHH:mm") AS iso, ' +
      "apoc.temporal.format(datetime('2020-01-02T03:04:00+01:00'), 'HH:mm:ss') AS t",
    { t: '02.01.2020 03:04' },
  );
  assert.equal(d.records[0].get('iso'), '2020-01-02T03:04');
  assert.equal(d.records[0].get('t'), '03:04:00');
});

test('refusals reach the client with their texts, and the session goes on', async () => {
  const session = driver.session();
  try {
    const regex = await failure(session.run('RETURN apoc.text.split("a", "(") AS x'));
    assert.match(regex.message, /^invalid regex: /);
    const b64 = await failure(session.run('RETURN apoc.text.base64decode("aGk") AS x'));
    assert.match(b64.message, /invalid base64: Invalid padding/);
    const overflow = await failure(session.run('RETURN apoc.date.format(9223372036854775807, "d") AS x'));
    assert.match(overflow.message, /long overflow/);
    const kind = await failure(session.run('RETURN apoc.text.phonetic(1) AS x'));
    assert.match(kind.message, /expected a STRING argument, got INTEGER/);
    const after = await session.run('RETURN apoc.text.camelcase("hello world") AS c');
    assert.equal(after.records[0].get('c'), 'helloWorld');
  } finally {
    await session.close();
  }
});
