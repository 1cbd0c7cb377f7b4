// RESET is the client's interrupt: sent while a statement runs, it cancels the statement (its
// writes roll back, its failure says the client reset it), answers the requests sent before it
// without serving them, and leaves the connection ready for the next statement, all without
// waiting for the statement's own end; over plain TCP and over TLS alike.
import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, TAG, message, run, pull } from './lib/bolt-raw.mjs';
import { selfSignedCertificate } from './lib/tls.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const PROMPT_MS = 2000 * TIME_SCALE;
const SUCCESS = 0x70;
const RECORD = 0x71;
const IGNORED = 0x7e;
const FAILURE = 0x7f;
const RESET_TEXT = 'query cancelled: the client reset the connection';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The write comes before the sleep, so a statement that ran on to its end would commit it.
const SLEEPER = 'CREATE (:Interrupted) WITH 1 AS one CALL apoc.util.sleep(20000) RETURN one';

const certificate = await selfSignedCertificate();
after(() => certificate.remove());

// How a client reaches the server: its options, a raw connection and a driver.
const TRANSPORTS = [
  { name: 'plain TCP', args: [], scheme: 'bolt', secure: undefined },
  { name: 'TLS', args: ['--tls-cert', certificate.cert, '--tls-key', certificate.key],
    // bolt+ssc trusts the self-signed certificate.
    scheme: 'bolt+ssc', secure: { ca: certificate.ca, servername: 'localhost' } },
];

function driverOver(transport, server, config = {}) {
  return neo4j.driver(`${transport.scheme}://127.0.0.1:${server.port}`, neo4j.auth.none(), config);
}

async function countInterrupted(driver) {
  const r = await runQuery(driver, 'MATCH (n:Interrupted) RETURN count(n) AS n');
  return r.records[0].get('n').toNumber();
}

// Starts a sleeping statement, closes its session a second later: the close comes promptly and
// the statement fails.
async function closeWhileRunning(session, start) {
  const running = start().then(() => 'completed', () => 'failed');
  await sleep(1000);
  const closing = Date.now();
  await session.close();
  const waited = Date.now() - closing;
  assert.ok(waited < PROMPT_MS, `session closed after ${waited} ms`);
  assert.equal(await running, 'failed');
}

for (const transport of TRANSPORTS) {
  test(`${transport.name}: a RESET on the wire interrupts the running statement`, async (t) => {
    const server = await startServer({ args: transport.args });
    const driver = driverOver(transport, server);
    try {
      const cases = [
        { name: 'nothing queued', queued: [] },
        { name: 'a RUN and PULL queued before the RESET', queued: [run('RETURN 2 AS x'), pull()] },
        { name: 'a RUN without PULL', queued: [], withoutPull: true },
        // A client's empty chunk between messages, then the RESET cut into two chunks.
        { name: 'a RESET in two chunks after a NOOP', queued: [], noop: true,
          reset: Buffer.from([0x00, 0x01, 0xb0, 0x00, 0x01, TAG.RESET, 0x00, 0x00]) },
      ];
      for (const { name, queued, withoutPull, noop, reset = message(TAG.RESET) } of cases) {
        await t.test(name, async () => {
          const c = new RawConnection(server.port, '127.0.0.1', undefined, transport.secure);
          try {
            await c.login();
            const sent = withoutPull ? [run(SLEEPER)] : [run(SLEEPER), pull()];
            await c.write(Buffer.concat(sent));
            await sleep(1000);
            const resetAt = Date.now();
            await c.write(Buffer.concat([...(noop ? [Buffer.from([0, 0])] : []), ...queued, reset]));
            const expected = sent.length + queued.length + 1;
            const got = await c.waitMessages(expected, PROMPT_MS);
            const waited = Date.now() - resetAt;
            const tags = got.map((m) => m.tag);
            assert.equal(tags.length, expected, `answers ${tags}`);
            assert.ok(waited < PROMPT_MS, `RESET answered after ${waited} ms`);
            // The interrupted statement fails, saying why; what came after it in its batch is
            // not served.
            const failed = got.slice(0, sent.length).find((m) => m.tag === FAILURE);
            assert.ok(failed, `answers ${tags}`);
            assert.ok(failed.body.includes(RESET_TEXT), failed.body.toString('latin1'));
            for (const tag of tags.slice(0, sent.length)) assert.ok([FAILURE, IGNORED].includes(tag), `answers ${tags}`);
            assert.deepEqual(tags.slice(sent.length, -1), queued.map(() => IGNORED));
            assert.equal(tags.at(-1), SUCCESS);

            // The same connection serves the next statement as usual.
            c.received = Buffer.alloc(0);
            await c.write(Buffer.concat([run('RETURN 1 AS x'), pull()]));
            const next = await c.waitMessages(3, PROMPT_MS);
            assert.deepEqual(next.map((m) => m.tag), [SUCCESS, RECORD, SUCCESS]);
            assert.equal(await countInterrupted(driver), 0);
          } finally {
            c.end();
          }
        });
      }
      assert.match(server.output, /RESET received, cancelling the running statement/);
    } finally {
      await driver.close();
      await server.stop();
    }
  });

  test(`${transport.name}: closing a driver session during a statement cancels it and frees the connection`, async () => {
    const server = await startServer({ args: transport.args });
    // One pooled connection: the next session gets the one the RESET went over.
    const driver = driverOver(transport, server, { maxConnectionPoolSize: 1 });
    try {
      const session = driver.session();
      await closeWhileRunning(session, () => session.run(SLEEPER));
      assert.equal(await countInterrupted(driver), 0);
      const r = await runQuery(driver, 'RETURN 1 AS x');
      assert.equal(r.records[0].get('x').toNumber(), 1);
    } finally {
      await driver.close();
      await server.stop();
    }
  });
}

test('closing a session during a statement of its transaction cancels the transaction', async () => {
  const server = await startServer();
  const driver = connect(server, undefined, { maxConnectionPoolSize: 1 });
  try {
    const session = driver.session();
    const tx = await session.beginTransaction();
    await tx.run('CREATE (:Interrupted)');
    await closeWhileRunning(session, () => tx.run(SLEEPER));
    // Neither the transaction's earlier write nor the interrupted one is kept.
    assert.equal(await countInterrupted(driver), 0);
  } finally {
    await driver.close();
    await server.stop();
  }
});
