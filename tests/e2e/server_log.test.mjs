// What the server log says about clients: a client that closes (politely or by dropping its
// socket, at any point) leaves info lines only; one that breaks the protocol is a warning naming
// its address; ERROR is kept for faults of the server itself.
import test from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, hello, logon, run } from './lib/bolt-raw.mjs';

const plainLines = (server) => server.output.replace(/\x1b\[[0-9;]*m/g, '').split('\n');

async function dropRightAway(port) {
  const socket = net.connect(port, '127.0.0.1');
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.destroy();
}

test('clients that close leave no ERROR line; a protocol violation is a warning with the peer',
  async () => {
    const server = await startServer({ args: ['--grpc-listen', 'none'] });
    try {
      const driver = connect(server);
      assert.equal((await runQuery(driver, 'RETURN 1 AS x')).records[0].get('x').toNumber(), 1);
      await driver.close();

      await dropRightAway(server.port);

      const afterHandshake = new RawConnection(server.port);
      await afterHandshake.handshake();
      afterHandshake.socket.destroy();

      const midStatement = new RawConnection(server.port);
      await midStatement.handshake();
      await midStatement.write(Buffer.concat([hello(), logon(), run('UNWIND range(1, 100000) AS i RETURN i')]));
      await midStatement.waitMessages(3);
      midStatement.socket.destroy();

      const badMagic = new RawConnection(server.port);
      await badMagic.ready;
      const port = badMagic.socket.localPort;
      await badMagic.write(Buffer.from([1, 2, 3, 4, ...new Array(16).fill(0)]));
      await badMagic.until(() => badMagic.closed, 5000, 'the server to close');

      const warning = await server.waitForOutput(new RegExp(`WARN .*127\\.0\\.0\\.1:${port}.*`));
      assert.ok(warning[0]);
      const closedLines = () => plainLines(server).filter((l) => /INFO .*connection closed/.test(l));
      const deadline = Date.now() + 5000;
      while (closedLines().length < 5 && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 20));
      }
      assert.equal(closedLines().length, 5, server.output);
      const errors = plainLines(server).filter((l) => / ERROR /.test(l));
      assert.deepEqual(errors, []);
    } finally {
      await server.stop();
    }
  });

test('a log written to a pipe or a file is plain text, even with colour not turned off',
  async () => {
    const logDir = mkdtempSync(join(tmpdir(), 'lumivale-log-'));
    // NO_COLOR empty: only the missing terminal keeps the escape codes out.
    const server = await startServer({ args: ['--log-dir', logDir], env: { NO_COLOR: '' } });
    try {
      const driver = connect(server);
      await runQuery(driver, 'RETURN 1 AS x');
      await driver.close();
      await server.waitForOutput(/INFO /);
    } finally {
      await server.stop();
    }
    try {
      assert.ok(!server.output.includes('\x1b'), JSON.stringify(server.output.slice(0, 400)));
      const files = readdirSync(logDir);
      assert.ok(files.length > 0, 'the log directory holds a file');
      for (const file of files) {
        const text = readFileSync(join(logDir, file), 'utf8');
        assert.match(text, / INFO /);
        assert.ok(!text.includes('\x1b'), `${file}: ${JSON.stringify(text.slice(0, 400))}`);
      }
    } finally {
      rmSync(logDir, { recursive: true, force: true });
    }
  });
