// Bookmarks: a write's bookmark carried to the next session; malformed and future bookmarks never
// fail a statement.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, loadDriver, startServer } from './lib/server.mjs';

const neo4j = loadDriver();
let server;
let driver;
test.before(async () => {
  server = await startServer();
  driver = connect(server);
});
test.after(async () => {
  await driver.close();
  await server.stop();
});

test('bookmarks chain across sessions', async () => {
  let bookmarks = [];
  for (let i = 1; i <= 3; i++) {
    const session = driver.session({ bookmarks });
    const r = await session.run('CREATE (:B {i: $i}) WITH 1 AS one MATCH (b:B) RETURN count(b) AS n',
      { i: neo4j.int(i) });
    assert.equal(r.records[0].get('n').toNumber(), i);
    bookmarks = session.lastBookmarks();
    assert.match(bookmarks[0], /^FB:\d+:\d+$/);
    await session.close();
  }
});

test('malformed and future bookmarks are ignored', async () => {
  const session = driver.session({
    bookmarks: ['garbage', 'FB:', 'FB:12:x', 'FB:99999999999999:5', 'fb:1:1'],
  });
  const r = await session.run('RETURN 1 AS x');
  assert.equal(r.records[0].get('x').toNumber(), 1);
  await session.close();
});
