// Clients that trickle their requests cannot lock the HTTP port: the header and body time limits
// bound the whole transfer (not the gap between two bytes), and one peer address holds at most a
// quarter (1,024) of the 4,096 connections.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { startServer } from './lib/server.mjs';

const KEY = 'lmv_0123456789abcdef0123456789abcdef';
const TRICKLERS = 4096;

// The open-files limit this process (and the server it starts) runs under.
function openFilesLimit() {
  const line = readFileSync('/proc/self/limits', 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  return Number(line.split(/\s+/)[3]);
}

// GET path from the loopback address `from`: status and milliseconds taken.
function get(server, path, from) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.httpPort, path, localAddress: from, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: Date.now() - started }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A socket from `from` that sends `text` one byte a second, and notes when the server closed it.
function trickle(server, text, from = '127.0.0.1') {
  const s = net.connect({ host: '127.0.0.1', port: server.httpPort, localAddress: from });
  const t = { socket: s, closed: false, connected: false };
  let i = 0;
  s.on('connect', () => {
    t.connected = true;
    const send = () => {
      if (t.closed || i >= text.length) return;
      s.write(text[i++]);
      t.timer = setTimeout(send, 1000);
    };
    send();
  });
  s.on('error', () => {});
  s.on('close', () => {
    t.closed = true;
    clearTimeout(t.timer);
  });
  t.opened = new Promise((resolve) => {
    s.once('connect', resolve);
    s.once('close', resolve);
  });
  return t;
}

async function until(predicate, ms, what) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('4,096 trickling sockets from one address leave the port open to a new client', async () => {
  assert.ok(openFilesLimit() >= 2 * TRICKLERS + 1024,
    `the open-files limit (${openFilesLimit()}) is too low for ${TRICKLERS} sockets: raise ulimit -n`);
  const limitMs = 4000;
  const server = await startServer({
    http: true,
    args: ['--api-key', KEY],
    env: { LUMIVALE_TEST_HTTP_TRANSFER_TIMEOUT_MS: String(limitMs) },
  });
  const all = [];
  try {
    const head = 'POST /api/feedback HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n';
    for (let i = 0; i < TRICKLERS; i += 256) {
      const batch = [];
      for (let k = 0; k < 256; k++) batch.push(trickle(server, head));
      await Promise.all(batch.map((t) => t.opened));
      all.push(...batch);
    }
    // A quarter of them are kept; the rest of that address's are closed at once.
    await until(() => all.filter((t) => t.closed).length >= TRICKLERS - 1024, 5000, 'the refused sockets to close');
    // Another address is answered while the kept ones still trickle, not once the limit has
    // ended them.
    const r = await get(server, '/api/health', '127.0.0.2');
    assert.equal(r.status, 200);
    assert.ok(all.some((t) => !t.closed), `GET /api/health was answered only after ${r.ms} ms`);
    // Though each still sends a byte a second, the header limit ends them all.
    await until(() => all.every((t) => t.closed), limitMs + 10000, 'the trickling sockets to close');
    // The address is served again once its connections are gone.
    const again = await get(server, '/api/health', '127.0.0.1');
    assert.equal(again.status, 200);
  } finally {
    for (const t of all) t.socket.destroy();
    await server.stop();
  }
});

test('a body sent a byte a second is cut at the body time limit, over HTTP/1.1 and HTTP/2', async () => {
  const limitMs = 3000;
  const server = await startServer({
    http: true,
    args: ['--api-key', KEY],
    env: { LUMIVALE_TEST_HTTP_TRANSFER_TIMEOUT_MS: String(limitMs) },
  });
  try {
    const body = '{"message": "' + 'x'.repeat(60) + '"}';
    const started = Date.now();
    const h1 = net.connect({ host: '127.0.0.1', port: server.httpPort });
    let h1Closed = 0;
    h1.on('error', () => {});
    h1.on('close', () => { h1Closed = Date.now(); });
    await new Promise((resolve) => h1.once('connect', resolve));
    h1.write(`POST /api/feedback HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`);
    let i = 0;
    const timer = setInterval(() => { if (i < body.length && !h1Closed) h1.write(body[i++]); }, 1000);
    try {
      await until(() => h1Closed, limitMs + 8000, 'the HTTP/1.1 connection to close');
    } finally {
      clearInterval(timer);
      h1.destroy();
    }
    assert.ok(h1Closed - started < limitMs + 5000, `closed after ${h1Closed - started} ms`);
    assert.ok(i < body.length);

    // HTTP/2 with prior knowledge: the connection of a stream whose body trickles ends.
    const h2Started = Date.now();
    const session = http2.connect(server.httpUrl);
    let h2Closed = 0;
    session.on('error', () => {});
    session.on('close', () => { h2Closed = Date.now(); });
    const req = session.request({ ':method': 'POST', ':path': '/api/feedback', 'content-type': 'application/json',
      'content-length': String(body.length) });
    req.on('error', () => {});
    req.on('response', () => {});
    let j = 0;
    const h2Timer = setInterval(() => { if (j < body.length && !h2Closed) req.write(body[j++]); }, 1000);
    try {
      await until(() => h2Closed, limitMs + 8000, 'the HTTP/2 connection to close');
    } finally {
      clearInterval(h2Timer);
      session.destroy();
    }
    assert.ok(h2Closed - h2Started < limitMs + 5000, `closed after ${h2Closed - h2Started} ms`);
    assert.ok(j < body.length);
  } finally {
    await server.stop();
  }
});
