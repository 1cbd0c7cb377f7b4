// Studio from the outside: its files over HTTP (curl for the raw headers, fetch for bodies), then
// the page in headless chromium as a person uses it: key, editor, tabs, errors, history, reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { gunzipSync } from 'node:zlib';
import { startServer } from './lib/server.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { ExactNumber, parseJson, stringifyJson } from '../../web/studio/json.js';

const run = promisify(execFile);
const KEY = 'lmv_5tud10e2e0123456789abcdef012345';
const WEB = new URL('../../web/studio/', import.meta.url);

// curl's answer to one request: status, headers (lower-case names, first value) and raw body.
async function curl(args) {
  const { stdout } = await run('curl', ['-s', '-i', '--path-as-is', ...args],
    { encoding: 'latin1', maxBuffer: 8 << 20 });
  const split = stdout.indexOf('\r\n\r\n');
  const lines = stdout.slice(0, split).split('\r\n');
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] ??= line.slice(colon + 1).trim();
  }
  return {
    status: Number(lines[0].split(' ')[1]),
    headers,
    names: lines.slice(1).map((l) => l.slice(0, l.indexOf(':')).toLowerCase()),
    body: Buffer.from(stdout.slice(split + 4), 'latin1'),
  };
}

// Studio's own JSON reader: what JSON.parse gives, except that floats and integers beyond 2^53
// keep their text, and what stringifyJson writes back is the text read.
test('Studio JSON reader: exact numbers, JSON.parse\'s structure, refused texts', () => {
  const exact = '{"a":[9007199254740993,-9007199254740993,2.0,0.0,-0.0,1e300,1.5E-7,' +
    '9223372036854775807,18446744073709551615,123456789012345678901234567890,3,-4],"b":{"c":2.50}}';
  assert.equal(stringifyJson(parseJson(exact)), exact);
  for (const [text, kind] of [['2.0', 'float'], ['1e3', 'float'], ['-0.0', 'float'],
    ['9007199254740992', 'integer'], ['-9007199254740993', 'integer']]) {
    const v = parseJson(text);
    assert.ok(v instanceof ExactNumber, text);
    assert.deepEqual([v.text, v.kind], [text, kind]);
  }
  for (const [text, value] of [['42', 42], ['-7', -7], ['0', 0], ['9007199254740991', 9007199254740991],
    ['-9007199254740991', -9007199254740991], ['123456789012345', 123456789012345]]) {
    assert.equal(parseJson(text), value, text);
  }
  // Without numbers that differ, the same values as JSON.parse, written back as JSON.stringify.
  for (const text of [
    ' { "k" : [ 1 , "x" , true , false , null , [ ] , { } ] } ',
    '{"e":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00","\\"key\\"":"plain","k\\u0041":[[[]]]}',
    '{"__proto__":{"polluted":1},"2":"b","1":"a","z":{"y":[{},[],""]}}',
    '["a\\\\","\\\\","x\\"y"]',
  ]) {
    const mine = parseJson(text);
    assert.deepEqual(mine, JSON.parse(text), text);
    assert.equal(stringifyJson(mine), JSON.stringify(JSON.parse(text)), text);
    assert.equal(stringifyJson(mine, 2), JSON.stringify(JSON.parse(text), null, 2), text);
  }
  assert.equal({}.polluted, undefined);
  assert.equal(Object.getPrototypeOf(parseJson('{"__proto__":{}}')), Object.prototype);
  for (const bad of ['', ' ', '[1,]', '{"a":1,}', '{"a"}', '{"a" 1}', '{a:1}', '[1 2]', '01', '1.', '.5',
    '-', '1e', '+1', 'tru', 'nul', '"abc', '"\\x"', '"\\u12"', '[', '{', '{,}', '[1] x', '{}{}', 'NaN']) {
    assert.throws(() => parseJson(bad), SyntaxError, JSON.stringify(bad));
  }
});

test('Studio files: entry page for every unmatched path, gzip variants, isolation headers', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  try {
    const base = server.httpUrl;
    const entry = readFileSync(new URL('index.html', WEB));
    const GZ = ['-H', 'accept-encoding: gzip'];
    const root = await curl([...GZ, `${base}/`]);
    assert.equal(root.status, 200);
    for (const [name, value] of [
      ['content-type', 'text/html; charset=utf-8'],
      ['content-encoding', 'gzip'],
      ['cross-origin-embedder-policy', 'require-corp'],
      ['cross-origin-opener-policy', 'same-origin'],
      ['cross-origin-resource-policy', 'same-origin'],
      ['referrer-policy', 'no-referrer'],
      ['x-content-type-options', 'nosniff'],
      ['vary', 'accept-encoding'],
    ]) {
      assert.equal(root.headers[name], value, name);
    }
    assert.match(root.headers['content-security-policy'], /(^|; )default-src 'self'(;|$)/);
    assert.match(root.headers['content-security-policy'], /script-src 'self'(;|$)/);
    for (const absent of ['cache-control', 'etag', 'last-modified']) {
      assert.equal(root.headers[absent], undefined, absent);
    }
    // Studio's own headers come first, in their order.
    assert.deepEqual(root.names.slice(0, 5), ['content-type', 'cross-origin-embedder-policy',
      'cross-origin-opener-policy', 'cross-origin-resource-policy', 'content-encoding']);
    assert.deepEqual(gunzipSync(root.body), entry, 'the stored entry page is the folder\'s');

    // A client that does not ask for gzip (curl without --compressed) gets the page as HTML.
    for (const args of [[`${base}/`], ['-H', 'accept-encoding: identity', `${base}/graph/view/3`]]) {
      const plain = await curl(args);
      assert.equal(plain.status, 200, args.join(' '));
      assert.equal(plain.headers['content-encoding'], undefined, args.join(' '));
      assert.equal(plain.headers.vary, 'accept-encoding', args.join(' '));
      assert.deepEqual(plain.body, entry, args.join(' '));
    }

    // Client-side routes, other methods and a body: the same entry page.
    for (const args of [[`${base}/graph/view/3`], ['-X', 'POST', '-d', 'x=1', `${base}/nowhere`],
      [`${base}/index.html`], [`${base}/GRAPH/index.html`]]) {
      const r = await curl([...GZ, ...args]);
      assert.equal(r.status, 200, args.join(' '));
      assert.equal(r.headers['content-type'], 'text/html; charset=utf-8', args.join(' '));
      assert.equal(r.headers['content-encoding'], 'gzip', args.join(' '));
      assert.deepEqual(r.body, root.body, args.join(' '));
    }

    // The compressed record named as stored: its bytes as they are, labelled as bytes.
    const gz = await curl([`${base}/index.html.gz`]);
    assert.equal(gz.status, 200);
    assert.equal(gz.headers['content-type'], 'application/octet-stream');
    assert.equal(gz.headers['content-encoding'], undefined);
    assert.deepEqual(gz.body, root.body);

    for (const path of ['/favicon.svg', '//favicon.svg?x=1']) {
      const icon = await curl([...GZ, `${base}${path}`]);
      assert.equal(icon.status, 200, path);
      assert.equal(icon.headers['content-type'], 'image/svg+xml', path);
      assert.equal(icon.headers['content-encoding'], 'gzip', path);
      assert.deepEqual(gunzipSync(icon.body), readFileSync(new URL('favicon.svg', WEB)), path);
    }
    const manifest = await curl([`${base}/manifest.webmanifest`]);
    assert.equal(manifest.headers['content-type'], 'application/octet-stream');

    // fetch takes the encoding off: the modules arrive as the folder holds them.
    for (const [file, type] of [['app.js', 'application/javascript; charset=utf-8'],
      ['style.css', 'text/css; charset=utf-8']]) {
      const r = await fetch(`${base}/${file}`);
      assert.equal(r.status, 200, file);
      assert.equal(r.headers.get('content-type'), type, file);
      assert.equal(await r.text(), readFileSync(new URL(file, WEB), 'utf8'), file);
    }
    // Under /api/ the key still comes first.
    assert.equal((await fetch(`${base}/api/nothing`)).status, 401);
    // With it, a path under /api/ that no route serves is the API's 404, not Studio's page.
    for (const [method, path] of [['GET', '/api/nope'], ['POST', '/api/querx'], ['DELETE', '/api/nothing/x']]) {
      const r = await fetch(`${base}${path}`, { method, headers: { 'x-api-key': KEY } });
      assert.equal(r.status, 404, `${method} ${path}`);
      assert.match(r.headers.get('content-type'), /^application\/json/, `${method} ${path}`);
      assert.deepEqual(await r.json(), { error: `no such route: ${method} ${path}` });
    }
  } finally {
    await server.stop();
  }
});

test('Studio in the browser: key, query, table, graph, JSON, errors, history, reload', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  let browser;
  try {
    browser = await launchBrowser();
  } catch (e) {
    await server.stop();  // a browser that cannot start must not leave the server running
    throw e;
  }
  const problems = [];
  const consoleText = [];
  const requestUrls = [];
  try {
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
    page.on('console', (m) => {
      consoleText.push(m.text());
      // The browser's own notices of answers with an error status are expected (a refused key).
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) {
        problems.push(`console error: ${m.text()}`);
      }
    });
    page.on('request', (r) => requestUrls.push(r.url()));
    const base = server.httpUrl;
    const connectScreen = page.locator('#connect-screen');
    const workspace = page.locator('#workspace');

    await page.goto(`${base}/`);
    await assert.doesNotReject(connectScreen.waitFor({ state: 'visible' }));
    assert.equal(await workspace.isVisible(), false);

    // A refused key.
    await page.fill('#api-key', 'lmv_wrong');
    await page.click('#connect');
    await page.locator('#connect-error').filter({ hasText: 'Invalid or missing API key' }).waitFor();
    assert.equal(await workspace.isVisible(), false);

    // The right key; without the database list the picker offers the default database.
    await page.fill('#api-key', KEY);
    await page.click('#connect');
    await workspace.waitFor({ state: 'visible' });
    assert.equal(await page.locator('#database option').count(), 1);
    assert.equal(await page.locator('#api-key').inputValue(), '', 'the key leaves the form');

    // Ctrl+Enter runs the editor's text.
    await page.fill('#editor', "CREATE (a:P {name: 'x'})-[r:K]->(b:P {name: 'y'}) RETURN a, r, b");
    await page.press('#editor', 'Control+Enter');
    const table = page.locator('#result-table');
    const rows = table.locator('tbody tr:not(.spacer)');
    await rows.first().waitFor();
    assert.deepEqual(await table.locator('th').allTextContents(), ['a', 'r', 'b']);
    const row = await rows.first().textContent();
    assert.match(row, /\(:P \{name: "x"\}\)/);
    assert.match(row, /\[:K\]/);
    assert.match(row, /\(:P \{name: "y"\}\)/);
    assert.match(await page.locator('#status').textContent(), /1 row/);

    // The graph: one group per node and relationship, with the ids the server gave.
    await page.click('#tab-graph');
    const graph = page.locator('#graph svg');
    await graph.waitFor();
    assert.equal(await graph.locator('[data-node-id]').count(), 2);
    assert.equal(await graph.locator('[data-edge-id]').count(), 1);
    const ids = await (await fetch(`${base}/api/query`, {
      method: 'POST',
      headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ query: 'MATCH (a:P)-[r:K]->(b) RETURN id(a) AS a, id(r) AS r, id(b) AS b' }),
    })).json();
    const [idA, idR, idB] = ids.rows[0].map(String);
    assert.deepEqual(
      (await graph.locator('[data-node-id]').evaluateAll((gs) => gs.map((g) => g.dataset.nodeId))).sort(),
      [idA, idB].sort());
    assert.equal(await graph.locator('[data-edge-id]').getAttribute('data-edge-id'), idR);

    // Dragging a node moves it and its relationship; the wheel zooms.
    const node = graph.locator(`[data-node-id="${idA}"]`);
    const edgePath = graph.locator('[data-edge-id] path');
    const before = [await node.getAttribute('transform'), await edgePath.getAttribute('d')];
    const at = await node.locator('circle').boundingBox();
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    await page.mouse.move(at.x + at.width / 2 + 60, at.y + at.height / 2 + 40, { steps: 4 });
    await page.mouse.up();
    const after = [await node.getAttribute('transform'), await edgePath.getAttribute('d')];
    assert.notEqual(after[0], before[0], 'the node moved');
    assert.notEqual(after[1], before[1], 'its relationship followed');
    const box = await graph.getAttribute('viewBox');
    const area = await graph.boundingBox();
    await page.mouse.move(area.x + 20, area.y + 20);
    await page.mouse.wheel(0, 300);
    await page.waitForFunction(
      (b) => document.querySelector('#graph svg').getAttribute('viewBox') !== b, box);

    // The JSON tab holds the answer as the server sent it.
    await page.click('#tab-json');
    const json = JSON.parse(await page.locator('#result-json').textContent());
    assert.deepEqual(json.columns, ['a', 'r', 'b']);
    assert.equal(json.nodes.length, 2);
    assert.equal(json.edges.length, 1);
    await page.click('#tab-table');

    // GQL through the real server: rows, then syntax errors pointing at their line and column.
    await page.selectOption('#dialect', 'gql');
    await page.fill('#editor', 'MATCH (n:P) RETURN n.name AS name ORDER BY name');
    await page.click('#run');
    await page.locator('#status').filter({ hasText: '2 rows' }).waitFor();
    assert.deepEqual(await table.locator('th').allTextContents(), ['name']);
    assert.deepEqual(await table.locator('tbody tr:not(.spacer) td').allTextContents(), ['x', 'y']);
    const positions = [
      ['MATCH (n) RETURN n +', 'line 1, column 21'],
      ['MATCH (n)\nRETURN n +', 'line 2, column 11'],
    ];
    for (const [text, where] of positions) {
      await page.fill('#editor', text);
      await page.click('#run');
      await page.locator('#error').filter({ hasText: where }).waitFor();
      assert.match(await page.locator('#error').textContent(), /expected an expression, found end of input/);
    }

    // A Cypher error keeps the page working and shows the server's text; so does a network
    // failure.
    await page.selectOption('#dialect', 'cypher');
    await page.fill('#editor', 'MATCH (n) RETURN n +');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#error').filter({ hasText: 'syntax error at position 20' }).waitFor();
    await page.route('**/api/query', (route) => route.abort('connectionrefused'));
    await page.click('#run');
    await page.locator('#error').filter({ hasText: 'server not reachable' }).waitFor();
    await page.unroute('**/api/query');

    // More rows than the server sends: the status says how many were shown.
    await page.fill('#editor', 'UNWIND range(1, 10005) AS i RETURN i');
    await page.click('#run');
    await page.locator('#status').filter({ hasText: '10000 of 10005 rows' }).waitFor();
    assert.equal(await page.locator('#error').isVisible(), false, 'a success clears the error');
    // Only the rows around the view are drawn; scrolling to the end shows the last one.
    assert.ok(await rows.count() < 500, 'rows far out of view are not drawn');
    await table.evaluate((box) => { box.scrollTop = box.scrollHeight; });
    await rows.filter({ hasText: /^10000$/ }).waitFor();
    assert.equal(await rows.filter({ hasText: /^1$/ }).count(), 0);
    await table.evaluate((box) => { box.scrollTop = 0; });
    await rows.filter({ hasText: /^1$/ }).waitFor();

    // History: the newest first, at most 50, and a click puts a statement back.
    for (let i = 1; i <= 52; ++i) {
      await page.fill('#editor', `RETURN ${i} AS n`);
      await page.click('#run');
      await page.waitForFunction((n) => {
        const cells = document.querySelectorAll('#result-table tbody td');
        return cells.length === 1 && cells[0].textContent === String(n);
      }, i);
    }
    const history = page.locator('#history li');
    assert.equal(await history.count(), 50);
    assert.equal(await history.first().textContent(), 'RETURN 52 AS n');
    assert.equal(await history.last().textContent(), 'RETURN 3 AS n');
    await history.nth(1).locator('button').click();
    assert.equal(await page.locator('#editor').inputValue(), 'RETURN 51 AS n');

    // Without "remember", a reload asks for the key again.
    await page.reload();
    await connectScreen.waitFor({ state: 'visible' });
    assert.equal(await workspace.isVisible(), false);
    assert.equal(await history.count(), 50, 'the history outlives the page');

    // With "remember", a reload goes straight to the workspace; "Forget key" ends that.
    await page.fill('#api-key', KEY);
    await page.check('#remember');
    await page.click('#connect');
    await workspace.waitFor({ state: 'visible' });
    await page.fill('#editor', 'RETURN 1 AS one');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#result-table th').filter({ hasText: 'one' }).waitFor();
    await page.reload();
    await workspace.waitFor({ state: 'visible' });
    assert.equal(await connectScreen.isVisible(), false);
    await page.click('#forget-key');
    await connectScreen.waitFor({ state: 'visible' });
    await page.reload();
    await connectScreen.waitFor({ state: 'visible' });
    assert.equal(await workspace.isVisible(), false);
    const stored = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
    assert.equal(stored.includes(KEY), false, 'the forgotten key is stored nowhere');

    // The key never went into a URL or the console.
    for (const url of requestUrls) assert.equal(url.includes(KEY), false, url);
    for (const text of consoleText) assert.equal(text.includes(KEY), false, text);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});

// The picker with the server's database list: the default database is chosen first, and a run
// goes to the database picked and answers from it.
test('Studio in the browser: the database picker follows the server\'s database list', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    // A second database, made over the server's own route, with one node in it.
    const headers = { 'x-api-key': KEY, 'content-type': 'application/json' };
    let r = await fetch(`${server.httpUrl}/api/databases`, {
      method: 'POST', headers, body: JSON.stringify({ name: 'films' }),
    });
    assert.ok(r.ok, `create: ${r.status} ${await r.text()}`);
    r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST', headers, body: JSON.stringify({ query: 'CREATE (:Film)', database: 'films' }),
    });
    assert.ok(r.ok, `create a node: ${r.status} ${await r.text()}`);
    let listKey = null;
    const sent = [];
    page.on('request', (q) => {
      if (q.url().endsWith('/api/databases')) listKey = q.headers()['x-api-key'];
      if (q.url().endsWith('/api/query')) sent.push(JSON.parse(q.postData()));
    });
    await page.goto(`${server.httpUrl}/`);
    await page.fill('#api-key', KEY);
    await page.click('#connect');
    await page.locator('#workspace').waitFor({ state: 'visible' });
    assert.equal(listKey, KEY, 'the list is asked for with the key');
    assert.deepEqual(await page.locator('#database option').evaluateAll(
      (os) => os.map((o) => [o.value, o.selected])), [['films', false], ['lumivale', true]]);

    // The same statement on each database answers from that database.
    await page.fill('#editor', 'MATCH (n) RETURN count(n) AS nodes');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#result-table td').filter({ hasText: /^0$/ }).waitFor();
    await page.selectOption('#database', 'films');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#result-table td').filter({ hasText: /^1$/ }).waitFor();
    assert.deepEqual(sent.map((b) => [b.database, b.dialect, b.query]), [
      ['lumivale', 'cypher', 'MATCH (n) RETURN count(n) AS nodes'],
      ['films', 'cypher', 'MATCH (n) RETURN count(n) AS nodes'],
    ]);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});

// The picture of answers that are hard to draw: parallel relationships in both directions and
// self-loops each get their own curve, and past 2,000 nodes a note says how many are shown.
test('Studio in the browser: parallel relationships, self-loops and the node cap', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.goto(`${server.httpUrl}/`);
    await page.fill('#api-key', KEY);
    await page.click('#connect');
    await page.locator('#workspace').waitFor({ state: 'visible' });
    await page.click('#tab-graph');

    await page.fill('#editor', "CREATE (a:T {title: 'p'}), (b:U), (a)-[r1:R1]->(b), (a)-[r2:R2]->(b), " +
      '(b)-[r3:R3]->(a), (a)-[s1:SELF]->(a), (a)-[s2:SELF]->(a) RETURN a, b, r1, r2, r3, s1, s2');
    await page.press('#editor', 'Control+Enter');
    const graph = page.locator('#graph svg');
    await graph.waitFor();
    assert.equal(await graph.locator('[data-node-id]').count(), 2);
    const edges = await graph.locator('[data-edge-id]').evaluateAll((gs) => gs.map((g) => ({
      type: g.querySelector('text')?.textContent, d: g.querySelector('path').getAttribute('d'),
    })));
    assert.deepEqual(edges.map((e) => e.type).sort(), ['R1', 'R2', 'R3', 'SELF', 'SELF']);
    assert.equal(new Set(edges.map((e) => e.d)).size, 5, 'no two relationships share a curve');
    for (const e of edges.filter((x) => x.type === 'SELF')) assert.match(e.d, /C/, 'a self-loop is an arc');
    // Captions: the title when there is no name, else the id.
    const captions = await graph.locator('[data-node-id] text').allTextContents();
    assert.ok(captions.includes('p'), captions.join());
    const ids = await graph.locator('[data-node-id]').evaluateAll((gs) => gs.map((g) => g.dataset.nodeId));
    assert.ok(captions.some((c) => ids.includes(c) && c !== 'p'), captions.join());

    await page.fill('#editor', 'UNWIND range(1, 2100) AS i CREATE (n:M {name: toString(i)}) RETURN n');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#graph .graph-note').filter({ hasText: 'showing 2,000 of 2,100 nodes' }).waitFor();
    assert.equal(await page.locator('#graph [data-node-id]').count(), 2000);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});

// Numbers as the server wrote them in every view (a double would give 9007199254740992 and 2),
// and the picture of a node-only answer with the relationships that join its nodes, asked for
// in one request; a relationship to a node not shown stays out.
test('Studio in the browser: exact numbers, and the relationships between the nodes shown', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    const sent = [];
    page.on('request', (q) => {
      if (q.url().endsWith('/api/query')) sent.push(JSON.parse(q.postData()));
    });
    await page.goto(`${server.httpUrl}/`);
    await page.fill('#api-key', KEY);
    await page.click('#connect');
    await page.locator('#workspace').waitFor({ state: 'visible' });
    const table = page.locator('#result-table');
    const cells = table.locator('tbody tr:not(.spacer) td');

    await page.fill('#editor', 'RETURN 9007199254740993 AS big, 2.0 AS f, ' +
      '[0.0, 9223372036854775807, -9007199254740993] AS l, {x: 1.0} AS m');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#status').filter({ hasText: '1 row' }).waitFor();
    assert.deepEqual(await cells.allTextContents(),
      ['9007199254740993', '2.0', '[0.0,9223372036854775807,-9007199254740993]', '{"x":1.0}']);
    await page.click('#tab-json');
    const json = await page.locator('#result-json').textContent();
    assert.equal(json.match(/"rows": (\[[^]*?\n {2}\])/)[1].replace(/\s+/g, ''),
      '[[9007199254740993,2.0,[0.0,9223372036854775807,-9007199254740993],{"x":1.0}]]');
    assert.match(json, /\n {2}"total_rows": 1,\n/, 'the rest of the answer is written as before');
    await page.click('#tab-table');

    await page.fill('#editor', "CREATE (:P {name: 'a', big: 9007199254740993, f: 2.0})" +
      "-[:K {w: 1.0}]->(:P {name: 3.0})");
    await page.press('#editor', 'Control+Enter');
    await page.locator('#status').filter({ hasText: '1 relationship created' }).waitFor();

    // MATCH (n) RETURN n: the rows hold two nodes and no relationship.
    await page.fill('#editor', 'MATCH (n) RETURN n');
    await page.press('#editor', 'Control+Enter');
    await page.locator('#status').filter({ hasText: '2 rows' }).waitFor();
    assert.deepEqual((await cells.allTextContents()).sort(),
      ['(:P {big: 9007199254740993, f: 2.0, name: "a"})', '(:P {name: 3.0})']);
    const before = sent.length;
    await page.click('#tab-graph');
    const graph = page.locator('#graph svg');
    await graph.waitFor();
    assert.equal(await graph.locator('[data-node-id]').count(), 2);
    assert.equal(await graph.locator('[data-edge-id]').count(), 1, 'the joining relationship is drawn');
    assert.equal(await graph.locator('[data-edge-id] text').textContent(), 'K');
    assert.equal(sent.length, before + 1, 'one request for the relationships');
    assert.equal(sent[before].database, 'lumivale', 'asked of the answer\'s database');
    assert.deepEqual((await graph.locator('[data-node-id] text').allTextContents()).sort(), ['3.0', 'a']);
    // The property panels show the numbers exactly too.
    const ids = await graph.locator('[data-node-id]').evaluateAll((gs) => gs.map((g) => g.dataset.nodeId));
    const byName = {};
    for (const id of ids) {
      await graph.locator(`[data-node-id="${id}"] circle`).click();
      const text = await page.locator('#graph .graph-details').textContent();
      byName[text.includes('name: "a"') ? 'a' : 'b'] = text;
    }
    assert.match(byName.a, /\nbig: 9007199254740993(\n|$)/);
    assert.match(byName.a, /\nf: 2\.0(\n|$)/);
    assert.match(byName.b, /\nname: 3\.0(\n|$)/);
    await graph.locator('[data-edge-id] path').dispatchEvent('pointerdown');
    assert.match(await page.locator('#graph .graph-details').textContent(), /\nw: 1\.0(\n|$)/);

    // A third node joined to one shown but not shown itself: its relationship stays out.
    await page.fill('#editor', "MATCH (a:P {name: 'a'}) CREATE (a)-[:L]->(:Q)");
    await page.press('#editor', 'Control+Enter');
    await page.locator('#status').filter({ hasText: '1 relationship created' }).waitFor();
    await page.fill('#editor', 'MATCH (n:P) RETURN n');
    await page.press('#editor', 'Control+Enter');
    await graph.waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#graph [data-node-id]').length === 2);
    assert.deepEqual(await graph.locator('[data-edge-id] text').allTextContents(), ['K']);
    await page.fill('#editor', 'MATCH (n) RETURN n');
    await page.press('#editor', 'Control+Enter');
    await page.waitForFunction(() => document.querySelectorAll('#graph [data-node-id]').length === 3);
    assert.deepEqual((await graph.locator('[data-edge-id] text').allTextContents()).sort(), ['K', 'L']);

    // The relationships are slow to come (a large database): the nodes are drawn first, and
    // the relationship joins them when it comes.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/query', async (route) => {
      if ((route.request().postData() ?? '').includes('$ids')) await held;
      await route.continue();
    });
    await page.fill('#editor', 'MATCH (n:P) RETURN n');
    await page.press('#editor', 'Control+Enter');
    await page.waitForFunction(() => document.querySelectorAll('#graph [data-node-id]').length === 2);
    assert.equal(await graph.locator('[data-edge-id]').count(), 0);
    release();
    await page.waitForFunction(() => document.querySelectorAll('#graph [data-edge-id]').length === 1);
    assert.deepEqual(await graph.locator('[data-edge-id] text').allTextContents(), ['K']);
    await page.unroute('**/api/query');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await server.stop();
  }
});
