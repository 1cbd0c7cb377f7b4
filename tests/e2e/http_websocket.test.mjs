// The WebSocket query channel end to end: a real server, the npm `ws` client, curl for the
// handshake's texts and a raw socket for what a well-behaved client never sends. Replies are
// compared as whole texts: member order and number forms are part of what clients see.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect } from 'node:net';
import { once } from 'node:events';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { connect as connectBolt, loadDriver, runQuery, startServer, NEEDS_MESSAGE } from './lib/server.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const lumiQuery = join(here, 'tools', 'lumi-query.mjs');
const KEY = 'lmv_e2e_websocket_key_0123456789abcdef';

function loadWs() {
  try {
    return createRequire(import.meta.url)('ws');
  } catch {
    throw new Error(NEEDS_MESSAGE);
  }
}
const WebSocket = loadWs();
const neo4j = loadDriver();

const httpServer = (args = [], more = {}) =>
  startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none', ...args], ...more });

const wsUrl = (server, query = `token=${KEY}`) =>
  `ws://127.0.0.1:${server.httpPort}/ws${query ? `?${query}` : ''}`;

// A connection whose messages are read in order, as a client that waits for each one would.
class Client {
  static async open(server, options, url = wsUrl(server)) {
    const ws = new WebSocket(url, options);
    const client = new Client(ws);
    await once(ws, 'open');
    return client;
  }

  constructor(ws) {
    this.ws = ws;
    this.queue = [];
    this.waiting = [];
    this.closed = null;
    this.pongs = 0;
    ws.on('message', (data, isBinary) => this.push({ text: data.toString(), isBinary }));
    ws.on('pong', () => { this.pongs += 1; });
    ws.on('close', (code) => {
      this.closed = { code };
      for (const w of this.waiting.splice(0)) w.reject(new Error(`closed with ${code}`));
    });
    ws.on('error', () => {});
  }

  push(message) {
    const w = this.waiting.shift();
    if (w) w.resolve(message);
    else this.queue.push(message);
  }

  next() {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    if (this.closed) return Promise.reject(new Error(`closed with ${this.closed.code}`));
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }

  send(message) {
    this.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  // The texts of one request's replies: its results, then the complete or error message.
  async replies() {
    const texts = [];
    for (;;) {
      const { text } = await this.next();
      texts.push(text);
      const { type } = JSON.parse(text);
      if (type === 'complete' || type === 'error') return texts;
    }
  }

  async ask(message) {
    this.send(message);
    return this.replies();
  }

  async closedWith() {
    if (!this.closed) await once(this.ws, 'close');
    return this.closed.code;
  }

  close() {
    this.ws.close();
  }
}

const COMPLETE = (id, rows) =>
  new RegExp(`^\\{"id":"${id}","stats":\\{"rows":${rows},"time_ms":\\d+(\\.\\d+)?(e-?\\d+)?\\},"type":"complete"\\}$`);

async function bolt(server, text) {
  const { stdout } = await run(process.execPath, [lumiQuery, '--port', String(server.port), text]);
  return stdout;
}

test('rows, writes, parameters and long streams come back as whole texts, in order', async () => {
  const server = await httpServer();
  try {
    const c = await Client.open(server);
    const three = await c.ask({ type: 'query', id: 'q1', query: 'UNWIND [1, 2, 3] AS x RETURN x' });
    assert.equal(three.length, 4);
    assert.deepEqual(three.slice(0, 3), [1, 2, 3].map(
      (x) => `{"columns":["x"],"id":"q1","row":[${x}],"type":"result"}`));
    assert.ok(three[3].startsWith('{"id":"q1","stats":{"rows":3,"time_ms":'), three[3]);
    assert.match(three[3], COMPLETE('q1', 3));

    const created = await c.ask({ type: 'query', id: 'w1', query: 'CREATE (:W)' });
    assert.equal(created.length, 1);
    assert.match(created[0], COMPLETE('w1', 0));

    // Values keep their kinds; parameters come from a JSON object; the literal's column name is
    // the text as written; a non-string database selects the default one.
    const values = await c.ask({ type: 'query', id: 'p1', database: 7,
      query: "MATCH (w:W) RETURN count(w) AS n, $p AS p, 2.0 AS f, 'é\"' AS s, 1 + 1",
      parameters: { p: { b: 1, a: [1, 2.5, 'x', null] } } });
    assert.equal(values[0],
      '{"columns":["n","p","f","s","1 + 1"],"id":"p1","row":[1,{"a":[1,2.5,"x",null],"b":1},2.0,"é\\"",2],"type":"result"}');
    assert.match(values[1], COMPLETE('p1', 1));

    // A parameters member that is not an object gives no parameters.
    const none = await c.ask({ type: 'query', id: 'p2', query: 'RETURN $p AS p', parameters: [1] });
    assert.equal(none.length, 1);
    assert.match(JSON.parse(none[0]).message, /p/);
    assert.equal(JSON.parse(none[0]).type, 'error');

    // Writes from several connections at once, each sending its requests back to back: every
    // one is answered in order on its connection and none is lost.
    const writers = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map(() => Client.open(server)));
    await Promise.all(writers.map(async (w, k) => {
      for (let i = 0; i < 25; i += 1) {
        w.send({ type: 'query', id: `${k}-${i}`, query: 'CREATE (:C {k: $k, i: $i})', parameters: { k, i } });
      }
      for (let i = 0; i < 25; i += 1) assert.match((await w.replies())[0], COMPLETE(`${k}-${i}`, 0));
      w.close();
    }));
    const counted = await c.ask({ type: 'query', id: 'cc', query: 'MATCH (n:C) RETURN count(DISTINCT [n.k, n.i]) AS c' });
    assert.equal(counted[0], '{"columns":["c"],"id":"cc","row":[200],"type":"result"}');

    // A long result arrives whole and in order.
    const n = 100000;
    const long = await c.ask({ type: 'query', id: 'big', query: `UNWIND range(1, ${n}) AS x RETURN x` });
    assert.equal(long.length, n + 1);
    for (let i = 0; i < n; i += 1) {
      if (long[i] !== `{"columns":["x"],"id":"big","row":[${i + 1}],"type":"result"}`) {
        assert.fail(`message ${i}: ${long[i]}`);
      }
    }
    assert.match(long[n], COMPLETE('big', n));
    c.close();
  } finally {
    await server.stop();
  }
});

test('bad messages are answered and the connection goes on', async () => {
  const server = await httpServer();
  try {
    const c = await Client.open(server);
    const invalid = await c.ask('{');
    assert.equal(invalid.length, 1);
    assert.deepEqual(Object.keys(JSON.parse(invalid[0])), ['message', 'type']);
    assert.match(invalid[0], /^\{"message":"invalid JSON: [^"]+","type":"error"\}$/);
    for (const text of ['{"type":"query","query":"RETURN 1"} x', '']) {
      assert.match((await c.ask(text))[0], /^\{"message":"invalid JSON: [^"]+","type":"error"\}$/, text);
    }
    const table = [
      [{ type: 'Query', id: 'q2' }, `{"id":"q2","message":"unknown message type: 'Query'","type":"error"}`],
      [[1, 2], `{"id":"","message":"unknown message type: ''","type":"error"}`],
      [{ type: 'query', id: 7 }, `{"id":"","message":"missing 'query'","type":"error"}`],
      [{ type: 'query', id: 'q3', query: 5 }, `{"id":"q3","message":"missing 'query'","type":"error"}`],
      [{ type: 'query', id: 'q4', query: 'RETURN 1', database: 'nope' },
        `{"id":"q4","message":"database 'nope' not found","type":"error"}`],
      [{ type: 'query', id: 'q5', query: 'RETRN 1' },
        '{"id":"q5","message":"syntax error at position 0: unexpected token: Ident(\\"RETRN\\")","type":"error"}'],
      [{ type: 'query', id: 'q6', query: 'RETURN 1 / 0' },
        '{"id":"q6","message":"type error: division by zero","type":"error"}'],
    ];
    for (const [message, expected] of table) {
      assert.deepEqual(await c.ask(message), [expected], JSON.stringify(message));
    }

    // An error met after rows went out ends the request with the error, without a complete.
    // The rows before it are those the engine produced first, in order.
    const mid = await c.ask({ type: 'query', id: 'mid', query: 'UNWIND range(1, 10000) AS x RETURN x, 1 / (10000 - x) AS y' });
    assert.equal(mid.at(-1), '{"id":"mid","message":"type error: division by zero","type":"error"}');
    assert.ok(mid.length > 1 && mid.length <= 10000, `${mid.length} messages`);
    mid.slice(0, -1).forEach((text, i) => {
      assert.equal(text, `{"columns":["x","y"],"id":"mid","row":[${i + 1},0],"type":"result"}`);
    });

    // A failed write leaves nothing behind.
    const failed = await c.ask({ type: 'query', id: 'f1', query: 'CREATE (:Gone) WITH 1 AS one RETURN 1 / 0' });
    assert.equal(JSON.parse(failed[0]).type, 'error');
    const gone = await c.ask({ type: 'query', id: 'f2', query: 'MATCH (g:Gone) RETURN count(g) AS c' });
    assert.equal(gone[0], '{"columns":["c"],"id":"f2","row":[0],"type":"result"}');

    // Binary messages and pings draw no JSON reply (the ping its pong): the next message read is
    // the reply to the query sent after them.
    c.ws.send(Buffer.from('{"type":"query","id":"bin","query":"RETURN 1"}'), { binary: true });
    c.ws.ping();
    const user = await c.ask({ type: 'query', id: 'u', query: 'RETURN session_user() AS u' });
    assert.equal(user[0], '{"columns":["u"],"id":"u","row":["api-user"],"type":"result"}');
    assert.equal(c.pongs, 1);

    // Two requests sent back to back: all of the first, then all of the second.
    c.send({ type: 'query', id: 'a', query: 'UNWIND range(1, 3000) AS x RETURN x' });
    c.send({ type: 'query', id: 'b', query: 'UNWIND range(1, 3) AS x RETURN x' });
    const first = await c.replies();
    const second = await c.replies();
    assert.equal(first.length, 3001);
    assert.ok(first.every((t) => t.includes('"id":"a"')));
    assert.equal(second.length, 4);
    assert.ok(second.every((t) => t.includes('"id":"b"')));
    c.close();
  } finally {
    await server.stop();
  }
});

test('read-only databases, the query time-out, and writes that outlive a restart', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-ws-'));
  try {
    let server = await httpServer(['--query-timeout', '200'], { dataDir });
    try {
      await run(process.env.LUMIVALE_INSPECT, ['sample', join(server.dir, 'ro_src.lmvb'), '--nodes', '5']);
      await bolt(server, "LOAD DATABASE ro FROM 'ro_src.lmvb'");
      const c = await Client.open(server);
      assert.deepEqual(await c.ask({ type: 'query', id: 'r1', query: 'CREATE (n)', database: 'ro' }),
        [`{"id":"r1","message":"database 'ro' is read-only","type":"error"}`]);
      const read = await c.ask({ type: 'query', id: 'r2', query: 'MATCH (n) RETURN count(n) AS c', database: 'ro' });
      assert.equal(read[0], '{"columns":["c"],"id":"r2","row":[5],"type":"result"}');

      const endless = 'UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b';
      for (const text of [`${endless} RETURN count(*)`, `CREATE (:Slow) WITH 1 AS one ${endless} RETURN count(*)`]) {
        const timedOut = await c.ask({ type: 'query', id: 't', query: text });
        assert.equal(timedOut.length, 1);
        assert.match(timedOut[0], /^\{"id":"t","message":"runtime error: query timed out[^"]*","type":"error"\}$/);
        const after = await c.ask({ type: 'query', id: 'n', query: 'MATCH (s:Slow) RETURN count(s) AS c' });
        assert.equal(after[0], '{"columns":["c"],"id":"n","row":[0],"type":"result"}');
      }
      assert.match((await c.ask({ type: 'query', id: 'w', query: 'CREATE (:W)' }))[0], COMPLETE('w', 0));
      c.close();
    } finally {
      await server.stop();
    }
    server = await httpServer([], { dataDir });
    try {
      const c = await Client.open(server);
      const count = await c.ask({ type: 'query', id: 'c', query: 'MATCH (w:W) RETURN count(w) AS c' });
      assert.equal(count[0], '{"columns":["c"],"id":"c","row":[1],"type":"result"}');
      c.close();
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

// A raw connection that has sent a handshake: the bytes after the 101's head, as they arrive.
async function rawHandshake(server, after = Buffer.alloc(0)) {
  const socket = connect(server.httpPort, '127.0.0.1');
  await once(socket, 'connect');
  let received = Buffer.alloc(0);
  socket.on('data', (chunk) => { received = Buffer.concat([received, chunk]); });
  socket.on('error', () => {});
  socket.write(Buffer.concat([Buffer.from(
    `GET /ws?token=${KEY} HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n` +
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'), after]));
  const ended = once(socket, 'close');
  const frames = async (count) => {
    for (;;) {
      const head = received.indexOf('\r\n\r\n');
      if (head >= 0) {
        const out = [];
        let rest = received.subarray(head + 4);
        while (rest.length >= 2) {
          let len = rest[1] & 0x7f;
          let at = 2;
          if (len === 126) {
            if (rest.length < 4) break;
            len = rest.readUInt16BE(2);
            at = 4;
          }
          if (rest.length < at + len) break;
          out.push({ opcode: rest[0] & 0x0f, payload: rest.subarray(at, at + len) });
          rest = rest.subarray(at + len);
        }
        if (out.length >= count) return { head: received.subarray(0, head).toString(), frames: out };
      }
      await new Promise((resolve) => { socket.once('data', resolve); ended.then(resolve); });
      if (socket.destroyed && received.indexOf('\r\n\r\n') < 0) throw new Error('closed before 101');
    }
  };
  return { socket, frames, ended };
}

function maskedText(text) {
  const payload = Buffer.from(text);
  assert.ok(payload.length < 126);
  const mask = Buffer.from([1, 2, 3, 4]);
  const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]);
}

test('protocol limits: oversize and unmasked messages close the connection; early frames are read', async () => {
  const server = await httpServer();
  try {
    // A message over 64 MiB: the close code is 1009.
    const big = await Client.open(server);
    big.send('x'.repeat(65 * 1024 * 1024));
    assert.equal(await big.closedWith(), 1009);

    // A frame the client did not mask: the close code is 1002, and nothing else is answered.
    const unmasked = await rawHandshake(server, Buffer.from([0x81, 0x02, 0x68, 0x69]));
    const closing = await unmasked.frames(1);
    assert.match(closing.head, /^HTTP\/1\.1 101 Switching Protocols\r\n/);
    assert.equal(closing.frames[0].opcode, 8);
    assert.equal(closing.frames[0].payload.readUInt16BE(0), 1002);
    unmasked.socket.destroy();

    // A request sent in the same packet as the handshake is answered after the 101.
    const early = await rawHandshake(server,
      maskedText('{"type":"query","id":"e","query":"RETURN 1 AS one"}'));
    const answered = await early.frames(2);
    assert.equal(answered.head, 'HTTP/1.1 101 Switching Protocols\r\nconnection: upgrade\r\n' +
      'upgrade: websocket\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
    assert.deepEqual(answered.frames.map((f) => [f.opcode, f.payload.toString()]), [
      [1, '{"columns":["one"],"id":"e","row":[1],"type":"result"}'],
      [1, answered.frames[1].payload.toString()],
    ]);
    assert.match(answered.frames[1].payload.toString(), COMPLETE('e', 1));
    early.socket.destroy();

    // Clients that go away in the middle of a long result give their reader slot back: more of
    // them than a database has slots, and the server still answers reads.
    for (let i = 0; i < 70; i += 1) {
      const c = await Client.open(server);
      c.send({ type: 'query', id: 'gone', query: 'UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b RETURN a, b' });
      await c.next();
      c.ws.terminate();
    }
    const c = await Client.open(server);
    const after = await c.ask({ type: 'query', id: 'ok', query: 'MATCH (n) RETURN count(n) AS c' });
    assert.equal(after[0], '{"columns":["c"],"id":"ok","row":[0],"type":"result"}');
    c.close();
  } finally {
    await server.stop();
  }
});

// curl's answer head and body; a 101 keeps the connection open, so curl stops at its time limit.
async function curl(args, seconds = 5) {
  try {
    const { stdout } = await run('curl', ['-s', '-i', '--max-time', String(seconds), ...args]);
    return stdout;
  } catch (e) {
    if (e.code !== 28) throw e;
    return e.stdout;
  }
}

test('the handshake answers with curl: refusals in plain text, the 101 with its accept value', async () => {
  const server = await httpServer(['--log-level', 'trace']);
  try {
    const url = `${server.httpUrl}/ws?token=${KEY}`;
    const upgrade = ['-H', 'Connection: Upgrade', '-H', 'Upgrade: websocket',
      '-H', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='];
    const cases = [
      [[url], 400, "Connection header did not include 'upgrade'"],
      [[...upgrade, '-H', 'Sec-WebSocket-Version: 8', url], 400,
        "`Sec-WebSocket-Version` header did not include '13'"],
      [['--http2-prior-knowledge', ...upgrade, '-H', 'Sec-WebSocket-Version: 13', url], 405,
        'Request method must be `CONNECT`'],
      [['-X', 'POST', url], 405, ''],
      [[`${server.httpUrl}/ws`], 401, '{"error":"Invalid or missing API key"}'],
      [['-H', 'x-api-key: wrong', url], 401, '{"error":"Invalid or missing API key"}'],
    ];
    for (const [args, status, body] of cases) {
      const out = await curl(args);
      const [head, text] = out.split('\r\n\r\n');
      assert.match(head, new RegExp(`^HTTP/[12](\\.1)? ${status}\\b`), args.join(' '));
      assert.equal(text, body, args.join(' '));
      if (status === 400) assert.match(head, /\r\ncontent-type: text\/plain; charset=utf-8\r\n/i);
    }
    const out = await curl([...upgrade, '-H', 'Sec-WebSocket-Version: 13',
      '-H', 'Sec-WebSocket-Protocol: chat', url], 1);
    assert.equal(out, 'HTTP/1.1 101 Switching Protocols\r\nconnection: upgrade\r\n' +
      'upgrade: websocket\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n');
    // Each refusal is traced with its kind, text and status, never with the target and its key.
    await server.waitForOutput(/rejecting request kind=version text=`Sec-WebSocket-Version` header did not include '13' status=400/);
    assert.ok(!server.output.includes(KEY), 'the key never reaches the log');
    // A wrong header key beside the right token is refused before any upgrade.
    await assert.rejects(Client.open(server, { headers: { 'x-api-key': 'wrong' } }), /401/);
    await assert.rejects(new Promise((resolve, reject) => {
      const ws = new WebSocket(wsUrl(server, ''));
      ws.on('open', resolve);
      ws.on('error', reject);
    }), /401/);
  } finally {
    await server.stop();
  }
});

test('a client that closes politely or ends its side while its write waits for the writer takes the write with it', async () => {
  const server = await httpServer();
  const driver = connectBolt(server, neo4j.auth.none());
  const session = driver.session();
  try {
    // A Bolt transaction holds the writer lock.
    const tx = session.beginTransaction();
    await tx.run('CREATE (:Held)');
    const c = await Client.open(server);
    c.send({ type: 'query', id: 'w', query: 'CREATE (:Waiting)' });
    await new Promise((resolve) => setTimeout(resolve, 300));
    // The close handshake completes while the lock is still held: the wait noticed the close.
    c.close();
    const closed = await Promise.race([
      c.closedWith(),
      new Promise((resolve) => setTimeout(() => resolve('still open'), 5000)),
    ]);
    assert.equal(closed, 1000);
    // A client that only ends its sending side while its write waits is gone as well: its write
    // is cancelled and the connection ends at once, not at the idle time-out minutes later.
    const ended = await rawHandshake(server,
      maskedText('{"type":"query","id":"h","query":"CREATE (:Waiting)"}'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    ended.socket.end();
    const endedInTime = await Promise.race([
      ended.ended.then(() => 'closed'),
      new Promise((resolve) => setTimeout(() => resolve('still open'), 5000)),
    ]);
    assert.equal(endedInTime, 'closed');
    const cancelled = await ended.frames(1);
    assert.deepEqual(cancelled.frames.map((f) => f.opcode), [1]);
    assert.equal(JSON.parse(cancelled.frames[0].payload.toString()).type, 'error');
    await tx.commit();
    // Given time to run had they still waited, neither write ran.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const counted = await runQuery(driver,
      'MATCH (h:Held) WITH count(h) AS held OPTIONAL MATCH (w:Waiting) RETURN held, count(w) AS waiting');
    assert.deepEqual(counted.records.map((r) => [r.get('held').toNumber(), r.get('waiting').toNumber()]),
      [[1, 0]]);
    // The server goes on serving others.
    const d = await Client.open(server);
    const one = await d.ask({ type: 'query', id: 'r', query: 'RETURN 1 AS x' });
    assert.equal(one[0], '{"columns":["x"],"id":"r","row":[1],"type":"result"}');
    d.close();
  } finally {
    await session.close();
    await driver.close();
    await server.stop();
  }
});

test('over TLS: rows, an oversize message closed with 1009, and a clean close', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-ws-tls-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost']);
  const server = await httpServer(['--tls-cert', cert, '--tls-key', key]);
  try {
    const url = `wss://localhost:${server.httpPort}/ws?token=${KEY}`;
    const ca = readFileSync(cert);
    const c = await Client.open(server, { ca }, url);
    const rows = await c.ask({ type: 'query', id: 't', query: 'UNWIND range(1, 2000) AS x RETURN x' });
    assert.equal(rows.length, 2001);
    assert.equal(rows[1999], '{"columns":["x"],"id":"t","row":[2000],"type":"result"}');
    assert.match(rows[2000], COMPLETE('t', 2000));
    c.close();
    assert.equal(await c.closedWith(), 1000);

    const big = await Client.open(server, { ca }, url);
    big.send('x'.repeat(65 * 1024 * 1024));
    assert.equal(await big.closedWith(), 1009);
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
