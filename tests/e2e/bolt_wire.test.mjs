// The Bolt wire on raw sockets: version negotiation, refusals, framing limits and hostile bytes,
// each closing only its own connection.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './lib/server.mjs';
import { RawConnection, TAG, encode, frame, hello, logon, message, pull, run } from './lib/bolt-raw.mjs';

let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

test('negotiates the first acceptable proposal', async () => {
  const c = new RawConnection(server.port);
  assert.deepEqual(await c.handshake([0, 8, 8, 5]), [0, 0, 8, 5]);
  c.end();
});

test('refuses 4.4 with zeros and closes', async () => {
  const c = new RawConnection(server.port);
  assert.deepEqual(await c.handshake([0, 0, 4, 4]), [0, 0, 0, 0]);
  assert.ok(await c.closedWithoutBytes());
});

test('an HTTP request gets no byte', async () => {
  const c = new RawConnection(server.port);
  await c.ready;
  await c.write(Buffer.from('GET / HTTP/1.1\r\nHost: x\r\n\r\n'));
  assert.ok(await c.closedWithoutBytes());
  await server.waitForOutput(/invalid magic preamble: \[47, 45, 54, 20\], expected \[60, 60, B0, 17\]/);
});

test('RUN and PULL written together come back in one read; a lone 00 00 is ignored', async () => {
  const c = new RawConnection(server.port);
  await c.login();
  await c.write(Buffer.from([0, 0]));
  await c.write(Buffer.concat([run('RETURN 1 AS x'), pull()]));
  const m = await c.waitMessages(3);
  assert.deepEqual(m.map((x) => x.tag), [TAG.SUCCESS, TAG.RECORD, TAG.SUCCESS]);
  assert.equal(c.reads.length, 1, `answers arrived in ${c.reads.length} reads`);
  c.end();
});

test('hostile messages close their own connection unanswered; others go on', async () => {
  const good = new RawConnection(server.port);
  await good.login();
  const nested = [];
  for (let i = 0; i < 65; i++) nested.push(0x91);
  nested.push(0x01);
  const oversized = Buffer.alloc(16777217 + 2 * 257 + 2);
  {
    // 256 chunks of 65,535 bytes and one of 257: 16,777,217 bytes in total.
    let p = 0;
    for (let i = 0; i < 257; i++) {
      const n = i < 256 ? 65535 : 257;
      oversized.writeUInt16BE(n, p);
      p += 2 + n;
    }
  }
  const cases = [
    ['a 16,777,217-byte message', oversized],
    ['a cut chunk', Buffer.from([0x00, 0x10, 0xb1, 0x10])],
    ['tag 0x70', frame(encode({ struct: 0x70, fields: [{}] }))],
    ['65 nested lists', frame(nested)],
  ];
  for (const [name, bytes] of cases) {
    const bad = new RawConnection(server.port);
    await bad.login();
    await bad.write(bytes);
    if (name === 'a cut chunk') bad.socket.end();
    assert.ok(await bad.closedWithoutBytes(10000), name);
    good.received = Buffer.alloc(0);
    await good.write(Buffer.concat([run('RETURN 2 AS y'), pull()]));
    const m = await good.waitMessages(3);
    assert.deepEqual(m.map((x) => x.tag), [TAG.SUCCESS, TAG.RECORD, TAG.SUCCESS], name);
  }
  await server.waitForOutput(/message exceeds maximum size of 16777216 bytes/);
  await server.waitForOutput(/unknown message tag: 0x70/);
  await server.waitForOutput(/message nesting exceeds 64 levels/);
  good.end();
});

test('a message whose fields are of the wrong kind closes its connection unanswered and runs nothing', async () => {
  const { connect, runQuery } = await import('./lib/server.mjs');
  const write = 'CREATE (:Malformed)';
  const cases = [
    // [name, logged on first, bytes, the reason logged]
    ['HELLO extra an integer', false, message(TAG.HELLO, 5), 'expected map at field 0, got Integer(5)'],
    ['LOGON auth a list', false, message(TAG.LOGON, []), 'expected map at field 0, got List([])'],
    ['RUN without fields', true, message(TAG.RUN), 'missing field'],
    ['RUN query an integer', true, message(TAG.RUN, 5, {}, {}), 'expected string at field 0, got Integer(5)'],
    ['RUN parameters a list', true, message(TAG.RUN, write, [], {}), 'expected map at field 1, got List([])'],
    ['RUN extra a text', true, message(TAG.RUN, write, {}, 'r'), 'expected map at field 2, got String("r")'],
    ['RUN extra a boolean', true, message(TAG.RUN, write, {}, true), 'expected map at field 2, got Bool(true)'],
    ['PULL extra an integer', true, message(TAG.PULL, 5), 'expected map at field 0, got Integer(5)'],
    ['DISCARD extra a text', true, message(TAG.DISCARD, 'n'), 'expected map at field 0, got String("n")'],
    ['BEGIN extra a list', true, message(0x11, [write]), 'expected map at field 0, got List(['],
    ['ROUTE routing an integer', true, message(0x66, 1, [], null), 'expected map at field 0, got Integer(1)'],
    // Behind a whole statement in the same write: the statement is answered, the malformed one
    // is not run.
    ['RUN parameters an integer behind RUN and PULL', true,
      Buffer.concat([run('RETURN 1 AS x'), pull(), message(TAG.RUN, write, 7, {})]),
      'expected map at field 1, got Integer(7)'],
  ];
  for (const [name, logged, bytes, reason] of cases) {
    const c = new RawConnection(server.port);
    if (logged) await c.login(); else await c.handshake();
    await c.write(bytes);
    await c.until(() => c.closed, 10000, `${name}: close`);
    const tags = c.messages().map((m) => m.tag);
    assert.deepEqual(tags, name.includes('behind') ? [TAG.SUCCESS, TAG.RECORD, TAG.SUCCESS] : [], name);
    await server.waitForOutput(new RegExp(`message decode error: protocol error: ${reason.replace(/[()[\]]/g, '\\$&')}`));
  }
  const driver = connect(server);
  try {
    const left = await runQuery(driver, 'MATCH (m:Malformed) RETURN count(m) AS n');
    assert.equal(left.records[0].get('n').toNumber(), 0);
  } finally {
    await driver.close();
  }
});
