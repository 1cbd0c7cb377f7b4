// The CSV imports end to end: generated CSV posted with Node's fetch to a real server on loopback,
// the graph read back through the Bolt driver. Typed columns, batches past 10,000 records, row
// errors and their bound, relationships keyed by node properties, and the request refusals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, connect } from './lib/server.mjs';

const KEY = 'lmv_e2e_csv_import_key_0123456789abcdefgh';

const httpServer = () => startServer({
  http: true,
  args: ['--api-key', KEY, '--grpc-listen', 'none'],
});

async function post(server, path, body) {
  const r = await fetch(`${server.httpUrl}${path}`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: r.status, text: await r.text() };
}

async function imported(server, path, body) {
  const r = await post(server, path, body);
  assert.equal(r.status, 200, r.text);
  const out = JSON.parse(r.text);
  assert.equal(typeof out.time_ms, 'number');
  delete out.time_ms;
  return out;
}

async function bolt(server, text, database) {
  const driver = connect(server);
  const session = driver.session(database ? { database } : {});
  try {
    const result = await session.run(text);
    return result.records.map((r) => r.toObject());
  } finally {
    await session.close();
    await driver.close();
  }
}

const count = async (server, text, database) =>
  Number((await bolt(server, text, database))[0].c);

const PERSON_COLUMNS = [
  { name: 'id', type: 'integer' }, { name: 'name', type: 'string' },
  { name: 'score', type: 'float' }, { name: 'active', type: 'boolean' },
];

test('10,001 generated rows become typed Person nodes', async () => {
  const server = await httpServer();
  try {
    const lines = ['id,name,score,active'];
    for (let i = 1; i <= 10001; i++) {
      lines.push(`${i},name ${i},${i % 7}.25,${i % 2 ? 'yes' : 'false'}`);
    }
    const out = await imported(server, '/api/import/csv',
      { csv: lines.join('\n'), label: ' Person ', columns: PERSON_COLUMNS });
    assert.deepEqual(out,
      { errors: [], labels_added: 10001, nodes_created: 10001, properties_set: 40004 });
    const row = await bolt(server, 'MATCH (p:Person {id: 10001}) RETURN valueType(p.id) AS i, '
      + 'valueType(p.score) AS s, valueType(p.active) AS a, p.name AS name, p.score AS score');
    assert.deepEqual(row, [{ i: 'INTEGER NOT NULL', s: 'FLOAT NOT NULL', a: 'BOOLEAN NOT NULL',
      name: 'name 10001', score: 5.25 }]);
    assert.equal(await count(server, 'MATCH (p:Person) RETURN count(p) AS c'), 10001);

    // A fraction under "integer" sets nothing and reports nothing.
    const fraction = await imported(server, '/api/import/csv', {
      csv: 'id,score\n20000,12.5', label: 'Person',
      columns: [{ name: 'id', type: 'integer' }, { name: 'score', type: 'integer' }],
    });
    assert.deepEqual(fraction, { errors: [], labels_added: 1, nodes_created: 1, properties_set: 1 });
    assert.deepEqual(await bolt(server, 'MATCH (p:Person {id: 20000}) RETURN p.score AS s'),
      [{ s: null }]);
  } finally {
    await server.stop();
  }
});

test('records of the wrong length are row errors, and the 101st error ends the import', async () => {
  const server = await httpServer();
  try {
    const csv = 'id,name,score,active\n1,a,1.5,true\n2,b,2.5,true\n3,c,3.5,true,extra\n4,d,4.5,no';
    const out = await imported(server, '/api/import/csv',
      { csv, label: 'Wide', columns: PERSON_COLUMNS });
    const offset = csv.indexOf('3,c');
    assert.deepEqual(out, {
      errors: [{
        error: `CSV error: record 3 (line: 4, byte: ${offset}): found record with 5 fields, `
          + 'but the previous record has 4 fields',
        row: 3,
      }],
      labels_added: 3, nodes_created: 3, properties_set: 12,
    });
    assert.deepEqual(
      (await bolt(server, 'MATCH (w:Wide) RETURN w.id AS id ORDER BY id')).map((r) => Number(r.id)),
      [1, 2, 4]);

    // 200 rows, 150 of them one field too long: rows 1..134 hold the 101 errors.
    const rows = ['id,name'];
    for (let i = 1; i <= 200; i++) rows.push(i % 4 === 0 ? `${i},n` : `${i},n,x`);
    const bounded = await imported(server, '/api/import/csv',
      { csv: rows.join('\n'), label: 'Bounded', columns: [{ name: 'id', type: 'integer' }] });
    assert.equal(bounded.errors.length, 101);
    assert.equal(bounded.errors.at(-1).row, 134);
    assert.equal(bounded.nodes_created, 33);
    assert.deepEqual(
      (await bolt(server, 'MATCH (b:Bounded) RETURN min(b.id) AS lo, max(b.id) AS hi, count(b) AS c'))
        .map((r) => [Number(r.lo), Number(r.hi), Number(r.c)]),
      [[4, 132, 33]]);
  } finally {
    await server.stop();
  }
});

test('relationships join Person nodes by their id', async () => {
  const server = await httpServer();
  try {
    const people = ['id'];
    for (let i = 1; i <= 10; i++) people.push(String(i));
    await imported(server, '/api/import/csv',
      { csv: people.join('\n'), label: 'Person', columns: [{ name: 'id', type: 'integer' }] });
    const spec = {
      edge_type: 'KNOWS',
      source: { label: 'Person', column: 'from', property: 'id' },
      target: { label: 'Person', column: 'to', property: 'id' },
      columns: [{ name: 'from' }, { name: 'since', type: 'integer' }],
    };
    const out = await imported(server, '/api/import/csv/edges',
      { ...spec, csv: 'from,to,since\n1,2,2001\n7,7,1999\n,3,2000\n4,99999,2002\n2,3,x' });
    assert.deepEqual(out, {
      edges_created: 3,
      errors: [{ error: 'empty source key', row: 3 }, { error: "target node not found: '99999'", row: 4 }],
      properties_set: 2,
    });
    const edges = await bolt(server, 'MATCH (a)-[r:KNOWS]->(b) RETURN a.id AS a, b.id AS b, '
      + 'keys(r) AS keys, r.since AS since ORDER BY a');
    assert.deepEqual(edges.map((e) => [Number(e.a), Number(e.b), e.keys, e.since && Number(e.since)]),
      [[1, 2, ['since'], 2001], [2, 3, [], null], [7, 7, ['since'], 1999]]);

    // Two nodes whose keys read "1" make the key ambiguous.
    await bolt(server, "CREATE (:Person {id: '1'})");
    const duplicate = await post(server, '/api/import/csv/edges', { ...spec, csv: 'from,to\n1,2' });
    assert.equal(duplicate.status, 400);
    assert.equal(duplicate.text, `{"error":"duplicate value '1' for Person.id"}`);
    const unknown = await post(server, '/api/import/csv/edges', {
      ...spec, csv: 'from,to\n1,2', source: { label: 'Person', column: 'from', property: 'nope' },
    });
    assert.equal(unknown.status, 400);
    assert.equal(unknown.text, `{"error":"property 'nope' not found in database"}`);
    assert.equal(await count(server, 'MATCH ()-[r:KNOWS]->() RETURN count(r) AS c'), 3);
  } finally {
    await server.stop();
  }
});

test('refused requests, read-only databases and aliases', async () => {
  const server = await httpServer();
  try {
    const node = { csv: 'id\n1', label: 'A', columns: [{ name: 'id' }] };
    const edge = {
      csv: 'a,b\n1,1', edge_type: 'R',
      source: { label: 'A', column: 'a', property: 'id' },
      target: { label: 'A', column: 'b', property: 'id' },
    };
    const refusals = [
      ['/api/import/csv', [], "missing 'csv' field"],
      ['/api/import/csv', { ...node, label: ' \t ' }, "missing or empty 'label' field"],
      ['/api/import/csv', { ...node, columns: [] }, "missing or empty 'columns' array"],
      ['/api/import/csv', { ...node, columns: [{ name: 'nope' }, 3] }, 'no valid column mappings'],
      ['/api/import/csv', { ...node, csv: '"id' },
        'CSV header error: a quoted field is not closed before the end of the text (the quote opened on line 1)'],
      ['/api/import/csv/edges', [], "missing 'csv' field"],
      ['/api/import/csv/edges', { ...edge, edge_type: '' }, "missing or empty 'edge_type' field"],
      ['/api/import/csv/edges', { ...edge, source: undefined }, "missing 'source' field"],
      ['/api/import/csv/edges', { ...edge, source: 'A' }, 'source.label is required'],
      ['/api/import/csv/edges', { ...edge, target: { label: 'A', property: 'id' } },
        'target.column is required'],
      ['/api/import/csv/edges', { ...edge, source: { ...edge.source, column: 'z' } },
        "source column 'z' not found in CSV headers"],
    ];
    for (const [path, body, error] of refusals) {
      const r = await post(server, path, body);
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.deepEqual(JSON.parse(r.text), { error }, JSON.stringify(body));
    }
    const missing = await post(server, '/api/import/csv', { ...node, database: 'none' });
    assert.equal(missing.status, 404);
    assert.equal(missing.text, `{"error":"database 'none' not found"}`);

    // An alias imports into its target.
    assert.equal((await post(server, '/api/databases', { name: 'sales' })).status, 200);
    await bolt(server, 'CREATE ALIAS shop FOR DATABASE sales');
    assert.equal((await imported(server, '/api/import/csv', { ...node, database: 'shop' })).nodes_created, 1);
    assert.equal((await imported(server, '/api/import/csv/edges', { ...edge, database: 'shop' }))
      .edges_created, 1);
    assert.equal(await count(server, 'MATCH (:A)-[r:R]->(:A) RETURN count(r) AS c', 'sales'), 1);
    assert.equal(await count(server, 'MATCH (n:A) RETURN count(n) AS c'), 0);

    // A database loaded read-only takes nothing.
    assert.equal((await post(server, '/api/databases', { name: 'r' })).status, 200);
    assert.equal((await post(server, '/api/databases/r/unload', {})).status, 200);
    assert.equal((await post(server, '/api/databases/load', { name: 'r', file: 'r.lmvb' })).status, 200);
    for (const [path, body] of [['/api/import/csv', node], ['/api/import/csv/edges', edge]]) {
      const r = await post(server, path, { ...body, database: 'r' });
      assert.equal(r.status, 403);
      assert.equal(r.text, `{"error":"database 'r' is read-only"}`);
    }
    assert.equal(await count(server, 'MATCH (n) RETURN count(n) AS c', 'r'), 0);
  } finally {
    await server.stop();
  }
});

// Letters drawn from a hash chain (six bits each): a name or value that compresses too little to
// share room with others.
function randomText(length, seed) {
  let out = '';
  for (let i = 0; out.length < length; i++) {
    out += createHash('sha256').update(`${seed}:${i}`).digest('base64url');
  }
  return out.slice(0, length);
}

test('refused rows keep none of their names, so they never fill the name table', async () => {
  const server = await httpServer();
  try {
    await bolt(server, 'UNWIND range(1, 3) AS i CREATE (:P {id: i})');
    const big = randomText(40000, 7);
    // Far more new 40-letter names than the table holds (under 340), each carried only by a row
    // too large to store, through both imports and both of their creation forms (a
    // constraint makes the single form).
    for (let i = 0; i < 420; i++) {
      if (i === 210) await bolt(server, 'CREATE CONSTRAINT p_id FOR (p:P) REQUIRE p.id IS UNIQUE');
      const key = randomText(40, 1000 + i);
      const edges = i % 2 === 1;
      const out = edges
        ? await imported(server, '/api/import/csv/edges', {
          csv: `from,to,${key}\n1,2,${big}`, edge_type: `T${key}`,
          source: { label: 'P', column: 'from', property: 'id' },
          target: { label: 'P', column: 'to', property: 'id' },
          columns: [{ name: key }],
        })
        : await imported(server, '/api/import/csv',
          { csv: `${key}\n${big}`, label: `L${key}`, columns: [{ name: key }] });
      assert.equal(out.errors.length, 1, JSON.stringify(out).slice(0, 300));
      assert.match(out.errors[0].error, /^record too large: /, `import ${i}`);
      assert.equal(edges ? out.edges_created : out.nodes_created, 0);
    }
    // New names are still written, and none of the refused ones is known.
    await bolt(server, 'CREATE (:Fresh {fresh_key: 1})-[:FRESH_TYPE]->(:Fresh)');
    assert.deepEqual((await bolt(server, 'CALL db.labels() YIELD label RETURN label ORDER BY label'))
      .map((r) => r.label), ['Fresh', 'P']);
    assert.deepEqual((await bolt(server, 'CALL db.propertyKeys() YIELD propertyKey '
      + 'RETURN propertyKey ORDER BY propertyKey')).map((r) => r.propertyKey), ['fresh_key', 'id']);
    assert.equal(await count(server, 'MATCH (n) RETURN count(n) AS c'), 5);
  } finally {
    await server.stop();
  }
});
