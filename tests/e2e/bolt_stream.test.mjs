// Large results: streamed in order at the driver's fetch size, and a raw bounded PULL.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, startServer } from './lib/server.mjs';
import { RawConnection, TAG, message, run, pull } from './lib/bolt-raw.mjs';

const neo4j = loadDriver();
let server;
test.before(async () => { server = await startServer(); });
test.after(async () => { await server.stop(); });

const hundred = Array.from({ length: 100 }, (_, i) => neo4j.int(i));
const thousand = Array.from({ length: 1000 }, (_, i) => neo4j.int(i));

test('100,000 rows arrive in order at fetch size 1,000', async () => {
  const driver = connect(server, undefined, { fetchSize: 1000 });
  const session = driver.session();
  const r = await session.run('UNWIND $a AS a UNWIND $b AS b RETURN a * 1000 + b AS x',
    { a: hundred, b: thousand });
  assert.equal(r.records.length, 100000);
  r.records.forEach((rec, i) => {
    if (rec.get('x').toNumber() !== i) assert.fail(`row ${i} is ${rec.get('x')}`);
  });
  await session.close();
  await driver.close();
});

test('a raw PULL {n: 1000} answers 1,000 records and has_more', async () => {
  const c = new RawConnection(server.port);
  await c.login();
  const list = Array.from({ length: 3000 }, (_, i) => i);
  await c.write(Buffer.concat([run('UNWIND $l AS x RETURN x', { l: list }), pull(1000)]));
  const m = await c.waitMessages(1002);
  assert.equal(m[0].tag, TAG.SUCCESS);
  assert.equal(m.slice(1, 1001).filter((x) => x.tag === TAG.RECORD).length, 1000);
  assert.equal(m[1001].tag, TAG.SUCCESS);
  // {has_more: true}: a one-entry map, key "has_more", value true (C3).
  assert.deepEqual([...m[1001].body], [0xb1, 0x70, 0xa1, 0x88, ...Buffer.from('has_more'), 0xc3]);
  c.end();
});
