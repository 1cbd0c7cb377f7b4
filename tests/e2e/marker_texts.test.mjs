// Texts that begin like the engine's stored form of a temporal value ("__cypher_date:…") stay
// texts everywhere: written by a literal, by a Bolt parameter (neo4j-driver), by an HTTP
// parameter and the HTTP CSV import (fetch), by a gRPC parameter and gRPC CreateNode
// (@grpc/grpc-js); read back on each of the three front
// ends, as a returned value and as a property of a returned node; after a restart; and through
// the JSON, Cypher and CSV exports and their imports. Real temporal values and byte arrays beside
// them keep their kinds.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { call, executeQuery, grpcClient } from './lib/grpc.mjs';

const neo4j = loadDriver();
const KEY = 'lmv_e2e_marker_texts_key_0123456789abcdef';

// Every temporal marker (with a body that parses, and one that does not), the bare marker start,
// the escape marker, and a text that looks already escaped.
const TEXTS = [
  '__cypher_date:2020-01-01',
  '__cypher_localtime:12:00',
  '__cypher_time:12:00Z',
  '__cypher_localdatetime:2020-01-01T12:00',
  '__cypher_datetime:2020-01-01T12:00Z',
  '__cypher_duration:P1D',
  '__cypher_date:not a date',
  '__cypher_',
  '__cypher_string:',
  '__cypher_string:__cypher_date:2020-01-01',
];
const WAYS = ['literal', 'bolt', 'http', 'httpcsv', 'grpc', 'grpcnode'];

const TEMPORALS = "{d: date('2020-01-01'), lt: localtime('12:00'), t: time('12:00Z'), " +
  "ldt: localdatetime('2020-01-01T12:00'), dt: datetime('2020-01-01T12:00Z'), u: duration('P1D')}";
const TEMPORAL_TYPES = {
  d: 'DATE NOT NULL', lt: 'LOCAL TIME NOT NULL', t: 'ZONED TIME NOT NULL',
  ldt: 'LOCAL DATETIME NOT NULL', dt: 'ZONED DATETIME NOT NULL', u: 'DURATION NOT NULL',
};

const WRITE = 'CREATE (:W {way: $way, i: $i, s: $s})';
const READ = 'MATCH (n:W) RETURN n.way AS way, n.i AS i, valueType(n.s) AS type, n.s AS s, n ' +
  'ORDER BY n.way, n.i';

function httpQuery(server, query, parameters = {}) {
  return httpPost(server, '/api/query', { query, parameters });
}

async function httpPost(server, path, body) {
  const r = await fetch(`${server.httpUrl}${path}`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await r.text();
  assert.equal(r.status, 200, text);
  return JSON.parse(text);
}

async function grpcQuery(client, query, parameters = {}) {
  const r = await executeQuery(client, { query, parameters });
  assert.equal(r.status.code, 0, `${query}: ${r.status.details}`);
  return r.items;
}

// What every front end must read back: each text written each way, as a STRING.
function expectedRows() {
  const rows = [];
  for (const way of [...WAYS].sort()) {
    TEXTS.forEach((s, i) => rows.push({ way, i, type: 'STRING NOT NULL', s }));
  }
  return rows;
}

async function writeAll(server, driver, grpc) {
  for (const [i, s] of TEXTS.entries()) {
    await runQuery(driver, `CREATE (:W {way: 'literal', i: ${i}, s: '${s}'})`);
    await runQuery(driver, WRITE, { way: 'bolt', i: neo4j.int(i), s });
    await httpQuery(server, WRITE, { way: 'http', i, s });
    await grpcQuery(grpc, WRITE, {
      way: { string_value: 'grpc' }, i: { int_value: String(i) }, s: { string_value: s },
    });
    const created = await call(grpc, 'CreateNode', {
      labels: ['W'],
      properties: { way: { string_value: 'grpcnode' }, i: { int_value: String(i) }, s: { string_value: s } },
    });
    assert.equal(created.error, undefined, created.error?.details);
  }
  await httpPost(server, '/api/import/csv', {
    csv: ['way,i,s', ...TEXTS.map((s, i) => `httpcsv,${i},${s}`)].join('\n'),
    label: 'W',
    columns: [{ name: 'way' }, { name: 'i', type: 'integer' }, { name: 's' }],
  });
  await runQuery(driver, `CREATE (:Temporal ${TEMPORALS})`);
  await runQuery(driver, 'CREATE (:Bytes {b: $b})', { b: new Int8Array([0x5f, 0x5f, 0x63]) });
}

async function readBolt(driver) {
  const r = await runQuery(driver, READ);
  const rows = r.records.map((rec) => {
    assert.equal(typeof rec.get('s'), 'string', `${rec.get('way')} ${rec.get('i')}: ${rec.get('s')}`);
    assert.equal(rec.get('n').properties.s, rec.get('s'), 'the node property is the same text');
    return { way: rec.get('way'), i: rec.get('i').toNumber(), type: rec.get('type'), s: rec.get('s') };
  });
  assert.deepEqual(rows, expectedRows(), 'Bolt');
  const t = (await runQuery(driver,
    'MATCH (n:Temporal) RETURN n, [k IN keys(n) | [k, valueType(n[k])]] AS types')).records[0];
  assert.deepEqual(Object.fromEntries(t.get('types')), TEMPORAL_TYPES);
  const node = t.get('n').properties;
  assert.ok(neo4j.isDate(node.d) && neo4j.isLocalTime(node.lt) && neo4j.isTime(node.t) &&
    neo4j.isLocalDateTime(node.ldt) && neo4j.isDateTime(node.dt) && neo4j.isDuration(node.u),
  'stored temporal values reach the driver as temporal values');
  const b = (await runQuery(driver, 'MATCH (n:Bytes) RETURN n.b AS b, n')).records[0];
  assert.deepEqual([...b.get('b')], [0x5f, 0x5f, 0x63]);
  assert.deepEqual([...b.get('n').properties.b], [0x5f, 0x5f, 0x63]);
}

async function readHttp(server) {
  const r = await httpQuery(server, READ);
  const byId = Object.fromEntries(r.nodes.map((n) => [n.id, n]));
  const rows = r.rows.map(([way, i, type, s, n]) => {
    assert.equal(typeof s, 'string');
    assert.equal(byId[n.id ?? n].properties.s, s, 'the node property is the same text');
    return { way, i, type, s };
  });
  assert.deepEqual(rows, expectedRows(), 'HTTP');
  const t = await httpQuery(server, 'MATCH (n:Temporal) RETURN n.d, n.u, valueType(n.d)');
  assert.deepEqual(t.rows, [['2020-01-01', 'P1D', 'DATE NOT NULL']]);
}

async function readGrpc(grpc) {
  const items = await grpcQuery(grpc, READ);
  const rows = items.filter((it) => it.item === 'record').map(({ record: { values } }) => {
    const [way, i, type, s, n] = values;
    assert.equal(s.kind, 'string_value');
    const prop = n.node_value.properties.s;
    assert.deepEqual([prop.kind, prop.string_value], ['string_value', s.string_value]);
    return { way: way.string_value, i: Number(i.int_value), type: type.string_value, s: s.string_value };
  });
  assert.deepEqual(rows, expectedRows(), 'gRPC');
  const t = await grpcQuery(grpc, 'MATCH (n:Temporal) RETURN n.d, n');
  const [d, n] = t.find((it) => it.item === 'record').record.values;
  assert.deepEqual([d.kind, d.temporal_value], ['temporal_value', '2020-01-01']);
  assert.deepEqual([n.node_value.properties.d.kind, n.node_value.properties.d.temporal_value],
    ['temporal_value', '2020-01-01']);
  // A stored byte array is a bytes value; a returned one travels as its Base64 text.
  const [bytes, node] = (await grpcQuery(grpc, 'MATCH (n:Bytes) RETURN n.b, n'))
    .find((it) => it.item === 'record').record.values;
  assert.deepEqual([bytes.kind, bytes.string_value], ['string_value', 'X19j']);
  assert.equal(node.node_value.properties.b.kind, 'bytes_value');
  assert.deepEqual([...node.node_value.properties.b.bytes_value], [0x5f, 0x5f, 0x63]);
}

test('marker-like texts stay texts on every front end, after a restart and through exports', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-markers-'));
  const options = { dataDir: dir, http: true, grpc: true, args: ['--api-key', KEY] };
  try {
    let server = await startServer(options);
    let driver = connect(server);
    let grpc = grpcClient(server.grpcAddress);
    try {
      await writeAll(server, driver, grpc);
      await readBolt(driver);
      await readHttp(server);
      await readGrpc(grpc);
    } finally {
      grpc.close();
      await driver.close();
      await server.stop();
    }

    server = await startServer(options);
    driver = connect(server);
    grpc = grpcClient(server.grpcAddress);
    try {
      await readBolt(driver);
      await readHttp(server);
      await readGrpc(grpc);

      // Each export, imported into an empty database, gives back the same texts.
      const imports = {
        json: ["CALL apoc.export.json.all('file:///m.json', {})", "CALL apoc.import.json('file:///m.json')"],
        csv: ["CALL apoc.export.csv.all('file:///m.csv', {})",
          "CALL apoc.import.csv([{fileName: 'file:///m.csv', labels: ['W']}], [], {})"],
      };
      for (const [format, [exportCall, importCall]] of Object.entries(imports)) {
        await runQuery(driver, exportCall);
        await runQuery(driver, `CREATE DATABASE m${format}`);
        await runQuery(driver, importCall, {}, `m${format}`);
        const back = await runQuery(driver,
          'MATCH (n:W) WHERE n.s IS NOT NULL RETURN n.s AS s, valueType(n.s) AS type', {}, `m${format}`);
        const got = back.records.map((r) => [r.get('s'), r.get('type')]).sort();
        const want = WAYS.flatMap(() => TEXTS.map((s) => [s, 'STRING NOT NULL'])).sort();
        assert.deepEqual(got, want, format);
      }
      const script = (await runQuery(driver,
        'CALL apoc.export.cypher.all(null, {}) YIELD data RETURN data'))
        .records[0].get(0);
      // The script holds the texts, never their stored form.
      for (const stored of ['__cypher_string:__cypher_localtime', '__cypher_string:__cypher_string:']) {
        assert.equal(script.includes(stored), false, stored);
      }
      await runQuery(driver, 'CREATE DATABASE mcypher');
      await runQuery(driver, 'CALL apoc.cypher.runMany($script, {}) YIELD row RETURN count(row)',
        { script }, 'mcypher');
      const back = await runQuery(driver,
        'MATCH (n:W) RETURN n.s AS s, valueType(n.s) AS type', {}, 'mcypher');
      assert.deepEqual(back.records.map((r) => [r.get('s'), r.get('type')]).sort(),
        WAYS.flatMap(() => TEXTS.map((s) => [s, 'STRING NOT NULL'])).sort(), 'cypher');
      const t = await runQuery(driver,
        `MATCH (n:Temporal) RETURN n {.*} = ${TEMPORALS} AS same`, {}, 'mcypher');
      assert.equal(t.records[0].get('same'), true, 'the temporal values come back as they were');
    } finally {
      grpc.close();
      await driver.close();
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
