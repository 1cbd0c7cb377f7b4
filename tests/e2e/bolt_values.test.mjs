// Values through the driver: parameters that come back unchanged, graph values created by
// statements, and the property kinds a stored sample file holds.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { executeQuery, grpcClient } from './lib/grpc.mjs';

const neo4j = loadDriver();
const { Date: BDate, LocalTime, Time, LocalDateTime, DateTime, Duration, Point } = neo4j.types;

let server;
let driver;
test.before(async () => {
  server = await startServer();
  driver = connect(server);
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

async function roundTrip(value) {
  const r = await runQuery(driver, 'RETURN $v AS v', { v: value });
  return r.records[0].get('v');
}

test('scalars, text, lists and maps round-trip', async () => {
  const cases = [
    null, true, false,
    neo4j.int('9223372036854775807'), neo4j.int('-9223372036854775808'), neo4j.int(0),
    1.5, Infinity, -Infinity,
    'Grüße, 世界 🌍', '',
    [neo4j.int(1), 'two', [3.5, null]],
    { a: neo4j.int(1), b: { c: ['d'] } },
  ];
  for (const v of cases) {
    assert.deepEqual(await roundTrip(v), v, JSON.stringify(v, (k, x) => (typeof x === 'bigint' ? `${x}` : x)));
  }
  assert.ok(Number.isNaN(await roundTrip(NaN)));
  assert.ok(Object.is(await roundTrip(-0), -0));
});

test('bytes parameters are byte arrays, stored and sent back as bytes', async () => {
  // The driver packs an Int8Array as Bytes (a Uint8Array it sends as a list of numbers).
  const cases = [new Int8Array([1, 2, -1]), new Int8Array([]),
    Int8Array.from({ length: 70000 }, (_, i) => (i % 256) - 128)];
  for (const bytes of cases) {
    const unsigned = [...new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length)];
    const r = await runQuery(driver, 'RETURN $v AS v, valueType($v) AS t', { v: bytes });
    assert.equal(r.records[0].get('t'), 'BYTEARRAY NOT NULL');
    assert.deepEqual([...r.records[0].get('v')].map((x) => x & 255), unsigned);
    // Stored: the property is a byte array and reads back as the same bytes.
    const stored = await runQuery(driver,
      'CREATE (n:BytesCase {data: $v}) WITH n MATCH (m:BytesCase) WHERE id(m) = id(n) ' +
      'RETURN m.data AS v, valueType(m.data) AS t, properties(m).data AS p', { v: bytes });
    assert.equal(stored.records[0].get('t'), 'BYTEARRAY NOT NULL');
    assert.deepEqual([...stored.records[0].get('v')].map((x) => x & 255), unsigned);
    assert.deepEqual([...stored.records[0].get('p')].map((x) => x & 255), unsigned);
  }
  // Inside lists and maps too.
  const nested = await roundTrip({ l: [new Int8Array([7])], m: { b: new Int8Array([8, -9]) } });
  assert.deepEqual([...nested.l[0]], [7]);
  assert.deepEqual([...nested.m.b], [8, -9]);
  await runQuery(driver, 'MATCH (n:BytesCase) DELETE n');
});

// A byte array a driver stores is a byte array for every front end, each in its own form: Bolt
// Bytes, HTTP hexadecimal text, gRPC base64 text for a value and raw bytes inside a node.
test('a byte array stored over Bolt keeps its kind over HTTP and gRPC', async () => {
  const key = 'lmv_e2e_bolt_bytes_key_0123456789abcdefgh';
  const s = await startServer({ http: true, grpc: true, args: ['--api-key', key] });
  const d = connect(s);
  const client = grpcClient(s.grpcAddress);
  try {
    await runQuery(d, 'CREATE (:F {data: $v})', { v: new Int8Array([1, 2, -1]) });
    const read = 'MATCH (n:F) RETURN n.data AS v, valueType(n.data) AS t, n';
    const bolt = (await runQuery(d, read)).records[0];
    assert.equal(bolt.get('t'), 'BYTEARRAY NOT NULL');
    assert.ok(bolt.get('v') instanceof Int8Array);
    assert.deepEqual([...bolt.get('n').properties.data], [1, 2, -1]);

    const res = await fetch(`${s.httpUrl}/api/query`, {
      method: 'POST',
      headers: { 'x-api-key': key, 'content-type': 'application/json' },
      body: JSON.stringify({ query: read }),
    });
    const http = JSON.parse(await res.text());
    assert.deepEqual(http.rows[0].slice(0, 2), ['0102FF', 'BYTEARRAY NOT NULL']);

    const grpc = await executeQuery(client, { query: read });
    assert.equal(grpc.status.code, 0, grpc.status.details);
    const [v, t, n] = grpc.items[1].record.values;
    assert.deepEqual([v.kind, v.string_value], ['string_value', 'AQL/']);
    assert.deepEqual([t.kind, t.string_value], ['string_value', 'BYTEARRAY NOT NULL']);
    assert.equal(n.node_value.properties.data.kind, 'bytes_value');
    assert.deepEqual([...n.node_value.properties.data.bytes_value], [1, 2, 255]);
  } finally {
    client.close();
    await d.close();
    await s.stop();
  }
});

test('temporal values round-trip in every form', async () => {
  const cases = [
    new BDate(2024, 2, 29),
    new BDate(-44, 3, 15),
    new LocalTime(23, 59, 59, 999999999),
    new Time(10, 30, 0, 0, 3600),
    new LocalDateTime(1969, 12, 31, 23, 59, 59, 1),
    new DateTime(2024, 3, 5, 12, 0, 0, 0, 7200),
    new DateTime(2024, 1, 15, 9, 30, 0, 0, undefined, 'Europe/Paris'),
    new DateTime(2024, 7, 15, 9, 30, 0, 0, undefined, 'Europe/Paris'),
    new Duration(-14, -3, -7, -500000000),
    new Duration(1, 2, 3, 4),
  ];
  for (const v of cases) {
    const back = await roundTrip(v);
    if (v.timeZoneId) {
      // A zoned value comes back with the offset the zone has at that instant.
      assert.equal(back.timeZoneId, v.timeZoneId);
      assert.deepEqual([back.year, back.month, back.day, back.hour, back.minute].map(Number),
        [v.year, v.month, v.day, v.hour, v.minute].map(Number));
    } else {
      assert.equal(back.toString(), v.toString(), v.toString());
    }
  }
  const winter = await roundTrip(new DateTime(2024, 1, 15, 9, 30, 0, 0, undefined, 'Europe/Paris'));
  assert.equal(Number(winter.timeZoneOffsetSeconds), 3600);
  const paris = await roundTrip(new DateTime(2024, 7, 15, 9, 30, 0, 0, undefined, 'Europe/Paris'));
  assert.equal(paris.hour.toNumber(), 9);
  assert.equal(paris.timeZoneId, 'Europe/Paris');
  assert.equal(Number(paris.timeZoneOffsetSeconds), 7200);
  const fixed = await roundTrip(new DateTime(2024, 3, 5, 12, 0, 0, 0, 7200));
  assert.equal(fixed.hour.toNumber(), 12);
  assert.equal(fixed.timeZoneOffsetSeconds.toNumber(), 7200);
});

test('points round-trip', async () => {
  const p2 = new Point(neo4j.int(4326), 12.5, 45.25);
  const p3 = new Point(neo4j.int(9157), 1, 2, 3);
  for (const p of [p2, p3]) {
    const back = await roundTrip(p);
    assert.equal(back.toString(), p.toString());
  }
});

// The pinned driver reaches Bolt 6 (and sends vectors) only through its manifest handshake
// (proposal 255.1), which this server does not speak: it negotiates 5.8, where a stored vector
// reads back as a list (checked with the sample file below).
test('vector parameters', { todo: 'Bolt 6 through the manifest handshake' }, () => {});

test('created nodes and relationships come back whole', async () => {
  const r = await runQuery(driver, 
    'CREATE (a:Person {name: "Ada"})-[k:KNOWS {since: 1990}]->(b:Person:Vip {name: "Bob"}) RETURN a, k, b');
  const rec = r.records[0];
  const a = rec.get('a');
  const k = rec.get('k');
  const b = rec.get('b');
  assert.deepEqual(a.labels, ['Person']);
  assert.equal(a.properties.name, 'Ada');
  assert.deepEqual([...b.labels].sort(), ['Person', 'Vip']);
  assert.equal(k.type, 'KNOWS');
  assert.equal(k.properties.since.toNumber(), 1990);
  assert.equal(k.startNodeElementId, a.elementId);
  assert.equal(k.endNodeElementId, b.elementId);
});

// A path as text: its nodes by name and each step with the relationship's number and the
// direction it was walked in ('-1->' along it, '<-1-' against it).
function pathText(p) {
  assert.ok(p instanceof neo4j.types.Path);
  let text = p.start.properties.n;
  for (const s of p.segments) {
    const forward = s.relationship.startNodeElementId === s.start.elementId;
    assert.equal(forward ? s.relationship.endNodeElementId : s.relationship.startNodeElementId,
      s.end.elementId);
    const i = s.relationship.properties.i.toNumber();
    text += (forward ? `-${i}->` : `<-${i}-`) + s.end.properties.n;
  }
  assert.equal(p.length, p.segments.length);
  assert.equal(p.end.elementId, p.segments.length ? p.segments.at(-1).end.elementId : p.start.elementId);
  return text;
}

test('paths', async () => {
  await runQuery(driver, `CREATE (a:PathT {n: 'a'}), (b:PathT {n: 'b'}),
    (a)-[:STEP {i: 1}]->(b), (b)-[:STEP {i: 2}]->(a), (a)-[:STEP {i: 3}]->(b)`);
  const cases = [
    ["MATCH p = (:PathT {n: 'a'}) RETURN p", 'a'],
    ["MATCH p = (:PathT {n: 'a'})-[:STEP {i: 1}]->() RETURN p", 'a-1->b'],
    ["MATCH p = (:PathT {n: 'b'})<-[:STEP {i: 1}]-() RETURN p", 'b<-1-a'],
    ["MATCH p = (:PathT {n: 'a'})-[{i: 1}]->()-[{i: 2}]->()-[{i: 3}]->() RETURN p", 'a-1->b-2->a-3->b'],
    ["MATCH p = (:PathT {n: 'b'})<-[{i: 3}]-()<-[{i: 2}]-()<-[{i: 1}]-() RETURN p", 'b<-3-a<-2-b<-1-a'],
    ["MATCH p = (:PathT {n: 'a'})-[{i: 1}]->()<-[{i: 3}]-()<-[{i: 2}]-() RETURN p", 'a-1->b<-3-a<-2-b'],
    ["MATCH p = (:PathT {n: 'a'})-[:STEP*3]->() RETURN p ORDER BY [r IN relationships(p) | r.i] LIMIT 1",
      'a-1->b-2->a-3->b'],
  ];
  for (const [query, expected] of cases) {
    const r = await runQuery(driver, query);
    assert.equal(r.records.length, 1, query);
    assert.equal(pathText(r.records[0].get('p')), expected, query);
  }
});

// The driver cannot reach Bolt 6 here (see above), so its own 6.0 protocol reads the RECORD
// bytes the server writes for 6.0: nodes and relationships must have the field counts it checks.
test('Bolt 6.0 nodes and relationships as the driver reads them', () => {
  const require = createRequire(import.meta.url);
  const V6 = require('neo4j-driver-bolt-connection/lib/bolt/bolt-protocol-v6x0.js').default;
  const ChannelBuffer = require('neo4j-driver-bolt-connection/lib/channel/channel-buf.js').default;
  const hex = execFileSync(process.env.LUMIVALE_INSPECT, ['bolt', 'encode', '--bolt', '6.0',
    '--fixture', 'small', 'MATCH (a)-[r]->(b) RETURN a, r, b LIMIT 1'], { encoding: 'utf8' });
  const protocol = new V6(null, null, {});
  assert.equal(protocol.version.major, 6);
  const record = protocol.unpack(new ChannelBuffer(Buffer.from(hex.replace(/\s/g, ''), 'hex')));
  assert.equal(record.signature, 0x71);
  const [a, r, b] = record.fields[0];
  assert.ok(a instanceof neo4j.types.Node);
  assert.ok(r instanceof neo4j.types.Relationship);
  assert.match(a.elementId, /^4:/);
  assert.match(r.elementId, /^5:/);
  assert.equal(r.startNodeElementId, a.elementId);
  assert.equal(r.endNodeElementId, b.elementId);
  assert.equal(r.start.toString(), a.identity.toString());
  assert.equal(r.end.toString(), b.identity.toString());
  assert.equal(a.elementId, `4:${a.identity}`);
});

test('a stored sample file serves its vector, point and byte properties', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-sample-'));
  try {
    execFileSync(process.env.LUMIVALE_INSPECT, ['sample', join(dir, 'lumivale.lmvb'), '--nodes', '16']);
    const s = await startServer({ dataDir: dir });
    const d = connect(s);
    try {
      const r = await runQuery(d, 
        'MATCH (n) WHERE n.id IN [1, 6, 7] RETURN n.id AS id, n.blob AS blob, n.home AS home, ' +
        'n.`where` AS w, n.embedding AS embedding ORDER BY id');
      const [one, six, seven] = r.records;
      assert.deepEqual(Array.from(one.get('blob')), [1, 2, 1]);
      assert.equal(six.get('home').srid.toNumber(), 4326);
      assert.equal(six.get('home').y, 45.5);
      const where = seven.get('w');
      assert.deepEqual([where.srid.toNumber(), where.x, where.y, where.z], [9157, 1, 2, 7]);
      assert.deepEqual(seven.get('embedding'), [0.5, -0.25, 7]);
    } finally {
      await d.close();
      await s.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
