// apoc.load.jdbc over Bolt against a real server: a SQLite file made by the sqlite3 shell in the
// server's import directory comes back one map per row with its values typed as the driver sees
// them; a file outside the import directory and a missing file are refused, a missing file is
// not created, and the server's log shows no URL.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect, runQuery, startServer } from './lib/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = readFileSync(join(here, '..', 'apoc', 'fixtures', 'jdbc', 'person.sql'), 'utf8');

test('apoc.load.jdbc reads a SQLite file of the import directory over Bolt', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-jdbc-'));
  mkdirSync(join(dir, 'import'), { recursive: true });
  execFileSync('sqlite3', [join(dir, 'import', 'people.db')], { input: fixture });
  execFileSync('sqlite3', [join(dir, 'outside.db')], { input: fixture });
  // Statements go to the debug log (and the slow-query log), which must show no URL of the loader.
  const server = await startServer({ dataDir: dir, args: ['--log-level', 'debug', '--slow-query-threshold', '0'] });
  const driver = connect(server);
  try {
    const result = await runQuery(driver,
      "CALL apoc.load.jdbc('jdbc:sqlite:people.db', 'person') YIELD row RETURN row ORDER BY row.id");
    const rows = result.records.map((r) => r.get('row'));
    assert.equal(rows.length, 3);
    assert.deepEqual(rows.map((r) => r.id.toNumber()), [1, 2, 3]);
    assert.deepEqual(rows.map((r) => r.name), ['Ada', 'Grace', null]);
    assert.deepEqual(rows.map((r) => r.score), [91.5, 88, null]);
    assert.deepEqual(Array.from(rows[0].photo), [0, -1, 16]);
    assert.equal(rows[1].photo.length, 0);
    assert.equal(rows[2].photo, null);
    assert.deepEqual(rows.map((r) => r.note), [null, 'admiral', 'nobody']);
    assert.deepEqual(Object.keys(rows[0]).sort(), ['id', 'name', 'note', 'photo', 'score']);

    const sql = await runQuery(driver,
      "CALL apoc.load.jdbc('jdbc:sqlite:people.db', ' select count(*) AS n FROM person') YIELD row RETURN row.n AS n");
    assert.equal(sql.records[0].get('n').toNumber(), 3);

    const refused = async (query, pattern) => {
      await assert.rejects(runQuery(driver, query), (error) => {
        assert.match(error.message, pattern);
        return true;
      });
    };
    await refused("CALL apoc.load.jdbc('jdbc:sqlite:../outside.db', 'person')",
      /apoc\.load\.jdbc: \.\.\/outside\.db is outside the import directory/);
    await refused("CALL apoc.load.jdbc('jdbc:sqlite:nope.db', 'person')",
      /apoc\.load\.jdbc: unable to open database file: nope\.db/);
    assert.equal(existsSync(join(dir, 'import', 'nope.db')), false);
    await refused("CALL apoc.load.jdbc('jdbc:mysql://u:secret@h/db', 'person')",
      /unsupported JDBC url `jdbc:mysql:\/\/u:\*+@h\/db` \u2014 supported dialects/);
  } finally {
    await driver.close();
    await server.stop();
    assert.equal(server.output.includes('secret'), false);
    assert.match(server.output, /received: Run \{ query: "CALL apoc\.load\.jdbc\('\*+', 'person'\)/);
    assert.equal(server.output.includes('people.db'), false);
    rmSync(dir, { recursive: true, force: true });
  }
});
