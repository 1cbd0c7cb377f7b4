// Users through a real server: the seeded user survives a restart (stored in the default
// database's file), a damaged stored catalogue stops start-up instead of turning authentication
// off, and no password reaches a log file or the server's output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, connect, loadDriver } from './lib/server.mjs';

const inspect = process.env.LUMIVALE_INSPECT;

function tempDir() {
  return mkdtempSync(join(tmpdir(), 'lumivale-e2e-auth-'));
}

function users(dbFile, ...extra) {
  const r = spawnSync(inspect, ['users', dbFile, ...extra], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

function sha256(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

async function runAs(server, auth, query) {
  const driver = connect(server, auth);
  const session = driver.session();
  try {
    const result = await session.run(query);
    return result.records.map((r) => r.toObject());
  } finally {
    await session.close();
    await driver.close();
  }
}

test('a seeded user is stored and required after a restart', async () => {
  const neo4j = loadDriver();
  const dir = tempDir();
  try {
    const first = await startServer({ dataDir: dir, args: ['--auth', 'admin:pw'] });
    await first.stop();

    const second = await startServer({ dataDir: dir });
    try {
      await assert.rejects(runAs(second, neo4j.auth.none(), 'RETURN 1 AS x'),
        (e) => e.message.includes('authentication required'));
      const rows = await runAs(second, neo4j.auth.basic('admin', 'pw'), 'RETURN 1 AS x');
      assert.equal(rows.length, 1);
      assert.equal(Number(rows[0].x), 1);
      const query = spawnSync(process.execPath, [new URL('./tools/lumi-query.mjs', import.meta.url)
        .pathname, '--port', String(second.port), '--user', 'admin', '--password', 'pw',
      'RETURN 1 AS x'], { encoding: 'utf8' });
      assert.equal(query.status, 0, query.stderr);
      assert.equal(query.stdout.split('\n')[0], '{"x":1}');
    } finally {
      await second.stop();
    }
    const listing = users(join(dir, 'lumivale.lmvb'));
    assert.equal(listing, 'admin ADMIN\n');
    assert.ok(!listing.includes('$2'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a damaged stored catalogue stops start-up and leaves the file alone', async () => {
  const dir = tempDir();
  try {
    const first = await startServer({ dataDir: dir, args: ['--auth', 'admin:pw'] });
    await first.stop();
    const file = join(dir, 'lumivale.lmvb');
    users(file, '--set-raw', '01 01 61 01 61 01 61 03');
    const before = sha256(file);

    const child = spawn(process.env.LUMIVALE_SERVER,
      ['--data', dir, '--listen', '127.0.0.1:0', '--http-listen', 'none', '--grpc-listen', 'none'],
      { env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => { stderr += c; });
    child.stdout.on('data', () => {});
    const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    assert.equal(status, 1, stderr);
    assert.ok(stderr.includes(`Error: stored user catalogue in ${file} cannot be read: ` +
      'auth catalog deserialization error: '), stderr);
    assert.equal(sha256(file), before);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

test('no password reaches the logs or the output', async () => {
  const neo4j = loadDriver();
  const logs = tempDir();
  try {
    const server = await startServer({
      args: ['--auth', 'admin:Secret123', '--log-level', 'trace', '--log-dir', logs],
    });
    try {
      await runAs(server, neo4j.auth.basic('admin', 'Secret123'), 'RETURN 1 AS x');
      await assert.rejects(runAs(server, neo4j.auth.basic('admin', 'Secret124'), 'RETURN 1'));
    } finally {
      await server.stop();
    }
    assert.ok(!server.output.includes('Secret12'), 'the server printed a password');
    const files = filesUnder(logs);
    assert.ok(files.length > 0, 'no log file was written');
    for (const f of files) {
      assert.ok(!readFileSync(f, 'latin1').includes('Secret12'), `password in ${f}`);
    }
  } finally {
    rmSync(logs, { recursive: true, force: true });
  }
});
