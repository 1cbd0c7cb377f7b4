// The rules that keep a server administrable and its users in their rights, end to end with the
// real clients: the first user must be an ADMIN and the last ADMIN stays one (Bolt, HTTP, gRPC);
// a READER writes no file and changes no shared state, an EDITOR cannot swap an ADMIN's job;
// GQL CREATE GRAPH takes only database names; the relays answer no other site's page; and
// guessed passwords back off while the right one from a clean address gets in at once.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { RawConnection, TAG, hello, logon } from './lib/bolt-raw.mjs';
import { authMetadata, executeQuery, grpcClient, statusCodes } from './lib/grpc.mjs';

const neo4j = loadDriver();
const codes = statusCodes();
const KEY = 'lmv_e2e_user_rights_key_0123456789abcdef';
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
const FIRST_ADMIN = 'the first user must be an administrator';
const FORBIDDEN = 'Neo.ClientError.Security.Forbidden';

const codeName = (code) => Object.keys(codes).find((k) => codes[k] === code);

// One statement over each front end, answered as 'ok' or the refusal ("<code>: <text>").
async function bolt(server, text, user, password) {
  const driver = connect(server, user ? neo4j.auth.basic(user, password) : undefined);
  try {
    await runQuery(driver, text);
    return 'ok';
  } catch (e) {
    return `${e.code}: ${e.message}`;
  } finally {
    await driver.close();
  }
}

// The rows of a statement over Bolt, each as the list of its values.
async function rows(server, text, user, password) {
  const driver = connect(server, neo4j.auth.basic(user, password));
  try {
    return (await runQuery(driver, text)).records.map((r) => r.keys.map((k) => {
      const v = r.get(k);
      return neo4j.isInt(v) ? v.toNumber() : v;
    }));
  } finally {
    await driver.close();
  }
}

async function grpc(server, text, user, password) {
  const client = grpcClient(server.grpcAddress);
  try {
    const { status } = await executeQuery(client, { query: text },
      user ? authMetadata({ user, password }) : undefined);
    return status.code === 0 ? 'ok' : `${codeName(status.code)}: ${status.details}`;
  } finally {
    client.close();
  }
}

async function api(server, method, path, body, headers = {}) {
  const init = { method, headers: { 'x-api-key': KEY, ...headers } };
  if (body !== undefined) {
    init.headers['content-type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text(), headers: r.headers };
}

test('the first user must be an ADMIN and the last ADMIN can be neither dropped nor demoted', async () => {
  const server = await startServer({ http: true, grpc: true, args: ['--api-key', KEY] });
  try {
    // While nobody exists, every front end refuses a first user that is not an ADMIN (the
    // statement's default role is READER).
    const first = [
      ['bolt', () => bolt(server, "CREATE USER bob SET PASSWORD 'BobPass1' SET ROLE READER"), `${FORBIDDEN}: ${FIRST_ADMIN}`],
      ['bolt', () => bolt(server, "CREATE USER bob SET PASSWORD 'BobPass1'"), `${FORBIDDEN}: ${FIRST_ADMIN}`],
      ['bolt', () => bolt(server, "CREATE USER bob SET PASSWORD 'BobPass1' SET ROLE EDITOR"), `${FORBIDDEN}: ${FIRST_ADMIN}`],
      ['grpc', () => grpc(server, "CREATE USER bob SET PASSWORD 'BobPass1' SET ROLE READER"), `FAILED_PRECONDITION: ${FIRST_ADMIN}`],
      ['http', async () => {
        const r = await api(server, 'POST', '/api/users', { username: 'bob', password: 'BobPass1', role: 'reader' });
        return `${r.status}: ${r.text}`;
      }, `409: ${JSON.stringify({ error: FIRST_ADMIN })}`],
      ['http', async () => {
        const r = await api(server, 'POST', '/api/users', { username: 'bob', password: 'BobPass1' });
        return `${r.status}: ${r.text}`;
      }, `409: ${JSON.stringify({ error: FIRST_ADMIN })}`],
    ];
    for (const [surface, attempt, expected] of first) assert.equal(await attempt(), expected, surface);
    assert.equal((await api(server, 'GET', '/api/users')).text, '[]');

    // An ADMIN first: authentication is on, and the rule holds the last ADMIN in place.
    assert.equal(await grpc(server, "CREATE USER root SET PASSWORD 'RootPass1' SET ROLE ADMIN"), 'ok');
    const root = ['root', 'RootPass1'];
    assert.equal(await bolt(server, "CREATE USER eve SET PASSWORD 'EvePass1' SET ROLE EDITOR", ...root), 'ok');
    const last = "cannot remove the last admin user 'root'";
    const keep = [
      ['bolt demote', () => bolt(server, 'ALTER USER root SET ROLE READER', ...root), `${FORBIDDEN}: ${last}`],
      ['bolt demote with a password', () => bolt(server, "ALTER USER root SET PASSWORD 'NewPass1' SET ROLE EDITOR", ...root), `${FORBIDDEN}: ${last}`],
      ['grpc demote', () => grpc(server, 'ALTER USER root SET ROLE EDITOR', ...root), `FAILED_PRECONDITION: ${last}`],
      ['http demote', async () => {
        const r = await api(server, 'PUT', '/api/users/root', { role: 'reader' });
        return `${r.status}: ${r.text}`;
      }, `409: ${JSON.stringify({ error: last })}`],
      ['http drop', async () => {
        const r = await api(server, 'DELETE', '/api/users/root');
        return `${r.status}: ${r.text}`;
      }, `409: ${JSON.stringify({ error: last })}`],
      // Only an ADMIN may drop users, and the only ADMIN is the caller itself.
      ['bolt drop', () => bolt(server, 'DROP USER root', ...root), `${FORBIDDEN}: cannot drop the currently logged-in user`],
    ];
    for (const [what, attempt, expected] of keep) assert.equal(await attempt(), expected, what);
    const users = JSON.parse((await api(server, 'GET', '/api/users')).text);
    assert.deepEqual(users.map((u) => [u.username, u.role]), [['eve', 'editor'], ['root', 'admin']]);
    // With a second ADMIN the first may go.
    assert.equal(await bolt(server, 'ALTER USER eve SET ROLE ADMIN', ...root), 'ok');
    assert.equal(await bolt(server, 'ALTER USER root SET ROLE READER', 'eve', 'EvePass1'), 'ok');
  } finally {
    await server.stop();
  }
});

test('GQL CREATE GRAPH takes only names CREATE DATABASE takes, and leaves no file otherwise', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY] });
  try {
    const before = readdirSync(server.dir).sort();
    for (const name of ['.hidden', 'bad name!', 'a-b']) {
      const r = await api(server, 'POST', '/api/query', { query: `CREATE GRAPH \`${name}\``, dialect: 'gql' });
      assert.equal(r.status, 400, r.text);
      assert.equal(JSON.parse(r.text).error,
        `semantic error: invalid database name '${name}': must contain only alphanumeric characters and underscores`);
      // The same text as CREATE DATABASE over Bolt.
      assert.equal(await bolt(server, `CREATE DATABASE \`${name}\``),
        `Neo.ClientError.Statement.SyntaxError: invalid database name '${name}': must contain only alphanumeric characters and underscores`);
    }
    assert.deepEqual(readdirSync(server.dir).sort(), before);
    const r = await api(server, 'POST', '/api/query', { query: 'CREATE GRAPH good_name', dialect: 'gql' });
    assert.equal(r.status, 200, r.text);
    assert.ok(existsSync(join(server.dir, 'good_name.lmvb')));
  } finally {
    await server.stop();
  }
});

test('the relays answer no request from another site, and serve their own origin', async () => {
  const seen = [];
  const stub = http.createServer((req, res) => {
    seen.push(req.url);
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    });
  });
  await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
  // The stub listens on loopback, which outgoing connections reach only when allowed.
  const server = await startServer({ http: true,
    env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' },
    args: ['--api-key', KEY, '--api-base', `http://127.0.0.1:${stub.address().port}/`] });
  const own = `http://127.0.0.1:${server.httpPort}`;
  try {
    const routes = [['/api/share-query', { query: 'RETURN 1' }], ['/api/feedback', { text: 'hi' }],
      ['/api/ai/chat', { messages: [] }]];
    for (const [path, body] of routes) {
      const preflight = await fetch(`${server.httpUrl}${path}`, { method: 'OPTIONS', headers: {
        origin: 'http://evil.example', 'access-control-request-method': 'POST',
        'access-control-request-headers': 'content-type, x-api-key' } });
      const post = await api(server, 'POST', path, body, { origin: 'http://evil.example' });
      assert.equal(post.status, 403, `${path}: ${post.text}`);
      for (const [what, r] of [['preflight', preflight], ['post', post]]) {
        for (const name of ['access-control-allow-origin', 'access-control-allow-methods', 'access-control-allow-headers']) {
          assert.equal(r.headers.get(name), null, `${path} ${what} ${name}`);
        }
      }
    }
    assert.deepEqual(seen, []);
    // Studio's own page (its origin is the server's) still reaches the service.
    const shared = await api(server, 'POST', '/api/share-query', { query: 'RETURN 1' }, { origin: own });
    assert.equal(shared.status, 200, shared.text);
    assert.equal(shared.headers.get('access-control-allow-origin'), null);
    assert.deepEqual(seen, ['/api/share']);
    // The other routes keep their open cross-origin answers (they need the key).
    const other = await api(server, 'POST', '/api/query', { query: 'RETURN 1' }, { origin: 'http://evil.example' });
    assert.equal(other.headers.get('access-control-allow-origin'), '*');
  } finally {
    await server.stop();
    stub.close();
  }
});

// One raw Bolt log-on from `localAddress`: 'ok', or the FAILURE's text.
async function rawLogon(server, user, password, localAddress) {
  const c = new RawConnection(server.port, '127.0.0.1', localAddress);
  try {
    await c.handshake();
    await c.write(Buffer.concat([hello(), logon({ scheme: 'basic', principal: user, credentials: password })]));
    const m = await c.waitMessages(2, 30000);
    const answer = m[1];
    if (answer.tag === TAG.SUCCESS) return 'ok';
    const text = answer.body.toString('utf8');
    for (const known of ['invalid principal or credentials', 'too many failed log-ins']) {
      if (text.includes(known)) return known;
    }
    return text;
  } finally {
    c.end();
  }
}

// One gRPC call with Basic credentials from `localAddress`, over a raw HTTP/2 connection (the
// client library cannot choose its source address): 'ok', or the status message.
function rawGrpcLogon(server, user, password, localAddress) {
  return new Promise((resolve, reject) => {
    const session = http2.connect(`http://${server.grpcAddress}`, {
      createConnection: () => net.connect({ host: '127.0.0.1', port: server.grpcPort, localAddress }),
    });
    session.on('error', reject);
    const req = session.request({
      ':method': 'POST',
      ':path': '/lumivale.v1.LumivaleService/GetNodeCount',
      'content-type': 'application/grpc',
      te: 'trailers',
      authorization: `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`,
    });
    let headers = {};
    let trailers = {};
    req.on('response', (h) => (headers = h));
    req.on('trailers', (t) => (trailers = t));
    req.on('data', () => {});
    req.on('error', reject);
    req.on('end', () => {
      session.close();
      const status = trailers['grpc-status'] ?? headers['grpc-status'];
      const message = decodeURIComponent(trailers['grpc-message'] ?? headers['grpc-message'] ?? '');
      resolve(status === '0' ? 'ok' : message);
    });
    req.end(Buffer.from([0, 0, 0, 0, 0]));
  });
}

// One API-key check from `localAddress`, as an HTTP query ('http') or a WebSocket upgrade with the
// key as its token ('ws'): 'ok', 'invalid' (401) or 'held' (429, not compared).
function rawKeyCheck(server, key, localAddress, how) {
  const { port } = new URL(server.httpUrl);
  return new Promise((resolve, reject) => {
    const ws = how === 'ws';
    const req = http.request({
      host: '127.0.0.1', port, localAddress, agent: false,
      method: ws ? 'GET' : 'POST',
      path: ws ? `/ws?token=${encodeURIComponent(key)}` : '/api/query',
      headers: ws
        ? { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13',
          'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==' }
        : { 'x-api-key': key, 'content-type': 'application/json' },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode === 101 ? 'ok' : `status ${res.statusCode}`);
    });
    req.on('response', (res) => {
      res.resume();
      res.on('end', () => resolve({ 200: 'ok', 401: 'invalid', 429: 'held' }[res.statusCode]
        ?? `status ${res.statusCode}`));
    });
    req.on('error', reject);
    req.end(ws ? undefined : JSON.stringify({ query: 'RETURN 1 AS one' }));
  });
}

// Thirty wrong secrets for one name, each from its own loopback address, every attempt that is
// held back tried again at once: how long the thirty checks took and how many were held back.
async function guessFromManyAddresses(attempt, checkedAnswer, heldAnswer, firstOctet) {
  const start = Date.now();
  let heldBack = 0;
  for (let i = 0; i < 30; i += 1) {
    const address = `127.0.${firstOctet}.${10 + i}`;
    for (;;) {
      const got = await attempt(address, `wrong-${i}`);
      if (got === checkedAnswer) break;
      assert.equal(got, heldAnswer, `unexpected answer from ${address}`);
      heldBack += 1;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  return { elapsed: Date.now() - start, heldBack };
}

test('guessed secrets back off across source addresses; the user\'s own address gets in at once', async () => {
  const server = await startServer({ http: true, grpc: true, args: ['--auth', 'admin:RightPass1', '--api-key', KEY] });
  try {
    assert.equal(await bolt(server, "CREATE USER viagrpc SET PASSWORD 'GrpcPass1' SET ROLE READER", 'admin', 'RightPass1'), 'ok');
    // Each name logs in once from its usual address before anybody guesses.
    assert.equal(await rawLogon(server, 'admin', 'RightPass1', '127.0.0.2'), 'ok');
    assert.equal(await rawGrpcLogon(server, 'viagrpc', 'GrpcPass1', '127.0.0.2'), 'ok');
    assert.equal(await rawKeyCheck(server, KEY, '127.0.0.2', 'http'), 'ok');

    const fronts = {
      bolt: await guessFromManyAddresses((address, pw) => rawLogon(server, 'admin', pw, address),
        'invalid principal or credentials', 'too many failed log-ins', 1),
      grpc: await guessFromManyAddresses((address, pw) => rawGrpcLogon(server, 'viagrpc', pw, address),
        'invalid principal or credentials', 'too many failed log-ins: wait a moment before trying again', 2),
      // Wrong API keys, and wrong WebSocket tokens (the same key), are paced the same way.
      http: await guessFromManyAddresses((address, key) => rawKeyCheck(server, key, address, 'http'),
        'invalid', 'held', 3),
      ws: await guessFromManyAddresses((address, key) => rawKeyCheck(server, key, address, 'ws'),
        'invalid', 'held', 4),
    };
    for (const [front, { elapsed, heldBack }] of Object.entries(fronts)) {
      console.log(`${front}: 30 wrong secrets from 30 addresses checked in ${elapsed} ms, ${heldBack} attempts held back`);
      assert.ok(elapsed >= 5000, `${front}: 30 wrong secrets took ${elapsed} ms`);
      assert.ok(heldBack > 0, front);
    }
    // The right secret from the usual address is let through on its first try, while the names
    // are still backing off.
    assert.equal(await rawLogon(server, 'admin', 'RightPass1', '127.0.0.2'), 'ok');
    assert.equal(await rawGrpcLogon(server, 'viagrpc', 'GrpcPass1', '127.0.0.2'), 'ok');
    assert.equal(await rawKeyCheck(server, KEY, '127.0.0.2', 'http'), 'ok');
    assert.equal(await rawKeyCheck(server, KEY, '127.0.0.2', 'ws'), 'ok');
  } finally {
    await server.stop();
  }
});

test('a READER writes no file and changes no shared state; an EDITOR leaves an ADMIN\'s job and trigger alone', async () => {
  const server = await startServer({ grpc: true, args: ['--auth', 'admin:AdminPass1'] });
  const importDir = join(server.dir, 'import');
  const admin = ['admin', 'AdminPass1'];
  try {
    assert.equal(await bolt(server, "CREATE USER reader SET PASSWORD 'ReaderPass1' SET ROLE READER", ...admin), 'ok');
    assert.equal(await bolt(server, "CREATE USER editor SET PASSWORD 'EditorPass1' SET ROLE EDITOR", ...admin), 'ok');
    assert.equal(await bolt(server, "CREATE (:Thing {n: 1})", ...admin), 'ok');
    mkdirSync(importDir, { recursive: true });
    const reader = ['reader', 'ReaderPass1'];
    const editor = ['editor', 'EditorPass1'];
    const denied = /write privilege required|admin privilege required/;
    const readerChanges = [
      "CALL apoc.export.csv.all('r.csv', {})",
      "CALL apoc.export.json.all('r.json')",
      "CALL apoc.export.cypher.all('r.cypher')",
      "CALL apoc.cypher.run(\"CALL apoc.export.graphml.all('r.graphml') YIELD file RETURN file\", {})",
      "CALL apoc.static.set('shared', 'reader')",
      "CALL apoc.trigger.install('lumivale', 't_reader', 'RETURN 1', {phase: 'after'})",
      "CALL apoc.periodic.submit('j_reader', 'RETURN 1')",
      "CALL lumivale.ml.pipeline.nodeClassification.create('p_reader')",
    ];
    for (const text of readerChanges) {
      for (const [surface, run] of [['bolt', bolt], ['grpc', grpc]]) {
        const got = await run(server, text, ...reader);
        assert.match(got, denied, `${surface}: ${text}`);
      }
    }
    assert.deepEqual(readdirSync(importDir), []);
    assert.deepEqual(await rows(server, "CALL apoc.static.get('shared') YIELD value RETURN value", ...reader), [[null]]);
    // Reading stays a READER's: a streamed export writes nothing.
    assert.equal(await bolt(server, 'CALL apoc.export.csv.all(null, {stream: true}) YIELD data RETURN data', ...reader), 'ok');

    // An ADMIN's job and trigger; the EDITOR may neither replace nor cancel them.
    assert.equal(await bolt(server, "CALL apoc.periodic.repeat('nightly', 'MATCH (n) RETURN count(n)', 3600)", ...admin), 'ok');
    assert.equal(await bolt(server, "CALL apoc.trigger.install('lumivale', 't_admin', 'RETURN 1', {phase: 'after'})", ...admin), 'ok');
    const editorChanges = [
      "CALL apoc.periodic.repeat('nightly', 'MATCH (n) DETACH DELETE n', 1)",
      "CALL apoc.periodic.submit('nightly', 'MATCH (n) DETACH DELETE n')",
      "CALL apoc.periodic.cancel('nightly')",
      "CALL apoc.trigger.install('lumivale', 't_admin', 'MATCH (n) DETACH DELETE n', {phase: 'after'})",
      "CALL apoc.trigger.drop('lumivale', 't_admin')",
    ];
    for (const text of editorChanges) {
      for (const [surface, run] of [['bolt', bolt], ['grpc', grpc]]) {
        assert.match(await run(server, text, ...editor), /admin privilege required/, `${surface}: ${text}`);
      }
    }
    // The EDITOR still writes files and runs its own jobs.
    assert.equal(await bolt(server, "CALL apoc.export.csv.all('e.csv', {})", ...editor), 'ok');
    assert.deepEqual(readdirSync(importDir), ['e.csv']);
    assert.equal(await bolt(server, "CALL apoc.periodic.repeat('mine', 'RETURN 1', 3600)", ...editor), 'ok');
    assert.equal(await bolt(server, "CALL apoc.periodic.cancel('mine')", ...editor), 'ok');
    assert.deepEqual(await rows(server, 'CALL apoc.periodic.list() YIELD name, cancelled RETURN name, cancelled', ...admin),
      [['nightly', false]]);
    assert.deepEqual(await rows(server, 'CALL apoc.trigger.list() YIELD name, query RETURN name, query', ...admin),
      [['t_admin', 'RETURN 1']]);
    assert.deepEqual(await rows(server, 'MATCH (n) RETURN count(n)', ...admin), [[1]]);
  } finally {
    await server.stop();
  }
});
