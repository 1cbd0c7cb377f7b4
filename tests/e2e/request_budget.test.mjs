// What clients send and never finish cannot take the server's memory: bodies over HTTP/1.1 and
// h2c, WebSocket messages, unfinished Bolt messages and a Bolt parameter that would decode to more
// than the request budget holds. Under each attack the server stays up, its resident memory stays
// under 1.2 GB with a 1 GB limit, and an ADMIN's RETURN 1 answers on Bolt and HTTP meanwhile.
import test from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { startServer, connect, loadDriver } from './lib/server.mjs';
import { RawConnection, hello, logon, frame, message, TAG } from './lib/bolt-raw.mjs';

const neo4j = loadDriver();
const WebSocket = createRequire(import.meta.url)('ws');
const KEY = 'lmv_0123456789abcdef0123456789abcdef';
const ADMIN = { user: 'admin', password: 'AdminPass1' };
const MIB = 1024 * 1024;
const RSS_BOUND = 1.2 * 1024 * MIB;
const SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE || 1);
const basic = `Basic ${Buffer.from(`${ADMIN.user}:${ADMIN.password}`).toString('base64')}`;

function rss(server) {
  const line = readFileSync(`/proc/${server.child.pid}/status`, 'utf8').split('\n')
    .find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) * 1024;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The ADMIN's RETURN 1 on Bolt and HTTP, each answered while the attack holds.
async function adminAnswers(server, driver, what) {
  const started = Date.now();
  const session = driver.session();
  try {
    const r = await session.run('RETURN 1 AS one');
    assert.equal(r.records[0].get('one').toNumber(), 1, `${what}: Bolt`);
  } finally {
    await session.close();
  }
  const boltMs = Date.now() - started;
  const res = await fetch(`${server.httpUrl}/api/query`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ query: 'RETURN 1 AS one' }),
    signal: AbortSignal.timeout(20000 * SCALE),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${what}: HTTP ${text}`);
  console.log(`${what}: ADMIN RETURN 1 answered (Bolt ${boltMs} ms, both ${Date.now() - started} ms),` +
    ` server RSS ${(rss(server) / MIB).toFixed(0)} MiB`);
}

// Waits while the attack pushes bytes; the server's RSS is checked all along.
async function holdAndCheck(server, driver, what, settle = 3000) {
  let peak = 0;
  const end = Date.now() + settle * SCALE;
  while (Date.now() < end) {
    peak = Math.max(peak, rss(server));
    await pause(100);
  }
  await adminAnswers(server, driver, what);
  peak = Math.max(peak, rss(server));
  console.log(`${what}: peak RSS ${(peak / MIB).toFixed(0)} MiB`);
  assert.ok(peak < RSS_BOUND, `${what}: RSS ${peak} over ${RSS_BOUND}`);
  assert.equal(server.exit, null, `${what}: the server is still up`);
}

let server;
let driver;

test.before(async () => {
  server = await startServer({
    http: true,
    args: ['--api-key', KEY, '--auth', `${ADMIN.user}:${ADMIN.password}`, '--memory-limit', '1GB',
      '--grpc-listen', 'none'],
  });
  driver = connect(server, neo4j.auth.basic(ADMIN.user, ADMIN.password));
  await adminAnswers(server, driver, 'before any attack');
});

test.after(async () => {
  await driver?.close();
  await server?.stop();
});

test('2 MiB bodies to /api/feedback over h2c, 6 connections x 100 streams, left unfinished', async () => {
  const body = Buffer.alloc(2 * MIB - 1, 0x61);
  const sessions = [];
  for (let c = 0; c < 6; c++) {
    const s = http2.connect(server.httpUrl);
    s.on('error', () => {});
    sessions.push(s);
    for (let i = 0; i < 100; i++) {
      const req = s.request({ ':method': 'POST', ':path': '/api/feedback',
        'content-type': 'application/json', 'content-length': String(2 * MIB) });
      req.on('error', () => {});
      req.on('response', () => {});
      req.write(body);
    }
  }
  try {
    await holdAndCheck(server, driver, 'h2c feedback bodies');
  } finally {
    for (const s of sessions) s.destroy();
  }
});

test('2 MiB bodies over HTTP/1.1 on many sockets, left unfinished', async () => {
  const head = Buffer.from('POST /api/feedback HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
    `Content-Length: ${2 * MIB}\r\n\r\n`);
  const body = Buffer.alloc(2 * MIB - 1, 0x61);
  const sockets = [];
  for (let i = 0; i < 400; i++) {
    const s = net.connect({ host: '127.0.0.1', port: server.httpPort });
    s.on('error', () => {});
    s.on('connect', () => { s.write(head); s.write(body); });
    sockets.push(s);
  }
  try {
    await holdAndCheck(server, driver, 'HTTP/1.1 bodies');
  } finally {
    for (const s of sockets) s.destroy();
  }
});

test('a body that can never fit the budget is refused 413 with the JSON error', async () => {
  for (const version of ['1.1', '2']) {
    let status;
    let text;
    if (version === '2') {
      const s = http2.connect(server.httpUrl);
      s.on('error', () => {});
      const req = s.request({ ':method': 'POST', ':path': '/api/import',
        'x-api-key': KEY, 'content-type': 'application/json',
        'content-length': String(400 * MIB) });
      req.on('error', () => {});
      [status, text] = await new Promise((resolve) => {
        let t = '';
        let st = 0;
        req.on('response', (h) => { st = h[':status']; });
        req.on('data', (d) => { t += d; });
        req.on('end', () => resolve([st, t]));
        req.on('close', () => resolve([st, t]));
      });
      s.destroy();
    } else {
      const res = await new Promise((resolve, reject) => {
        const s = net.connect({ host: '127.0.0.1', port: server.httpPort });
        let got = '';
        s.on('data', (d) => { got += d; });
        s.on('close', () => resolve(got));
        s.on('error', reject);
        s.write(`POST /api/import HTTP/1.1\r\nHost: x\r\nX-Api-Key: ${KEY}\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${400 * MIB}\r\n\r\n`);
      });
      status = Number(res.split(' ')[1]);
      text = res.slice(res.indexOf('\r\n\r\n') + 4);
    }
    assert.equal(status, 413, `HTTP/${version}`);
    assert.match(JSON.parse(text).error, /^request too large: the request body would hold \d+ bytes/);
  }
});

test('big WebSocket messages left unfinished', async () => {
  const sockets = [];
  // A frame header announcing 60 MiB, then 30 MiB of it: the rest never comes.
  const header = Buffer.from([0x81, 0xff, 0, 0, 0, 0, 0x03, 0xc0, 0, 0, 1, 2, 3, 4]);
  const part = Buffer.alloc(30 * MIB, 0x20);
  for (let i = 0; i < 30; i++) {
    const ws = new WebSocket(`${server.httpUrl.replace('http', 'ws')}/ws`, {
      headers: { 'x-api-key': KEY },
    });
    ws.on('error', () => {});
    ws.on('open', () => {
      const raw = ws._socket;
      raw.write(header);
      raw.write(part);
    });
    sockets.push(ws);
  }
  try {
    await holdAndCheck(server, driver, 'WebSocket messages');
  } finally {
    for (const ws of sockets) ws.terminate();
  }
});

// A Bolt client that logs on; `auth` false stops after the handshake.
async function boltClient(auth = true) {
  const c = new RawConnection(server.port);
  await c.handshake();
  if (auth) {
    await c.write(Buffer.from([...hello(), ...logon({ scheme: 'basic', principal: ADMIN.user,
      credentials: ADMIN.password })]));
    await c.until(() => c.messages().length >= 2 || c.closed, 10000 * SCALE, 'log-on');
  }
  return c;
}

test('Bolt chunked messages left unfinished', async () => {
  const clients = [];
  // 15 MiB of chunks, never the end marker: anonymous connections that have not logged on.
  const chunk = Buffer.alloc(2 + 65535, 0x01);
  chunk.writeUInt16BE(65535, 0);
  chunk[2] = 0xb1;
  chunk[3] = TAG.RUN;
  const many = Buffer.concat(Array(240).fill(chunk));
  for (let i = 0; i < 60; i++) {
    const c = new RawConnection(server.port);
    clients.push(c);
    c.handshake().then(() => c.write(many)).catch(() => {});
  }
  try {
    await holdAndCheck(server, driver, 'unfinished Bolt messages');
  } finally {
    for (const c of clients) c.socket.destroy();
  }
});

// RUN 'RETURN size($x)' with a list of `count` tiny integers, built by hand: 14.3 MiB on the
// wire for 15 M.
function bigListRun(count) {
  const query = Buffer.from('RETURN size($x) AS n');
  const head = Buffer.from([0xb3, TAG.RUN, 0xd0, query.length, ...query, 0xa1, 0x81, 0x78, 0xd6,
    (count >>> 24) & 0xff, (count >>> 16) & 0xff, (count >>> 8) & 0xff, count & 0xff]);
  const body = Buffer.concat([head, Buffer.alloc(count, 0x01), Buffer.from([0xa0])]);
  return frame(body);
}

test('a Bolt parameter of 15 M integers is refused before it is built, also three at once', async () => {
  const run = bigListRun(15_000_000);
  for (const n of [1, 3]) {
    const clients = await Promise.all(Array.from({ length: n }, () => boltClient()));
    let peak = 0;
    const watch = setInterval(() => { peak = Math.max(peak, rss(server)); }, 50);
    try {
      await Promise.all(clients.map(async (c) => {
        c.received = Buffer.alloc(0);
        await c.write(run);
        await c.until(() => c.messages().length >= 1 || c.closed, 60000 * SCALE, 'the answer to RUN');
        const answer = c.messages()[0];
        assert.equal(answer.tag, 0x7f, 'FAILURE');
        const text = answer.body.toString('latin1');
        assert.match(text, /MemoryPoolOutOfMemoryError/);
        assert.match(text, /memory limit exceeded: request too large: the message's values would hold/);
      }));
      await adminAnswers(server, driver, `${n} x 15 M-integer parameter`);
    } finally {
      clearInterval(watch);
      for (const c of clients) c.socket.destroy();
    }
    peak = Math.max(peak, rss(server));
    console.log(`${n} x 15 M-integer parameter: peak RSS ${(peak / MIB).toFixed(0)} MiB`);
    assert.ok(peak < RSS_BOUND);
  }
  // A parameter the budget holds still works.
  const c = await boltClient();
  c.received = Buffer.alloc(0);
  await c.write(Buffer.concat([bigListRun(1_000_000),
    frame(Buffer.from([0xb1, TAG.PULL, 0xa1, 0x81, 0x6e, 0xff]))]));
  await c.until(() => c.messages().length >= 3 || c.closed, 60000 * SCALE, 'the answers');
  assert.deepEqual(c.messages().map((m) => m.tag), [0x70, 0x71, 0x70]);
  c.socket.destroy();
});

// A RUN whose result waits for its PULL keeps its parameters (or the rows made of them): their
// charge stays with the result, so clients that never PULL cannot pile up parameters past the
// budget; once the results end, the budget holds the same RUN again.
test('parameters of RUNs left without PULL stay charged until their results end', async () => {
  const BEGIN = 0x11;
  const forms = [
    { name: 'autocommit read waiting for PULL', before: [], query: 'RETURN size($x) AS n' },
    { name: 'read transaction, its stream open', before: [frame(Buffer.from([0xb1, BEGIN, 0xa1,
      0x84, ...Buffer.from('mode'), 0x81, 0x72]))], query: 'RETURN size($x) AS n' },
    { name: 'write transaction, its rows held', before: [frame(Buffer.from([0xb1, BEGIN, 0xa0]))],
      query: 'RETURN $x AS x' },
  ];
  for (const form of forms) {
    const clients = [];
    let peak = 0;
    const watch = setInterval(() => { peak = Math.max(peak, rss(server)); }, 50);
    const answers = [];
    try {
      // Each RUN is charged about 100 MB: the 256 MiB budget holds two or three of them.
      for (let i = 0; i < 6; i++) {
        const c = await boltClient();
        clients.push(c);
        c.received = Buffer.alloc(0);
        await c.write(Buffer.concat([...form.before, bigListRun(1_000_000, form.query)]));
        const want = form.before.length + 1;
        await c.until(() => c.messages().length >= want || c.closed, 60000 * SCALE, 'the answers');
        const answer = c.messages()[want - 1];
        answers.push(answer.tag);
        if (answer.tag === 0x7f) {
          assert.match(answer.body.toString('latin1'),
            /memory limit exceeded: request too large: the message's values would hold/, form.name);
        } else {
          assert.equal(answer.tag, 0x70, form.name);
        }
      }
      console.log(`${form.name}: answers ${answers.map((t) => (t === 0x70 ? 'SUCCESS' : 'FAILURE'))}`);
      assert.equal(answers[0], 0x70, `${form.name}: the first RUN fits`);
      assert.ok(answers.includes(0x7f), `${form.name}: the held results fill the budget`);
      await adminAnswers(server, driver, form.name);
    } finally {
      clearInterval(watch);
      for (const c of clients) c.socket.destroy();
    }
    peak = Math.max(peak, rss(server));
    assert.ok(peak < RSS_BOUND, `${form.name}: RSS ${peak}`);
    // The closed connections gave their results' charge back: the same RUN fits, twice.
    const again = [await boltClient(), await boltClient()];
    try {
      for (const c of again) {
        let answer;
        for (let attempt = 0; ; attempt++) {
          c.received = Buffer.alloc(0);
          await c.write(Buffer.concat([...form.before, bigListRun(1_000_000, form.query)]));
          const want = form.before.length + 1;
          await c.until(() => c.messages().length >= want || c.closed, 60000 * SCALE, 'the answers');
          answer = c.messages()[want - 1];
          // The server notices the closed connections as it reads them: a moment, no more.
          if (answer.tag === 0x70 || attempt === 50) break;
          await c.write(message(TAG.RESET));
          await c.until(() => c.messages().length >= want + 1 || c.closed, 10000 * SCALE, 'RESET');
          await pause(100);
        }
        assert.equal(answer.tag, 0x70, `${form.name}: the budget is back`);
      }
    } finally {
      for (const c of again) c.socket.destroy();
    }
  }
});

// A JSON body of many small values decodes to many times its size (a tree, then the parameters
// made of it): what it decodes to is charged, so that bodies within their limit cannot together
// take the memory the budget bounds, on every front end that reads parameters from JSON.
test('JSON parameters are charged as what they decode to, on HTTP/1.1, h2c, MCP and WebSocket', async () => {
  const SLOW = 'CALL apoc.util.sleep(3000) RETURN size($x) AS n';
  const zeros = (n) => `[${'0,'.repeat(n - 1)}0]`;
  const objects = (n) => `[${'{},'.repeat(n - 1)}{}]`;
  const queryBody = (list) => `{"query":"${SLOW}","parameters":{"x":${list}}}`;
  const mcpBody = (list) => `{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"query",` +
    `"arguments":{"cypher":"${SLOW}","parameters":{"x":${list}}}}}`;
  const post = async (path, body) => {
    const res = await fetch(`${server.httpUrl}${path}`, {
      method: 'POST',
      headers: { 'x-api-key': KEY, 'content-type': 'application/json',
        accept: 'application/json, text/event-stream' },
      body,
      signal: AbortSignal.timeout(60000 * SCALE),
    });
    return [res.status, await res.text()];
  };
  const h2post = (session, path, body) => new Promise((resolve) => {
    const req = session.request({ ':method': 'POST', ':path': path, 'x-api-key': KEY,
      'content-type': 'application/json' });
    let status = 0;
    let text = '';
    req.on('response', (h) => { status = h[':status']; });
    req.on('data', (d) => { text += d; });
    req.on('end', () => resolve([status, text]));
    req.on('error', () => resolve([status, text]));
    req.end(body);
  });
  const forms = [
    { name: 'HTTP/1.1 query, numbers', send: () => post('/api/query', queryBody(zeros(1_000_000))) },
    { name: 'HTTP/1.1 query, objects', send: () => post('/api/query', queryBody(objects(650_000))) },
    { name: 'MCP query tool, numbers', send: () => post('/api/mcp', mcpBody(zeros(1_000_000))) },
    { name: 'h2c query, numbers', h2: true,
      send: (s) => h2post(s, '/api/query', queryBody(zeros(1_000_000))) },
  ];
  for (const form of forms) {
    const session = form.h2 ? http2.connect(server.httpUrl) : null;
    session?.on('error', () => {});
    let peak = 0;
    const watch = setInterval(() => { peak = Math.max(peak, rss(server)); }, 50);
    let answers;
    try {
      answers = await Promise.all(Array.from({ length: 12 }, () => form.send(session)));
    } finally {
      clearInterval(watch);
      session?.destroy();
    }
    const statuses = answers.map(([status]) => status);
    console.log(`${form.name}: statuses ${statuses}, peak RSS ${(peak / MIB).toFixed(0)} MiB`);
    for (const [status, text] of answers) {
      if (status === 200) continue;
      assert.equal(status, 503, `${form.name}: ${text.slice(0, 200)}`);
      assert.match(text, /server busy: request too large: the request's values would hold \d+ bytes/);
    }
    assert.ok(statuses.includes(503), `${form.name}: the decoded values fill the budget`);
    assert.ok(peak < RSS_BOUND, `${form.name}: RSS ${peak}`);
    await adminAnswers(server, driver, form.name);
    // Alone, the same request fits: the crowd gave its charge back.
    const alone = http2.connect(server.httpUrl);
    alone.on('error', () => {});
    try {
      const [status, text] = await form.send(alone);
      assert.equal(status, 200, `${form.name} alone: ${text.slice(0, 200)}`);
    } finally {
      alone.destroy();
    }
  }
  // A WebSocket message within its 64 MiB whose values could never fit the budget.
  const ws = new WebSocket(`${server.httpUrl.replace('http', 'ws')}/ws`, { headers: { 'x-api-key': KEY } });
  await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
  let peak = 0;
  const watch = setInterval(() => { peak = Math.max(peak, rss(server)); }, 50);
  try {
    const reply = new Promise((resolve) => ws.once('message', (m) => resolve(JSON.parse(m.toString()))));
    ws.send(`{"type":"query","id":"q","query":"RETURN size($x) AS n","parameters":{"x":${zeros(30_000_000)}}}`);
    const answer = await reply;
    assert.equal(answer.type, 'error');
    assert.match(answer.message,
      /^memory limit exceeded: request too large: the message's values would hold \d+ bytes/);
    // The session goes on.
    const next = new Promise((resolve) => ws.once('message', (m) => resolve(JSON.parse(m.toString()))));
    ws.send('{"type":"query","id":"r","query":"RETURN 1 AS one"}');
    assert.notEqual((await next).type, 'error');
  } finally {
    clearInterval(watch);
    ws.terminate();
  }
  console.log(`WebSocket 30 M numbers: peak RSS ${(peak / MIB).toFixed(0)} MiB`);
  assert.ok(peak < RSS_BOUND, `WebSocket: RSS ${peak}`);
});

// A header block within its 64 KB of many tiny fields holds many times its bytes once parsed:
// HTTP/1.1 counts the list as HTTP/2 does (32 bytes more per field) and refuses it past the
// bound with 431, so sockets that send such heads and hold their bodies back hold little.
test('HTTP/1.1 header lists are bounded as HTTP/2 counts them', async () => {
  const rawRequest = (head) => new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: server.httpPort });
    let got = '';
    s.on('data', (d) => { got += d; });
    s.on('close', () => resolve(got));
    s.on('error', () => resolve(got));
    s.write(head);
    setTimeout(() => s.destroy(), 10000 * SCALE);
  });
  const body = JSON.stringify({ query: 'RETURN 1 AS one' });
  const start = 'POST /api/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\n' +
    `X-Api-Key: ${KEY}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n`;
  const forms = [
    { name: 'ordinary fields', fields: Array.from({ length: 100 }, (_, i) => `x-field-${i}: value ${i}\r\n`), status: 200 },
    { name: '15,000 tiny fields in 60 KB', fields: Array(15000).fill('a:\r\n'), status: 431 },
    { name: '2,000 fields of 3 bytes', fields: Array(2000).fill('a:b\r\n'), status: 431 },
    { name: 'a block over 64 KB', fields: [`x-big: ${'v'.repeat(70000)}\r\n`], status: 431 },
  ];
  for (const form of forms) {
    const answer = await rawRequest(`${start}${form.fields.join('')}\r\n${body}`);
    assert.equal(Number(answer.split(' ')[1]), form.status, `${form.name}: ${answer.slice(0, 200)}`);
    if (form.status === 431) assert.match(answer, /request header fields too large/);
  }
  // 1,000 sockets send such a head and hold their bodies back.
  const head = 'POST /api/feedback HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
    `Content-Length: 1000\r\n${'a:\r\n'.repeat(15000)}\r\n`;
  const sockets = [];
  for (let i = 0; i < 1000; i++) {
    const s = net.connect({ host: '127.0.0.1', port: server.httpPort });
    s.on('error', () => {});
    s.on('connect', () => s.write(head));
    sockets.push(s);
  }
  try {
    await holdAndCheck(server, driver, 'HTTP/1.1 heads of tiny fields');
  } finally {
    for (const s of sockets) s.destroy();
  }
});
