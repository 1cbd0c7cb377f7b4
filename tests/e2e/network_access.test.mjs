// Who may connect while no user exists: loopback clients are served, clients of other hosts are
// refused with one FAILURE until a user is created (or the open setting is asked for). The other
// host is this machine's own non-loopback address: connecting to it makes the server see a
// peer that is not on the loopback range.
import test from 'node:test';
import assert from 'node:assert/strict';
import { networkInterfaces } from 'node:os';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, TAG, hello, logon, pull, run } from './lib/bolt-raw.mjs';

const neo4j = loadDriver();

const REFUSED =
  'authentication is disabled because no user exists; connections from other hosts are refused ' +
  'until a user is created (set LUMIVALE_AUTH or run CREATE USER)';

// The first IPv4 address of this machine outside the loopback range, or none.
function outsideAddress() {
  for (const list of Object.values(networkInterfaces())) {
    for (const a of list ?? []) {
      if (a.family === 'IPv4' && !a.internal && !a.address.startsWith('127.')) return a.address;
    }
  }
  return null;
}

const outside = outsideAddress();
const skip = outside ? false : 'this machine has no address outside the loopback range';

function remoteDriver(server, auth) {
  return neo4j.driver(`bolt://${outside}:${server.port}`, auth ?? neo4j.auth.none(), {
    maxConnectionPoolSize: 1,
    connectionAcquisitionTimeout: 5000,
  });
}

const plain = (server) => server.output.replace(/\x1b\[[0-9;]*m/g, '');

async function failureOf(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('the statement did not fail');
}

test('without users a remote client is refused, a loopback client served; a user opens the door',
  { skip }, async () => {
    const server = await startServer({ args: ['--listen', '0.0.0.0:0', '--grpc-listen', 'none'] });
    try {
      assert.match(plain(server), /Auth\s+no users \(clients on this machine only\)/);
      for (let i = 0; i < 2; i++) {
        const remote = remoteDriver(server);
        try {
          const e = await failureOf(runQuery(remote, 'CREATE (:Leak) RETURN 1'));
          assert.equal(e.code, 'Neo.ClientError.Security.Unauthorized');
          assert.equal(e.message, REFUSED);
        } finally {
          await remote.close();
        }
      }

      // The logon is refused; pipelined requests behind it are neither run nor answered.
      const raw = new RawConnection(server.port, outside);
      assert.deepEqual(await raw.handshake(), [0, 0, 8, 5]);
      await raw.write(Buffer.concat([hello(), logon(), run('CREATE (:Leak)'), pull()]));
      await raw.until(() => raw.closed, 5000, 'the server to close');
      const answers = raw.messages();
      assert.deepEqual(answers.map((m) => m.tag), [TAG.SUCCESS, TAG.FAILURE]);
      assert.ok(answers[1].body.includes(Buffer.from(REFUSED)));

      // Logged once for the address, however often it comes back.
      const lines = plain(server).split('\n').filter((l) => l.includes(`refused connection from ${outside}`));
      assert.equal(lines.length, 1, server.output);
      assert.match(lines[0], /WARN/);
      assert.ok(lines[0].includes(REFUSED));

      const local = connect(server);
      try {
        const r = await runQuery(local, 'MATCH (n:Leak) RETURN count(n) AS c');
        assert.equal(r.records[0].get('c').toNumber(), 0);
        await runQuery(local, "CREATE USER ann SET PASSWORD 'Remote-Pw1' SET ROLE ADMIN");
      } finally {
        await local.close();
      }

      const anonymous = remoteDriver(server);
      try {
        const e = await failureOf(runQuery(anonymous, 'RETURN 1'));
        assert.equal(e.code, 'Neo.ClientError.Security.Unauthorized');
        assert.notEqual(e.message, REFUSED);
      } finally {
        await anonymous.close();
      }
      const ann = remoteDriver(server, neo4j.auth.basic('ann', 'Remote-Pw1'));
      try {
        const r = await runQuery(ann, 'RETURN 1 AS x');
        assert.equal(r.records[0].get('x').toNumber(), 1);
      } finally {
        await ann.close();
      }
    } finally {
      await server.stop();
    }
  });

test('the open setting serves remote clients without users and says so in the banner',
  { skip }, async () => {
    for (const how of [{ args: ['--allow-unauthenticated-remote'] },
      { env: { LUMIVALE_ALLOW_UNAUTHENTICATED_REMOTE: '1' } }]) {
      const server = await startServer({
        args: ['--listen', '0.0.0.0:0', '--grpc-listen', 'none', ...(how.args ?? [])],
        env: how.env ?? {},
      });
      try {
        assert.match(plain(server), /Auth\s+disabled \(open access\)/);
        assert.match(plain(server), /Warning\s+clients on other hosts are served without authentication/);
        const remote = remoteDriver(server);
        try {
          const r = await runQuery(remote, 'RETURN 1 AS x');
          assert.equal(r.records[0].get('x').toNumber(), 1);
        } finally {
          await remote.close();
        }
      } finally {
        await server.stop();
      }
    }
  });
