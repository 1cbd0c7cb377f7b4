// The relays to the outside service, end to end: a real server whose `--api-base` names a Node
// stub started here on 127.0.0.1, which records what arrives and answers what each case needs.
// Share and feedback answers are mapped back; the chat streams the stub's bytes as they come;
// a silent service and too many calls at once are bounded. Nothing leaves the machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);

const KEY = 'lmv_e2e_relay_routes_key_0123456789abcdef';

// The stub: every request is recorded; `answer(req, res, body)` (set per case) replies.
const seen = [];
let answer = (req, res) => res.end();
const stub = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    seen.push({ method: req.method, path: req.url, headers: req.headers, raw: req.rawHeaders, body });
    answer(req, res, body);
  });
});
// A socket that accepts and never answers.
const silentSockets = [];
const silent = net.createServer((socket) => {
  silentSockets.push(socket);
  socket.on('error', () => {});
});

let server;
let hurried;
const listen = (s) => new Promise((resolve) => s.listen(0, '127.0.0.1', () => resolve(s.address().port)));

before(async () => {
  const port = await listen(stub);
  const silentPort = await listen(silent);
  server = await startServer({
    http: true,
    args: ['--api-key', KEY, '--grpc-listen', 'none', '--api-base', `http://127.0.0.1:${port}//`],
    // The stub listens on loopback, which outgoing connections reach only when allowed.
    env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' },
  });
  hurried = await startServer({
    http: true,
    args: ['--api-key', KEY, '--grpc-listen', 'none', '--api-base', `http://127.0.0.1:${silentPort}/`],
    env: { LUMIVALE_TEST_RELAY_TIMEOUT_MS: '1000', LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' },
  });
});

after(async () => {
  await server?.stop();
  await hurried?.stop();
  for (const s of silentSockets) s.destroy();
  stub.closeAllConnections?.();
  await new Promise((resolve) => stub.close(resolve));
  await new Promise((resolve) => silent.close(resolve));
});

// One request through node:http (header bytes as given, raw header order kept).
function post(target, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const url = new URL(path, target.httpUrl);
    const data = Buffer.from(body);
    const req = http.request(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'content-length': data.length, ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({
        status: res.statusCode, raw: res.rawHeaders, headers: res.headers,
        text: Buffer.concat(chunks).toString('utf8'),
      }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(data);
  });
}

const json = (res, status, text) => {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(text);
};

test('share-query: the body goes out compact and sorted, without the key, and answers map back', async () => {
  const big = Buffer.alloc(10 * 1024 * 1024 + 1, 0x20);
  big.write('{}', 0);
  const cases = [
    ['200 JSON', (req, res) => json(res, 200, '{"url": "u"}'), 200, '{"url":"u"}'],
    ['200 empty', (req, res) => res.end(), 200, '{"ok":true}'],
    ['201 text', (req, res) => { res.writeHead(201); res.end('plain'); }, 201, '{"error":"Upstream error"}'],
    ['202 JSON', (req, res) => json(res, 202, ' [1, 2] '), 202, '[1,2]'],
    ['404', (req, res) => json(res, 404, '{"x":1}'), 502, '{"error":"Share request failed: http status: 404"}'],
    ['503 with a body', (req, res) => json(res, 503, '{"busy":true}'), 502,
      '{"error":"Share request failed: http status: 503"}'],
    ['10 MiB + 1', (req, res) => json(res, 200, big), 200, '{}'],
    ['not UTF-8', (req, res) => json(res, 200, Buffer.from([0x22, 0xff, 0xfe, 0x22])), 200, '{}'],
    ['two values', (req, res) => json(res, 200, '{} {}'), 200, '{"ok":true}'],
    ['dropped mid-body', (req, res) => {
      res.writeHead(200, { 'content-length': '100' });
      res.write('{"partial"', () => setTimeout(() => res.socket.destroy(), 50));
    }, 200, '{}'],
    ['301 to another path', (req, res) => {
      if (req.url === '/moved') return json(res, 200, '{"moved":true}');
      res.writeHead(301, { location: '/moved' });
      res.end();
    }, 200, '{"moved":true}'],
    ['301 to a file', (req, res) => { res.writeHead(301, { location: 'file:///etc/passwd' }); res.end(); }, 502, null],
  ];
  for (const [name, reply, status, body] of cases) {
    answer = reply;
    seen.length = 0;
    const r = await post(server, '/api/share-query', '{"b": 1, "a": [2, 3]}',
      { 'x-api-key': 'not-the-key', 'x-custom': 'mine', cookie: 'c=1', 'user-agent': 'relay-test' });
    assert.equal(r.status, status, name);
    if (body !== null) assert.equal(r.text, body, name);
    else assert.match(JSON.parse(r.text).error, /^Share request failed: ./, name);
    assert.equal(r.headers['content-type'], 'application/json', name);
    assert.equal(seen[0].method, 'POST', name);
    assert.equal(seen[0].path, '/api/share', name);
    assert.equal(seen[0].body, '{"a":[2,3],"b":1}', name);
    assert.equal(seen[0].headers['content-type'], 'application/json; charset=utf-8', name);
    for (const h of ['x-api-key', 'x-custom', 'cookie', 'user-agent']) {
      assert.equal(seen[0].headers[h], undefined, `${name}: ${h}`);
    }
    assert.equal(r.headers['content-length'], String(Buffer.byteLength(r.text)), name);
  }
  // Bodies of any JSON kind pass as they are; numbers keep their kind.
  answer = (req, res) => json(res, 200, '{"ok":1}');
  for (const [sent, arrives] of [['"text"', '"text"'], ['[3, {"z": 1, "y": 2}]', '[3,{"y":2,"z":1}]'],
    ['{"n": 18446744073709551615, "m": -9223372036854775808, "f": 1.5e3}',
      '{"f":1500.0,"m":-9223372036854775808,"n":18446744073709551615}']]) {
    seen.length = 0;
    const r = await post(server, '/api/share-query', sent);
    assert.equal(r.status, 200);
    assert.equal(seen[0].body, arrives);
  }
});

test('feedback: the defaults and the client address travel, refused bodies send nothing', async () => {
  answer = (req, res) => json(res, 200, '{"thanks":true}');
  const cases = [
    ['both absent, two forwarded addresses', '{"text": "hi"}', { 'x-forwarded-for': '10.0.0.1 , 10.0.0.2' },
      '{"appVersion":"0.8.2","platform":"linux","text":"hi"}', '10.0.0.1'],
    ['both present, a null kept', '{"platform": "mac", "appVersion": null}', {},
      '{"appVersion":null,"platform":"mac"}', undefined],
    ['a byte above 126 falls back to x-real-ip', '[1]',
      { 'x-forwarded-for': '10.0.0.\xe9', 'x-real-ip': '10.9.9.9' }, '[1]', '10.9.9.9'],
    ['tabs and spaces trimmed', '{}', { 'x-forwarded-for': ' \t10.0.0.7\t ,x' },
      '{"appVersion":"0.8.2","platform":"linux"}', '10.0.0.7'],
    ['blank before the comma is an empty address', '"s"', { 'x-forwarded-for': '  , 10.0.0.2', 'x-real-ip': '10.9.9.9' },
      '"s"', ''],
  ];
  for (const [name, sent, headers, arrives, address] of cases) {
    seen.length = 0;
    const r = await post(server, '/api/feedback', sent, headers);
    assert.equal(r.status, 200, name);
    assert.equal(r.text, '{"thanks":true}', name);
    assert.equal(seen[0].path, '/api/feedback', name);
    assert.equal(seen[0].body, arrives, name);
    assert.equal(seen[0].headers['content-type'], 'application/json; charset=utf-8', name);
    assert.equal(seen[0].headers['x-forwarded-for'], address, name);
  }
  answer = (req, res) => json(res, 500, '{}');
  const failed = await post(server, '/api/feedback', '{}');
  assert.deepEqual([failed.status, failed.text], [502, '{"error":"Feedback request failed: http status: 500"}']);

  seen.length = 0;
  const refusals = [
    ['/api/feedback', '{"text":"hi"}', { 'content-type': 'text/plain' }, 415],
    ['/api/share-query', '{"a":1}', { 'content-type': 'text/plain' }, 415],
    ['/api/feedback', '', {}, 400],
    ['/api/share-query', '{"a":', {}, 400],
    ['/api/share-query', `"${'x'.repeat(2 * 1024 * 1024)}"`, {}, 413],
  ];
  for (const [path, body, headers, status] of refusals) {
    const r = await post(server, path, body, headers);
    assert.equal(r.status, status, `${path} ${status}`);
  }
  assert.equal(seen.length, 0, 'nothing was sent out');
});

// Reads a streamed answer piece by piece; `onPiece(text)` sees each as it arrives. Resolves to
// the text and whether the body ended normally.
async function readStream(response, onPiece = () => {}) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    let step;
    try {
      step = await reader.read();
    } catch (e) {
      return { text, ended: false, error: e };
    }
    if (step.done) return { text, ended: true };
    const piece = decoder.decode(step.value, { stream: true });
    text += piece;
    onPiece(piece);
  }
}

const chat = (target, body = '{"question": "who?", "a": 1}', headers = { 'x-api-key': KEY }) =>
  fetch(`${target.httpUrl}/api/ai/chat`, {
    method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body,
  });

test('ai chat: the stub events stream through as they are sent', async () => {
  let sent = 0;
  answer = (req, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const events = ['data: {"n":1}\n\n', 'data: {"n":2}\n\n', 'data: {"n":3}\n\n'];
    const next = () => {
      res.write(events[sent++]);
      if (sent < events.length) setTimeout(next, 300);
      else res.end();
    };
    next();
  };
  seen.length = 0;
  const r = await chat(server);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'text/event-stream');
  assert.equal(r.headers.get('cache-control'), 'no-cache');
  let sentAtFirst = -1;
  const { text, ended } = await readStream(r, () => {
    if (sentAtFirst < 0) sentAtFirst = sent;
  });
  assert.equal(sentAtFirst, 1, 'the first event arrived before the stub sent the second');
  assert.equal(text, 'data: {"n":1}\n\ndata: {"n":2}\n\ndata: {"n":3}\n\n');
  assert.ok(ended);
  assert.equal(seen[0].path, '/api/ai/chat');
  assert.equal(seen[0].body, '{"a":1,"question":"who?"}');
  assert.equal(seen[0].headers['content-type'], 'application/json');
  assert.equal(seen[0].headers.accept, 'text/event-stream');
  assert.equal(seen[0].headers['x-api-key'], undefined);
  const names = seen[0].raw.filter((_, i) => i % 2 === 0).map((n) => n.toLowerCase());
  assert.ok(names.indexOf('content-type') < names.indexOf('accept'), names.join());

  // The same stream over HTTP/2 through curl, the events as they come.
  answer = (req, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write('data: {"h2":1}\n\n');
    setTimeout(() => res.end('data: {"h2":2}\n\n'), 100);
  };
  const { stdout } = await run('curl', ['-sN', '--http2-prior-knowledge', '-X', 'POST', '-H', `x-api-key: ${KEY}`,
    '-H', 'content-type: application/json', '-d', '{}', '-w', '%{http_version} %{http_code}',
    `${server.httpUrl}/api/ai/chat`]);
  assert.equal(stdout, 'data: {"h2":1}\n\ndata: {"h2":2}\n\n2 200');

  // Answers that are no event stream pass byte for byte; a large one arrives whole.
  const bytes = 'x'.repeat(300 * 1024) + 'end';
  answer = (req, res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end(bytes); };
  const whole = await readStream(await chat(server, '[1, "two"]'));
  assert.deepEqual([whole.text.length, whole.text === bytes, whole.ended], [bytes.length, true, true]);
  assert.equal(seen.at(-1).body, '[1,"two"]');

  answer = (req, res) => res.end();
  assert.deepEqual(await readStream(await chat(server)), { text: '', ended: true });

  const unauthorised = await chat(server, '{}', {});
  assert.equal(unauthorised.status, 401);
  const refused = await chat(server, '{}', { 'x-api-key': KEY, 'content-type': 'text/plain' });
  assert.equal(refused.status, 415);
});

test('ai chat: failures are one error event or a broken stream', async () => {
  answer = (req, res) => json(res, 503, '{"error":"busy, try later"}');
  const r = await post(server, '/api/ai/chat', '{}', { 'x-api-key': KEY });
  assert.equal(r.status, 200);
  const names = r.raw.filter((_, i) => i % 2 === 0).map((n) => n.toLowerCase());
  assert.deepEqual(names.slice(0, 3), ['content-type', 'cache-control', 'connection']);
  assert.deepEqual(r.raw.slice(0, 6), ['content-type', 'text/event-stream', 'cache-control', 'no-cache',
    'connection', 'keep-alive']);
  assert.equal(r.text, 'data: {"type":"error","error":"Upstream returned 503"}\n\n');

  answer = (req, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write('data: partial\n\n', () => setTimeout(() => res.socket.destroy(), 100));
  };
  const dropped = await readStream(await chat(server));
  assert.equal(dropped.text, 'data: partial\n\n');
  assert.equal(dropped.ended, false, 'the body is broken off, not ended');

  answer = (req, res) => { res.writeHead(301, { location: 'file:///etc/passwd' }); res.end(); };
  const redirected = await readStream(await chat(server));
  assert.ok(redirected.ended);
  const m = redirected.text.match(/^data: (\{.*\})\n\n$/);
  assert.ok(m, redirected.text);
  const event = JSON.parse(m[1]);
  assert.deepEqual(Object.keys(event), ['type', 'error']);
  assert.equal(event.type, 'error');
  assert.ok(event.error.length > 0);
});

test('ai chat: a client that leaves stops the relay and frees the outgoing connection', async () => {
  let closed;
  const stubClosed = new Promise((resolve) => { closed = resolve; });
  let writes = 0;
  answer = (req, res) => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const timer = setInterval(() => { writes++; res.write(`data: {"n":${writes}}\n\n`); }, 50);
    res.on('close', () => { clearInterval(timer); closed(writes); });
  };
  const controller = new AbortController();
  const r = await fetch(`${server.httpUrl}/api/ai/chat`, {
    method: 'POST', headers: { 'content-type': 'application/json', 'x-api-key': KEY }, body: '{}',
    signal: controller.signal,
  });
  const reader = r.body.getReader();
  const first = new TextDecoder().decode((await reader.read()).value);
  assert.match(first, /^data: \{"n":1\}\n\n/);
  controller.abort();
  const writesAtClose = await stubClosed;
  assert.ok(writesAtClose < 100, `the stub's connection closed after ${writesAtClose} events`);
  // A slow reader loses nothing: 2 MiB read in small sips arrives whole and in order.
  const bytes = Buffer.alloc(2 * 1024 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = 97 + (i % 23);
  answer = (req, res) => { res.writeHead(200); res.end(bytes); };
  const slow = await chat(server);
  const sips = slow.body.getReader();
  const got = [];
  for (let step = await sips.read(); !step.done; step = await sips.read()) {
    got.push(Buffer.from(step.value));
    if (got.length % 16 === 0) await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.ok(Buffer.concat(got).equals(bytes));
});

test('a silent service: bounded calls, and at most 16 relays at once', async () => {
  const share = await post(hurried, '/api/share-query', '{}');
  assert.equal(share.status, 502);
  assert.match(JSON.parse(share.text).error, /^Share request failed: ./);

  const r = await chat(hurried);
  const { text, ended } = await readStream(r);
  assert.ok(ended);
  assert.match(text, /^data: \{"type":"error","error":"[^"]+"\}\n\n$/);

  // 17 at once: one is refused before any outgoing call, the others run out of time.
  const settled = [];
  await Promise.all(Array.from({ length: 17 }, (_, i) =>
    post(hurried, i % 2 ? '/api/feedback' : '/api/share-query', '{}').then((res) => settled.push(res))));
  assert.deepEqual(settled.map((s) => s.status).sort(), [...Array(16).fill(502), 503]);
  assert.equal(settled[0].status, 503, 'the refusal comes first');
  assert.equal(settled[0].text, '{"error":"too many relay requests in progress"}');
  // Every slot is free again.
  const again = await post(hurried, '/api/share-query', '{}');
  assert.equal(again.status, 502);
});

test('a server stops at once while its relays wait on a silent service', async () => {
  // No shortened bounds here: without the stop reaching the calls, the stop would wait for them.
  const port = silent.address().port;
  const patient = await startServer({
    http: true,
    args: ['--api-key', KEY, '--grpc-listen', 'none', '--api-base', `http://127.0.0.1:${port}`],
    env: { LUMIVALE_ALLOW_OUTGOING_TO_PRIVATE: 'true' },
  });
  const pending = silentSockets.length;
  const share = post(patient, '/api/share-query', '{}').catch((e) => e);
  const stream = chat(patient).then((r) => readStream(r)).catch((e) => e);
  while (silentSockets.length < pending + 2) await new Promise((resolve) => setTimeout(resolve, 20));
  const stopping = patient.stop();
  await Promise.all([share, stream]);
  await stopping;
  assert.equal(patient.exit.code, 0);
});
