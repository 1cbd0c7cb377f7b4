// Many clients at once: concurrent writers and readers, the 256-connection limit, the allow-list.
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

test('the 257th connection is closed without a byte and served once one closes', async () => {
  const server = await startServer();
  const open = [];
  try {
    for (let i = 0; i < 256; i++) {
      const c = new RawConnection(server.port);
      open.push(c);
    }
    const answers = await Promise.all(open.map((c) => c.handshake()));
    assert.ok(answers.every((a) => a.join() === '0,0,8,5'));
    const extra = new RawConnection(server.port);
    await extra.ready;
    assert.ok(await extra.closedWithoutBytes());
    await server.waitForOutput(/max connections reached \(256\), rejecting 127\.0\.0\.1:\d+/);
    open.pop().end();
    let served = false;
    for (let attempt = 0; attempt < 100 && !served; attempt++) {
      const c = new RawConnection(server.port);
      const a = await c.handshake();
      served = a.join() === '0,0,8,5';
      c.end();
      if (!served) await new Promise((r) => setTimeout(r, 20));
    }
    assert.ok(served, 'no connection served after one closed');
  } finally {
    for (const c of open) c.end();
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
