// The observability routes end to end with real clients: Node's fetch for the probes, the schema
// and the documentation; Debian's Prometheus client parsing the metrics page; the OpenAPI document
// checked by an OpenAPI 3.1 validator, and real answers of the API checked with ajv against the
// response schemas that the served document gives for them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createRequire } from 'node:module';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);
const require = createRequire(import.meta.url);
const KEY = 'lmv_e2e_observe_routes_key_0123456789abcd';

const httpServer = (args = []) => startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none', ...args] });

async function call(server, method, path, body, { key = true, headers = {} } = {}) {
  const init = { method, headers: { ...headers }, redirect: 'manual' };
  if (key) init.headers['x-api-key'] = KEY;
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  const text = await r.text();
  return { status: r.status, headers: r.headers, text, json: () => JSON.parse(text) };
}

async function query(server, text, database) {
  const r = await call(server, 'POST', '/api/query', database ? { query: text, database } : { query: text });
  assert.equal(r.status, 200, `${text}: ${r.text}`);
  return r.json();
}

// The families Debian's python3-prometheus-client reads from `text`, as
// [{name, type, samples: [{name, labels, value}]}].
async function parsePrometheus(text) {
  const script = [
    'import json, sys',
    'from prometheus_client.parser import text_string_to_metric_families',
    'out = [{"name": f.name, "type": f.type, "samples": [{"name": s.name, "labels": s.labels, "value": s.value} for s in f.samples]}',
    '       for f in text_string_to_metric_families(sys.stdin.read())]',
    'print(json.dumps(out))',
  ].join('\n');
  const child = execFile('/usr/bin/python3', ['-c', script]);
  const done = new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`parser failed: ${err}`))));
  });
  child.stdin.end(text);
  return done;
}

test('probes and metrics without a key: exact members, real counts, the Prometheus text', async () => {
  const server = await httpServer();
  try {
    const ready = await call(server, 'GET', '/api/ready', undefined, { key: false });
    assert.equal(ready.status, 200);
    assert.equal(ready.text, '{"status":"ready"}');

    await query(server, 'UNWIND range(1, 40) AS i CREATE (:N {i: i})');
    await query(server, 'CREATE (:A)-[:R]->(:B)');
    // Database names are letters, digits and underscores (a quote is refused), so the labels
    // of the metrics need no escaping; the name still differs from every label key.
    const created = await call(server, 'POST', '/api/databases', { name: 'q_x' });
    assert.equal(created.status, 200, created.text);
    await query(server, 'CREATE (:Q)-[:S]->(:Q)-[:S]->(:Q)', 'q_x');

    const health = await call(server, 'GET', '/api/health', undefined, { key: false });
    assert.equal(health.status, 200, health.text);
    assert.equal(health.headers.get('content-type'), 'application/json');
    const h = health.json();
    assert.deepEqual(Object.keys(h), ['allow_drop_database', 'auth_required', 'databases', 'disk', 'features',
      'memory_bytes', 'status', 'uptime_secs', 'version']);
    assert.equal(h.allow_drop_database, false);
    assert.equal(h.auth_required, true);
    assert.equal(h.disk, null);
    assert.equal(h.status, 'ok');
    assert.equal(h.version, '0.8.2');
    assert.deepEqual(h.features, { gql: true, grpc: false, mcp: true, ml: true, tls: false });
    assert.ok(Number.isInteger(h.uptime_secs) && h.uptime_secs >= 0);
    assert.deepEqual(h.databases.map((d) => [d.name, d.default, d.nodes, d.edges]),
      [['lumivale', true, 42, 1], ['q_x', false, 3, 2]]);
    for (const d of h.databases) {
      assert.deepEqual(Object.keys(d), ['default', 'edges', 'memory_bytes', 'name', 'nodes']);
      assert.ok(d.memory_bytes > 0, `${d.name} holds data`);
    }
    assert.equal(h.memory_bytes, h.databases.reduce((sum, d) => sum + d.memory_bytes, 0));

    const page = await call(server, 'GET', '/metrics', undefined, { key: false });
    assert.equal(page.status, 200);
    assert.equal(page.headers.get('content-type'), 'text/plain; version=0.0.4; charset=utf-8');
    assert.ok(page.text.endsWith('\n') && !page.text.includes('\r'));
    const families = await parsePrometheus(page.text);
    assert.deepEqual(families.map((f) => [f.name, f.type]), [
      ['lumivale_memory_bytes', 'gauge'], ['lumivale_uptime_seconds', 'gauge'],
      ['lumivale_nodes', 'gauge'], ['lumivale_edges', 'gauge']]);
    const [memory, uptime, nodes, edges] = families;
    assert.ok(memory.samples[0].value > 1_000_000, `resident memory ${memory.samples[0].value}`);
    assert.ok(uptime.samples[0].value >= 0);
    assert.deepEqual(nodes.samples.map((s) => [s.labels, s.value]), [[{ db: 'lumivale' }, 42], [{ db: 'q_x' }, 3]]);
    assert.deepEqual(edges.samples.map((s) => [s.labels, s.value]), [[{ db: 'lumivale' }, 1], [{ db: 'q_x' }, 2]]);
  } finally {
    await server.stop();
  }
});

test('health reports TLS when the HTTP listener speaks it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-observe-tls-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost']);
  const server = await httpServer(['--tls-cert', cert, '--tls-key', key]);
  try {
    const { stdout } = await run('curl', ['-s', '--cacert', cert, `https://localhost:${server.httpPort}/api/health`]);
    assert.equal(JSON.parse(stdout).features.tls, true, stdout);
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('schema: rows after index, constraint and nodes; the default database; 404', async () => {
  const server = await httpServer();
  try {
    assert.equal((await call(server, 'POST', '/api/databases', { name: 'people' })).status, 200);
    await query(server, 'CREATE INDEX FOR (p:Person) ON (p.name)', 'people');
    // The parser takes constraints by name only.
    await query(server, 'CREATE CONSTRAINT person_id FOR (p:Person) REQUIRE p.id IS UNIQUE', 'people');
    await query(server, "UNWIND [1, 2, 3] AS i CREATE (:Person {id: i, name: 'p' + i})", 'people');

    assert.equal((await call(server, 'GET', '/api/schema?database=people', undefined, { key: false })).status, 401);
    const r = await call(server, 'GET', '/api/schema?database=people');
    assert.equal(r.status, 200, r.text);
    const s = r.json();
    assert.deepEqual(Object.keys(s), ['constraints', 'indexes', 'labels', 'labels_detail', 'property_keys',
      'relationship_types', 'relationship_types_detail']);
    assert.deepEqual(s.labels, ['Person']);
    // The uniqueness rule keeps an index of its own beside the one created.
    const byName = s.indexes.find((i) => i.property === 'name');
    assert.ok(byName, r.text);
    assert.deepEqual(Object.keys(byName), ['entries', 'label', 'name', 'property']);
    assert.deepEqual([byName.label, byName.entries], ['Person', 3]);
    assert.ok(s.indexes.every((i) => i.label === 'Person' && i.entries === 3), r.text);
    assert.equal(s.constraints.length, 1);
    assert.deepEqual([s.constraints[0].type, s.constraints[0].label, s.constraints[0].property], ['unique', 'Person', 'id']);
    assert.deepEqual(s.labels_detail, [{ name: 'Person', properties: [{ name: 'id', type: 'Integer' }, { name: 'name', type: 'String' }] }]);
    assert.deepEqual(s.property_keys, [{ name: 'id', type: 'Integer' }, { name: 'name', type: 'String' }]);

    const fallback = await call(server, 'GET', '/api/schema');
    assert.equal(fallback.status, 200);
    assert.deepEqual(fallback.json().labels, [], 'the default database is still empty');
    const missing = await call(server, 'GET', '/api/schema?database=nope');
    assert.equal(missing.status, 404);
    assert.equal(missing.text, '{"error":"database \'nope\' not found"}');
  } finally {
    await server.stop();
  }
});

// The response schema the document gives for one answer, with its references made absolute.
function responseSchema(doc, method, path, status) {
  const op = doc.paths[path]?.[method.toLowerCase()];
  assert.ok(op, `${method} ${path} is in the document`);
  const schema = op.responses[String(status)]?.content?.['application/json']?.schema;
  assert.ok(schema, `${method} ${path} documents a JSON ${status}`);
  return JSON.parse(JSON.stringify(schema).replaceAll('"#/components/', '"openapi.json#/components/'));
}

test('documentation: the redirect, the page, the document; real answers match its schemas', async () => {
  const { Validator } = await import('@seriousme/openapi-schema-validator');
  const Ajv2020 = require('ajv/dist/2020').default;
  const addFormats = require('ajv-formats').default;
  const dataDir = mkdtempSync(join(tmpdir(), 'lumivale-observe-docs-'));
  const server = await startServer({ http: true, dataDir, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  try {
    const index = await call(server, 'GET', '/api', undefined, { key: false });
    assert.equal(index.status, 308);
    assert.equal(index.headers.get('location'), '/api/docs');
    assert.equal(index.text, '');
    const followed = await fetch(`${server.httpUrl}/api`);
    assert.equal(followed.url, `${server.httpUrl}/api/docs`);

    const page = await call(server, 'GET', '/api/docs', undefined, { key: false });
    assert.equal(page.status, 200);
    assert.equal(page.headers.get('content-type'), 'text/html; charset=utf-8');
    assert.match(page.text, /^<!doctype html>/i);
    assert.match(page.text, /<script id="api-reference" data-url="\/api\/openapi.json"><\/script>/);
    assert.match(page.text, /<script src="https:\/\/[^"]+\/npm\/@scalar\/api-reference@\d+\.\d+\.\d+\/[^"]+" integrity="sha384-[A-Za-z0-9+/]{64}" crossorigin="anonymous"><\/script>/);

    const served = await call(server, 'GET', '/api/openapi.json', undefined, { key: false });
    assert.equal(served.status, 200);
    assert.equal(served.headers.get('content-type'), 'application/json');
    assert.ok(!served.text.includes('${VERSION}'));
    assert.ok(served.text.includes('\r\n') && !/[^\r]\n/.test(served.text), 'CRLF line ends');
    const doc = served.json();
    const verdict = await new Validator().validate(doc);
    assert.deepEqual(verdict, { valid: true }, JSON.stringify(verdict.errors)?.slice(0, 2000));
    assert.equal(doc.openapi, '3.1.0');
    assert.equal(doc.info.version, '0.8.2');
    assert.equal(Object.keys(doc.paths).length, 29);
    const operations = Object.values(doc.paths).flatMap((p) => Object.keys(p));
    assert.equal(operations.length, 38);
    assert.equal(doc.tags.length, 11);
    for (const own of ['/api', '/api/docs', '/api/openapi.json']) assert.ok(!(own in doc.paths), own);

    const ajv = new Ajv2020({ strict: false, allErrors: true });
    addFormats(ajv);
    ajv.addSchema({ $id: 'openapi.json', components: doc.components });
    const check = (method, path, answer, status) => {
      assert.equal(answer.status, status, `${method} ${path}: ${answer.text}`);
      const validate = ajv.compile(responseSchema(doc, method, path, status));
      assert.ok(validate(answer.json()), `${method} ${path} ${status}: ${JSON.stringify(validate.errors)}\n${answer.text}`);
    };

    const write = await call(server, 'POST', '/api/query', { query: 'CREATE (a:P {n: 1})-[:K {w: 2}]->(b:P) RETURN a, b' });
    check('POST', '/api/query', write, 200);
    assert.equal(write.json().query_type, 'ReadWrite');
    const read = await call(server, 'POST', '/api/query', { query: 'MATCH p = (:P)-[:K]->() RETURN p, 1.5 AS x' });
    check('POST', '/api/query', read, 200);
    assert.equal(read.json().query_type, 'Read');
    const cypherError = await call(server, 'POST', '/api/query', { query: 'MATCH (n RETURN n' });
    check('POST', '/api/query', cypherError, 400);
    assert.deepEqual(Object.keys(cypherError.json()), ['error']);
    const gqlRead = await call(server, 'POST', '/api/query', { query: 'MATCH (n:P) RETURN n', dialect: 'gql' });
    check('POST', '/api/query', gqlRead, 200);
    const gqlError = await call(server, 'POST', '/api/query', { query: 'MATCH (n) RETURN n +', dialect: 'gql' });
    check('POST', '/api/query', gqlError, 400);
    assert.ok(gqlError.json().gql_status_object, gqlError.text);
    // A document that let any object through would pass all of the above: it must refuse a
    // query answer without its members.
    assert.ok(!ajv.compile(responseSchema(doc, 'POST', '/api/query', 200))({ columns: [] }));

    check('GET', '/api/health', await call(server, 'GET', '/api/health'), 200);
    check('GET', '/api/schema', await call(server, 'GET', '/api/schema'), 200);
    check('GET', '/api/schema', await call(server, 'GET', '/api/schema?database=nope'), 404);

    assert.equal((await call(server, 'POST', '/api/databases', { name: 'spare' })).status, 200);
    check('GET', '/api/databases', await call(server, 'GET', '/api/databases'), 200);
    assert.equal((await call(server, 'POST', '/api/databases/spare/unload')).status, 200);
    check('GET', '/api/files', await call(server, 'GET', '/api/files'), 200);

    const accepted = await call(server, 'POST', '/api/databases/load?async=true', { name: 'again', file: 'spare.lmvb' });
    check('POST', '/api/databases/load', accepted, 202);
    const id = accepted.json().taskId;
    let task;
    for (;;) {
      task = await call(server, 'GET', `/api/tasks/${id}`);
      check('GET', '/api/tasks/{id}', task, 200);
      if (task.json().status !== 'running') break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.equal(task.json().status, 'completed', task.text);
    check('GET', '/api/tasks/{id}', await call(server, 'GET', '/api/tasks/tsk_0000000000000000'), 404);
  } finally {
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
