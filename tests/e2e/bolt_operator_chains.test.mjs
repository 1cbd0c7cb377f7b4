// Long flat operator chains over Bolt with the official driver: a sum of a million terms, OR and
// AND runs in WHERE and a concatenation answer, a nest of brackets past the bound is refused with
// its message, and the server goes on answering on the same connection pool.
import test from 'node:test';
import assert from 'node:assert/strict';
import { connect, runQuery, startServer } from './lib/server.mjs';

// first, then n - 1 times op and the i-th term (i from 1).
function chain(first, op, term, n) {
  const parts = [first];
  for (let i = 1; i < n; i++) parts.push(term(i));
  return parts.join(op);
}

test('long operator chains answer over Bolt and the server stays up', async () => {
  const server = await startServer();
  const driver = connect(server);
  try {
    const terms = 1000000;
    const sum = await runQuery(driver, `RETURN ${chain('1', ' + ', () => '1', terms)} AS v`);
    assert.equal(sum.records[0].get('v').toNumber(), terms);

    const anyOf = chain('x = 1', ' OR ', (i) => `x = ${i + 1}`, 50000);
    const matched = await runQuery(
      driver, `UNWIND [0, 7, 50000, 50001] AS x WITH x WHERE ${anyOf} RETURN collect(x) AS v`);
    assert.deepEqual(matched.records[0].get('v').map((v) => v.toNumber()), [7, 50000]);

    const allOf = chain('x > 0', ' AND ', () => 'x > 0', 50000);
    const kept = await runQuery(
      driver, `UNWIND [-1, 2, 3] AS x WITH x WHERE ${allOf} AND x <> 3 RETURN collect(x) AS v`);
    assert.deepEqual(kept.records[0].get('v').map((v) => v.toNumber()), [2]);

    const text = await runQuery(
      driver, `RETURN ${chain("'a'", ' + ', (i) => (i % 2 ? "'b'" : "'a'"), 50000)} AS v`);
    assert.equal(text.records[0].get('v'), 'ab'.repeat(25000));

    const deep = `RETURN ${'('.repeat(1001)}1${')'.repeat(1001)} AS v`;
    await assert.rejects(runQuery(driver, deep), (e) => {
      assert.match(e.message, /query is nested too deeply \(more than 1000 levels\)/);
      return true;
    });

    const after = await runQuery(driver, 'RETURN 1 AS ok');
    assert.equal(after.records[0].get('ok').toNumber(), 1);
  } finally {
    await driver.close();
    await server.stop();
  }
});
