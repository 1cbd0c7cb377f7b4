// Studio's settings over HTTP end to end: a real server, Node's fetch, the settings files read
// on disk. Styles and saved queries per database (aliases reach their target), damaged and
// hand-edited files, concurrent saves, and a server without a data directory writing nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, Server, startServer } from './lib/server.mjs';

const KEY = 'lmv_e2e_studio_routes_key_0123456789abcd';

async function call(server, method, path, body) {
  const init = { method, headers: { 'x-api-key': KEY } };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text() };
}

async function expectCall(server, method, path, body, status, expected) {
  const r = await call(server, method, path, body);
  assert.equal(r.status, status, `${method} ${path}: ${r.text}`);
  if (expected !== undefined) {
    assert.equal(r.text, typeof expected === 'string' ? expected : JSON.stringify(expected),
      `${method} ${path}`);
  }
  return r;
}

const OK = '{"ok":true}';

async function withServer(fn) {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  const driver = connect(server);
  try {
    await runQuery(driver, 'CREATE DATABASE movies');
    await fn(server, driver);
  } finally {
    await driver.close();
    await server.stop();
  }
}

test('styles: read without a file, saved in the indented form, other members kept', async () => {
  await withServer(async (server, driver) => {
    const file = join(server.dir, 'movies.studio.json');
    await expectCall(server, 'GET', '/api/studio/styles?database=movies', undefined, 200,
      '{"edges":{},"nodes":{}}');
    assert.equal(existsSync(file), false, 'a read creates no file');

    // Members sent in another order come back in byte order.
    await expectCall(server, 'PUT', '/api/studio/styles?database=movies',
      '{"nodes": {"P": {"color": "#f00", "size": 3, "program": "circle"}}, "edges": {}}', 200, OK);
    assert.equal(readFileSync(file, 'utf8'),
      '{\n  "queries": [],\n  "styles": {\n    "edges": {},\n    "nodes": {\n      "P": {\n' +
      '        "color": "#f00",\n        "program": "circle",\n        "size": 3\n      }\n    }\n  }\n}');
    await expectCall(server, 'GET', '/api/studio/styles?database=movies', undefined, 200,
      '{"edges":{},"nodes":{"P":{"color":"#f00","program":"circle","size":3}}}');

    // A member the routes do not know survives the next save; styles are stored as sent.
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    writeFileSync(file, JSON.stringify({ ...stored, zExtra: { kept: [1, 2] } }));
    for (const styles of ['null', '12.5', '{"nodes":{}}']) {
      await expectCall(server, 'PUT', '/api/studio/styles?database=movies', styles, 200, OK);
      await expectCall(server, 'GET', '/api/studio/styles?database=movies', undefined, 200, styles);
    }
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')),
      { queries: [], styles: { nodes: {} }, zExtra: { kept: [1, 2] } });

    // An alias reads and writes its target's settings; the default database has its own.
    await runQuery(driver, 'CREATE ALIAS film FOR DATABASE movies');
    await expectCall(server, 'PUT', '/api/studio/styles?database=film', '{"via":"alias"}', 200, OK);
    await expectCall(server, 'GET', '/api/studio/styles?database=movies', undefined, 200,
      '{"via":"alias"}');
    await expectCall(server, 'GET', '/api/studio/styles', undefined, 200, '{"edges":{},"nodes":{}}');
    assert.equal(existsSync(join(server.dir, 'film.studio.json')), false);

    // Unknown databases: reading answers the defaults, changing is refused and writes nothing.
    await expectCall(server, 'GET', '/api/studio/styles?database=nope', undefined, 200,
      '{"edges":{},"nodes":{}}');
    await expectCall(server, 'PUT', '/api/studio/styles?database=nope', '{}', 404,
      '{"error":"database not found"}');
    // The framework's body rejections come first.
    const r = await fetch(`${server.httpUrl}/api/studio/styles?database=nope`,
      { method: 'PUT', headers: { 'x-api-key': KEY, 'content-type': 'text/plain' }, body: '{}' });
    assert.equal(r.status, 415);
    await expectCall(server, 'PUT', '/api/studio/styles', '{"a":', 400);
    assert.equal(existsSync(join(server.dir, 'nope.studio.json')), false);
  });
});

test('saved queries: trimmed, newest first, replaced by name, deleted exactly', async () => {
  await withServer(async (server) => {
    const path = '/api/studio/queries?database=movies';
    await expectCall(server, 'GET', path, undefined, 200, '[]');
    await expectCall(server, 'POST', path, { name: ' q1 ', query: '\tMATCH (n) RETURN n\n' }, 200, OK);
    await expectCall(server, 'POST', path, { name: 'q2', query: 'RETURN 2' }, 200, OK);
    await expectCall(server, 'POST', path, { name: 'Q2', query: 'RETURN 3' }, 200, OK);
    await expectCall(server, 'POST', path, { name: 'q1', query: 'RETURN 1' }, 200, OK);
    const list = JSON.parse((await expectCall(server, 'GET', path, undefined, 200)).text);
    assert.deepEqual(list.map((q) => [q.name, q.query]),
      [['q1', 'RETURN 1'], ['Q2', 'RETURN 3'], ['q2', 'RETURN 2']]);
    for (const q of list) {
      assert.deepEqual(Object.keys(q), ['createdAt', 'name', 'query']);
      assert.match(q.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
    }
    assert.deepEqual(JSON.parse(readFileSync(join(server.dir, 'movies.studio.json'), 'utf8')).queries,
      list);

    for (const body of [{ name: 5, query: 'x' }, { name: 'a', query: ' \n\u3000' }, { query: 'x' },
      [1], 'null']) {
      await expectCall(server, 'POST', path, body, 400, '{"error":"name and query are required"}');
    }
    await expectCall(server, 'DELETE', '/api/studio/queries/q2?database=movies', undefined, 200, OK);
    await expectCall(server, 'DELETE', '/api/studio/queries/q2?database=movies', undefined, 404,
      '{"error":"query not found"}');
    // The path segment is decoded but not trimmed.
    await expectCall(server, 'DELETE', '/api/studio/queries/%20q1%20?database=movies', undefined, 404,
      '{"error":"query not found"}');
    const after = JSON.parse((await call(server, 'GET', path)).text);
    assert.deepEqual(after.map((q) => q.name), ['q1', 'Q2']);

    // Unknown database: GET answers [], POST (even with a bad body) and DELETE 404.
    await expectCall(server, 'GET', '/api/studio/queries?database=nope', undefined, 200, '[]');
    await expectCall(server, 'POST', '/api/studio/queries?database=nope', { name: 'a', query: 'b' },
      404, '{"error":"database not found"}');
    await expectCall(server, 'POST', '/api/studio/queries?database=nope', {}, 404,
      '{"error":"database not found"}');
    await expectCall(server, 'DELETE', '/api/studio/queries/q1?database=nope', undefined, 404,
      '{"error":"database not found"}');

    // A DELETE that finds nothing on the default database creates no file.
    await expectCall(server, 'DELETE', '/api/studio/queries/q1', undefined, 404,
      '{"error":"query not found"}');
    assert.deepEqual(readdirSync(server.dir).filter((f) => f.endsWith('.studio.json')),
      ['movies.studio.json']);
  });
});

test('hand-edited and damaged files, concurrent saves', async () => {
  await withServer(async (server) => {
    const file = join(server.dir, 'movies.studio.json');
    const path = '/api/studio/queries?database=movies';
    // A bare array is the list; the next save writes the object form.
    const old = [{ name: 'old', query: 'RETURN 0' }, 'stray', { name: 'dup', query: 'a' },
      { name: 'dup', query: 'b' }];
    writeFileSync(file, JSON.stringify(old));
    await expectCall(server, 'GET', path, undefined, 200, JSON.stringify(old));
    await expectCall(server, 'GET', '/api/studio/styles?database=movies', undefined, 200,
      '{"edges":{},"nodes":{}}');
    assert.equal(readFileSync(file, 'utf8'), JSON.stringify(old), 'reading never rewrites');
    await expectCall(server, 'POST', path, { name: 'dup', query: 'c' }, 200, OK);
    const doc = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(doc), ['queries', 'styles']);
    assert.deepEqual(doc.queries.map((q) => q.name ?? q), ['dup', 'old', 'stray']);

    // Not JSON: the defaults, replaced at the next save.
    writeFileSync(file, 'not json');
    await expectCall(server, 'GET', path, undefined, 200, '[]');
    assert.equal(readFileSync(file, 'utf8'), 'not json');

    // "queries" that is not a list: shown as it is, DELETE finds nothing, POST starts a list.
    writeFileSync(file, '{"queries": {"x": 1}, "styles": 3}');
    await expectCall(server, 'GET', path, undefined, 200, '{"x":1}');
    await expectCall(server, 'DELETE', '/api/studio/queries/x?database=movies', undefined, 404,
      '{"error":"query not found"}');
    await expectCall(server, 'POST', path, { name: 'n', query: 'RETURN 1' }, 200, OK);
    const restarted = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(restarted.queries.map((q) => q.name), ['n']);
    assert.equal(restarted.styles, 3);

    // Fifty saves at once: none lost, the file whole.
    rmSync(file);
    const names = Array.from({ length: 50 }, (_, i) => `c${i}`);
    const answers = await Promise.all(names.map((name) =>
      call(server, 'POST', path, { name, query: `RETURN '${name}'` })));
    for (const a of answers) assert.equal(a.text, OK);
    const saved = JSON.parse(readFileSync(file, 'utf8')).queries.map((q) => q.name);
    assert.deepEqual([...saved].sort(), [...names].sort());
    assert.deepEqual(readdirSync(server.dir).filter((f) => f.includes('.tmp')), []);

    // A save that cannot replace the file answers 500 with the system's text and leaves no
    // temporary file behind; here a directory stands where the file belongs.
    rmSync(file);
    mkdirSync(join(file, 'inside'), { recursive: true });
    for (const [method, target, body] of [
      ['PUT', '/api/studio/styles?database=movies', '{}'],
      ['POST', path, { name: 'x', query: 'RETURN 1' }],
    ]) {
      await expectCall(server, method, target, body, 500, '{"error":"Is a directory (os error 21)"}');
    }
    assert.deepEqual(readdirSync(server.dir).filter((f) => f.includes('.tmp')), []);
  });
});

test('without a data directory the settings live in memory and no file is written', async () => {
  const cwd = mkdtempSync(join(tmpdir(), 'lumivale-studio-mem-'));
  const child = spawn(process.env.LUMIVALE_SERVER,
    ['--listen', '127.0.0.1:0', '--http-listen', '127.0.0.1:0', '--grpc-listen', 'none',
      '--api-key', KEY],
    { cwd, env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = new Server(child, cwd, true);
  child.stdout.on('data', (d) => { server.output += d; });
  child.stderr.on('data', (d) => { server.output += d; });
  child.on('exit', (code, signal) => { server.exit = { code, signal }; });
  try {
    const m = await server.waitForOutput(/^\s*HTTP\s+[\d.]+:(\d+)\s/m, 30000);
    server.httpPort = Number(m[1]);
    await expectCall(server, 'PUT', '/api/studio/styles', '{"nodes":{"A":{"size":1}}}', 200, OK);
    await expectCall(server, 'POST', '/api/studio/queries', { name: 'm', query: 'RETURN 1' }, 200, OK);
    await expectCall(server, 'GET', '/api/studio/styles', undefined, 200, '{"nodes":{"A":{"size":1}}}');
    const list = JSON.parse((await call(server, 'GET', '/api/studio/queries')).text);
    assert.deepEqual(list.map((q) => q.name), ['m']);
    await expectCall(server, 'DELETE', '/api/studio/queries/m', undefined, 200, OK);
    await expectCall(server, 'GET', '/api/studio/queries', undefined, 200, '[]');
    // The start-up makes an empty import directory; nothing else appears.
    const files = readdirSync(cwd, { recursive: true, withFileTypes: true }).filter((e) => !e.isDirectory());
    assert.deepEqual(files.map((e) => e.name), []);
  } finally {
    await server.stop();
  }
});
