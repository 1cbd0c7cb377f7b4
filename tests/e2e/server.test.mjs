// The server program end to end: data survives SIGTERM and Ctrl+C, a seeded user survives every
// stop (a SIGKILL right after start included), and the banner names where the Bolt address came
// from (file < environment < option); a data path that does not exist yet opens as a folder or a
// file by its form, its missing folders made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect as tcpConnect } from 'node:net';
import { dirname, join, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Server, startServer, connect, loadDriver } from './lib/server.mjs';

const ANSI = /\x1b\[[0-9;]*m/g;

async function count(server, auth) {
  const driver = connect(server, auth);
  try {
    const session = driver.session();
    const result = await session.run('MATCH (n:Item) RETURN count(n) AS c');
    await session.close();
    return result.records[0].get('c').toNumber();
  } finally {
    await driver.close();
  }
}

async function create(server, n, auth) {
  const driver = connect(server, auth);
  try {
    const session = driver.session();
    const ids = Array.from({ length: n }, (_, i) => loadDriver().int(i + 1));
    await session.run('UNWIND $ids AS i CREATE (:Item {i: i})', { ids });
    await session.close();
  } finally {
    await driver.close();
  }
}

// Stops with a signal and waits for the exit; returns the exit record.
async function stopWith(server, signal) {
  const done = new Promise((resolve) => server.child.once('exit', resolve));
  server.child.kill(signal);
  await done;
  return server.exit;
}

for (const [signal, line] of [
  ['SIGTERM', 'SIGTERM received, shutting down gracefully'],
  ['SIGINT', 'Ctrl+C received, shutting down gracefully'],
]) {
  test(`data written through Bolt survives ${signal}`, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-server-'));
    try {
      let server = await startServer({ dataDir: dir });
      await create(server, 100);
      assert.equal(await count(server), 100);
      const exit = await stopWith(server, signal);
      assert.deepEqual(exit, { code: 0, signal: null }, server.output);
      assert.ok(server.output.includes(line), server.output);
      assert.match(server.output, /saving database 'lumivale' to \S+lumivale\.lmvb/);

      server = await startServer({ dataDir: dir });
      assert.equal(await count(server), 100);
      await server.stop();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('SIGTERM ends a statement that has no time-out, and the committed data is saved', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-server-'));
  try {
    let server = await startServer({ dataDir: dir });
    await create(server, 5);
    const driver = connect(server);
    const session = driver.session();
    // Runs for hours unless something ends it.
    const endless = session
      .run('UNWIND range(1, 100000000) AS a UNWIND range(1, 100000000) AS b RETURN count(*)')
      .then(
        () => 'finished',
        (error) => error.message,
      );
    await new Promise((resolve) => setTimeout(resolve, 500));
    const started = Date.now();
    const exit = await stopWith(server, 'SIGTERM');
    assert.deepEqual(exit, { code: 0, signal: null }, server.output);
    assert.ok(Date.now() - started < 20000, `the server took ${Date.now() - started} ms to stop`);
    assert.notEqual(await endless, 'finished');
    await driver.close().catch(() => {});

    server = await startServer({ dataDir: dir });
    assert.equal(await count(server), 5);
    await server.stop();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a data path that does not exist: a folder path becomes a data directory, a file path a file', async () => {
  const root = mkdtempSync(join(tmpdir(), 'lumivale-e2e-data-path-'));
  // The import folder lies elsewhere, so that making it cannot make the data folder on the way.
  const args = ['--import-dir', join(root, 'import')];
  try {
    const cases = [
      // [data path as given, the database file the first save writes]
      [join(root, 'fresh') + sep, join(root, 'fresh', 'lumivale.lmvb')],
      [join(root, 'a', 'b', 'c') + sep, join(root, 'a', 'b', 'c', 'lumivale.lmvb')],
      [join(root, 'missing', 'graph'), join(root, 'missing', 'graph')],
      [join(root, 'other', 'g.lmvb'), join(root, 'other', 'g.lmvb')],
    ];
    for (const [path, file] of cases) {
      let server = await startServer({ dataDir: path, args });
      await create(server, 3);
      await server.stop();
      assert.ok(statSync(file).isFile(), `${path}: ${file} is not a file`);
      if (path.endsWith(sep)) {
        assert.match(server.output, /scanning directory \S+ for databases/, path);
        assert.deepEqual(readdirSync(path).sort(), ['lumivale.lmvb'], path);
      }
      server = await startServer({ dataDir: path, args });
      assert.equal(await count(server), 3, path);
      await server.stop();
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('a seeded user survives SIGKILL, SIGTERM and SIGINT, and the password never shows', async () => {
  const neo4j = loadDriver();
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-server-'));
  const password = 'pw-never-logged-42';
  const auth = neo4j.auth.basic('admin', password);
  try {
    let server = await startServer({ dataDir: dir, env: { LUMIVALE_AUTH: `admin:${password}` } });
    server.child.kill('SIGKILL');
    await new Promise((resolve) => server.child.once('exit', resolve));
    let output = server.output;

    for (const signal of ['SIGTERM', 'SIGINT']) {
      server = await startServer({ dataDir: dir });
      await assert.rejects(count(server), /auth|credentials|unauthori/i);
      await create(server, 1, auth);
      assert.ok((await count(server, auth)) >= 1);
      assert.deepEqual(await stopWith(server, signal), { code: 0, signal: null }, server.output);
      output += server.output;
    }
    server = await startServer({ dataDir: dir });
    assert.equal(await count(server, auth), 2);
    await server.stop();
    output += server.output;
    assert.ok(!output.includes(password), 'the password appeared in the output');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Starts the server in `cwd` without the harness's --listen, so the file and the environment
// can decide the address.
async function startIn(cwd, args, env) {
  const child = spawn(process.env.LUMIVALE_SERVER, args, {
    cwd,
    env: { ...process.env, NO_COLOR: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const server = new Server(child, cwd, false);
  child.stdout.on('data', (c) => (server.output += c.toString()));
  child.stderr.on('data', (c) => (server.output += c.toString()));
  child.on('exit', (code, signal) => (server.exit = { code, signal }));
  const m = await server.waitForOutput(/^\s*Bolt\s+\S*:(\d+)\b/m, 30000);
  server.port = Number(m[1]);
  return server;
}

test('the Bolt address comes from the option, else the environment, else lumivale.toml', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-server-'));
  try {
    writeFileSync(join(dir, 'lumivale.toml'), 'listen = "127.0.0.1:0"\n');
    const cases = [
      [['--listen', '127.0.0.1:0'], { LUMIVALE_LISTEN: '127.0.0.1:0' }, 'arg'],
      [[], { LUMIVALE_LISTEN: '127.0.0.1:0' }, 'env'],
      [[], {}, 'toml'],
    ];
    for (const [args, env, source] of cases) {
      const server = await startIn(dir, ['--http-listen', 'none', '--grpc-listen', 'none', ...args], env);
      const text = server.output.replace(ANSI, '');
      assert.match(text, new RegExp(`^  Bolt       127\\.0\\.0\\.1:${server.port} \\(${source}\\)$`, 'm'));
      assert.match(text, /^  Config     loaded lumivale\.toml$/m);
      assert.equal(await count(server), 0);
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// The options of the Makefile's `run` target, with the data directory and a free port put in.
function makeRunArguments(dataDir) {
  const makefile = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../Makefile'), 'utf8');
  const recipe = makefile.split('\n').find((l) => l.includes('/server/lumivale-server --data'));
  assert.ok(recipe, 'the run target starts lumivale-server');
  const words = recipe.trim().split(/\s+/).slice(1).filter((w) => w !== '$(RUN_ARGS)');
  // Fixed ports become ones the system picks, so runs side by side never collide.
  return words.map((w) => (w === '$(DATA)' ? dataDir : w === '127.0.0.1:7690' || w === '127.0.0.1:7691' || w === '127.0.0.1:50051' ? '127.0.0.1:0' : w));
}

test('a commit acknowledged by a `make run` server survives kill -9', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-server-'));
  try {
    const args = makeRunArguments(dir);
    assert.ok(args.join(' ').includes('--durability wal'), args.join(' '));
    const server = await startServer({ dataDir: dir, args });
    await create(server, 25);
    const exit = await stopWith(server, 'SIGKILL');
    assert.equal(exit.signal, 'SIGKILL');
    const again = await startServer({ dataDir: dir, args });
    try {
      assert.equal(await count(again), 25);
    } finally {
      await again.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Runs the program to its end with `args` (HTTP off); returns exit code and output.
function runToEnd(args) {
  return new Promise((resolve) => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-server-'));
    const child = spawn(process.env.LUMIVALE_SERVER,
      ['--data', dir, '--listen', '127.0.0.1:0', '--http-listen', 'none', ...args],
      { env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('exit', (code) => {
      rmSync(dir, { recursive: true, force: true });
      resolve({ code, output });
    });
  });
}

test('the gRPC listener: numeric addresses only, bind errors stop start-up, off means off', async () => {
  for (const address of ['localhost:50051', '127.0.0.1', '::1:50051', '127.0.0.1:99999', 'none:1']) {
    const r = await runToEnd(['--grpc-listen', address]);
    assert.equal(r.code, 1, `${address}: ${r.output}`);
    assert.ok(r.output.includes(`Error: invalid grpc_listen: ${address}`), r.output);
  }

  const first = await startServer({ grpc: true });
  try {
    const text = first.output.replace(ANSI, '');
    assert.match(text, new RegExp(`^  gRPC       127\\.0\\.0\\.1:${first.grpcPort}\\s*$`, 'm'));
    assert.doesNotMatch(text, /plain TCP/, 'a loopback listener needs no warning');
    const taken = await runToEnd(['--grpc-listen', first.grpcAddress]);
    assert.equal(taken.code, 1, taken.output);
    assert.match(taken.output, /Error: cannot bind gRPC listener on 127\.0\.0\.1:\d+: Address already in use/);
  } finally {
    await first.stop();
  }

  for (const off of ['none', 'off', 'false', 'disabled']) {
    const server = await startServer({ args: ['--grpc-listen', off] });
    try {
      assert.doesNotMatch(server.output.replace(ANSI, ''), /gRPC/, off);
    } finally {
      await server.stop();
    }
  }
});

// Each client is a socket: a server started under a login session's small limit of open files
// raises it, so more clients than that limit are all served at once.
test('more clients than the starting limit of open files are all answered', async () => {
  const server = await startServer({ http: true, openFiles: 64 });
  const sockets = [];
  try {
    const limits = readFileSync(`/proc/${server.child.pid}/limits`, 'utf8');
    const open = /^Max open files\s+(\d+)/m.exec(limits);
    assert.ok(open && Number(open[1]) > 64, limits);
    // 200 connections held open at once, each asking for the health route.
    const answers = await Promise.all(Array.from({ length: 200 }, () => new Promise((resolve, reject) => {
      const socket = tcpConnect(server.httpPort, '127.0.0.1');
      sockets.push(socket);
      let got = '';
      socket.setTimeout(20000, () => reject(new Error('no answer within 20 s')));
      socket.on('error', reject);
      socket.on('data', (chunk) => {
        got += chunk.toString();
        if (got.includes('\r\n\r\n')) resolve(got.split('\r\n')[0]);
      });
      socket.on('connect', () => socket.write('GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n'));
    })));
    assert.deepEqual(new Set(answers), new Set(['HTTP/1.1 200 OK']));
  } finally {
    for (const socket of sockets) socket.destroy();
    await server.stop();
  }
});
