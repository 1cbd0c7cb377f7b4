// A server beside Bolt that fails after start-up: the failure is logged once at error level under
// lumivale_server::startup, only that server ends, and the process goes on serving Bolt and the
// other server. A listener that cannot be bound is a start-up failure instead. The servers are made
// to fail through their test-only settings (nothing outside the process can break a running
// server's accept loop).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { call, grpcClient } from './lib/grpc.mjs';

const neo4j = loadDriver();

const lines = (server, pattern) => server.output.split('\n').filter((l) => pattern.test(l));

async function boltAnswers(server) {
  const driver = connect(server);
  try {
    const r = await runQuery(driver, 'RETURN 41 + 1 AS n');
    assert.equal(r.records[0].get('n').toNumber(), 42);
  } finally {
    await driver.close();
  }
}

test('an HTTP server failing after start-up is logged and Bolt and gRPC go on', async () => {
  const server = await startServer({
    http: true,
    grpc: true,
    env: { LUMIVALE_TEST_HTTP_SERVE_ERROR: 'accept loop broken' },
  });
  try {
    await server.waitForOutput(/HTTP server error/);
    const events = lines(server, /HTTP server error/);
    assert.equal(events.length, 1, server.output);
    assert.match(events[0], /Z ERROR lumivale_server::startup: HTTP server error: accept loop broken$/);
    await boltAnswers(server);
    const client = grpcClient(server.grpcAddress);
    try {
      const r = await call(client, 'GetNodeCount', {});
      assert.equal(r.error, undefined, r.error?.details);
    } finally {
      client.close();
    }
    // The failed server's listener is closed (just after the event): a client is refused, not
    // left waiting.
    let outcome = 'still taking connections';
    for (let attempt = 0; attempt < 20 && outcome === 'still taking connections'; attempt++) {
      const answer = await fetch(`${server.httpUrl}/api/health`, { signal: AbortSignal.timeout(2000) })
        .then((r) => `answered ${r.status}`, (e) => (e.cause?.code === 'ECONNREFUSED' ? 'refused' : null));
      if (answer !== null) outcome = answer;
      else await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(outcome, 'refused');
    assert.equal(server.exit, null);
  } finally {
    await server.stop();
  }
  assert.equal(lines(server, /server error/).length, 1, server.output);
});

test('a gRPC server failing after start-up is logged and Bolt and HTTP go on', async () => {
  const server = await startServer({
    http: true,
    grpc: 'unlisted',
    env: { LUMIVALE_TEST_GRPC_SERVE_ERROR: 'transport error' },
  });
  try {
    await server.waitForOutput(/gRPC server error/);
    const events = lines(server, /gRPC server error/);
    assert.equal(events.length, 1, server.output);
    assert.match(events[0], /Z ERROR lumivale_server::startup: gRPC server error: transport error$/);
    // The banner shows no gRPC address for a server that is not there.
    assert.doesNotMatch(server.output, /^\s*gRPC\s+\S+:\d+/m);
    await boltAnswers(server);
    const r = await fetch(`${server.httpUrl}/api/health`);
    assert.equal(r.status, 200);
    assert.equal(server.exit, null);
  } finally {
    await server.stop();
  }
  assert.equal(lines(server, /server error/).length, 1, server.output);
});

// The port of a listener this test holds on 127.0.0.1.
async function heldPort() {
  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  return holder;
}

test('an HTTP or gRPC port already taken stops start-up with the bind error', async () => {
  const holder = await heldPort();
  const port = holder.address().port;
  try {
    for (const [option, name] of [['--http-listen', 'HTTP'], ['--grpc-listen', 'gRPC']]) {
      const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-'));
      const others = option === '--http-listen' ? ['--grpc-listen', 'none'] : ['--http-listen', 'none'];
      const child = spawn(process.env.LUMIVALE_SERVER,
        ['--data', dir, '--listen', '127.0.0.1:0', ...others, option, `127.0.0.1:${port}`],
        { env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      child.stdout.on('data', (c) => { output += c; });
      child.stderr.on('data', (c) => { output += c; });
      const code = await new Promise((resolve) => child.on('exit', resolve));
      rmSync(dir, { recursive: true, force: true });
      assert.equal(code, 1, `${name}: ${output}`);
      assert.match(output, /^Error: .*[Aa]ddress already in use/m, name);
      assert.doesNotMatch(output, /server error/, name);
    }
  } finally {
    holder.close();
  }
});
