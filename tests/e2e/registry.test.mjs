// The database registry through a real server: a data directory with several database files,
// aliases written by hand, the lock that keeps a second server out, and writes that survive a
// kill (per-commit mode) or a stop (snapshot mode).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { connect, startServer } from './lib/server.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const lumiQuery = join(here, 'tools', 'lumi-query.mjs');

// The records of one statement as JSON objects, or the failure's message.
async function query(server, db, text) {
  try {
    const { stdout } = await run(process.execPath, [lumiQuery, '--port', String(server.port),
      ...(db ? ['--db', db] : []), text]);
    return stdout.trim().split('\n').map((line) => JSON.parse(line)).filter((r) => !r.summary);
  } catch (e) {
    return { error: `${e.stdout ?? ''}${e.stderr ?? ''}` };
  }
}

async function sample(file, nodes) {
  await run(process.env.LUMIVALE_INSPECT, ['sample', file, '--nodes', String(nodes)]);
}

function scratchDir() {
  return mkdtempSync(join(tmpdir(), 'lumivale-e2e-registry-'));
}

function lockFiles(dir) {
  return readdirSync(dir).filter((name) => name.endsWith('.lmvb.lock'));
}

test('a data directory opens every database file and creates the default', async () => {
  const dir = scratchDir();
  try {
    await sample(join(dir, 'a.lmvb'), 100);
    await sample(join(dir, 'b.lmvb'), 100);
    writeFileSync(join(dir, 'notes.txt'), 'notes');
    mkdirSync(join(dir, 'c.lmvb'));
    const server = await startServer({ dataDir: dir });
    try {
      await server.waitForOutput(/opening database 'a' from /);
      await server.waitForOutput(/opening database 'b' from /);
      await server.waitForOutput(/no 'lumivale' database found in .*, creating empty default/);
      assert.deepEqual(await query(server, 'a', 'MATCH (n) RETURN count(n) AS c'), [{ c: 100 }]);
      const missing = await query(server, 'c', 'MATCH (n) RETURN count(n) AS c');
      assert.match(missing.error ?? '', /database 'c' not found/);
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a second server on the same directory stops at the default database lock', async () => {
  const dir = scratchDir();
  try {
    const first = await startServer({ dataDir: dir });
    try {
      const second = spawn(process.env.LUMIVALE_SERVER,
        ['--data', dir, '--listen', '127.0.0.1:0', '--http-listen', 'none', '--grpc-listen', 'none'],
        { env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
      let stderr = '';
      second.stderr.on('data', (chunk) => { stderr += chunk.toString(); });
      const code = await new Promise((resolve) => second.once('exit', resolve));
      const path = join(dir, 'lumivale.lmvb');
      assert.equal(code, 1);
      assert.ok(stderr.includes(`Error: default database 'lumivale' at ${path} cannot be opened: ` +
        `database is locked: ${path}`), stderr);
      assert.deepEqual(await query(first, null, 'RETURN 1 AS one'), [{ one: 1 }]);
    } finally {
      await first.stop();
    }
    assert.deepEqual(lockFiles(dir), []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('aliases written by hand load, the last of a repeated key winning', async () => {
  const dir = scratchDir();
  try {
    await sample(join(dir, 'shop.lmvb'), 7);
    await sample(join(dir, 'main.lmvb'), 3);
    writeFileSync(join(dir, 'aliases.json'),
      '{\n"store": "main",\n  "b": "main",\n "store": "shop"\n}\n');
    const server = await startServer({ dataDir: dir });
    try {
      await server.waitForOutput(/loaded 2 alias\(es\) from aliases.json/);
      assert.deepEqual(await query(server, 'store', 'MATCH (n) RETURN count(n) AS c'), [{ c: 7 }]);
      assert.deepEqual(await query(server, 'b', 'MATCH (n) RETURN count(n) AS c'), [{ c: 3 }]);
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

async function createNodes(server, count) {
  const driver = connect(server);
  try {
    const session = driver.session();
    try {
      for (let i = 0; i < count; i++) await session.run('CREATE ()');
    } finally {
      await session.close();
    }
  } finally {
    await driver.close();
  }
}

test('per-commit writes survive SIGKILL; snapshot writes survive a stop', async () => {
  for (const mode of ['wal', 'snapshot']) {
    const dir = scratchDir();
    try {
      const server = await startServer({ dataDir: dir, args: ['--durability', mode] });
      await createNodes(server, 1000);
      if (mode === 'wal') {
        const gone = new Promise((resolve) => server.child.once('exit', resolve));
        server.child.kill('SIGKILL');
        await gone;
      } else {
        await server.stop();
      }
      const again = await startServer({ dataDir: dir, args: ['--durability', mode] });
      try {
        assert.deepEqual(await query(again, null, 'MATCH (n) RETURN count(n) AS c'), [{ c: 1000 }],
          mode);
      } finally {
        await again.stop();
      }
      assert.ok(existsSync(join(dir, 'lumivale.lmvb')), mode);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
});
