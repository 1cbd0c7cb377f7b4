// The server's own commands over Bolt: users and roles enforced per statement, databases and
// aliases, index and constraint information, the procedure shortcuts; passwords kept out of logs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();

const rows = (r) => r.records.map((x) => x.toObject());

test('users and roles: created, enforced on open connections, kept over a restart, never logged',
  async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-admin-'));
    const logDir = join(dir, 'logs');
    const args = ['--log-level', 'trace', '--log-dir', logDir, '--slow-query-threshold', '1'];
    const env = { LUMIVALE_AUTH: 'admin:admin-pw' };
    let server = await startServer({ dataDir: join(dir, 'data'), args, env });
    const outputs = [];
    try {
      const admin = connect(server, neo4j.auth.basic('admin', 'admin-pw'));
      const created = await runQuery(admin,
        "CREATE USER Bob SET PASSWORD 'S3cret-Pw' SET ROLE READER");
      assert.equal(created.summary.queryType, 's');
      assert.deepEqual(created.records, []);
      assert.deepEqual(rows(await runQuery(admin, 'show users')),
        [{ user: 'admin', role: 'ADMIN' }, { user: 'bob', role: 'READER' }]);

      const bob = connect(server, neo4j.auth.basic('bob', 'S3cret-Pw'), { maxConnectionPoolSize: 1 });
      const session = bob.session();
      const write = await failure(session.run('CREATE (n)'));
      assert.match(write.code, /Security\.Forbidden$/);
      assert.equal(write.message, 'write privilege required');
      const show = await failure(session.run('SHOW USERS'));
      assert.match(show.code, /Security\.Forbidden$/);
      assert.equal(show.message, 'admin privilege required');
      // Full case mapping turns "ſ" into "S": the gate sees the command the interceptor would run.
      const disguised = await failure(session.run("CREATE Uſer eve SET PASSWORD 'x' SET ROLE ADMIN"));
      assert.equal(disguised.message, 'admin privilege required');
      const dbs = await session.run('SHOW DATABASES');
      assert.equal(dbs.records[0].get('name'), 'lumivale');

      await runQuery(admin, 'ALTER USER bob SET ROLE EDITOR');
      const again = await session.run('CREATE (n:ByBob) RETURN count(n) AS n');
      assert.equal(again.records[0].get('n').toNumber(), 1);
      await session.close();
      await bob.close();

      const cases = [
        // [statement, code suffix, message]
        ['CREATE USER carol', 'Statement.SyntaxError',
          "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]"],
        ["CREATE USER carol SET ROLE EDITOR SET PASSWORD 'pw'", 'Statement.SyntaxError',
          "invalid role 'EDITOR SET PASSWORD 'PW'': must be ADMIN, EDITOR, or READER"],
        ['ALTER USER bob', 'Statement.SyntaxError',
          "ALTER USER <name> SET PASSWORD '<pass>' | SET ROLE ADMIN|EDITOR|READER"],
        ['ALTER USER bob SET NOTHING', 'Statement.SyntaxError',
          'ALTER USER requires SET PASSWORD and/or SET ROLE'],
        ['ALTER USER bob SET ROLE KING', 'Statement.SyntaxError',
          "invalid role 'KING': must be ADMIN, EDITOR, or READER"],
        ['ALTER USER nobody SET ROLE ADMIN', 'Security.UserNotFound', "user 'nobody' does not exist"],
        ["CREATE USER BOB SET PASSWORD 'x'", 'Security.UserAlreadyExists', "user 'bob' already exists"],
        ['DROP USER ;', 'Statement.SyntaxError', 'DROP USER requires a username'],
        ['DROP USER admin', 'Security.Forbidden', 'cannot drop the currently logged-in user'],
        ['DROP USERS', 'Security.UserNotFound', "user 's' does not exist"],
        // Nothing may leave the catalogue without its only ADMIN, nor a user without a password.
        ['ALTER USER admin SET ROLE EDITOR', 'Security.Forbidden',
          "cannot remove the last admin user 'admin'"],
        ["ALTER USER bob SET PASSWORD ''", 'Statement.ArgumentError', 'password must not be empty'],
        ["CREATE USER carol SET PASSWORD ''", 'Statement.ArgumentError',
          'password must not be empty'],
      ];
      for (const [statement, code, message] of cases) {
        const e = await failure(runQuery(admin, statement));
        assert.ok(e.code.endsWith(code), `${statement}: ${e.code}`);
        assert.equal(e.message, message, statement);
      }
      // A slow statement's WARN line shows its parameters' names, never their values.
      const slow = admin.session();
      await slow.executeWrite((t) => t.run(
        'UNWIND range(1, 300000) AS i WITH count(i) AS n RETURN $pw AS t', { pw: 'S3cret-Pw' }));
      await slow.close();
      // ALTER USER's role is its first word; a malformed password leaves the password alone.
      await runQuery(admin, "ALTER USER bob SET ROLE reader SET PASSWORD 'unclosed");
      assert.deepEqual(rows(await runQuery(admin, 'SHOW USERS;')).at(-1), { user: 'bob', role: 'READER' });
      await admin.close();
    } finally {
      await server.stop();
      outputs.push(server.output);
    }

    server = await startServer({ dataDir: join(dir, 'data'), args, env });
    try {
      const bob = connect(server, neo4j.auth.basic('bob', 'S3cret-Pw'));
      const r = await runQuery(bob, 'MATCH (n:ByBob) RETURN count(n) AS n');
      assert.equal(r.records[0].get('n').toNumber(), 1);
      await bob.close();
    } finally {
      await server.stop();
      outputs.push(server.output);
    }
    for (const output of outputs) assert.ok(!output.includes('S3cret-Pw'), 'password in output');
    const files = readdirSync(logDir);
    assert.ok(files.length > 0, 'log files written');
    for (const f of files) {
      const text = readFileSync(join(logDir, f), 'utf8');
      assert.ok(text.includes('SET PASSWORD'), 'the statement was logged (masked)');
      assert.ok(text.includes('slow query ('), 'the slow statement was logged');
      assert.ok(!text.includes('S3cret-Pw'), `password in ${f}`);
    }
    rmSync(dir, { recursive: true, force: true });
  });

test('databases and aliases', async () => {
  for (const allowDrop of [false, true]) {
    const server = await startServer({ args: allowDrop ? ['--allow-drop-database'] : [] });
    const driver = connect(server);
    try {
      await runQuery(driver, 'CREATE DATABASE Shop');
      await runQuery(driver, 'CREATE ALIAS s FOR DATABASE shop');
      const dbs = rows(await runQuery(driver, 'SHOW DATABASES'));
      assert.deepEqual(dbs.find((d) => d.name === 'shop'),
        { name: 'shop', currentStatus: 'online', default: false, current: false, readOnly: false,
          aliases: ['s'] });
      await runQuery(driver, 'CREATE (:Item {n: 5})', {}, 'shop');
      // The pooled connection that just served shop runs a session without a database on the
      // default one.
      const current = rows(await runQuery(driver, 'SHOW DATABASES')).filter((d) => d.current);
      assert.deepEqual(current.map((d) => d.name), ['lumivale']);
      const viaAlias = driver.session({ database: 's' });
      const r = await viaAlias.run('MATCH (i:Item) RETURN i.n AS n');
      assert.equal(r.records[0].get('n').toNumber(), 5);
      await viaAlias.close();
      assert.deepEqual(rows(await runQuery(driver, 'SHOW ALIASES')), [{ alias: 's', database: 'shop' }]);

      const drop = await failure(runQuery(driver, 'DROP DATABASE shop'));
      if (allowDrop) {
        assert.match(drop.code, /Database\.DatabaseNotFound$/);
        assert.equal(drop.message, "cannot drop database 'shop': referenced by alias(es): s");
      } else {
        assert.match(drop.code, /Security\.Forbidden$/);
        assert.equal(drop.message, 'DROP DATABASE is disabled. Start server with ' +
          'LUMIVALE_ALLOW_DROP_DATABASE=true to enable.');
      }
      const cases = [
        ["LOAD DATABASE x FROM '../x.lmvb'", 'Statement.SyntaxError',
          "path traversal ('..') is not allowed"],
        ['LOAD DATABASE x', 'Statement.SyntaxError',
          "LOAD DATABASE requires: LOAD DATABASE <name> FROM '<file>'"],
        ["LOAD DATABASE fromage FROM 'a.lmvb'", 'Statement.SyntaxError',
          'LOAD DATABASE requires a database name and file path'],
        ['CREATE DATABASE', 'Statement.SyntaxError', 'CREATE DATABASE requires a database name'],
        ['CREATE DATABASE a-b', 'Statement.SyntaxError',
          "invalid database name 'a-b': must contain only alphanumeric characters and underscores"],
        ['create database SHOP', 'Database.DatabaseAlreadyExists', "database 'shop' already exists"],
        ['CREATE ALIAS s FOR DATABASE shop', 'Database.DatabaseAlreadyExists', "alias 's' already exists"],
        ['CREATE ALIAS t FOR DATABASE nowhere', 'Database.DatabaseNotFound',
          "target database 'nowhere' does not exist"],
        ['CREATE ALIAS x-y FOR DATABASE shop', 'Statement.SyntaxError',
          "invalid alias name 'x-y': must contain only alphanumeric characters and underscores"],
        ['CREATE ALIAS t shop', 'Statement.SyntaxError',
          'CREATE ALIAS requires: CREATE ALIAS <name> FOR DATABASE <target>'],
        ['DROP ALIAS', 'Statement.SyntaxError', 'DROP ALIAS requires a name'],
        ['DROP ALIAS zz', 'Database.DatabaseNotFound', "alias 'zz' does not exist"],
        ['ALTER ALIAS s shop', 'Statement.SyntaxError',
          'ALTER ALIAS requires: ALTER ALIAS <name> SET DATABASE <target>'],
      ];
      for (const [statement, code, message] of cases) {
        const e = await failure(runQuery(driver, statement));
        assert.ok(e.code.endsWith(code), `${statement}: ${e.code}`);
        assert.equal(e.message, message, statement);
      }
      if (allowDrop) {
        await runQuery(driver, 'DROP ALIAS s');
        await runQuery(driver, 'DROP DATABASE shop');
        const names = rows(await runQuery(driver, 'SHOW DATABASES')).map((d) => d.name);
        assert.deepEqual(names, ['lumivale']);
      }
    } finally {
      await driver.close();
      await server.stop();
    }
  }
});

test('index and constraint information of the sample database; the procedure shortcuts', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-info-'));
  try {
    execFileSync(process.env.LUMIVALE_INSPECT, ['sample', join(dir, 'lumivale.lmvb'), '--nodes', '200']);
    const server = await startServer({ dataDir: dir });
    const driver = connect(server);
    try {
      const indexes = rows(await runQuery(driver, 'SHOW INDEX INFO'));
      const find = (type, label) => indexes.find((i) => i['index type'] === type && i.label === label);
      assert.equal(find('label+property', 'Person').property, 'id');
      assert.ok(find('label+property', 'Person').count.toNumber() > 0);
      assert.equal(find('label+property', 'Customer').property, 'name,active');
      assert.equal(find('edge+property', 'KNOWS').property, 'since');
      assert.deepEqual(find('edge+type', 'BOUGHT_FROM'),
        { 'index type': 'edge+type', label: 'BOUGHT_FROM', property: '', count: neo4j.int(0) });
      const sorted = [...indexes].sort((a, b) =>
        (a['index type'] + '\u0000' + a.label < b['index type'] + '\u0000' + b.label ? -1 : 1));
      assert.deepEqual(indexes.map((i) => i['index type'] + i.label),
        sorted.map((i) => i['index type'] + i.label));

      const constraints = rows(await runQuery(driver, 'SHOW CONSTRAINT INFO'));
      assert.deepEqual(constraints.map((k) => [k['constraint type'], k.label, k.properties]), [
        ['unique', 'Person', ['id']],
        ['exists', 'Customer', ['name']],
        ['type:FLOAT', 'Vip', ['score']],
        ['node_key', 'Customer', ['id', 'name']],
        ['rel_unique', 'OWNS', ['oid']],
        ['rel_exists', 'OWNS', ['oid']],
        ['rel_type:INTEGER', 'KNOWS', ['since']],
        ['rel_node_key', 'OWNS', ['oid']],
      ]);
      assert.ok(constraints.every((k) => k.data_type === ''));

      // The shortcuts: exact forms only, sorted names, the committed state.
      const labels = rows(await runQuery(driver, 'call DB.LABELS()()')).map((x) => x.label);
      assert.deepEqual(labels, [...labels].sort());
      assert.ok(labels.includes('Person'));
      const types = rows(await runQuery(driver, 'CALL db.relationshipTypes'))
        .map((x) => x.relationshipType);
      assert.ok(types.includes('KNOWS'));
      const ping = await runQuery(driver, 'CALL db.ping()');
      assert.deepEqual(ping.records, []);
      assert.deepEqual(rows(await runQuery(driver, 'CALL dbms.components()')),
        [{ name: 'Lumivale', versions: ['0.8.2'], edition: 'enterprise' }]);
      // One answer per question: the shortcut and the engine's general route agree.
      for (const [shortcut, general] of [
        ['CALL db.labels', 'CALL db.labels() YIELD label RETURN label'],
        ['CALL db.propertyKeys()', 'CALL db.propertyKeys() YIELD propertyKey RETURN propertyKey'],
        ['CALL db.relationshipTypes()',
          'CALL db.relationshipTypes() YIELD relationshipType RETURN relationshipType'],
        ['CALL dbms.components()', 'CALL dbms.components() YIELD name, versions, edition ' +
          'RETURN name, versions, edition'],
      ]) {
        assert.deepEqual(rows(await runQuery(driver, shortcut)), rows(await runQuery(driver, general)),
          shortcut);
      }
    } finally {
      await driver.close();
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
