// Who may read, write and administer through each way into a server with users, with the real
// clients: over Bolt and gRPC the catalogue's users sign in and their roles decide (a READER reads
// only, an EDITOR reads and writes, an ADMIN does everything); the HTTP query route, the
// WebSocket session and the MCP tools take no user at all, only the server's API key, so a user's
// password opens none of them, whatever the role, and nothing it sends runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { once } from 'node:events';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer, connect, runQuery, loadDriver, NEEDS_MESSAGE } from './lib/server.mjs';
import { grpcClient, authMetadata, executeQuery, statusCodes } from './lib/grpc.mjs';

const KEY = 'lmv_e2e_access_rights_key_0123456789abcdef';
const WebSocket = (() => {
  try {
    return createRequire(import.meta.url)('ws');
  } catch {
    throw new Error(NEEDS_MESSAGE);
  }
})();

const USERS = {
  reader: { password: 'ReaderPass1', role: 'READER' },
  editor: { password: 'EditorPass1', role: 'EDITOR' },
  admin: { password: 'AdminPass1', role: 'ADMIN' },
};
const basic = (who) => `Basic ${Buffer.from(`${who}:${USERS[who].password}`).toString('base64')}`;
// What a caller presents to the surfaces that take the API key: a user's password, or the key.
const httpHeaders = (who) => (who === 'key' ? { 'x-api-key': KEY } : { authorization: basic(who) });

// The statements of each kind; a write leaves a node that names who made it and through what.
const statement = (kind, surface, who) => ({
  read: 'MATCH (n) RETURN count(n) AS c',
  write: `CREATE (:Written {by: '${surface}/${who}'})`,
  admin: 'SHOW USERS',
})[kind];

// Each surface runs one statement for one caller and tells the outcome: 'ok', the refusal's text,
// or 401 when the caller is not let in. `text`, when given, is the statement run in place of the
// kind's own (and over HTTP always through the query route).
const surfaces = {
  async bolt(server, who, kind, text) {
    const neo4j = loadDriver();
    const driver = connect(server, neo4j.auth.basic(who, USERS[who].password));
    try {
      await runQuery(driver, text ?? statement(kind, 'bolt', who));
      return 'ok';
    } catch (e) {
      return `${e.code}: ${e.message}`;
    } finally {
      await driver.close();
    }
  },
  async grpc(server, who, kind, text) {
    const client = grpcClient(server.grpcAddress);
    try {
      const { status } = await executeQuery(client, { query: text ?? statement(kind, 'grpc', who) },
        authMetadata({ user: who, password: USERS[who].password }));
      if (status.code === 0) return 'ok';
      const codes = statusCodes();
      const name = Object.keys(codes).find((k) => codes[k] === status.code);
      return `${name}: ${status.details}`;
    } finally {
      client.close();
    }
  },
  async http(server, who, kind, text) {
    const r = kind === 'admin' && text === undefined
      ? await fetch(`${server.httpUrl}/api/users`, { headers: httpHeaders(who) })
      : await fetch(`${server.httpUrl}/api/query`, {
        method: 'POST',
        headers: { ...httpHeaders(who), 'content-type': 'application/json' },
        body: JSON.stringify({ query: text ?? statement(kind, 'http', who) }),
      });
    const body = await r.text();
    return r.status === 200 ? 'ok' : `${r.status}${r.status === 401 ? '' : `: ${body}`}`;
  },
  // The import route runs a script, one transaction per statement, and lists what failed.
  async import(server, who, kind, text) {
    const r = await fetch(`${server.httpUrl}/api/import`, {
      method: 'POST',
      headers: { ...httpHeaders(who), 'content-type': 'application/json' },
      body: JSON.stringify({ cypher: text ?? statement(kind, 'import', who) }),
    });
    const body = await r.text();
    if (r.status !== 200) return `${r.status}${r.status === 401 ? '' : `: ${body}`}`;
    const { errors } = JSON.parse(body);
    return errors.length === 0 ? 'ok' : `error: ${errors[0].error}`;
  },
  async ws(server, who, kind, text) {
    const ws = new WebSocket(`ws://127.0.0.1:${server.httpPort}/ws`, { headers: httpHeaders(who) });
    ws.on('error', () => {});
    // The request's last reply: its complete or error message.
    const ended = new Promise((resolve) => {
      ws.on('message', (data) => {
        const reply = JSON.parse(data.toString());
        if (reply.type === 'complete') resolve('ok');
        if (reply.type === 'error') resolve(`error: ${reply.message}`);
      });
    });
    const opened = await Promise.race([
      once(ws, 'open').then(() => 200),
      once(ws, 'unexpected-response').then(([, res]) => res.statusCode),
    ]);
    if (opened !== 200) return String(opened);
    try {
      ws.send(JSON.stringify({ type: 'query', id: 'q', query: text ?? statement(kind, 'ws', who) }));
      return await ended;
    } finally {
      ws.close();
    }
  },
  async mcp(server, who, kind, text) {
    const client = new Client({ name: 'e2e', version: '1.0.0' });
    const transport = new StreamableHTTPClientTransport(new URL(`${server.httpUrl}/api/mcp`), {
      requestInit: { headers: httpHeaders(who) },
    });
    try {
      await client.connect(transport);
    } catch (e) {
      return /\b401\b/.test(String(e?.code ?? e?.message)) ? '401' : `connect: ${e.message}`;
    }
    try {
      const r = await client.callTool({ name: 'query', arguments: { cypher: text ?? statement(kind, 'mcp', who) } });
      return r.isError ? `error: ${r.content[0].text}` : 'ok';
    } finally {
      await client.close();
    }
  },
};

const FORBIDDEN = 'Neo.ClientError.Security.Forbidden';
const byRole = {
  bolt: {
    reader: { read: 'ok', write: `${FORBIDDEN}: write privilege required`, admin: `${FORBIDDEN}: admin privilege required` },
    editor: { read: 'ok', write: 'ok', admin: `${FORBIDDEN}: admin privilege required` },
    admin: { read: 'ok', write: 'ok', admin: 'ok' },
  },
  grpc: {
    reader: { read: 'ok', write: 'PERMISSION_DENIED: write privilege required', admin: 'PERMISSION_DENIED: admin privilege required' },
    editor: { read: 'ok', write: 'ok', admin: 'PERMISSION_DENIED: admin privilege required' },
    admin: { read: 'ok', write: 'ok', admin: 'ok' },
  },
};
// The key's surfaces: no user's password opens them; the key does, with every right. The HTTP
// routes' administration is their user list; the WebSocket session and the MCP tools run
// statements only.
for (const surface of ['http', 'ws', 'mcp']) {
  byRole[surface] = { key: { read: 'ok', write: 'ok', ...(surface === 'http' ? { admin: 'ok' } : {}) } };
  for (const who of Object.keys(USERS)) {
    byRole[surface][who] = { read: '401', write: '401', ...(surface === 'http' ? { admin: '401' } : {}) };
  }
}

test('each surface lets in only its own callers, and the roles decide on the surfaces with users', async () => {
  const server = await startServer({ http: true, grpc: true,
    args: ['--api-key', KEY, '--auth', `admin:${USERS.admin.password}`] });
  const neo4j = loadDriver();
  const admin = connect(server, neo4j.auth.basic('admin', USERS.admin.password));
  try {
    for (const who of ['reader', 'editor']) {
      await runQuery(admin, `CREATE USER ${who} SET PASSWORD '${USERS[who].password}' SET ROLE ${USERS[who].role}`);
    }
    const wrote = [];
    const wrong = [];
    for (const [surface, callers] of Object.entries(byRole)) {
      for (const [who, kinds] of Object.entries(callers)) {
        for (const [kind, expected] of Object.entries(kinds)) {
          const got = await surfaces[surface](server, who, kind);
          if (got !== expected) wrong.push(`${surface} ${who} ${kind}: ${got} (expected ${expected})`);
          if (kind === 'write' && expected === 'ok') wrote.push(`${surface}/${who}`);
        }
      }
    }
    assert.deepEqual(wrong, []);
    // Exactly the writes that were let through are in the graph, each once.
    const r = await runQuery(admin, 'MATCH (w:Written) RETURN w.by AS by ORDER BY by');
    assert.deepEqual(r.records.map((x) => x.get('by')), wrote.sort());
  } finally {
    await admin.close();
    await server.stop();
  }
});

test('without users every surface lets everyone do everything', async () => {
  const server = await startServer({ http: true, grpc: true, args: ['--api-key', KEY] });
  const driver = connect(server);
  const client = grpcClient(server.grpcAddress);
  try {
    // Bolt and gRPC with no credentials, the key's surfaces with the key.
    await runQuery(driver, "CREATE (:Written {by: 'bolt'})");
    await runQuery(driver, 'SHOW USERS');
    for (const text of ["CREATE (:Written {by: 'grpc'})", 'SHOW USERS']) {
      const { status } = await executeQuery(client, { query: text });
      assert.equal(status.code, 0, `${text}: ${status.details}`);
    }
    for (const surface of ['http', 'ws', 'mcp']) {
      assert.equal(await surfaces[surface](server, 'key', 'write'), 'ok', surface);
    }
    const r = await runQuery(driver, 'MATCH (w:Written) RETURN w.by AS by ORDER BY by');
    assert.deepEqual(r.records.map((x) => x.get('by')),
      ['bolt', 'grpc', 'http/key', 'mcp/key', 'ws/key']);
  } finally {
    client.close();
    await driver.close();
    await server.stop();
  }
});

// Resolves once `check` answers true; fails, naming `what`, when it has not after many tries.
async function eventually(check, what) {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`never happened: ${what}`);
}

const count = async (driver, text) => (await runQuery(driver, text)).records[0].get('c').toNumber();

test('the key holder installs triggers and runs jobs; a user named like it keeps its own role', async () => {
  const server = await startServer({ http: true,
    args: ['--api-key', KEY, '--auth', `admin:${USERS.admin.password}`] });
  const neo4j = loadDriver();
  const admin = connect(server, neo4j.auth.basic('admin', USERS.admin.password));
  // A catalogue user that bears the name the key holder's statements are shown under.
  const named = { password: 'NamedPass1' };
  try {
    await runQuery(admin, `CREATE USER reader SET PASSWORD '${USERS.reader.password}' SET ROLE READER`);
    await runQuery(admin, `CREATE USER api-user SET PASSWORD '${named.password}' SET ROLE READER`);
    const keySurfaces = ['http', 'import', 'ws', 'mcp'];

    // Each key surface installs a trigger, and one write by anybody fires them all.
    for (const surface of keySurfaces) {
      const install = `CALL apoc.trigger.install('lumivale', 't_${surface}', `
        + `"UNWIND $createdNodes AS n WITH n WHERE n:Ping CREATE (:Pong {via: '${surface}'})", {phase: 'after'})`;
      assert.equal(await surfaces[surface](server, 'key', 'write', install), 'ok', surface);
    }
    await runQuery(admin, 'CREATE (:Ping)');
    const pongs = await runQuery(admin, 'MATCH (p:Pong) RETURN p.via AS via ORDER BY via');
    assert.deepEqual(pongs.records.map((r) => r.get('via')), [...keySurfaces].sort());

    // Each key surface submits a writing job, and every job runs.
    for (const surface of keySurfaces) {
      const submit = `CALL apoc.periodic.submit('job_${surface}', "CREATE (:Ran {via: '${surface}'})")`;
      assert.equal(await surfaces[surface](server, 'key', 'write', submit), 'ok', surface);
    }
    await eventually(async () => (await count(admin, 'MATCH (r:Ran) RETURN count(r) AS c')) === 4,
      'every job of the key holder ran');
    assert.doesNotMatch(server.output, /apoc\.periodic job `job_\w+` failed/);

    // The catalogue's "api-user" and a plain READER, over Bolt: neither installs a trigger nor
    // submits a job, and nothing of theirs is left to run.
    const session = (who, password) => ({ who, password });
    const readers = [session('api-user', named.password), session('reader', USERS.reader.password)];
    for (const { who, password } of readers) {
      const driver = connect(server, neo4j.auth.basic(who, password));
      try {
        const attempts = [
          `CALL apoc.trigger.install('lumivale', 't_${who}', 'CREATE (:Stray)', {phase: 'after'})`,
          `CALL apoc.periodic.submit('job_${who}', 'CREATE (:Stray)')`,
          `CALL apoc.cypher.doIt("CALL apoc.periodic.submit('nested_${who}', 'CREATE (:Stray)') YIELD name RETURN name", {})`,
        ];
        for (const text of attempts) {
          await assert.rejects(runQuery(driver, text),
            (e) => e.code === FORBIDDEN && /privilege required/.test(e.message), `${who}: ${text}`);
        }
      } finally {
        await driver.close();
      }
    }

    // As an EDITOR the catalogue's "api-user" passes the write gate, so the procedure's own check
    // decides: its role, not the key's rights.
    await runQuery(admin, 'ALTER USER api-user SET ROLE EDITOR');
    const editor = connect(server, neo4j.auth.basic('api-user', named.password));
    try {
      await assert.rejects(
        runQuery(editor, "CALL apoc.trigger.install('lumivale', 't_named', 'CREATE (:Stray)', {phase: 'after'})"),
        (e) => /admin privilege required/.test(e.message));
      // Its job runs with its own rights: an EDITOR's job writes, but may not install a trigger.
      await runQuery(editor, 'CALL apoc.periodic.submit(\'named_write\', "CREATE (:Ran {via: \'named\'})")');
      await runQuery(editor, 'CALL apoc.periodic.submit(\'named_admin\', '
        + "\"CALL apoc.trigger.install('lumivale', 't_named_job', 'CREATE (:Stray)', {phase: 'after'})\")");
      await server.waitForOutput(/apoc\.periodic job `named_admin` failed: .*admin privilege required/);
      await eventually(async () => (await count(admin, "MATCH (r:Ran {via: 'named'}) RETURN count(r) AS c")) === 1,
        "the EDITOR's writing job ran");
    } finally {
      await editor.close();
    }

    const triggers = await runQuery(admin, 'CALL apoc.trigger.list() YIELD name RETURN name ORDER BY name');
    assert.deepEqual(triggers.records.map((r) => r.get('name')), ['t_http', 't_import', 't_mcp', 't_ws']);
    // One more write fires the four triggers again and nothing else.
    await runQuery(admin, 'CREATE (:Ping)');
    assert.equal(await count(admin, 'MATCH (p:Pong) RETURN count(p) AS c'), 8);
    assert.equal(await count(admin, 'MATCH (s:Stray) RETURN count(s) AS c'), 0);
  } finally {
    await admin.close();
    await server.stop();
  }
});
