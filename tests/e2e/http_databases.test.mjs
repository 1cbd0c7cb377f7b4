// The database routes end to end: a real server on a temporary data directory, Node's fetch and
// curl. Create and list, load (paths kept inside the data directory, links included), unload
// saving first, drop behind its setting, the one-at-a-time guard, background tasks and the file
// listing; restarts show what reached the files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);
const lumiQuery = join(dirname(fileURLToPath(import.meta.url)), 'tools', 'lumi-query.mjs');
const bolt = (server, text) => run(process.execPath, [lumiQuery, '--port', String(server.port), text]);
const KEY = 'lmv_e2e_database_routes_key_0123456789ab';

const httpServer = (opts = {}) => startServer({
  http: true,
  dataDir: opts.dataDir,
  env: opts.env ?? {},
  args: ['--api-key', KEY, '--grpc-listen', 'none', ...(opts.args ?? [])],
});

async function call(server, method, path, body) {
  const init = { method, headers: { 'x-api-key': KEY } };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text() };
}

const sample = (file, nodes) =>
  execFileSync(process.env.LUMIVALE_INSPECT, ['sample', file, '--nodes', String(nodes)]);

async function waitForTask(server, id) {
  for (;;) {
    const r = await call(server, 'GET', `/api/tasks/${id}`);
    assert.equal(r.status, 200, r.text);
    const task = JSON.parse(r.text);
    if (task.status !== 'running') return task;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// (method, path, body) → (status, exact body), in order on one server.
async function runTable(server, rows) {
  for (const [method, path, body, status, expected] of rows) {
    const r = await call(server, method, path, body);
    assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}: ${r.text}`);
    if (expected instanceof RegExp) {
      assert.match(r.text, expected, `${method} ${path}`);
    } else {
      assert.equal(r.text, typeof expected === 'string' ? expected : JSON.stringify(expected),
        `${method} ${path} ${JSON.stringify(body)}`);
    }
  }
}

test('create and list: trimming, file-name refusals, conflicts, order', async () => {
  const server = await httpServer();
  try {
    const before = readdirSync(server.dir).sort();
    await runTable(server, [
      ['POST', '/api/databases', { name: 'a/b' }, 400, { error: "invalid database name 'a/b': must contain only alphanumeric characters and underscores" }],
      ['POST', '/api/databases', { name: 'a\\b' }, 400, { error: "invalid database name 'a\\b': must contain only alphanumeric characters and underscores" }],
      ['POST', '/api/databases', { name: 'c:x' }, 400, { error: "invalid database name 'c:x': must contain only alphanumeric characters and underscores" }],
      ['POST', '/api/databases', { name: ' . ' }, 400, { error: "invalid database name '.': must contain only alphanumeric characters and underscores" }],
      ['POST', '/api/databases', { name: '..' }, 400, { error: "invalid database name '..': must contain only alphanumeric characters and underscores" }],
      ['POST', '/api/databases', { name: ' \u3000 ' }, 400, { error: 'name is required' }],
      ['POST', '/api/databases', { name: 7 }, 400, { error: 'name is required' }],
      ['POST', '/api/databases', { Name: 'x' }, 400, { error: 'name is required' }],
      ['POST', '/api/databases', ['sales'], 400, { error: 'name is required' }],
      ['POST', '/api/databases', '{"name":', 400, /^Failed to parse the request body as JSON: /],
    ]);
    assert.deepEqual(readdirSync(server.dir).sort(), before, 'refused names write nothing');

    await runTable(server, [
      ['POST', '/api/databases', { name: '  sales  ' }, 200, { name: 'sales', ok: true }],
    ]);
    assert.ok(existsSync(join(server.dir, 'sales.lmvb')), 'the file exists at once');
    await runTable(server, [
      ['POST', '/api/databases', { name: 'sales' }, 409, { error: "database 'sales' already exists" }],
      ['POST', '/api/databases', { name: 'Sales' }, 200, { name: 'Sales', ok: true }],
      ['GET', '/api/databases', undefined, 200, [
        { aliases: [], default: false, name: 'Sales', readOnly: false },
        { aliases: [], default: true, name: 'lumivale', readOnly: false },
        { aliases: [], default: false, name: 'sales', readOnly: false },
      ]],
    ]);

    // An alias is listed with its database and its name cannot be created.
    await bolt(server, 'CREATE ALIAS shop FOR DATABASE sales');
    await runTable(server, [
      ['POST', '/api/databases', { name: 'shop' }, 409, { error: "'shop' is already an alias" }],
    ]);
    const r = await call(server, 'GET', '/api/databases');
    assert.deepEqual(JSON.parse(r.text)[2], { aliases: ['shop'], default: false, name: 'sales', readOnly: false });

    // curl sees the same: a file left behind by no open database is never replaced.
    writeFileSync(join(server.dir, 'kept.lmvb'), 'not a database');
    const { stdout } = await run('curl', ['-s', '-w', '\n%{http_code}', '-X', 'POST',
      '-H', `x-api-key: ${KEY}`, '-H', 'content-type: application/json',
      '--data', '{"name":"kept"}', `${server.httpUrl}/api/databases`]);
    assert.equal(stdout, `{"error":"database file '${join(server.dir, 'kept.lmvb')}' already exists"}\n409`);
  } finally {
    await server.stop();
  }
});

test('load, unload and drop: confinement, saving first, the drop setting, restarts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-dbs-'));
  const outside = mkdtempSync(join(tmpdir(), 'lumivale-e2e-dbs-out-'));
  try {
    let server = await httpServer({ dataDir: dir });
    try {
      sample(join(dir, 'mydb.lmvb'), 5);
      sample(join(outside, 'far.lmvb'), 5);
      symlinkSync(join(outside, 'far.lmvb'), join(dir, 'link.lmvb'));
      const load = '/api/databases/load';
      await runTable(server, [
        [ 'POST', load, { name: ' MyDB ', file: ' mydb.lmvb ' }, 200, { name: 'mydb', ok: true, readOnly: true }],
        ['POST', load, { name: 'x', file: '/etc/passwd' }, 400, { error: 'absolute paths are not allowed' }],
        ['POST', load, { name: 'x', file: '../x.lmvb' }, 400, { error: "path traversal ('..') is not allowed" }],
        ['POST', load, { name: 'x', file: 'link.lmvb' }, 400, { error: 'file path escapes data directory' }],
        ['POST', load, { name: 'x', file: 'nothere.lmvb' }, 400, /^\{"error":"cannot resolve file 'nothere\.lmvb': .+"\}$/],
        ['POST', load, { name: 'mydb', file: 'mydb.lmvb' }, 409, { error: "database 'mydb' already exists" }],
        ['POST', load, { name: 'y' }, 400, { error: 'file is required' }],
        ['POST', load, { name: ' ', file: '' }, 400, { error: 'name is required' }],
        ['POST', load, null, 400, { error: 'name is required' }],
        ['POST', `${load}?async=TRUE`, { name: 'z', file: 'mydb.lmvb' }, 400, /^Failed to deserialize query string: provided string was not `true` or `false`$/],
        ['POST', `${load}?async=true&async=false`, { name: 'z', file: 'mydb.lmvb' }, 400, 'Failed to deserialize query string: duplicate field `async`'],
      ]);
      assert.match(server.output, /databases_load: sync HTTP load requested name=mydb file=mydb\.lmvb/);
      let r = await call(server, 'GET', '/api/databases');
      assert.deepEqual(JSON.parse(r.text).find((d) => d.name === 'mydb'),
        { aliases: [], default: false, name: 'mydb', readOnly: true });

      await runTable(server, [
        ['POST', '/api/databases', { name: 'sales' }, 200, { name: 'sales', ok: true }],
        ['POST', '/api/query', { query: 'CREATE (:U {n: 1})', database: 'sales' }, 200, /"nodes_created":1/],
        ['POST', '/api/databases/sales/unload', undefined, 200, { ok: true }],
        ['POST', '/api/databases/lumivale/unload', undefined, 400, { error: "cannot unload the currently active database 'lumivale'" }],
        ['POST', '/api/databases/nope/unload', undefined, 400, { error: "database 'nope' does not exist" }],
        ['POST', load, { name: 'sales', file: 'sales.lmvb' }, 200, { name: 'sales', ok: true, readOnly: true }],
        ['POST', '/api/query', { query: 'MATCH (u:U) RETURN u.n AS n', database: 'sales' }, 200, /"rows":\[\[1\]\]/],
        ['POST', '/api/databases/sales/unload', undefined, 200, { ok: true }],
        ['DELETE', '/api/databases/sales', undefined, 403, { error: 'DROP DATABASE is disabled. Start server with LUMIVALE_ALLOW_DROP_DATABASE=true to enable.' }],
      ]);
      assert.ok(existsSync(join(dir, 'sales.lmvb')));
    } finally {
      await server.stop();
    }

    // After a restart the unloaded database is open again from its file; drop is allowed here.
    writeFileSync(join(dir, 'sales.studio.json'), '{"queries":[]}');
    server = await httpServer({ dataDir: dir, args: ['--allow-drop-database'] });
    try {
      await runTable(server, [
        ['POST', '/api/query', { query: 'MATCH (u:U) RETURN count(u) AS c', database: 'sales' }, 200, /"rows":\[\[1\]\]/],
        ['DELETE', '/api/databases/lumivale', undefined, 400, /^\{"error":"cannot drop the currently active database 'lumivale'"\}$/],
        ['DELETE', '/api/databases/sales?async=yes', undefined, 400, /^Failed to deserialize query string: /],
        ['DELETE', '/api/databases/sales', undefined, 200, { ok: true }],
        ['DELETE', '/api/databases/sales', undefined, 400, { error: "database 'sales' does not exist" }],
      ]);
      assert.equal(existsSync(join(dir, 'sales.lmvb')), false);
      assert.equal(existsSync(join(dir, 'sales.studio.json')), false);
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  }
});

test('background tasks: 202 and polling, failures, the guard held by a running load', async () => {
  const server = await httpServer();
  try {
    sample(join(server.dir, 'small.lmvb'), 5);
    let r = await call(server, 'POST', '/api/databases/load?async=true', { name: 'small', file: 'small.lmvb' });
    assert.equal(r.status, 202, r.text);
    const { taskId } = JSON.parse(r.text);
    assert.match(taskId, /^tsk_[0-9a-f]{16}$/);
    assert.deepEqual(Object.keys(JSON.parse(r.text)), ['taskId']);
    let task = await waitForTask(server, taskId);
    assert.deepEqual(Object.keys(task), ['createdAt', 'error', 'finishedAt', 'id', 'operation', 'result', 'status']);
    assert.equal(task.status, 'completed');
    assert.equal(task.operation, 'load');
    assert.equal(task.error, null);
    assert.deepEqual(task.result, { name: 'small', ok: true, readOnly: true });
    assert.match(task.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
    assert.match(task.finishedAt, /\+00:00$/);

    r = await call(server, 'POST', '/api/databases/load?async=true', { name: 'gone', file: 'gone.lmvb' });
    assert.equal(r.status, 202, r.text);
    task = await waitForTask(server, JSON.parse(r.text).taskId);
    assert.equal(task.status, 'failed');
    assert.equal(task.result, null);
    assert.match(task.error, /^cannot resolve file 'gone\.lmvb': /);

    r = await call(server, 'GET', '/api/tasks/tsk_0000000000000000');
    assert.equal(r.status, 404);
    assert.equal(r.text, '{"error":"task not found: tsk_0000000000000000"}');

    // A long load holds the guard: every other guarded operation is refused at once, while the
    // checks that come before the guard still answer.
    sample(join(server.dir, 'big.lmvb'), 500000);
    r = await call(server, 'POST', '/api/databases/load?async=true', { name: 'big', file: 'big.lmvb' });
    assert.equal(r.status, 202, r.text);
    const bigTask = JSON.parse(r.text).taskId;
    await runTable(server, [
      ['POST', '/api/databases/small/unload', undefined, 409, { error: 'another database operation (load/unload/drop) is already in progress' }],
      ['POST', '/api/databases/load', { name: 'other', file: 'small.lmvb' }, 409, { error: 'another database operation (load/unload/drop) is already in progress' }],
      ['POST', '/api/databases/load', { name: 'other' }, 400, { error: 'file is required' }],
      ['DELETE', '/api/databases/small', undefined, 403, /DROP DATABASE is disabled/],
    ]);
    assert.match(server.output, /databases_load: async HTTP load requested name=big file=big\.lmvb/);
    assert.doesNotMatch(server.output, /requested name=other/, 'a refused load writes no request line');
    task = await waitForTask(server, bigTask);
    assert.equal(task.status, 'completed', JSON.stringify(task));
    await runTable(server, [
      ['POST', '/api/databases/small/unload', undefined, 200, { ok: true }],
    ]);
    r = await call(server, 'POST', '/api/databases/big/unload?async=true');
    assert.equal(r.status, 202);
    task = await waitForTask(server, JSON.parse(r.text).taskId);
    assert.deepEqual([task.operation, task.status, task.result], ['unload', 'completed', { ok: true }]);
  } finally {
    await server.stop();
  }
});

test('file listing: database and model files of the directory itself', async () => {
  const server = await httpServer();
  try {
    sample(join(server.dir, 'a.lmvb'), 3);
    sample(join(server.dir, 'b.lmvb'), 3);
    writeFileSync(join(server.dir, 'notes.txt'), 'x');
    writeFileSync(join(server.dir, 'A.LMVB'), 'x');
    writeFileSync(join(server.dir, '.lmvb'), 'x');
    writeFileSync(join(server.dir, 'm.lmvmodel'), 'xyz');
    mkdirSync(join(server.dir, 'x.lmvb'));
    await runTable(server, [
      ['POST', '/api/databases/load', { name: 'a', file: 'a.lmvb' }, 200, { name: 'a', ok: true, readOnly: true }],
    ]);
    const { stdout } = await run('curl', ['-s', '-H', `x-api-key: ${KEY}`, `${server.httpUrl}/api/files`]);
    const files = JSON.parse(stdout);
    for (const f of files) assert.deepEqual(Object.keys(f), ['bytes', 'file', 'kind', 'loaded', 'name']);
    // Besides the server's own file of its default database, once that is written.
    const byName = Object.fromEntries(files.filter((f) => f.name !== 'lumivale').map((f) => [f.file, f]));
    assert.deepEqual(Object.keys(byName).sort(), ['a.lmvb', 'b.lmvb', 'm.lmvmodel']);
    assert.deepEqual({ ...byName['a.lmvb'], bytes: 0 }, { bytes: 0, file: 'a.lmvb', kind: 'database', loaded: true, name: 'a' });
    assert.ok(byName['a.lmvb'].bytes > 0);
    assert.equal(byName['b.lmvb'].loaded, false);
    assert.deepEqual(byName['m.lmvmodel'], { bytes: 3, file: 'm.lmvmodel', kind: 'model', loaded: false, name: 'm' });
  } finally {
    await server.stop();
  }
});

test('rename: file and Studio file move with the open database; refusals; a crash after it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-rename-'));
  try {
    // Every commit durable at once: the redo log has to move with the file.
    const wal = { LUMIVALE_DURABILITY: 'wal' };
    let server = await httpServer({ dataDir: dir, env: wal });
    try {
      await runTable(server, [
        ['POST', '/api/databases', { name: 'sales' }, 200, { name: 'sales', ok: true }],
        ['POST', '/api/query', { query: 'CREATE (:U {n: 1})', database: 'sales' }, 200, /"nodes_created":1/],
      ]);
      writeFileSync(join(dir, 'sales.studio.json'), '{"queries":[]}');
      await runTable(server, [
        ['POST', '/api/databases/sales/rename', { name: ' shop ' }, 200, { name: 'shop', ok: true }],
        ['POST', '/api/databases/shop/rename', { name: 'shop' }, 200, { name: 'shop', ok: true }],
        ['POST', '/api/databases/gone/rename', { name: 'gone' }, 200, { name: 'gone', ok: true }],
        ['POST', '/api/databases/shop/rename', { name: ' ' }, 400, { error: "missing or empty 'name' field" }],
        ['POST', '/api/databases/shop/rename', { title: 'x' }, 400, { error: "missing or empty 'name' field" }],
        ['POST', '/api/databases/shop/rename', { name: 'a/b' }, 400, { error: "invalid database name 'a/b': must contain only alphanumeric characters and underscores" }],
        ['POST', '/api/databases/shop/rename', { name: '..' }, 400, { error: "invalid database name '..': must contain only alphanumeric characters and underscores" }],
        ['POST', '/api/databases/lumivale/rename', { name: 'x' }, 400, { error: "cannot rename the default database 'lumivale'" }],
        ['POST', '/api/databases/nope/rename', { name: 'x' }, 400, { error: "database 'nope' does not exist" }],
        ['POST', '/api/databases/shop/rename', { name: 'lumivale' }, 400, { error: "database 'lumivale' already exists" }],
        ['POST', '/api/databases', { name: 'aliased' }, 200, { name: 'aliased', ok: true }],
      ]);
      await bolt(server, 'CREATE ALIAS al FOR DATABASE aliased');
      await runTable(server, [
        ['POST', '/api/databases/aliased/rename', { name: 'x' }, 400, { error: "cannot rename database 'aliased': referenced by alias(es): al" }],
        ['POST', '/api/databases/shop/rename', { name: 'al' }, 400, { error: "'al' is already an alias" }],
        // The renamed database answers under its new name, before and after a new write.
        ['POST', '/api/query', { query: 'CREATE (:U {n: 2})', database: 'shop' }, 200, /"nodes_created":1/],
        ['POST', '/api/query', { query: 'MATCH (u:U) RETURN u.n AS n ORDER BY n', database: 'shop' }, 200, /"rows":\[\[1\],\[2\]\]/],
        ['POST', '/api/query', { query: 'RETURN 1', database: 'sales' }, 404, /database 'sales' not found/],
      ]);
      const files = readdirSync(dir);
      assert.ok(files.includes('shop.lmvb') && files.includes('shop.studio.json'), files.join(' '));
      assert.deepEqual(files.filter((f) => f.startsWith('sales')), [], files.join(' '));
    } finally {
      // A crash: nothing is saved on the way out; the write after the rename must come back.
      if (!server.exit) {
        const done = new Promise((resolve) => server.child.once('exit', resolve));
        server.child.kill('SIGKILL');
        await done;
      }
    }
    server = await httpServer({ dataDir: dir, env: wal });
    try {
      await runTable(server, [
        ['POST', '/api/query', { query: 'MATCH (u:U) RETURN u.n AS n ORDER BY n', database: 'shop' }, 200, /"rows":\[\[1\],\[2\]\]/],
      ]);
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
