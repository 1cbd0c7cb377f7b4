// The two gates between statements and the host, on a real server with users: every file a
// statement or procedure opens is confined to the import directory (apoc.log.stream also to the
// server's own log directory), whoever asks and over whichever front end; every outgoing
// connection, apoc.load.jdbc's PostgreSQL host and the relays included, keeps off this machine
// and private networks unless allow_outgoing_to_private is set, and then reaches a PostgreSQL
// server the test starts on loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import {
  mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { grpcClient, authMetadata, executeQuery } from './lib/grpc.mjs';
import { failure } from './lib/failure.mjs';
import { freePort, postgresBinaries, startPostgres } from './lib/postgres.mjs';

const neo4j = loadDriver();
const KEY = 'lmv_e2e_outside_gates_key_0123456789abcdef';
const USERS = {
  admin: { password: 'Admin-pw-1', role: 'ADMIN' },
  reader: { password: 'Reader-pw-1', role: 'READER' },
  editor: { password: 'Editor-pw-1', role: 'EDITOR' },
};

async function usersServer({ args = [], env = {} } = {}) {
  const server = await startServer({
    http: true, grpc: true, args: ['--api-key', KEY, '--auth', `admin:${USERS.admin.password}`, ...args], env,
  });
  const admin = connect(server, neo4j.auth.basic('admin', USERS.admin.password));
  try {
    for (const who of ['reader', 'editor']) {
      await runQuery(admin, `CREATE USER ${who} SET PASSWORD '${USERS[who].password}' SET ROLE ${USERS[who].role}`);
    }
  } finally {
    await admin.close();
  }
  return server;
}

// One statement for one user over one front end: { ok, rows } or { error } with the server's text.
const fronts = {
  async bolt(server, who, query) {
    const driver = connect(server, neo4j.auth.basic(who, USERS[who].password));
    try {
      const r = await runQuery(driver, query);
      return { ok: true, rows: r.records.map((rec) => rec.toObject()) };
    } catch (e) {
      return { error: e.message };
    } finally {
      await driver.close();
    }
  },
  async grpc(server, who, query) {
    const client = grpcClient(server.grpcAddress);
    try {
      const { status } = await executeQuery(client, { query },
        authMetadata({ user: who, password: USERS[who].password }));
      return status.code === 0 ? { ok: true } : { error: status.details };
    } finally {
      client.close();
    }
  },
  // The query route takes the server's API key, not a user.
  async http(server, _who, query) {
    const r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST',
      headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ query }),
    });
    const text = await r.text();
    return r.status === 200 ? { ok: true, text } : { error: text };
  },
};

const OUTSIDE = / is outside the import directory/;

test('apoc.log.stream reads neither the host nor anything out of the import directory, on every front end', async () => {
  const outside = mkdtempSync(join(tmpdir(), 'lumivale-e2e-gates-out-'));
  const logs = mkdtempSync(join(tmpdir(), 'lumivale-e2e-gates-logs-'));
  writeFileSync(join(outside, 'secret.txt'), 'the-secret-line\n');
  const server = await usersServer({ args: ['--log-dir', logs] });
  try {
    const imports = join(server.dir, 'import');
    writeFileSync(join(imports, 'inside.log'), 'one\ntwo\n');
    symlinkSync(join(outside, 'secret.txt'), join(imports, 'link.log'));
    symlinkSync(outside, join(imports, 'linked-dir'));
    const hostile = ['/etc/passwd', 'file:///etc/passwd', '../secret.txt', `${imports}/../../etc/passwd`,
      'link.log', 'linked-dir/secret.txt', join(outside, 'secret.txt'), `${logs}/../secret.txt`];
    for (const front of Object.keys(fronts)) {
      for (const path of hostile) {
        const got = await fronts[front](server, 'reader',
          `CALL apoc.log.stream('${path}') YIELD line RETURN count(*) AS n, collect(line) AS lines`);
        assert.ok(got.error, `${front} ${path}: ${JSON.stringify(got)}`);
        assert.match(got.error, OUTSIDE, `${front} ${path}`);
        assert.ok(got.error.includes(`apoc.log.stream: ${path} is outside the import directory`), got.error);
      }
    }
    // Inside the import directory a READER reads on; the server's own log directory is an
    // ADMIN's, as the log itself is.
    const inside = await fronts.bolt(server, 'reader',
      "CALL apoc.log.stream('inside.log') YIELD line RETURN collect(line) AS lines");
    assert.deepEqual(inside.rows, [{ lines: ['one', 'two'] }]);
    const logFile = readdirSync(logs).find((name) => name.startsWith('lumivale.log'));
    assert.ok(logFile, `no log file in ${logs}`);
    const ownLog = `CALL apoc.log.stream('${join(logs, logFile)}') YIELD line RETURN count(*) AS n`;
    const refused = await fronts.bolt(server, 'reader', ownLog);
    assert.match(refused.error ?? '', /reading the server log requires the admin role/, JSON.stringify(refused));
    const own = await fronts.bolt(server, 'admin', ownLog);
    assert.ok(own.ok && own.rows[0].n.toNumber() > 0, JSON.stringify(own));
  } finally {
    await server.stop();
    rmSync(outside, { recursive: true, force: true });
    rmSync(logs, { recursive: true, force: true });
  }
});

test('every file procedure refuses an EDITOR every path out of the import directory', async () => {
  const outside = mkdtempSync(join(tmpdir(), 'lumivale-e2e-gates-out-'));
  const server = await usersServer();
  try {
    const imports = join(server.dir, 'import');
    // A file out of reach, and two links that lead to it.
    writeFileSync(join(outside, 'data.txt'), '{"a": 1}\n');
    symlinkSync(outside, join(imports, 'out'));
    symlinkSync(join(outside, 'data.txt'), join(imports, 'data-link'));
    // Each path names a place out of the import directory; the writes below never aim at /etc,
    // so a hole would show in `outside`, not as damage to the host.
    const paths = ['../data.txt', join(outside, 'data.txt'), `file://${join(outside, 'data.txt')}`,
      'out/data.txt', 'data-link', 'file:///%2e%2e/%2e%2e/data.txt', `${imports}/../../data.txt`];
    const procedures = {
      'LOAD CSV': (p) => `LOAD CSV FROM '${p}' AS r RETURN count(*)`,
      'apoc.load.json': (p) => `CALL apoc.load.json('${p}') YIELD value RETURN count(*)`,
      'apoc.load.jsonArray': (p) => `CALL apoc.load.jsonArray('${p}') YIELD value RETURN count(*)`,
      'apoc.load.xml': (p) => `CALL apoc.load.xml('${p}') YIELD value RETURN count(*)`,
      'apoc.load.xmlSimple': (p) => `CALL apoc.load.xmlSimple('${p}') YIELD value RETURN count(*)`,
      'apoc.load.arrow': (p) => `CALL apoc.load.arrow('${p}') YIELD value RETURN count(*)`,
      'apoc.load.jdbc': (p) => `CALL apoc.load.jdbc('jdbc:sqlite:${p}', 'SELECT 1') YIELD row RETURN count(*)`,
      'apoc.log.stream': (p) => `CALL apoc.log.stream('${p}') YIELD line RETURN count(*)`,
      'apoc.import.json': (p) => `CALL apoc.import.json('${p}', {})`,
      'apoc.import.graphml': (p) => `CALL apoc.import.graphml('${p}', {})`,
      'apoc.import.xml': (p) => `CALL apoc.import.xml('${p}', {})`,
      'apoc.import.csv': (p) => `CALL apoc.import.csv([{fileName: '${p}', labels: ['X']}], [], {})`,
      'apoc.export.csv.all': (p) => `CALL apoc.export.csv.all('${p}', {})`,
      'apoc.export.json.all': (p) => `CALL apoc.export.json.all('${p}', {})`,
      'apoc.export.graphml.all': (p) => `CALL apoc.export.graphml.all('${p}', {})`,
      'apoc.export.cypher.all': (p) => `CALL apoc.export.cypher.all('${p}', {})`,
      'apoc.export.arrow.all': (p) => `CALL apoc.export.arrow.all('${p}', {})`,
    };
    const driver = connect(server, neo4j.auth.basic('editor', USERS.editor.password));
    try {
      await runQuery(driver, "CREATE (:Thing {name: 'x'})");
      const holes = [];
      for (const [name, statement] of Object.entries(procedures)) {
        for (const path of paths) {
          const e = await failure(runQuery(driver, statement(path))).catch((err) => err);
          if (!OUTSIDE.test(e.message ?? '')) holes.push(`${name} ${path}: ${e.message}`);
        }
      }
      assert.deepEqual(holes, []);
    } finally {
      await driver.close();
    }
    assert.deepEqual(readdirSync(outside).sort(), ['data.txt']);
    assert.equal(readFileSync(join(outside, 'data.txt'), 'utf8'), '{"a": 1}\n');
  } finally {
    await server.stop();
    rmSync(outside, { recursive: true, force: true });
  }
});

test('apoc.load.jdbc takes none of libpq\'s keywords that read a file or name a second address', async (t) => {
  const bin = postgresBinaries();
  if (!bin) {
    t.skip('PostgreSQL server programs not found under /usr/lib/postgresql/*/bin (package postgresql)');
    return;
  }
  const pg = await startPostgres(bin);
  const outside = mkdtempSync(join(tmpdir(), 'lumivale-e2e-gates-pgpass-'));
  try {
    pg.psql("CREATE ROLE loader LOGIN PASSWORD 'Stored-pw-1'");
    pg.psql('CREATE DATABASE shop OWNER loader');
    // A password file, a service file and a key outside the import directory: a READER's URL must
    // make libpq read none of them.
    const passfile = join(outside, 'pgpass');
    writeFileSync(passfile, `*:*:*:loader:Stored-pw-1\n`, { mode: 0o600 });
    writeFileSync(join(outside, 'pg_service.conf'), `[x]\nhost=127.0.0.1\nport=${pg.port}\ndbname=shop\nuser=loader\npassword=Stored-pw-1\n`);
    const server = await usersServer({ env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true', PGSYSCONFDIR: outside } });
    try {
      const base = `jdbc:postgresql://loader@127.0.0.1:${pg.port}/shop`;
      const load = (u) => `CALL apoc.load.jdbc('${u}', 'SELECT current_user AS u') YIELD row RETURN row.u AS u`;
      const options = [['passfile', passfile], ['sslrootcert', join(outside, 'root.crt')],
        ['sslcert', join(outside, 'client.crt')], ['sslkey', join(outside, 'client.key')],
        ['sslcrl', join(outside, 'root.crl')], ['sslcrldir', outside], ['sslpassword', 'x'],
        ['service', 'x'], ['hostaddr', '127.0.0.1'], ['requirepeer', 'postgres'], ['krbsrvname', 'x'],
        ['gsslib', 'gssapi']];
      for (const who of ['reader', 'editor', 'admin']) {
        for (const [keyword, value] of options) {
          const got = await fronts.bolt(server, who, load(`${base}?${keyword}=${encodeURIComponent(value)}`));
          assert.equal(got.error, `apoc.load.jdbc: jdbc option \`${keyword}\` is not allowed`, `${who} ${keyword}`);
        }
        // The key=value form is no URL this loader takes; its password is masked in the refusal.
        const pairs = await fronts.bolt(server, who, load(`host=127.0.0.1 port=${pg.port} dbname=shop user=loader password=Kv-pw-9`));
        assert.ok(pairs.error?.startsWith('apoc.load.jdbc: unsupported JDBC url `host=127.0.0.1'), JSON.stringify(pairs));
        assert.ok(pairs.error.includes('password=******'), pairs.error);
        assert.ok(!pairs.error.includes('Kv-pw-9'), pairs.error);
      }
      // The keywords a loader needs still work, with the password given in the URL.
      const ok = await fronts.bolt(server, 'reader',
        load(`jdbc:postgresql://loader:Stored-pw-1@127.0.0.1:${pg.port}/shop?sslmode=disable&connect_timeout=5&application_name=e2e`));
      assert.deepEqual(ok, { ok: true, rows: [{ u: 'loader' }] });
    } finally {
      await server.stop();
    }
  } finally {
    pg.stop();
    rmSync(outside, { recursive: true, force: true });
  }
});

test('apoc.load.jdbc reaches a PostgreSQL server on loopback only with allow_outgoing_to_private', async (t) => {
  const bin = postgresBinaries();
  if (!bin) {
    t.skip('PostgreSQL server programs not found under /usr/lib/postgresql/*/bin (package postgresql)');
    return;
  }
  const pg = await startPostgres(bin);
  try {
    pg.psql("CREATE ROLE loader LOGIN PASSWORD 'p'");
    pg.psql('CREATE DATABASE shop OWNER loader');
    const closed = await freePort();
    const url = (host, port = pg.port) => `jdbc:postgresql://loader:p@${host}:${port}/shop`;
    const load = (u) => `CALL apoc.load.jdbc('${u}', 'SELECT 1 AS one') YIELD row RETURN row.one AS one`;

    let server = await usersServer();
    try {
      // Refused before any connection: a listening port and a closed one give the same answer,
      // and nothing of what listens shows.
      for (const [u, refused] of [[url('127.0.0.1'), '127.0.0.1'], [url('127.0.0.1', closed), '127.0.0.1'],
        [url('localhost'), 'localhost: ']]) {
        for (const who of ['editor', 'admin']) {
          const got = await fronts.bolt(server, who, load(u));
          assert.ok(got.error, `${u}: ${JSON.stringify(got)}`);
          assert.match(got.error, /^apoc\.load\.jdbc: .*is not an allowed outgoing address \(.*; allow_outgoing_to_private permits it\)$/, u);
          assert.ok(got.error.includes(refused), got.error);
          assert.doesNotMatch(got.error, /password authentication|Connection refused|:p@/, got.error);
        }
      }
    } finally {
      await server.stop();
    }

    server = await usersServer({ env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' } });
    try {
      const got = await fronts.bolt(server, 'editor', load(url('127.0.0.1')));
      assert.deepEqual(got, { ok: true, rows: [{ one: neo4j.int(1) }] });
      // A wrong password of one letter: the error names the failure and masks only the password.
      const wrong = await fronts.bolt(server, 'editor', load(`jdbc:postgresql://loader:q@127.0.0.1:${pg.port}/shop`));
      assert.match(wrong.error, /password authentication failed for user "loader"/);
    } finally {
      await server.stop();
    }
  } finally {
    pg.stop();
  }
});

test('the relays to the outside service keep off this machine unless allowed', async () => {
  const stub = net.createServer((s) => s.end('HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}'));
  await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
  let seen = 0;
  stub.on('connection', () => { seen += 1; });
  const server = await startServer({
    http: true, args: ['--api-key', KEY, '--api-base', `http://127.0.0.1:${stub.address().port}/`],
  });
  try {
    const r = await fetch(`${server.httpUrl}/api/feedback`, {
      method: 'POST', headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ message: 'hi' }),
    });
    const text = await r.text();
    assert.equal(r.status, 502, text);
    assert.match(text, /127\.0\.0\.1 is not an allowed outgoing address \(a loopback address;/);
    assert.equal(seen, 0);
  } finally {
    await server.stop();
    await new Promise((resolve) => stub.close(resolve));
  }
});
