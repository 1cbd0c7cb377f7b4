// What a statement can reach outside the graph: LOAD CSV reads files only inside the import
// directory, fetches no loopback or private address unless the server allows it, and the
// password given in the environment is gone from the server's environment once it has started.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

const count = async (driver, url) =>
  (await runQuery(driver, `LOAD CSV FROM '${url}' AS r RETURN count(*) AS n`)).records[0]
    .get('n')
    .toNumber();

test('a READER reads files of the import directory and nothing else; the password leaves the environment',
  async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-access-'));
    const password = 'a-long-password';
    const server = await startServer({ dataDir: dir, env: { LUMIVALE_AUTH: `admin:${password}` } });
    try {
      // The environment the system shows for the running server holds no password.
      const environ = readFileSync(`/proc/${server.child.pid}/environ`, 'latin1');
      assert.ok(!environ.includes('LUMIVALE_AUTH'), 'LUMIVALE_AUTH still in the environment');
      assert.ok(!environ.includes(password), 'the password is still in the environment');

      const admin = connect(server, neo4j.auth.basic('admin', password));
      await runQuery(admin, "CREATE USER reader SET PASSWORD 'Reader-pw-1' SET ROLE READER");
      await admin.close();

      // The default import directory is made at start-up inside the data directory.
      writeFileSync(join(dir, 'import', 'people.csv'), 'name\nada\nbob\n');
      symlinkSync('/etc/passwd', join(dir, 'import', 'passwd.csv'));
      const reader = connect(server, neo4j.auth.basic('reader', 'Reader-pw-1'));
      try {
        assert.equal(await count(reader, 'file:///people.csv'), 3);
        const headed = await runQuery(reader,
          "LOAD CSV WITH HEADERS FROM 'file:///people.csv' AS r RETURN r.name AS name, file() AS f");
        assert.deepEqual(headed.records.map((r) => [r.get('name'), r.get('f')]),
          [['ada', '/people.csv'], ['bob', '/people.csv']]);
        for (const url of ['file:///etc/passwd', 'file:///proc/self/environ',
          'file:///../../etc/passwd', 'file:///%2e%2e/%2e%2e/etc/passwd', 'file:///passwd.csv',
          'file://otherhost/people.csv', `file://${join(dir, 'import')}/../../../etc/passwd`]) {
          const e = await failure(count(reader, url));
          assert.equal(e.message, `LOAD CSV: ${url} is outside the import directory`, url);
        }
      } finally {
        await reader.close();
      }
    } finally {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

test('http sources on loopback are refused unless allow_outgoing_to_private is set', async () => {
  const web = createServer((req, res) => {
    if (req.url === '/x.csv') {
      res.writeHead(200, { 'content-type': 'text/csv' });
      res.end('a\n1\n2\n');
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${web.address().port}/x.csv`;
  const localhost = `http://localhost:${web.address().port}/x.csv`;
  try {
    let server = await startServer();
    try {
      const driver = connect(server);
      try {
        const e = await failure(count(driver, url));
        assert.equal(e.message, `LOAD CSV: cannot fetch '${url}': 127.0.0.1 is not an allowed ` +
          'outgoing address (a loopback address; allow_outgoing_to_private permits it)');
        // A name is checked after it is resolved.
        const named = await failure(count(driver, localhost));
        assert.match(named.message, /^LOAD CSV: cannot fetch '.*': \S+ is not an allowed outgoing address \(a loopback address;/);
      } finally {
        await driver.close();
      }
    } finally {
      await server.stop();
    }
    server = await startServer({ env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' } });
    try {
      const driver = connect(server);
      try {
        assert.equal(await count(driver, url), 3);
      } finally {
        await driver.close();
      }
    } finally {
      await server.stop();
    }
  } finally {
    await new Promise((resolve) => web.close(resolve));
  }
});
