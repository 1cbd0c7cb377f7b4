// Query notifications through the driver: the result summary carries the cartesian-product,
// unknown-label and unbounded-pattern warnings, and the client's notification filter (minimum
// severity, disabled categories) holds them back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, connect } from './lib/server.mjs';

let server;
let driver;

before(async () => {
  server = await startServer();
  driver = connect(server);
});

after(async () => {
  await driver?.close();
  await server?.stop();
});

async function notifications(query, sessionConfig = {}) {
  const session = driver.session(sessionConfig);
  try {
    const result = await session.run(query);
    return result.summary.notifications;
  } finally {
    await session.close();
  }
}

const endsWith = (list, suffix) => list.filter((n) => n.code.endsWith(suffix));

test('disconnected patterns give one cartesian-product warning', async () => {
  const list = await notifications('MATCH (a), (b) RETURN a, b');
  assert.equal(list.length, 1, JSON.stringify(list));
  assert.ok(list[0].code.endsWith('CartesianProductWarning'), list[0].code);
  assert.ok(list[0].description.includes('(2 disconnected patterns)'), list[0].description);
  assert.equal(list[0].rawSeverityLevel, 'WARNING');
  assert.equal(list[0].rawCategory, 'PERFORMANCE');
});

test('an unknown label is named until it exists', async () => {
  const list = await notifications('MATCH (n:Nope) RETURN n');
  assert.equal(list.length, 1, JSON.stringify(list));
  assert.ok(list[0].code.endsWith('UnknownLabelWarning'), list[0].code);
  assert.ok(list[0].description.includes('Nope'), list[0].description);
  assert.equal(list[0].rawCategory, 'HINT');
  await notifications('CREATE (:Nope)');
  assert.deepEqual(await notifications('MATCH (n:Nope) RETURN n'), []);
});

test('an unbounded variable-length pattern is reported', async () => {
  const list = await notifications('MATCH (a)-[*]->(b) RETURN b');
  assert.equal(endsWith(list, 'UnboundedVariableLengthPatternWarning').length, 1,
    JSON.stringify(list));
  assert.deepEqual(await notifications('MATCH (a)-[*1..3]->(b) RETURN b'), []);
});

test('the notification filter holds warnings back', async () => {
  const query = 'MATCH (a), (b) RETURN a, b';
  assert.deepEqual(
    await notifications(query, { notificationFilter: { minimumSeverityLevel: 'OFF' } }), []);
  assert.deepEqual(
    await notifications(query, { notificationFilter: { disabledCategories: ['PERFORMANCE'] } }),
    []);
  const hintsOff = await notifications('MATCH (a:Nope2), (b) RETURN a',
    { notificationFilter: { disabledCategories: ['HINT'] } });
  assert.equal(hintsOff.length, 1, JSON.stringify(hintsOff));
  assert.ok(hintsOff[0].code.endsWith('CartesianProductWarning'));
});
