// The server's own statements over gRPC with the real client library: users, roles enforced on
// the next statement, databases and aliases, the procedure shortcuts beside the engine's own
// answers, the refusals with their codes, passwords kept out of every output, and the ids of
// Bolt connections.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, TAG, hello } from './lib/bolt-raw.mjs';
import { authMetadata, call, grpcClient, grpcLibrary, statusCodes, executeQuery } from './lib/grpc.mjs';

const neo4j = loadDriver();
const codes = statusCodes();

// Every item of `requests` sent on one QueryChannel, and the call's status.
function channel(client, requests, metadata) {
  const { grpc } = grpcLibrary();
  return new Promise((resolve) => {
    const items = [];
    const stream = client.QueryChannel(metadata ?? new grpc.Metadata());
    stream.on('data', (item) => items.push(item));
    stream.on('error', (error) => resolve({ items, status: { code: error.code, details: error.details } }));
    stream.on('end', () => resolve({ items, status: { code: 0, details: '' } }));
    for (const r of requests) stream.write(r);
    stream.end();
  });
}

// A channel kept open: send() resolves to the items of one request, up to its summary or error.
function openChannel(client, metadata) {
  const stream = client.QueryChannel(metadata);
  let items = [];
  let waiting = null;
  let status = null;
  let ended = null;
  const done = new Promise((resolve) => { ended = resolve; });
  stream.on('data', (item) => {
    items.push(item);
    if ((item.item === 'summary' || item.item === 'error') && waiting) {
      const w = waiting;
      waiting = null;
      const got = items;
      items = [];
      w(got);
    }
  });
  stream.on('error', (e) => { status = { code: e.code }; ended(status); });
  stream.on('end', () => { status = { code: 0 }; ended(status); });
  return {
    send(request) {
      return new Promise((resolve) => { waiting = resolve; stream.write(request); });
    },
    close() {
      stream.end();
      return done;
    },
  };
}

function plain(v) {
  if (v.kind === 'list_value') return v.list_value.values.map(plain);
  if (v.kind === 'int_value') return Number(v.int_value);
  return v[v.kind];
}

// The answer of one statement: { columns, rows (plain values), summary } or { code, details }.
async function run(client, query, metadata, extra = {}) {
  const r = await executeQuery(client, { query, ...extra }, metadata);
  if (r.status.code !== 0) return { code: r.status.code, details: r.status.details };
  assert.equal(r.items[0].item, 'header', query);
  assert.equal(r.items.at(-1).item, 'summary', query);
  return {
    columns: r.items[0].header.columns,
    rows: r.items.slice(1, -1).map((i) => i.record.values.map(plain)),
    summary: r.items.at(-1).summary,
  };
}

async function ok(client, query, metadata, extra) {
  const r = await run(client, query, metadata, extra);
  assert.equal(r.code, undefined, `${query}: ${r.details}`);
  return r;
}

async function refused(client, query, metadata, code, details) {
  const r = await run(client, query, metadata);
  assert.deepEqual([r.code, r.details], [code, details], query);
}

function grpcLogsIn(client, user, password) {
  return run(client, 'RETURN 1', authMetadata({ user, password })).then((r) => r.code === undefined);
}

test('users: created, listed, refused, enforced at once, kept over SIGKILL, never logged',
  async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-grpc-admin-'));
    const logDir = join(dir, 'logs');
    const args = ['--auth', 'admin:Secret123', '--log-level', 'trace', '--log-dir', logDir];
    let server = await startServer({ grpc: true, dataDir: join(dir, 'data'), args });
    let client = grpcClient(server.grpcAddress);
    const admin = authMetadata({ user: 'admin', password: 'Secret123' });
    const bob = authMetadata({ user: 'bob', password: 'S3cret-Pw' });
    const outputs = [];
    let killed = false;
    try {
      const created = await ok(client, "CREATE USER Bob SET PASSWORD 'S3cret-Pw' SET ROLE EDITOR;",
        admin);
      assert.deepEqual(created.columns, []);
      assert.deepEqual(created.rows, []);
      assert.equal(created.summary.query_type, 's');
      assert.equal(created.summary.bookmark, '');
      assert.equal(created.summary.contains_updates, false);
      await ok(client, "CREATE USER eve SET PASSWORD 'S3cret-Pw'", admin);
      const users = await ok(client, 'SHOW USERS', admin);
      assert.deepEqual(users.columns, ['user', 'role']);
      assert.deepEqual(users.rows, [['admin', 'ADMIN'], ['bob', 'EDITOR'], ['eve', 'READER']]);
      assert.equal(users.summary.query_type, 'r');
      // One wrong log-on, whose password must not be logged either.
      assert.equal(await grpcLogsIn(client, 'admin', 'Wrong-Pw-77'), false);
      assert.equal(await grpcLogsIn(client, 'bob', 'S3cret-Pw'), true);
      const bolt = connect(server, neo4j.auth.basic('bob', 'S3cret-Pw'));
      assert.equal((await runQuery(bolt, 'RETURN 1 AS one')).records[0].get('one').toNumber(), 1);
      await bolt.close();

      const cases = [
        ["CREATE USER bob SET PASSWORD 'x'", codes.ALREADY_EXISTS, "user 'bob' already exists"],
        ["CREATE USER c SET PASSWORD ''", codes.INVALID_ARGUMENT, 'password must not be empty'],
        ['CREATE USER c', codes.INVALID_ARGUMENT,
          "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]"],
        ['CREATE USER c SET PASSWORD "pw"', codes.INVALID_ARGUMENT,
          "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]"],
        ['ALTER USER bob x', codes.INVALID_ARGUMENT,
          'ALTER USER requires SET PASSWORD and/or SET ROLE'],
        ['ALTER USER bob SET ROLE KING', codes.INVALID_ARGUMENT,
          "invalid role 'KING': must be ADMIN, EDITOR, or READER"],
        ['ALTER USER nobody SET ROLE ADMIN', codes.NOT_FOUND, "user 'nobody' does not exist"],
        ['ALTER USER admin SET ROLE READER', codes.FAILED_PRECONDITION,
          "cannot remove the last admin user 'admin'"],
        ['DROP USER admin', codes.PERMISSION_DENIED, 'cannot drop the currently logged-in user'],
        ['DROP USERS bob', codes.NOT_FOUND, "user 's bob' does not exist"],
        ['DROP USER', codes.INVALID_ARGUMENT, 'DROP USER requires a username'],
      ];
      for (const [statement, code, details] of cases) await refused(client, statement, admin, code, details);
      // Not a form: the engine answers it.
      const spaced = await run(client, 'SHOW USERS ;', admin);
      assert.equal(spaced.code, codes.INVALID_ARGUMENT);
      assert.match(spaced.details, /^syntax error/);

      // An EDITOR may write but not administer, whatever the spelling.
      await ok(client, 'CREATE (:ByBob)', bob);
      await refused(client, "CREATE USER x SET PASSWORD 'p'", bob, codes.PERMISSION_DENIED,
        'admin privilege required');
      await refused(client, "CREATE Uſer x SET PASSWORD 'p' SET ROLE ADMIN", bob,
        codes.PERMISSION_DENIED, 'admin privilege required');
      // A demoted user loses writing with the next statement, on a channel opened before too.
      const open = openChannel(client, bob);
      assert.deepEqual((await open.send({ request_id: 1, query: 'CREATE (:ByBob)' })).map((i) => i.item),
        ['header', 'summary']);
      await ok(client, 'ALTER USER bob SET ROLE READER', admin);
      assert.deepEqual((await open.send({ request_id: 2, query: 'CREATE (:ByBob)' }))
        .map((i) => [i.item, i.error?.code, i.error?.message]),
      [['error', codes.PERMISSION_DENIED, 'write privilege required']]);
      assert.equal((await open.close()).code, 0);
      await refused(client, 'CREATE (n)', bob, codes.PERMISSION_DENIED, 'write privilege required');
      await refused(client, 'SHOW USERS', bob, codes.PERMISSION_DENIED, 'admin privilege required');
      const dbs = await ok(client, 'SHOW DATABASES', bob);
      assert.deepEqual(dbs.rows.map((r) => r[0]), ['lumivale']);
      assert.deepEqual((await ok(client, 'CALL db.labels()', bob)).rows, [['ByBob']]);

      // On a channel every failing administration statement is one error item with code 13.
      const items = await channel(client, [
        { request_id: 1, query: 'SHOW USERS' },
        { request_id: 2, query: "CREATE USER bob SET PASSWORD 'x'" },
        { request_id: 3, query: 'CREATE DATABASE my-db' },
        { request_id: 4, query: 'DROP USER admin' },
        { request_id: 5, query: 'SHOW USERS', database: 'nope' },
      ], admin);
      assert.equal(items.status.code, 0, items.status.details);
      assert.deepEqual(items.items.map((i) => `${i.request_id}:${i.item}`),
        ['1:header', '1:record', '1:record', '1:record', '1:summary', '2:error', '3:error', '4:error',
          '5:error']);
      assert.deepEqual(items.items.slice(5).map((i) => [i.error.code, i.error.message]), [
        [13, "user 'bob' already exists"],
        [13, "invalid database name 'my-db': must contain only alphanumeric characters and underscores"],
        [13, 'cannot drop the currently logged-in user'],
        [codes.NOT_FOUND, "database 'nope' not found"],
      ]);
      const readerChannel = await channel(client, [{ request_id: 1, query: 'SHOW USERS' }], bob);
      assert.deepEqual(readerChannel.items.map((i) => [i.error?.code, i.error?.message]),
        [[codes.PERMISSION_DENIED, 'admin privilege required']]);

      // Inside a write transaction on the default database that has written (it holds the
      // writer lock from its first write): user changes are refused (their file write needs the
      // writer lock that transaction holds), the other statements run outside it.
      const begun = await call(client, 'BeginTransaction', {}, admin);
      assert.equal(begun.error, undefined, begun.error?.details);
      const tx = { transaction_id: begun.value.transaction_id };
      await ok(client, 'CREATE (:InTx)', admin, tx);
      const inTx = await run(client, "CREATE USER zed SET PASSWORD 'Zed-Pw-1'", admin, tx);
      assert.deepEqual([inTx.code, inTx.details], [codes.FAILED_PRECONDITION,
        'user commands cannot run inside a write transaction on the default database']);
      await ok(client, 'CREATE DATABASE made_in_tx', admin, tx);
      assert.deepEqual((await ok(client, 'SHOW USERS', admin, tx)).rows.map((r) => r[0]),
        ['admin', 'bob', 'eve']);
      const rolledBack = await call(client, 'RollbackTransaction', tx, admin);
      assert.equal(rolledBack.error, undefined, rolledBack.error?.details);
      assert.deepEqual((await ok(client, 'MATCH (n:InTx) RETURN n', admin)).rows, []);
      assert.ok((await ok(client, 'SHOW DATABASES', admin)).rows.some((r) => r[0] === 'made_in_tx'),
        'not undone by the rollback');

      // The last answered change is in the file when the process dies without a shutdown.
      await ok(client, "ALTER USER bob SET PASSWORD 'N3w-Pw' SET ROLE EDITOR", admin);
      const gone = new Promise((resolve) => server.child.once('exit', resolve));
      server.child.kill('SIGKILL');
      await gone;
      killed = true;
    } finally {
      client.close();
      if (!killed) await server.stop();
      outputs.push(server.output);
    }

    server = await startServer({ grpc: true, dataDir: join(dir, 'data'), args });
    client = grpcClient(server.grpcAddress);
    try {
      assert.equal(await grpcLogsIn(client, 'bob', 'S3cret-Pw'), false);
      assert.equal(await grpcLogsIn(client, 'bob', 'N3w-Pw'), true);
      const users = await ok(client, 'SHOW USERS', admin);
      assert.deepEqual(users.rows, [['admin', 'ADMIN'], ['bob', 'EDITOR'], ['eve', 'READER']]);
    } finally {
      client.close();
      await server.stop();
      outputs.push(server.output);
    }
    const secrets = ['S3cret-Pw', 'N3w-Pw', 'Secret123', 'Wrong-Pw-77'];
    for (const output of outputs) {
      for (const s of secrets) assert.ok(!output.includes(s), `${s} in the server's output`);
    }
    const files = readdirSync(logDir);
    assert.ok(files.length > 0, 'log files written');
    const logged = files.map((f) => readFileSync(join(logDir, f), 'utf8')).join('\n');
    assert.ok(logged.includes('SET PASSWORD'), 'the statements were logged, masked');
    for (const s of secrets) assert.ok(!logged.includes(s), `${s} in a log file`);
    rmSync(dir, { recursive: true, force: true });
  });

test('databases and aliases, with and without dropping allowed', async () => {
  for (const allowDrop of [false, true]) {
    const server = await startServer({ grpc: true, args: allowDrop ? ['--allow-drop-database'] : [] });
    const client = grpcClient(server.grpcAddress);
    try {
      const created = await ok(client, 'CREATE DATABASE My_DB');
      assert.equal(created.summary.query_type, 's');
      await ok(client, 'CREATE ALIAS a FOR DATABASE my_db');
      const columns = ['name', 'currentStatus', 'default', 'current', 'readOnly', 'aliases'];
      const fromDefault = await ok(client, 'SHOW DATABASES');
      assert.deepEqual(fromDefault.columns, columns);
      assert.deepEqual(fromDefault.rows, [
        ['lumivale', 'online', true, true, false, []],
        ['my_db', 'online', false, false, false, ['a']],
      ]);
      // Addressed through its alias, the database itself is the current one.
      const fromAlias = await ok(client, 'SHOW DATABASES;', undefined, { database: 'a' });
      assert.deepEqual(fromAlias.rows.map((r) => [r[0], r[3]]), [['lumivale', false], ['my_db', true]]);
      assert.deepEqual((await ok(client, 'SHOW ALIASES')).rows, [['a', 'my_db']]);
      // Carried out in read mode too.
      await ok(client, 'CREATE DATABASE other', undefined, { access_mode: 'r' });

      const cases = [
        ['CREATE DATABASE my-db', codes.INVALID_ARGUMENT,
          "invalid database name 'my-db': must contain only alphanumeric characters and underscores"],
        ['CREATE DATABASE', codes.INVALID_ARGUMENT, 'CREATE DATABASE requires a database name'],
        ['create database MY_DB', codes.ALREADY_EXISTS, "database 'my_db' already exists"],
        ["LOAD DATABASE x FROM '../x.lmvb'", codes.INVALID_ARGUMENT,
          "path traversal ('..') is not allowed"],
        ['LOAD DATABASE x', codes.INVALID_ARGUMENT,
          "LOAD DATABASE requires: LOAD DATABASE <name> FROM '<file>'"],
        ["LOAD DATABASE fromage FROM 'f.lmvb'", codes.INVALID_ARGUMENT,
          'LOAD DATABASE requires a database name and file path'],
        ['CREATE ALIAS a FOR DATABASE my_db', codes.ALREADY_EXISTS, "alias 'a' already exists"],
        ['CREATE ALIAS b FOR DATABASE missing', codes.NOT_FOUND,
          "target database 'missing' does not exist"],
        ['CREATE ALIAS a-b FOR DATABASE my_db', codes.INVALID_ARGUMENT,
          "invalid alias name 'a-b': must contain only alphanumeric characters and underscores"],
        ['DROP ALIAS zz', codes.NOT_FOUND, "alias 'zz' does not exist"],
        ['ALTER ALIAS a my_db', codes.INVALID_ARGUMENT,
          'ALTER ALIAS requires: ALTER ALIAS <name> SET DATABASE <target>'],
        ['DROP DATABASE my_db', codes.FAILED_PRECONDITION, allowDrop
          ? "cannot drop database 'my_db': referenced by alias(es): a"
          : 'DROP DATABASE is disabled. Start server with LUMIVALE_ALLOW_DROP_DATABASE=true to enable.'],
      ];
      for (const [statement, code, details] of cases) await refused(client, statement, undefined, code, details);
      await ok(client, 'ALTER ALIAS a SET DATABASE other');
      assert.deepEqual((await ok(client, 'SHOW ALIASES')).rows, [['a', 'other']]);
      if (allowDrop) {
        await ok(client, 'DROP ALIAS a');
        await ok(client, 'DROP DATABASE my_db');
        await refused(client, 'DROP DATABASE lumivale', undefined, codes.FAILED_PRECONDITION,
          "cannot drop the currently active database 'lumivale'");
        const fromOther = await run(client, 'DROP DATABASE lumivale', undefined, { database: 'other' });
        assert.deepEqual([fromOther.code, fromOther.details],
          [codes.FAILED_PRECONDITION, "cannot drop the default database 'lumivale'"]);
        assert.deepEqual((await ok(client, 'SHOW DATABASES')).rows.map((r) => r[0]),
          ['lumivale', 'other']);
      }
    } finally {
      client.close();
      await server.stop();
    }
  }
});

test('the procedure shortcuts answer what the engine answers', async () => {
  const server = await startServer({ grpc: true });
  const client = grpcClient(server.grpcAddress);
  try {
    const empty = await ok(client, 'CALL db.labels()');
    assert.deepEqual([empty.columns, empty.rows], [['label'], []]);
    await ok(client, "CREATE (:Zed {b: 1})-[:KNOWS {c: 2}]->(:Alpha {a: 'x'})");
    const engine = async (q) => (await ok(client, q)).rows;
    const labels = await engine('CALL db.labels() YIELD label RETURN label');
    assert.deepEqual(labels, [['Alpha'], ['Zed']]);
    for (const q of ['CALL db.labels()', 'call DB.LABELS', 'CALL db.labels(']) {
      const r = await ok(client, q);
      assert.deepEqual([r.columns, r.rows, r.summary.query_type], [['label'], labels, 'r'], q);
    }
    assert.deepEqual((await ok(client, 'CALL db.propertyKeys')).rows,
      await engine('CALL db.propertyKeys() YIELD propertyKey RETURN propertyKey'));
    assert.deepEqual((await ok(client, 'CALL db.relationshipTypes()')).rows, [['KNOWS']]);
    const ping = await ok(client, 'CALL db.ping()');
    assert.deepEqual([ping.columns, ping.rows], [[], []]);
    const components = await ok(client, 'CALL dbms.components()');
    const viaEngine = await ok(client, 'CALL dbms.components() YIELD name, versions, edition ' +
      'RETURN name, versions, edition');
    assert.deepEqual([components.columns, components.rows], [viaEngine.columns, viaEngine.rows]);
    // Not the short form, so the engine runs them, with the same answer.
    for (const q of [' CALL db.labels()', 'CALL db.labels();', 'CALL db.labels() YIELD label']) {
      assert.deepEqual((await ok(client, q)).rows, labels, q);
    }
  } finally {
    client.close();
    await server.stop();
  }
});

// Each way in runs one statement for one user and tells the answer in one line: the columns (when
// there are rows) and the rows, or the refusal's code and text. The transactions run the statement as their only one and
// are rolled back; the HTTP query route takes the API key, never a user.
const KINDS_KEY = 'lmv_e2e_grpc_admin_kinds_0123456789abcdef';
const KINDS_USERS = { admin: 'Admin-Pw-1', rita: 'Rita-Pw-1' };
const rowsLine = (columns, rows) => `${columns.join(',')}=${JSON.stringify(rows)}`;
const kindsWays = {
  async bolt(server, who, text, inTransaction) {
    const driver = connect(server, neo4j.auth.basic(who, KINDS_USERS[who]));
    const session = driver.session();
    try {
      const tx = inTransaction ? await session.beginTransaction() : null;
      try {
        const r = await (tx ?? session).run(text);
        return rowsLine(r.records.length > 0 ? r.records[0].keys : [],
          r.records.map((rec) => rec.keys.map((k) => {
            const v = rec.get(k);
            return neo4j.isInt(v) ? v.toNumber() : v;
          })));
      } finally {
        if (tx?.isOpen()) await tx.rollback();
      }
    } catch (e) {
      return `${e.code}: ${e.message}`;
    } finally {
      await session.close();
      await driver.close();
    }
  },
  async grpc(server, who, text, inTransaction) {
    const client = grpcClient(server.grpcAddress);
    const metadata = authMetadata({ user: who, password: KINDS_USERS[who] });
    try {
      let transaction_id;
      if (inTransaction) {
        const begun = await call(client, 'BeginTransaction', {}, metadata);
        assert.equal(begun.error, undefined, begun.error?.details);
        transaction_id = begun.value.transaction_id;
      }
      const r = await run(client, text, metadata, transaction_id ? { transaction_id } : {});
      if (transaction_id) await call(client, 'RollbackTransaction', { transaction_id }, metadata);
      if (r.code !== undefined) {
        return `${Object.keys(codes).find((k) => codes[k] === r.code)}: ${r.details}`;
      }
      return rowsLine(r.rows.length > 0 ? r.columns : [], r.rows);
    } finally {
      client.close();
    }
  },
  async http(server, who, text) {
    const r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST',
      headers: { 'x-api-key': KINDS_KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ query: text }),
    });
    const body = await r.json();
    return r.status === 200 ? rowsLine(body.rows.length > 0 ? body.columns : [], body.rows)
      : `${r.status}: ${body.error}`;
  },
};

test('each kind of statement gets its answer on every way in, in a transaction or not', async () => {
  const server = await startServer({ grpc: true, http: true,
    args: ['--api-key', KINDS_KEY, '--auth', `admin:${KINDS_USERS.admin}`] });
  try {
    const admin = connect(server, neo4j.auth.basic('admin', KINDS_USERS.admin));
    try {
      await runQuery(admin, `CREATE USER rita SET PASSWORD '${KINDS_USERS.rita}'`);
      await runQuery(admin, 'CREATE INDEX FOR (n:Kind) ON (n.k)');
    } finally {
      await admin.close();
    }
    const users = 'user,role=[["admin","ADMIN"],["rita","READER"]]';
    const adminRequired = { bolt: 'Neo.ClientError.Security.Forbidden: admin privilege required',
      grpc: 'PERMISSION_DENIED: admin privilege required' };
    const usage = 'CREATE USER <name> SET PASSWORD \'<pass>\' [SET ROLE ADMIN|EDITOR|READER]';
    // One row per statement kind: its answer on Bolt and gRPC (the same in and out of a
    // transaction unless `tx` says otherwise) and on the HTTP query route.
    const rows = [
      { who: 'admin', text: 'SHOW USERS', bolt: users, grpc: users,
        http: '400: syntax error at position 0: unexpected token: Show' },
      { who: 'rita', text: 'SHOW USERS', ...adminRequired,
        http: '400: syntax error at position 0: unexpected token: Show' },
      { who: 'admin', text: 'CREATE USER ann', bolt: `Neo.ClientError.Statement.SyntaxError: ${usage}`,
        grpc: `INVALID_ARGUMENT: ${usage}`,
        http: '400: syntax error at position 7: expected LParen, found Ident("USER")' },
      // The engine's SHOW USERS takes no more words, on a server with users too.
      { who: 'admin', text: 'SHOW USERS x',
        bolt: 'Neo.ClientError.Statement.SyntaxError: at position 0: unexpected token: Show',
        grpc: 'INVALID_ARGUMENT: syntax error at position 0: unexpected token: Show',
        http: '400: syntax error at position 0: unexpected token: Show' },
      // Bolt lists the indexes itself; gRPC and HTTP leave the text to the engine.
      { who: 'rita', text: 'SHOW INDEX INFO',
        bolt: 'index type,label,property,count=[["label+property","Kind","k",0]]',
        grpc: 'INVALID_ARGUMENT: syntax error at position 11: unexpected token after query: Ident("INFO")',
        http: '400: syntax error at position 11: unexpected token after query: Ident("INFO")' },
      { who: 'rita', text: 'CALL db.ping()', bolt: '=[]', grpc: '=[]',
        http: '400: syntax error at position 0: ProcedureNotFound: db.ping' },
      { who: 'rita', text: "RETURN 'SHOW USERS' AS s", bolt: 's=[["SHOW USERS"]]',
        grpc: 's=[["SHOW USERS"]]', http: 's=[["SHOW USERS"]]' },
    ];
    const got = [];
    const want = [];
    for (const row of rows) {
      for (const [way, inTransaction] of [['bolt', false], ['bolt', true], ['grpc', false],
        ['grpc', true], ['http', false]]) {
        const label = `${row.who} ${row.text} / ${way}${inTransaction ? ' in a transaction' : ''}`;
        got.push(`${label}: ${await kindsWays[way](server, row.who, row.text, inTransaction)}`);
        want.push(`${label}: ${(inTransaction && row.tx?.[way]) || row[way]}`);
      }
    }
    assert.deepEqual(got, want);
  } finally {
    await server.stop();
  }
});

test('the first Bolt connection of a fresh server is lumivale-0, the next one lumivale-1', async () => {
  const server = await startServer();
  try {
    for (const expected of ['lumivale-0', 'lumivale-1']) {
      const c = new RawConnection(server.port);
      assert.deepEqual(await c.handshake(), [0, 0, 8, 5]);
      await c.write(hello());
      const [answer] = await c.waitMessages(1);
      assert.equal(answer.tag, TAG.SUCCESS);
      // The id as a PackStream string: its length marker, then its bytes.
      const id = Buffer.concat([Buffer.from([0x80 + expected.length]), Buffer.from(expected)]);
      assert.ok(answer.body.includes(id), `${expected} in ${answer.body.toString('latin1')}`);
      c.socket.destroy();
    }
  } finally {
    await server.stop();
  }
});
