// The HTTP listener end to end with real clients: Node's fetch over HTTP/1.1 and curl over
// HTTP/2 (prior knowledge and ALPN over TLS), the API key, the cross-origin answers, the route
// table's 405/413 answers, the IP allow-list, the key rules of start-up and a clean stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import net from 'node:net';
import { connect, runQuery, startServer } from './lib/server.mjs';

const run = promisify(execFile);
const table = JSON.parse(readFileSync(new URL('./data/http_core_cases.json', import.meta.url)));
const KEY = table.key;
const ANSI = /\x1b\[[0-9;]*m/g;

const withKey = (text) => text.replaceAll('KEY', KEY);

// curl's answer: status, protocol version, headers (lower-case names) and body.
async function curl(args) {
  const { stdout } = await run('curl', ['-s', '-i', ...args], { encoding: 'latin1' });
  // An interim "100 Continue" answer comes first when curl asked for it.
  const [head, ...rest] = stdout.replace(/^HTTP\/[\d.]+ 100[^\r]*\r\n(?:[^\r]+\r\n)*\r\n/, '').split('\r\n\r\n');
  const lines = head.split('\r\n');
  const [proto, status] = lines[0].split(' ');
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] ??= line.slice(colon + 1).trim();
  }
  return { version: proto.replace('HTTP/', ''), status: Number(status), headers, body: rest.join('\r\n\r\n') };
}

// Wrong keys from one address are paced after a few: a client that is held back (429) waits and
// asks again, as its retry-after says. The table's answers are those of the request let through.
async function unpaced(send) {
  for (let tries = 0; ; tries += 1) {
    const r = await send();
    if (r.status !== 429 || tries === 20) return r;
    await new Promise((done) => setTimeout(done, 400));
  }
}

test('the case table over HTTP/1.1 (fetch) and HTTP/2 (curl)', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY] });
  try {
    const m = server.output.replace(ANSI, '').match(/HTTP API\s+http:\/\/127\.0\.0\.1:(\d+)\/api/);
    assert.equal(Number(m?.[1]), server.httpPort, 'the banner names the HTTP address');
    for (const c of table.cases) {
      const headers = Object.fromEntries(Object.entries(c.headers ?? {}).map(([k, v]) => [k, withKey(v)]));
      const url = server.httpUrl + withKey(c.path);
      // Answers as sent: a redirect is a case's own answer, not the page it leads to.
      let body;
      const r = await unpaced(async () => {
        const answer = await fetch(url, { method: c.method, headers, redirect: 'manual' });
        body = await answer.text();
        return answer;
      });
      assert.equal(r.status, c.status, `${c.name}: status`);
      if (c.body !== undefined) assert.equal(body, c.body, `${c.name}: body`);
      for (const [name, value] of Object.entries(c.expect ?? {})) {
        assert.equal(r.headers.get(name), value, `${c.name}: ${name}`);
      }
      // The open status pages name databases and counts: no other site's page may read them.
      const statusPage = c.path === '/metrics' || c.path === '/api/health';
      assert.equal(r.headers.get('access-control-allow-origin'), statusPage ? null : '*', c.name);

      // The same over HTTP/2 with prior knowledge: one curl per request.
      const args = ['--http2-prior-knowledge', '-X', c.method, '--path-as-is'];
      // curl drops a header given as "name:"; "name;" sends it empty.
      for (const [k, v] of Object.entries(headers)) args.push('-H', v === '' ? `${k};` : `${k}: ${v}`);
      if (c.method === 'HEAD') args.splice(1, 2, '-I');
      const h2 = await unpaced(() => curl([...args, url]));
      assert.equal(h2.version, '2', `${c.name}: HTTP/2`);
      // A case whose answer depends on the protocol (the WebSocket handshake) names both.
      assert.equal(h2.status, c.h2status ?? c.status, `${c.name}: status over HTTP/2`);
      const h2body = c.h2body ?? c.body;
      if (h2body !== undefined) assert.equal(h2.body, h2body, `${c.name}: body over HTTP/2`);
      for (const [name, value] of Object.entries(c.expect ?? {})) {
        assert.equal(h2.headers[name] ?? null, value, `${c.name}: ${name} over HTTP/2`);
      }
    }

    // Over-large bodies: 413 before the handler, over both protocols, for a length given up
    // front and for a chunked body; the key check still comes first.
    const big = 'x'.repeat(3 << 20);
    let r = await fetch(`${server.httpUrl}/api/query`, { method: 'POST', headers: { 'x-api-key': KEY }, body: big });
    assert.equal(r.status, 413);
    assert.equal(await r.text(), 'Failed to buffer the request body: length limit exceeded');
    r = await fetch(`${server.httpUrl}/api/query`, { method: 'POST', body: big });
    assert.equal(r.status, 401);
    await r.text();
    const chunked = new ReadableStream({
      start(controller) {
        for (let i = 0; i < 3; i++) controller.enqueue(new TextEncoder().encode('y'.repeat(1 << 20)));
        controller.close();
      },
    });
    r = await fetch(`${server.httpUrl}/api/query`, {
      method: 'POST', headers: { 'x-api-key': KEY }, body: chunked, duplex: 'half',
    });
    assert.equal(r.status, 413);
    await r.text();
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-http-'));
    try {
      const file = join(dir, 'big.json');
      await run('sh', ['-c', `head -c ${3 << 20} /dev/zero > ${file}`]);
      const h2 = await curl(['--http2-prior-knowledge', '-H', `x-api-key: ${KEY}`, '--data-binary', `@${file}`,
        `${server.httpUrl}/api/query`]);
      assert.equal(h2.status, 413);
      const h1 = await curl(['-H', `x-api-key: ${KEY}`, '--data-binary', `@${file}`, `${server.httpUrl}/api/import`]);
      assert.equal(h1.status, 415, 'the import route takes large bodies (then refuses the form type)');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }

    // Two requests on one kept-alive connection, and a malformed one that closes it.
    const answers = await new Promise((resolve, reject) => {
      const socket = net.connect(server.httpPort, '127.0.0.1');
      let data = '';
      socket.on('data', (d) => { data += d; });
      socket.on('end', () => resolve(data));
      socket.on('error', reject);
      socket.write('GET /api/ready HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\nBAD\r\n\r\n');
    });
    assert.deepEqual(answers.match(/HTTP\/1\.1 \d+/g), ['HTTP/1.1 200', 'HTTP/1.1 200', 'HTTP/1.1 400']);
    assert.match(answers, /\{"status":"ready"\}[\s\S]*\nlumivale_uptime_seconds \d+\n/);
  } finally {
    await server.stop();
  }
});

test('TLS: HTTP/2 by ALPN, HTTP/1.1 on request, plain text refused', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-tls-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost']);
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--tls-cert', cert, '--tls-key', key] });
  try {
    const url = `https://localhost:${server.httpPort}/api/query`;
    let r = await curl(['--cacert', cert, '-X', 'POST', url]);
    assert.equal(r.version, '2');
    assert.equal(r.status, 401);
    assert.equal(r.body, '{"error":"Invalid or missing API key"}');
    r = await curl(['--cacert', cert, '--http1.1', '-X', 'POST', '-H', `authorization: Bearer ${KEY}`, url]);
    assert.equal(r.version, '1.1');
    assert.equal(r.status, 415, 'the key let the request through to the route');
    // An early 413 over TLS: the body still on its way is read and dropped, so the answer is
    // not lost to a reset.
    const big = join(dir, 'big.json');
    await run('sh', ['-c', `head -c ${8 << 20} /dev/zero > ${big}`]);
    for (let i = 0; i < 3; i++) {
      r = await curl(['--cacert', cert, '--http1.1', '-H', `x-api-key: ${KEY}`, '-H',
        'content-type: application/json', '--data-binary', `@${big}`, url]);
      assert.equal(r.status, 413);
    }
    await assert.rejects(curl([`http://127.0.0.1:${server.httpPort}/api/health`]));
    await server.waitForOutput(/HTTP TLS handshake failed: /);
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the allow-list closes other peers before any byte', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--allowed-ips', '127.0.0.2/32'] });
  try {
    const url = `${server.httpUrl}/api/health`;
    await assert.rejects(curl([url]));
    await server.waitForOutput(/HTTP: rejected connection from 127\.0\.0\.1:\d+ \(IP not in allowlist\)/);
    const r = await curl(['--interface', '127.0.0.2', url]);
    assert.equal(r.status, 200);
  } finally {
    await server.stop();
  }
});

// Runs the program to its end with `args`; returns exit code and output.
function runToEnd(args) {
  return new Promise((resolve) => {
    const dir = mkdtempSync(join(tmpdir(), 'lumivale-key-'));
    const child = spawn(process.env.LUMIVALE_SERVER,
      ['--data', dir, '--listen', '127.0.0.1:0', '--http-listen', '127.0.0.1:0', '--grpc-listen', 'none', ...args],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('exit', (code) => {
      const files = readdirSync(dir);
      rmSync(dir, { recursive: true, force: true });
      resolve({ code, output, files });
    });
  });
}

test('start-up key rules, a generated key shown once, HTTP off', async () => {
  for (const [key, message] of [
    ['abc', "Error: API key must start with 'lmv_' prefix"],
    ['lmv_short', "Error: API key must hold at least 16 visible ASCII characters after 'lmv_'"],
    ['lmv_0123456789 abcdef', "Error: API key must hold at least 16 visible ASCII characters after 'lmv_'"],
  ]) {
    const r = await runToEnd(['--api-key', key]);
    assert.equal(r.code, 1, key);
    assert.ok(r.output.includes(message), r.output);
    assert.deepEqual(r.files, [], 'a refused start-up opens no database');
  }
  const bad = await runToEnd(['--http-listen', 'None']);
  assert.equal(bad.code, 1);
  assert.ok(bad.output.includes('Error: invalid http_listen: None'), bad.output);

  const off = await startServer();
  try {
    assert.doesNotMatch(off.output.replace(ANSI, ''), /HTTP|API key/);
  } finally {
    await off.stop();
  }

  const logs = mkdtempSync(join(tmpdir(), 'lumivale-logs-'));
  const server = await startServer({ http: true, args: ['--log-dir', logs, '--log-level', 'debug'] });
  try {
    const m = server.output.replace(ANSI, '').match(/API key\s+(lmv_[0-9a-f]{32})\s/);
    assert.ok(m, server.output);
    const generated = m[1];
    let r = await fetch(`${server.httpUrl}/api/query`, { method: 'POST', headers: { 'x-api-key': generated } });
    assert.equal(r.status, 415, 'the generated key lets the request through to the route');
    await r.text();
    r = await fetch(`${server.httpUrl}/api/query`, { method: 'POST', headers: { 'x-api-key': KEY } });
    assert.equal(r.status, 401);
    await r.text();
    await server.stop();
    const walk = (d) => readdirSync(d).flatMap((f) => {
      const p = join(d, f);
      return statSync(p).isDirectory() ? walk(p) : [p];
    });
    const files = walk(logs);
    assert.ok(files.length > 0, 'the log directory holds the log');
    for (const f of files) assert.ok(!readFileSync(f, 'latin1').includes(generated), `${f} holds the key`);
  } finally {
    if (!server.exit) await server.stop();
    rmSync(logs, { recursive: true, force: true });
  }
});

test('a generated key is kept in the data directory across restarts; a configured key wins', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-keyfile-'));
  const shownKey = (server) => {
    const m = server.output.replace(ANSI, '').match(/API key\s+(lmv_[0-9a-f]{32})\s+\(kept in (.+)\)/);
    assert.ok(m, server.output);
    return { key: m[1], file: m[2].trim() };
  };
  const status = async (server, key) => {
    const r = await fetch(`${server.httpUrl}/api/query`, { method: 'POST', headers: { 'x-api-key': key } });
    await r.text();
    return r.status;
  };
  try {
    let server = await startServer({ http: true, dataDir: dir });
    const first = shownKey(server);
    await server.stop();
    assert.equal(first.file, join(dir, '.api_key'), 'the banner says where the key is kept');
    assert.equal(readFileSync(first.file, 'utf8'), `${first.key}\n`);
    assert.equal(statSync(first.file).mode & 0o777, 0o600, 'only the server user reads the key');

    server = await startServer({ http: true, dataDir: dir });
    try {
      assert.equal(shownKey(server).key, first.key, 'the next start serves the same key');
      assert.equal(await status(server, first.key), 415, 'the kept key lets requests through');
    } finally {
      await server.stop();
    }

    server = await startServer({ http: true, dataDir: dir, args: ['--api-key', KEY] });
    try {
      assert.doesNotMatch(server.output.replace(ANSI, ''), /kept in/);
      assert.equal(await status(server, KEY), 415, 'a configured key wins');
      assert.equal(await status(server, first.key), 401, 'the kept key is not taken beside it');
    } finally {
      await server.stop();
    }
    assert.equal(readFileSync(first.file, 'utf8'), `${first.key}\n`, 'a configured key is never written');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('SIGTERM with kept-alive HTTP connections open exits 0 and saves', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'lumivale-keep-'));
  try {
    const server = await startServer({ http: true, dataDir, args: ['--api-key', KEY] });
    const driver = connect(server);
    await runQuery(driver, 'CREATE (:Kept {n: 1})');
    await driver.close();
    // An HTTP/1.1 connection and an HTTP/2 connection, each answered once and left open.
    const h1 = net.connect(server.httpPort, '127.0.0.1');
    await new Promise((resolve) => {
      h1.once('data', resolve);
      h1.write('GET /api/ready HTTP/1.1\r\nHost: x\r\n\r\n');
    });
    const h2 = net.connect(server.httpPort, '127.0.0.1');
    await new Promise((resolve) => {
      h2.once('data', resolve);
      h2.write('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00');
    });
    h1.on('error', () => {});
    h2.on('error', () => {});
    await server.stop();
    h1.destroy();
    h2.destroy();

    const again = await startServer({ dataDir });
    try {
      const d = connect(again);
      const result = await runQuery(d, 'MATCH (n:Kept) RETURN count(n) AS c');
      await d.close();
      assert.equal(result.records[0].get('c').toNumber(), 1);
    } finally {
      await again.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});
