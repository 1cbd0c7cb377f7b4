// The MCP endpoint end to end: a real server on loopback, the npm SDK's client over Streamable
// HTTP with the API key, ajv over the announced input schemas, and curl for the bodies no client
// would send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import Ajv from 'ajv';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const lumiQuery = join(here, 'tools', 'lumi-query.mjs');
const KEY = 'lmv_e2e_mcp_endpoint_key_0123456789abcdef';

const mcpServer = (args = []) =>
  startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none', ...args] });

async function connectClient(server) {
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${server.httpUrl}/api/mcp`), {
    requestInit: { headers: { 'x-api-key': KEY } },
  });
  await client.connect(transport);
  return client;
}

// The tool's text, parsed when it is JSON.
async function call(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  const text = r.content[0].text;
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { isError: r.isError === true, text, json };
}

// curl: the status code, the headers (lower case) and the body of the last answer.
async function curl(server, method, body, extra = []) {
  const args = ['-s', '-X', method, `${server.httpUrl}/api/mcp`, '-H', `x-api-key: ${KEY}`,
    '-D', '-', ...extra];
  if (body !== undefined) args.push('--data-binary', '@-');
  const child = run('curl', args, { maxBuffer: 8 << 20 });
  if (body !== undefined) child.child.stdin.end(body);
  else child.child.stdin.end();
  let rest = (await child).stdout;
  let head = '';
  while (rest.startsWith('HTTP/')) {
    const cut = rest.indexOf('\r\n\r\n');
    head = rest.slice(0, cut);
    rest = rest.slice(cut + 4);
  }
  return { status: Number(head.split(' ')[1]), headers: head.toLowerCase(), body: rest };
}

test('the SDK client: catalogue, ping and the six tools', async () => {
  const server = await mcpServer();
  const client = await connectClient(server);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'lumivale', version: '0.8.2' });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name),
      ['query', 'schema', 'databases', 'search_nodes', 'shortest_path', 'neighbors']);
    const ajv = new Ajv({ strict: true });
    for (const t of tools) {
      const validate = ajv.compile(t.inputSchema);
      for (const name of t.inputSchema.required ?? []) {
        assert.equal(validate({}), false, `${t.name} requires ${name}`);
      }
    }
    await client.ping();

    let r = await call(client, 'query',
      { cypher: "CREATE (:P {name: 'a'})-[:K]->(:P {name: 'b'})" });
    assert.equal(r.isError, false, r.text);
    r = await call(client, 'query', { cypher: 'MATCH (p:P) RETURN p.name AS n ORDER BY n' });
    assert.deepEqual([r.json.columns, r.json.rows, r.json.total_rows, r.json.truncated],
      [['n'], [['a'], ['b']], 2, false]);
    assert.equal(typeof r.json.execution_time_ms, 'number');
    // Pretty text: two blanks per level, members in key order.
    assert.ok(r.text.startsWith('{\n  "columns": [\n    "n"\n  ],\n  "execution_time_ms": '), r.text);
    r = await call(client, 'query', { cypher: 'UNWIND range(1, 501) AS x RETURN x' });
    assert.deepEqual([r.json.rows.length, r.json.total_rows, r.json.truncated], [500, 501, true]);
    r = await call(client, 'query', { cypher: 'UNWIND range(1, 500) AS x RETURN x' });
    assert.deepEqual([r.json.rows.length, r.json.total_rows, r.json.truncated], [500, 500, false]);
    r = await call(client, 'query', { cypher: 'RETURN $x AS x', parameters: { x: 7 } });
    assert.deepEqual(r.json.rows, [[7]]);
    r = await call(client, 'query', { cypher: 'RETURN $x AS x', parameters: [1, 2] });
    assert.equal(r.isError, true);
    assert.match(r.text, /^Query error: /);
    r = await call(client, 'Query', {});
    assert.deepEqual([r.isError, r.text], [true, 'Unknown tool: Query']);
    r = await call(client, 'query', { cypher: 'RETURN 1', database: 'nope' });
    assert.deepEqual([r.isError, r.text], [true, "Database 'nope' not found"]);
    // A failing write leaves nothing behind.
    r = await call(client, 'query', { cypher: "CREATE (:Gone) WITH 1 AS x RETURN 1 / 0" });
    assert.equal(r.isError, true);
    r = await call(client, 'query', { cypher: 'MATCH (g:Gone) RETURN count(g) AS c' });
    assert.deepEqual(r.json.rows, [[0]]);

    // Values are parameters: a value that would change a spliced statement matches nothing.
    r = await call(client, 'search_nodes', { label: 'P', property: 'name', value: 'a' });
    assert.equal(r.json.count, 1, r.text);
    const tricky = ["a' OR true //", "it's a \\ back'slash"];
    for (const value of tricky) {
      r = await call(client, 'search_nodes', { label: 'P', property: 'name', value });
      assert.equal(r.json.count, 0, `${value}: ${r.text}`);
      await call(client, 'query', { cypher: 'CREATE (:P {name: $v})', parameters: { v: value } });
      r = await call(client, 'search_nodes', { label: 'P', property: 'name', value });
      assert.equal(r.json.count, 1, `${value}: ${r.text}`);
    }
    r = await call(client, 'search_nodes', { label: 'P', property: 'name', value: null });
    assert.deepEqual([r.isError, r.text], [true, 'Unsupported value type']);
    r = await call(client, 'search_nodes', { label: 'P', value: 'ignored' });
    assert.equal(r.json?.count, 4, r.text);
    // A label with a blank is that exact label, no other clause.
    await call(client, 'query', { cypher: 'CREATE (:`Two Words`)' });
    r = await call(client, 'search_nodes', { label: 'Two Words' });
    assert.deepEqual([r.isError, r.json?.count], [false, 1], r.text);

    r = await call(client, 'query', { cypher: "MATCH (p:P) WHERE p.name IN ['a', 'b'] RETURN id(p) AS id ORDER BY p.name" });
    const [idA, idB] = [r.json.rows[0][0], r.json.rows[1][0]];
    const lone = (await call(client, 'query', { cypher: 'CREATE (n:Lone) RETURN id(n) AS id' }))
      .json.rows[0][0];
    r = await call(client, 'shortest_path', { from_id: idA, to_id: lone });
    assert.deepEqual([r.isError, r.text], [false, '{"message":"No path found","path":null}']);
    r = await call(client, 'shortest_path', { from_id: idA, to_id: idB });
    assert.equal(r.json.path._type, 'path', r.text);
    r = await call(client, 'shortest_path', { from_id: '1', to_id: idB });
    assert.deepEqual([r.isError, r.text], [true, "Missing required 'from_id' argument"]);

    r = await call(client, 'neighbors', { node_id: idA });
    assert.equal(r.json.count, 1, r.text);
    assert.equal(r.json.neighbors[0].edge.type, 'K', r.text);
    r = await call(client, 'neighbors', { node_id: idA, direction: 'incoming' });
    assert.equal(r.json.count, 0);
    r = await call(client, 'neighbors', { node_id: idB, direction: 'incoming', edge_type: 'K' });
    assert.equal(r.json.count, 1);
    r = await call(client, 'neighbors', { node_id: idA, limit: 0 });
    assert.deepEqual([r.json.count, r.json.neighbors], [0, []]);
    r = await call(client, 'neighbors', { node_id: 1.5 });
    assert.deepEqual([r.isError, r.text], [true, "Missing required 'node_id' argument"]);

    r = await call(client, 'schema', {});
    assert.deepEqual(r.json.labels.sort(), ['Lone', 'P', 'Two Words']);
    assert.deepEqual(r.json.relationship_types, ['K']);
    assert.ok(r.json.property_keys.includes('name: String'), r.text);
    r = await call(client, 'databases', { anything: 1 });
    const main = r.json.databases.find((d) => d.name === 'lumivale');
    assert.equal(main.default, true, r.text);
    assert.equal(main.node_count, 6);
    assert.equal(main.edge_count, 1);

    // A database loaded read-only refuses writes, by name and by alias.
    await run(process.env.LUMIVALE_INSPECT, ['sample', join(server.dir, 'ro_src.lmvb'), '--nodes', '5']);
    await run(process.execPath, [lumiQuery, '--port', String(server.port),
      "LOAD DATABASE ro FROM 'ro_src.lmvb'"]);
    r = await call(client, 'query', { cypher: 'CREATE (n)', database: 'ro' });
    assert.deepEqual([r.isError, r.text], [true, "Database 'ro' is read-only"]);
    r = await call(client, 'query', { cypher: 'MATCH (n) RETURN count(n) AS c', database: 'ro' });
    assert.deepEqual(r.json.rows, [[5]]);
  } finally {
    await client.close();
    await server.stop();
  }
});

test('raw envelopes and the HTTP refusals', async () => {
  const server = await mcpServer();
  try {
    let a = await curl(server, 'POST', '');
    assert.deepEqual([a.status, a.body], [200,
      '{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: EOF while parsing a value at line 1 column 0"}}']);
    assert.match(a.headers, /content-type: application\/json/);
    a = await curl(server, 'POST', '[{"jsonrpc":"2.0","id":1,"method":"ping"}]');
    assert.ok(JSON.parse(a.body).error.message.startsWith(
      'Parse error: invalid type: map, expected a string'), a.body);
    a = await curl(server, 'POST', '["2.0",3,"ping"]');
    assert.equal(a.body, '{"jsonrpc":"2.0","id":3,"result":{}}');
    a = await curl(server, 'POST', '{"jsonrpc":"1.0","id":5,"method":"ping"}');
    assert.equal(a.body, '{"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Expected jsonrpc: \\"2.0\\""}}');
    a = await curl(server, 'POST', '{"jsonrpc":"2.0","method":"notifications/initialized"}');
    assert.deepEqual([a.status, a.body], [202, '']);
    assert.doesNotMatch(a.headers, /^content-type:/m);
    const deep = '['.repeat(127) + ']'.repeat(127);
    a = await curl(server, 'POST', `{"jsonrpc":"2.0","id":1,"method":"ping","params":${deep}}`);
    assert.match(JSON.parse(a.body).error.message, /^Parse error: recursion limit exceeded/);
    assert.equal(JSON.parse(a.body).error.code, -32700);
    for (const method of ['GET', 'DELETE']) {
      a = await curl(server, method);
      assert.deepEqual([a.status, a.body], [405, ''], method);
    }
    const big = '{"jsonrpc":"2.0","method":"ping","x":"' + 'a'.repeat(2097152 - 40) + '"}';
    assert.equal(big.length, 2097152);
    a = await curl(server, 'POST', big, ['-H', 'content-type: application/json']);
    assert.equal(a.body, '{"jsonrpc":"2.0","result":{}}');
    a = await curl(server, 'POST', big + ' ', ['-H', 'content-type: application/json']);
    assert.equal(a.status, 413);
    // Without the key nothing is served.
    const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST',
      `${server.httpUrl}/api/mcp`, '--data', '{"jsonrpc":"2.0","id":1,"method":"ping"}']);
    assert.equal(stdout, '401');
  } finally {
    await server.stop();
  }
});

test('the query time-out ends a long tool call and the next one runs', async () => {
  const server = await mcpServer(['--query-timeout', '200']);
  const client = await connectClient(server);
  try {
    let r = await call(client, 'query',
      { cypher: 'UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b RETURN count(*)' });
    assert.equal(r.isError, true);
    assert.match(r.text, /^Query error: .*time/i);
    r = await call(client, 'query', { cypher: 'RETURN 1 AS one' });
    assert.deepEqual(r.json.rows, [[1]]);
  } finally {
    await client.close();
    await server.stop();
  }
});

test('the query tool runs in the database it names, graph catalogs included', async () => {
  const server = await mcpServer();
  const client = await connectClient(server);
  try {
    await run(process.execPath, [lumiQuery, '--port', String(server.port), 'CREATE DATABASE shop']);
    let r = await call(client, 'query', { cypher: 'CREATE (:Item)-[:IN]->(:Cart)', database: 'shop' });
    assert.equal(r.isError, false, r.text);
    r = await call(client, 'query', {
      cypher: "CALL gds.graph.project('cart', '*', '*') YIELD database RETURN database", database: 'shop',
    });
    assert.equal(r.isError, false, r.text);
    assert.match(r.text, /"shop"/);
    r = await call(client, 'query', { cypher: 'CALL gds.graph.list() YIELD graphName RETURN graphName' });
    assert.equal(r.isError, false, r.text);
    assert.doesNotMatch(r.text, /cart/);
  } finally {
    await client.close();
    await server.stop();
  }
});

test('the query tool names columns as the statement wrote them, as the HTTP route does', async () => {
  const server = await mcpServer();
  const client = await connectClient(server);
  const httpColumns = async (cypher) => {
    const r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST', headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
      body: JSON.stringify({ query: cypher }),
    });
    const body = await r.json();
    assert.equal(r.status, 200, JSON.stringify(body));
    return body.columns;
  };
  // Literals in the returned expressions: a read that streams, a write, one with parameters too.
  const cases = [
    ["RETURN 1, 'a', 2.5, -3", {}, ['1', "'a'", '2.5', '-3']],
    ['UNWIND [1, 2] AS x RETURN x + 10, x', {}, ['x + 10', 'x']],
    ['CREATE (n:Col {v: 5}) RETURN n.v * 2, n.v AS v', {}, ['n.v * 2', 'v']],
    ["RETURN $p + 7, 'x' + $p", { p: 1 }, ['$p + 7', "'x' + $p"]],
  ];
  try {
    for (const [cypher, parameters, columns] of cases) {
      const r = await call(client, 'query', { cypher, parameters });
      assert.equal(r.isError, false, `${cypher}: ${r.text}`);
      assert.deepEqual(r.json.columns, columns, cypher);
      if (!cypher.startsWith('CREATE') && !cypher.includes('$p')) {
        assert.deepEqual(await httpColumns(cypher), columns, `${cypher} over HTTP`);
      }
    }
  } finally {
    await client.close();
    await server.stop();
  }
});
