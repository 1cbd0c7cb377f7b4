// A WebSocket message that waits for room in the request budget waits no longer than a body read
// whole over HTTP/1.1 may (the body time limit, shortened here, plus time for its size at a steady
// pace), and not at all once its client has gone: the server then closes the connection instead
// of asking the budget again and again for a client that is not there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { startServer } from './lib/server.mjs';

const WebSocket = createRequire(import.meta.url)('ws');
const SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE || 1);
const KEY = 'lmv_e2e_websocket_budget_wait_key_0123456789';
const MIB = 1024 * 1024;
const BODY_MS = 3000;

// The server's side of the connection from local port `port`, as the kernel lists it: its state
// ('01' established, '08' the client closed and the server has not) and the bytes the server has
// not read; none once the server has closed it.
function serverSide(server, port) {
  const hex = (n) => n.toString(16).padStart(4, '0').toUpperCase();
  const local = `0100007F:${hex(server.httpPort)}`;
  const remote = `0100007F:${hex(port)}`;
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[1] === local && f[2] === remote && ['01', '08'].includes(f[3])) {
      return { state: f[3], unread: parseInt(f[4].split(':')[1], 16), inode: f[9] };
    }
  }
  return null;
}

// Whether the server process still holds the socket of kernel inode `inode` open.
function serverHolds(server, inode) {
  const dir = `/proc/${server.child.pid}/fd`;
  for (const fd of readdirSync(dir)) {
    try {
      if (readlinkSync(`${dir}/${fd}`) === `socket:[${inode}]`) return true;
    } catch {
      // closed meanwhile
    }
  }
  return false;
}

async function until(predicate, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = predicate();
    if (value) return value;
    assert.ok(Date.now() < end, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a WebSocket message waiting for the request budget ends with its client or its time limit', async () => {
  // A budget of 64 MiB: two 30 MiB halves of messages fill it, the others wait (a message holds
  // at most what it has read).
  const server = await startServer({
    http: true,
    args: ['--api-key', KEY, '--memory-limit', '256MB'],
    env: { LUMIVALE_TEST_HTTP_TRANSFER_TIMEOUT_MS: String(BODY_MS) },
  });
  const sockets = [];
  try {
    // A frame header announcing 60 MiB, then 30 MiB of it: the rest never comes.
    const header = Buffer.from([0x81, 0xff, 0, 0, 0, 0, 0x03, 0xc0, 0, 0, 1, 2, 3, 4]);
    const part = Buffer.alloc(30 * MIB, 0x20);
    for (let i = 0; i < 6; i++) {
      const ws = new WebSocket(`${server.httpUrl.replace('http', 'ws')}/ws`, {
        headers: { 'x-api-key': KEY },
      });
      const entry = { ws, closed: false };
      ws.on('error', () => {});
      ws.on('close', () => { entry.closed = true; });
      entry.open = new Promise((resolve) => ws.on('open', () => {
        entry.port = ws._socket.localPort;
        ws._socket.write(header);
        ws._socket.write(part);
        resolve();
      }));
      sockets.push(entry);
    }
    await Promise.all(sockets.map((s) => s.open));
    const started = Date.now();
    // Those the budget cannot pay for are not read: their bytes pile up at the server.
    // (A message the budget paid for is read on to its end; one that waits is not read at all.)
    const unread = () => sockets.map((s) => serverSide(server, s.port)?.unread ?? 0);
    const waitingNow = async (least) => {
      const end = Date.now() + 10000 * SCALE;
      for (;;) {
        const before = unread();
        await new Promise((r) => setTimeout(r, 500));
        const after = unread();
        const w = sockets.filter((s, i) => !s.left && after[i] > 0 && after[i] === before[i]);
        if (w.length >= least) return w;
        assert.ok(Date.now() < end, 'no messages waiting for the budget');
      }
    };
    const waiting = await waitingNow(2);
    // One client leaves (with a reset: a plain close would wait behind the bytes it could not
    // send yet): the server closes its side at once.
    const leaving = waiting[0];
    const inode = serverSide(server, leaving.port).inode;
    assert.ok(serverHolds(server, inode));
    leaving.left = true;
    leaving.ws._socket.resetAndDestroy();
    await until(() => !serverHolds(server, inode),
      'the server to close the connection of the client that left', 2000 * SCALE);
    // The others are closed at their time limit (the body limit and a second per MiB held), the
    // first of them soon after the body limit; without a bound none would ever be.
    await until(() => sockets.some((s) => !s.left && s.closed),
      'a waiting message to reach its time limit', (BODY_MS + 40000) * SCALE);
    const waited = Date.now() - started;
    console.log(`# a message that waited for the budget was closed after ${waited} ms`);
    assert.ok(waited >= BODY_MS - 500, `closed after ${waited} ms, before the body time limit`);
  } finally {
    for (const s of sockets) s.ws.terminate();
    await server.stop();
  }
});
