// Many clients at once: concurrent writers and readers, the limit of 256 logged-on clients (the
// next client is told "server busy: try again"), sockets that never log on, the allow-list.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection } from './lib/bolt-raw.mjs';

const neo4j = loadDriver();

test('64 sessions of 50 statements each, half of them writes', async () => {
  const server = await startServer();
  const driver = connect(server, undefined, { maxConnectionPoolSize: 64 });
  try {
    const worker = async (w) => {
      const session = driver.session();
      try {
        for (let i = 0; i < 50; i++) {
          if (i % 2 === 0) await session.run('CREATE (:C {s: $s})', { s: neo4j.int(w * 100 + i) });
          else await session.run('MATCH (c:C) WHERE c.s = $s RETURN c.s', { s: neo4j.int(w) });
        }
      } finally {
        await session.close();
      }
    };
    await Promise.all(Array.from({ length: 64 }, (_, w) => worker(w)));
    const r = await runQuery(driver, 'MATCH (c:C) RETURN count(c) AS n');
    assert.equal(r.records[0].get('n').toNumber(), 1600);
  } finally {
    await driver.close();
    await server.stop();
  }
});

test('with 256 clients logged on the next connection is told the server is busy and served once one closes', async () => {
  const server = await startServer();
  const open = [];
  try {
    for (let i = 0; i < 256; i++) {
      const c = new RawConnection(server.port);
      open.push(c);
    }
    const answers = await Promise.all(open.map((c) => c.login()));
    assert.ok(answers.every(([a, tags]) => a.join() === '0,0,8,5' && tags.join() === '112,112'));
    // Answered, never closed without a word: its HELLO fails, then the server closes it.
    const extra = new RawConnection(server.port);
    const [answer, tags] = await extra.login();
    assert.deepEqual([answer.join(), tags.join()], ['0,0,8,5', '127']);
    await extra.until(() => extra.closed, 5000, 'the refused connection to close');
    await server.waitForOutput(/max connections reached \(256\), rejecting 127\.0\.0\.1:\d+/);
    open.pop().end();
    let served = false;
    for (let attempt = 0; attempt < 100 && !served; attempt++) {
      const c = new RawConnection(server.port);
      const [a, t] = await c.login();
      served = a.join() === '0,0,8,5' && t.join() === '112,112';
      c.end();
      if (!served) await new Promise((r) => setTimeout(r, 20));
    }
    assert.ok(served, 'no connection served after one closed');
  } finally {
    for (const c of open) c.end();
    await server.stop();
  }
});

test('256 sockets that never log on keep no client out and are closed after the handshake time-out', async () => {
  const handshakeMs = 3000;
  const server = await startServer({ env: { LUMIVALE_TEST_BOLT_HANDSHAKE_TIMEOUT_MS: String(handshakeMs) } });
  const silent = [];
  const driver = connect(server);
  try {
    for (let i = 0; i < 256; i++) silent.push(new RawConnection(server.port));
    const answers = await Promise.all(silent.map((c) => c.handshake()));
    assert.ok(answers.every((a) => a.join() === '0,0,8,5'));
    const r = await runQuery(driver, 'RETURN 1 AS x');
    assert.equal(r.records[0].get('x').toNumber(), 1);
    // Answered while the silent ones still hold their sockets, not once their time is up.
    assert.ok(silent.some((c) => !c.closed), 'RETURN 1 was answered only after the silent sockets closed');
    // The silent ones go once their time is up (counted from their accept), without a byte.
    const closed = await Promise.all(silent.map((c) => c.closedWithoutBytes(handshakeMs + 10000)));
    assert.ok(closed.every(Boolean));
    await server.waitForOutput(/no log-on within the handshake timeout \(3s\), closing connection/);
    // The driver's connection, logged on, stays usable.
    const again = await runQuery(driver, 'RETURN 2 AS x');
    assert.equal(again.records[0].get('x').toNumber(), 2);
  } finally {
    for (const c of silent) c.end();
    await driver.close();
    await server.stop();
  }
});

test('a peer outside the allow-list is closed without a byte', async () => {
  const server = await startServer({ args: ['--allowed-ips', '10.0.0.0/8'] });
  try {
    const c = new RawConnection(server.port);
    await c.ready;
    await c.write(Buffer.from([0x60, 0x60, 0xb0, 0x17]));
    assert.ok(await c.closedWithoutBytes());
    await server.waitForOutput(/rejected connection from 127\.0\.0\.1:\d+ \(IP not in allowlist\)/);
  } finally {
    await server.stop();
  }
});
