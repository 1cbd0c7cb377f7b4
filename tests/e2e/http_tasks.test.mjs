// The save route and background tasks end to end: a real server on loopback, Node's fetch and
// the Bolt driver. A background save is polled to its end; bad async values are refused before
// any work; a save, then a kill without shutdown, keeps both the data and the users.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, connect, loadDriver } from './lib/server.mjs';

const KEY = 'lmv_e2e_tasks_route_key_0123456789abcdef';
const STAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/;

const httpServer = (opts = {}) => startServer({
  http: true,
  dataDir: opts.dataDir,
  args: ['--api-key', KEY, '--grpc-listen', 'none', ...(opts.args ?? [])],
});

async function call(server, method, path) {
  const r = await fetch(`${server.httpUrl}${path}`, { method, headers: { 'x-api-key': KEY } });
  return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
}

async function waitForTask(server, id) {
  for (;;) {
    const r = await call(server, 'GET', `/api/tasks/${id}`);
    assert.equal(r.status, 200, r.text);
    const task = JSON.parse(r.text);
    if (task.status !== 'running') return task;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function runBolt(server, auth, text) {
  const driver = connect(server, auth);
  const session = driver.session();
  try {
    const result = await session.run(text);
    return result.records.map((r) => r.toObject());
  } finally {
    await session.close();
    await driver.close();
  }
}

test('a background save is polled to completion; refusals come before any task', async () => {
  const server = await httpServer();
  try {
    const accepted = await call(server, 'POST', '/api/save?async=true');
    assert.equal(accepted.status, 202, accepted.text);
    assert.match(accepted.type, /^application\/json/);
    const { taskId } = JSON.parse(accepted.text);
    assert.match(taskId, /^tsk_[0-9a-f]{16}$/);
    assert.deepEqual(Object.keys(JSON.parse(accepted.text)), ['taskId']);

    const first = await call(server, 'GET', `/api/tasks/${taskId}`);
    assert.equal(first.status, 200, first.text);
    const seen = JSON.parse(first.text);
    assert.deepEqual(Object.keys(seen),
      ['createdAt', 'error', 'finishedAt', 'id', 'operation', 'result', 'status']);
    assert.equal(seen.operation, 'save');
    assert.equal(seen.id, taskId);
    assert.equal(seen.error, null);
    assert.match(seen.createdAt, STAMP);

    const done = await waitForTask(server, taskId);
    assert.equal(done.status, 'completed');
    assert.deepEqual(done.result, { status: 'ok' });
    assert.equal(done.error, null);
    assert.match(done.finishedAt, STAMP);
    assert.equal(done.createdAt, seen.createdAt);

    for (const path of ['/api/save', '/api/save?async=false', '/api/save?unrelated=1',
      '/api/save?async=fals%65']) {
      const r = await call(server, 'POST', path);
      assert.equal(r.status, 200, path);
      assert.equal(r.text, '{"status":"ok"}', path);
    }
    for (const query of ['async=1', 'async=TRUE', 'async=', 'async=true&async=false']) {
      const r = await call(server, 'POST', `/api/save?${query}`);
      assert.equal(r.status, 400, query);
      assert.match(r.type, /^text\/plain/, query);
      assert.ok(r.text.startsWith('Failed to deserialize query string: '), `${query}: ${r.text}`);
    }

    const missing = await call(server, 'GET', '/api/tasks/tsk_0000000000000000');
    assert.equal(missing.status, 404);
    assert.equal(missing.text, '{"error":"task not found: tsk_0000000000000000"}');
    // The id is compared whole, as sent.
    const upper = await call(server, 'GET', `/api/tasks/${taskId.toUpperCase()}`);
    assert.equal(upper.status, 404);

    // The key guards both routes.
    const bare = await fetch(`${server.httpUrl}/api/save`, { method: 'POST' });
    assert.equal(bare.status, 401);
    await bare.text();
  } finally {
    await server.stop();
  }
});

test('a save keeps data and users through a kill without shutdown', async () => {
  const neo4j = loadDriver();
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-tasks-'));
  try {
    const args = ['--durability', 'snapshot'];
    const server = await httpServer({ dataDir: dir, args });
    let killed = false;
    try {
      await runBolt(server, undefined, 'UNWIND range(1, 250) AS i CREATE (:Saved {i: i})');
      await runBolt(server, undefined, "CREATE USER keeper SET PASSWORD 'Keep-1234' SET ROLE ADMIN");
      const saved = await call(server, 'POST', '/api/save');
      assert.equal(saved.status, 200, saved.text);
      assert.equal(saved.text, '{"status":"ok"}');
      const gone = new Promise((resolve) => server.child.once('exit', resolve));
      server.child.kill('SIGKILL');
      await gone;
      killed = true;
    } finally {
      if (!killed) await server.stop();
    }

    const again = await httpServer({ dataDir: dir, args });
    try {
      const rows = await runBolt(again, neo4j.auth.basic('keeper', 'Keep-1234'),
        'MATCH (n:Saved) RETURN count(n) AS c, sum(n.i) AS s');
      assert.equal(Number(rows[0].c), 250);
      assert.equal(Number(rows[0].s), 250 * 251 / 2);
      await assert.rejects(runBolt(again, neo4j.auth.basic('keeper', 'wrong'), 'RETURN 1'));
    } finally {
      await again.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
