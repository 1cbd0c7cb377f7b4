// The apoc.* procedures that reach outside the graph, through a real server and the official
// driver: the server's own log lines streamed by apoc.log.stream, apoc.load.jsonParams and the
// geocoding service of the server's configuration against a web server the test starts (the
// server allowed to reach loopback), values kept by apoc.static.* across sessions, and the
// example film graph run as a write.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';

loadDriver();

test('log lines, JSON over HTTP, static values and the example graph through the server', async () => {
  const seen = [];
  const web = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.rawHeaders, body });
      if (req.url.startsWith('/geo/search?')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify([{ lat: '50.9', lon: '6.95', display_name: 'found' }]));
      } else if (req.url === '/rows') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify([{ n: 1 }, { n: 2 }]));
      } else {
        res.writeHead(404);
        res.end('gone');
      }
    });
  });
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${web.address().port}`;
  const server = await startServer({
    args: ['--http-listen', 'none', '--grpc-listen', 'none'],
    env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true', LUMIVALE_SPATIAL_GEOCODER: `${base}/geo` },
  });
  const driver = connect(server);
  try {
    // The start-up's own warning is among the recent log lines.
    const log = await runQuery(driver,
      "CALL apoc.log.stream('nosuchfile') YIELD lineNo, line, path RETURN lineNo, line, path");
    assert.ok(log.records.length > 0);
    assert.equal(log.records[0].get('lineNo').toNumber(), 0);
    assert.equal(log.records[0].get('path'), 'nosuchfile');
    assert.ok(log.records.some((r) =>
      r.get('line').includes('outgoing fetches may reach loopback and private addresses')),
    log.records.map((r) => r.get('line')).join('\n'));
    assert.equal(log.summary.queryType, 'r');

    const rows = await runQuery(driver,
      'CALL apoc.load.jsonParams($url, {b: "2", a: 1}, "{}") YIELD value RETURN value.n AS n',
      { url: `${base}/rows` });
    assert.deepEqual(rows.records.map((r) => r.get('n').toNumber()), [1, 2]);
    const request = seen.at(-1);
    assert.equal(request.method, 'POST');
    assert.equal(request.body, '{}');
    const names = request.headers.filter((_, i) => i % 2 === 0);
    assert.ok(names.indexOf('a') >= 0 && names.indexOf('a') < names.indexOf('b'), names.join(','));
    await assert.rejects(
      runQuery(driver, 'CALL apoc.load.jsonParams($url) YIELD value RETURN value',
        { url: `${base}/missing` }),
      (e) => e.message === 'apoc.load.jsonParams: The requested URL returned error: 404');

    const place = await runQuery(driver,
      "CALL apoc.spatial.geocodeOnce('Köln Dom') YIELD latitude, description RETURN *");
    assert.deepEqual([place.records[0].get('latitude'), place.records[0].get('description')],
      [50.9, 'found']);
    assert.equal(seen.at(-1).url, '/geo/search?format=json&q=K%C3%B6ln+Dom');
    const setting = await runQuery(driver,
      "SHOW SETTINGS YIELD name, value WHERE name = 'apoc.spatial.geocoder' RETURN value");
    assert.deepEqual(setting.records.map((r) => r.get('value')), [`${base}/geo`]);

    await runQuery(driver, "CALL apoc.static.set('e2e.k', {a: [1, 2]})");
    const other = connect(server);
    try {
      const got = await runQuery(other, "CALL apoc.static.get('e2e.k') YIELD value RETURN value");
      assert.deepEqual(got.records[0].get('value').a.map((x) => x.toNumber()), [1, 2]);
    } finally {
      await other.close();
    }

    const movies = await runQuery(driver,
      'CALL apoc.example.movies() YIELD nodes, relationships, properties, done RETURN *');
    assert.deepEqual(
      ['nodes', 'relationships', 'properties'].map((k) => movies.records[0].get(k).toNumber()),
      [169, 250, 558]);
    assert.equal(movies.summary.counters.updates().nodesCreated, 169);
    const warm = await runQuery(driver,
      'CALL apoc.warmup.run() YIELD nodesTotal, relsTotal RETURN nodesTotal, relsTotal');
    assert.deepEqual([warm.records[0].get('nodesTotal').toNumber(),
      warm.records[0].get('relsTotal').toNumber()], [169, 250]);
  } finally {
    await driver.close();
    await server.stop();
    await new Promise((resolve) => web.close(resolve));
  }
});
