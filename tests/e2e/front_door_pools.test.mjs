// The front doors: connections that have not logged on hold a pool of their own per listener,
// shared per address and per network, and its oldest gives way to a newcomer. While swarms of
// sockets from other loopback networks trickle HTTP headers, stop after the Bolt handshake or
// hold idle HTTP/2 connections (all reconnecting as the server closes them), an ADMIN from
// 127.0.0.1 logs on and runs RETURN 1 on Bolt, HTTP and gRPC, and /api/health answers; an ADMIN
// at another address of the attackers' own network logs on and runs SHOW TRANSACTIONS and
// RETURN 1 on the listener they hold. The
// server runs with 1,024 descriptors, so its caps are the ones fitted to that limit. Over the caps
// a client is told "server busy: try again" where its protocol lets the server speak first (on
// Bolt, a FAILURE for its HELLO); a gRPC connection without a call is closed after the idle limit
// even though it answers PINGs.
import test from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import http2 from 'node:http2';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { authMetadata, executeQuery, grpcClient } from './lib/grpc.mjs';
import { MAGIC, RawConnection, TAG, hello, logon, pull, run } from './lib/bolt-raw.mjs';
import { selfSignedCertificate } from './lib/tls.mjs';
import { within as sharedWithin } from './lib/probe.mjs';
import { httpAnswer } from './lib/api_key_queries.mjs';

const neo4j = loadDriver();
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
// Generous guards against a hang; no answer is expected to come anywhere near them.
const PROBE_MS = 15000 * TIME_SCALE;
const SETTLE_MS = 60000 * TIME_SCALE;
const KEY = 'lmv_e2e_front_door_pools_key_0123456789abcdef';
const ADMIN = { user: 'admin', password: 'AdminPass1' };
const BASIC = `Basic ${Buffer.from(`${ADMIN.user}:${ADMIN.password}`).toString('base64')}`;
// The caps at 1,024 descriptors: 256 kept back, Bolt a quarter of the rest, HTTP and gRPC three
// eighths each, every default scaled down alike.
const SHARES = {
  boltWaitingPerNetwork: 76,
  httpWaitingPerNetwork: 36,
  grpcWaitingPerNetwork: 36,
  httpPerPeer: 72,
  grpcPerPeer: 72,
};
const SWARM = 300;  // sockets per attack: more than any listener's whole cap
const RECONNECT_MS = 1000;

let server;
let admin;

test.before(async () => {
  server = await startServer({
    http: true,
    grpc: true,
    openFiles: '1024:1024',
    args: ['--auth', `${ADMIN.user}:${ADMIN.password}`, '--api-key', KEY],
  });
  await server.waitForOutput(/open file limit 1024: at most 192 Bolt, 288 HTTP, 288 gRPC connections/);
  admin = connect(server, neo4j.auth.basic(ADMIN.user, ADMIN.password));
});
test.after(async () => {
  await admin?.close();
  await server?.stop();
});

const within = (promise, what) => sharedWithin(promise, what, PROBE_MS);

async function until(predicate, what, ms = SETTLE_MS) {
  const end = Date.now() + ms;
  while (!(await predicate())) {
    assert.ok(Date.now() < end, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Sockets from `addresses` (round robin), each opened by `open(localAddress, onClose)`, which
// returns a closer. A socket the server closes is opened again after RECONNECT_MS, until stop().
class Swarm {
  constructor(addresses, open) {
    this.addresses = addresses;
    this.openOne = open;
    this.live = new Set();
    this.opened = 0;
    this.closedByServer = 0;
    this.stopped = false;
    this.timers = new Set();
  }

  start(count = SWARM) {
    for (let i = 0; i < count; ++i) this.spawn(this.addresses[i % this.addresses.length]);
  }

  spawn(address) {
    if (this.stopped) return;
    const entry = { close: null };
    this.live.add(entry);
    ++this.opened;
    entry.close = this.openOne(address, () => {
      if (!this.live.delete(entry) || this.stopped) return;
      ++this.closedByServer;
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        this.spawn(address);
      }, RECONNECT_MS);
      this.timers.add(timer);
    });
  }

  stop() {
    this.stopped = true;
    for (const t of this.timers) clearTimeout(t);
    for (const e of this.live) e.close();
    this.live.clear();
  }
}

// A socket that sends the start of an HTTP request and then one header byte a second.
function tricklingHttp(localAddress, onClose) {
  const s = net.connect({ host: '127.0.0.1', port: server.httpPort, localAddress });
  let timer;
  s.on('connect', () => {
    s.write('POST /api/query HTTP/1.1\r\nhost: x\r\nx-pad: ');
    timer = setInterval(() => s.write('a'), 1000);
  });
  s.on('error', () => {});
  s.on('close', () => {
    clearInterval(timer);
    onClose();
  });
  return () => s.destroy();
}

// A socket that does the Bolt handshake and says nothing more.
function handshakeOnlyBolt(localAddress, onClose) {
  const s = net.connect({ host: '127.0.0.1', port: server.port, localAddress });
  s.on('connect', () => s.write(Buffer.from([...MAGIC, 0, 0, 8, 5, ...new Array(12).fill(0)])));
  s.on('data', () => {});
  s.on('error', () => {});
  s.on('close', onClose);
  return () => s.destroy();
}

// An HTTP/2 connection to the gRPC port that makes no call; node answers the server's PINGs.
function idleHttp2(localAddress, onClose) {
  const session = http2.connect(`http://127.0.0.1:${server.grpcPort}`, { localAddress });
  session.on('error', () => {});
  session.on('close', onClose);
  return () => session.destroy();
}

const httpQuery = (query) => httpAnswer(server, KEY, query);

// An ADMIN from 127.0.0.1 on fresh connections of each front end; the figures are printed.
async function adminProbes(label) {
  const figures = [];
  const bolt = connect(server, neo4j.auth.basic(ADMIN.user, ADMIN.password));
  const grpc = grpcClient(server.grpcAddress);
  try {
    const probes = {
      'bolt RETURN 1': () => runQuery(bolt, 'RETURN 1 AS one').then((r) => {
        assert.equal(r.records[0].get('one').toNumber(), 1);
      }),
      'http RETURN 1': () => httpQuery('RETURN 1 AS one').then((r) => assert.equal(r.rows[0][0], 1)),
      'grpc RETURN 1': () => executeQuery(grpc, { query: 'RETURN 1 AS one' }, authMetadata(ADMIN))
        .then((r) => assert.equal(r.status.code, 0, r.status.details)),
      'http /api/health': () => fetch(`${server.httpUrl}/api/health`).then(async (r) => {
        assert.equal(r.status, 200, await r.text());
      }),
    };
    for (const [name, probe] of Object.entries(probes)) {
      const { ms } = await within(probe(), `${label}: ${name}`);
      figures.push(`${name} ${ms} ms`);
    }
  } finally {
    grpc.close();
    await bolt.close();
  }
  console.log(`# ${label}: ${figures.join(', ')}`);
}

const range = (prefix, from, to) => Array.from({ length: to - from + 1 }, (_, i) => `${prefix}${from + i}`);

const ATTACKS = [
  { name: 'trickling HTTP headers from 5 addresses of one network', addresses: range('127.0.1.', 2, 6),
    open: tricklingHttp, share: SHARES.httpWaitingPerNetwork },
  { name: 'trickling HTTP headers from 8 networks', addresses: range('127.0.', 10, 17).map((n) => `${n}.2`),
    open: tricklingHttp },
  { name: 'handshake-only Bolt sockets from 5 addresses', addresses: range('127.0.2.', 2, 6),
    open: handshakeOnlyBolt, share: SHARES.boltWaitingPerNetwork },
  { name: 'idle HTTP/2 connections to gRPC from 5 addresses', addresses: range('127.0.3.', 2, 6),
    open: idleHttp2, share: SHARES.grpcWaitingPerNetwork },
];

for (const attack of ATTACKS) {
  test(`an ADMIN gets in beside ${attack.name}`, async () => {
    const swarm = new Swarm(attack.addresses, attack.open);
    try {
      swarm.start();
      // The attack presses: the door has closed most of it, and it keeps coming back.
      await until(() => swarm.closedByServer >= SWARM / 2 && swarm.opened >= SWARM + 50,
        'the door to close the swarm\'s oldest and the swarm to come back');
      if (attack.share !== undefined) {
        // One network holds its share of the pool, no more (give or take the sockets just
        // accepted and about to be closed).
        await until(() => swarm.live.size <= attack.share + 5,
          `the swarm to hold its network's share (${attack.share}), not ${swarm.live.size}`);
      }
      await adminProbes(attack.name);
    } finally {
      swarm.stop();
    }
    assert.equal(server.exit, null, 'the server is up');
  });
}

// The ADMIN's probes from one address: each opens its own fresh connection from `local`, logs on
// and runs SHOW TRANSACTIONS and RETURN 1; each resolves once both answered.
const SAME_NETWORK_PROBES = {
  async bolt(local) {
    const c = new RawConnection(server.port, '127.0.0.1', local);
    try {
      assert.deepEqual(await c.handshake(), [0, 0, 8, 5]);
      await c.write(Buffer.concat([
        hello(), logon({ scheme: 'basic', principal: ADMIN.user, credentials: ADMIN.password }),
        run('SHOW TRANSACTIONS'), pull(), run('RETURN 1 AS one'), pull(),
      ]));
      const answers = () => c.messages().filter((m) => m.tag !== TAG.RECORD);
      await c.until(() => c.closed || answers().length >= 6, PROBE_MS, 'the Bolt answers');
      const tags = answers().map((m) => (m.tag === TAG.FAILURE ? m.body.toString('latin1') : m.tag));
      assert.deepEqual(tags, Array(6).fill(TAG.SUCCESS));
    } finally {
      c.socket.destroy();
    }
  },
  async http(local) {
    for (const [query, check] of [
      ['SHOW TRANSACTIONS', (r) => assert.ok(Array.isArray(r.rows))],
      ['RETURN 1 AS one', (r) => assert.equal(r.rows[0][0], 1)],
    ]) {
      const body = JSON.stringify({ query });
      const s = net.connect({ host: '127.0.0.1', port: server.httpPort, localAddress: local });
      s.on('error', () => {});
      let got = '';
      s.on('data', (d) => { got += d; });
      s.write(`POST /api/query HTTP/1.1\r\nhost: x\r\nx-api-key: ${KEY}\r\nconnection: close\r\n`
        + `content-type: application/json\r\ncontent-length: ${body.length}\r\n\r\n${body}`);
      await new Promise((resolve) => s.on('close', resolve));
      assert.match(got, /^HTTP\/1\.1 200/, got);
      check(JSON.parse(got.slice(got.indexOf('\r\n\r\n') + 4)));
    }
  },
  async grpc(local) {
    const session = http2.connect(`http://127.0.0.1:${server.grpcPort}`, { localAddress: local });
    session.on('error', () => {});
    try {
      for (const query of ['SHOW TRANSACTIONS', 'RETURN 1 AS one']) {
        assert.deepEqual(await rawGrpcCall(session, query), { status: '0', message: '' });
      }
    } finally {
      session.destroy();
    }
  },
};

// Swarms of sockets that have not logged on, from the attackers' addresses of one network; the
// ADMIN connects from another address of the same network, to the listener the swarm holds.
const SAME_NETWORK_ATTACKS = [
  { front: 'bolt', name: 'handshake-only Bolt sockets', network: '127.0.6.', open: handshakeOnlyBolt },
  { front: 'http', name: 'trickling HTTP headers', network: '127.0.7.', open: tricklingHttp },
  { front: 'grpc', name: 'idle HTTP/2 connections to gRPC', network: '127.0.8.', open: idleHttp2 },
];

for (const attack of SAME_NETWORK_ATTACKS) {
  test(`an ADMIN from the attackers' own network gets in beside ${attack.name}`, async () => {
    const swarm = new Swarm(range(attack.network, 2, 6), attack.open);
    try {
      swarm.start();
      await until(() => swarm.closedByServer >= SWARM / 2 && swarm.opened >= SWARM + 50,
        'the door to close the swarm\'s oldest and the swarm to come back');
      const figures = [];
      for (const local of [`${attack.network}9`, `${attack.network}200`]) {
        const { ms } = await within(SAME_NETWORK_PROBES[attack.front](local),
          `${attack.front} probe from ${local}`);
        figures.push(`${local} ${ms} ms`);
      }
      // The attack still presses: the swarm keeps coming back as it is closed.
      const closed = swarm.closedByServer;
      await until(() => swarm.closedByServer > closed, 'the swarm to be closed again');
      console.log(`# ${attack.front} ADMIN inside ${attack.network}0/24: ${figures.join(', ')}`);
    } finally {
      swarm.stop();
    }
    assert.equal(server.exit, null, 'the server is up');
  });
}

// HTTP over its caps: a client whose address holds all it may of logged-on connections gets 503
// with the reason, and the ADMIN elsewhere still gets in.
test('HTTP over the per-address cap answers 503 "server busy: try again"', async () => {
  const local = '127.0.4.2';
  const held = [];
  try {
    for (let i = 0; i < SHARES.httpPerPeer; ++i) {
      const s = net.connect({ host: '127.0.0.1', port: server.httpPort, localAddress: local });
      s.on('error', () => {});
      let got = '';
      s.on('data', (d) => { got += d; });
      s.write(`POST /api/query HTTP/1.1\r\nhost: x\r\nx-api-key: ${KEY}\r\ncontent-type: application/json\r\n`
        + 'content-length: 20\r\n\r\n{"query":"RETURN 1"}');
      held.push(s);
      await until(() => got.includes('\r\n\r\n'), 'the logged-on answer');
      assert.match(got, /^HTTP\/1\.1 200/);
    }
    const over = net.connect({ host: '127.0.0.1', port: server.httpPort, localAddress: local });
    over.on('error', () => {});
    let answer = '';
    over.on('data', (d) => { answer += d; });
    over.write('GET /api/health HTTP/1.1\r\nhost: x\r\n\r\n');
    await new Promise((resolve) => over.on('close', resolve));
    assert.match(answer, /^HTTP\/1\.1 503 /);
    assert.ok(answer.endsWith('{"error":"server busy: try again"}'), answer);
    await adminProbes('HTTP address at its cap');
  } finally {
    for (const s of held) s.destroy();
  }
});

// A raw Bolt session of `who` (the ADMIN by default) from `local` to `target`, logged on; null
// when it was refused.
async function loggedOnBolt(local, target = server, who = ADMIN, secure = undefined) {
  const c = new RawConnection(target.port, '127.0.0.1', local, secure);
  await c.handshake();
  await c.write(Buffer.concat([
    hello(), logon({ scheme: 'basic', principal: who.user, credentials: who.password })]));
  await c.until(() => c.closed || c.messages().length >= 2, PROBE_MS, 'the LOGON answer');
  if (c.messages().every((m) => m.tag === TAG.SUCCESS) && c.messages().length === 2) return c;
  c.socket.destroy();
  return null;
}

// Bolt over its caps: every place of the listener's door held by logged-on clients (at 1,024
// descriptors, 192), or all 256 places of logged-on clients (two ADMINs, as one user holds 3/4 of
// them at most). A newcomer's handshake is answered and its HELLO fails with the reason, then the
// server closes the connection; a connection that says nothing after the handshake is closed too,
// and a neo4j-driver client sees the text. Over TLS alike.
const BOLT_FULL = 'server busy: try again';
const SECOND_ADMIN = { user: 'admin2', password: 'AdminPass2' };
const BOLT_CAPS = [
  { name: 'its door', fill: ['127.0.9.2', '127.0.10.2', '127.0.11.2', '127.0.12.2'].map(
    (local) => ({ local, who: ADMIN, count: 48 })) },
  { name: 'its logged-on clients\' places', own: true, fill: [
    { local: '127.0.9.2', who: ADMIN, count: 192 }, { local: '127.0.9.3', who: SECOND_ADMIN, count: 64 }] },
  { name: 'its logged-on clients\' places over TLS', own: true, tls: true, fill: [
    { local: '127.0.9.2', who: ADMIN, count: 192 }, { local: '127.0.9.3', who: SECOND_ADMIN, count: 64 }] },
];
for (const cap of BOLT_CAPS) {
  test(`Bolt over ${cap.name}: HELLO fails "${BOLT_FULL}", never a silent close`, async () => {
    const certificate = cap.tls ? await selfSignedCertificate() : undefined;
    const tlsArgs = cap.tls ? ['--tls-cert', certificate.cert, '--tls-key', certificate.key] : [];
    const secure = cap.tls ? { ca: certificate.ca, servername: 'localhost' } : undefined;
    const target = cap.own
      ? await startServer({ args: ['--auth', `${ADMIN.user}:${ADMIN.password}`, ...tlsArgs] })
      : server;
    const driverOf = () => (cap.tls
      ? neo4j.driver(`bolt+ssc://127.0.0.1:${target.port}`, neo4j.auth.basic(ADMIN.user, ADMIN.password))
      : connect(target, neo4j.auth.basic(ADMIN.user, ADMIN.password)));
    const held = [];
    try {
      if (cap.own) {
        const d = driverOf();
        await runQuery(d, `CREATE USER ${SECOND_ADMIN.user} SET PASSWORD '${SECOND_ADMIN.password}' `
          + 'CHANGE NOT REQUIRED SET ROLE ADMIN');
        await d.close();
      }
      // Filled, whatever else is logged on already: a few at a time, as more would pass the
      // address's share of connections not logged on yet and the door would close the oldest.
      for (const { local, who, count } of cap.fill) {
        for (let taken = 0; taken < count;) {
          const batch = (await Promise.all(Array.from({ length: Math.min(8, count - taken) },
            () => loggedOnBolt(local, target, who, secure)))).filter((c) => c);
          held.push(...batch);
          taken += batch.length;
          if (batch.length === 0) break;
        }
      }
      const raw = new RawConnection(target.port, '127.0.0.1', undefined, secure);
      assert.deepEqual(await raw.handshake(), [0, 0, 8, 5]);
      await raw.write(Buffer.concat([hello(), logon({ scheme: 'basic', principal: ADMIN.user,
        credentials: ADMIN.password })]));
      await raw.until(() => raw.closed, PROBE_MS, 'the server to close the refused connection');
      const [failure, ...rest] = raw.messages();
      assert.equal(failure?.tag, TAG.FAILURE);
      const text = failure.body.toString('latin1');
      assert.ok(text.includes('Neo.TransientError.General.DatabaseError'), text);
      assert.ok(text.includes(BOLT_FULL), text);
      assert.deepEqual(rest, []);
      const silent = new RawConnection(target.port, '127.0.0.1', undefined, secure);
      await silent.handshake();
      await silent.until(() => silent.closed, PROBE_MS, 'the server to close the silent one');
      const driver = driverOf();
      try {
        await assert.rejects(runQuery(driver, 'RETURN 1'), (e) => e.message === BOLT_FULL);
      } finally {
        await driver.close();
      }
    } finally {
      for (const c of held) c.socket.destroy();
      if (cap.own) await target.stop();
      certificate?.remove();
    }
  });
}

// One gRPC call on a raw HTTP/2 session: resolves to { status, message } from the trailers (or the
// trailers-only answer).
function rawGrpcCall(session, query) {
  const text = Buffer.from(query);
  const message = Buffer.concat([Buffer.from([0x0a, text.length]), text]);
  const framed = Buffer.concat([Buffer.from([0, 0, 0, 0, message.length]), message]);
  const req = session.request({
    ':method': 'POST', ':path': '/lumivale.v1.LumivaleService/ExecuteQuery',
    'content-type': 'application/grpc', te: 'trailers', authorization: BASIC,
  });
  req.end(framed);
  return new Promise((resolve) => {
    let fields = {};
    req.on('response', (h) => { fields = { ...fields, ...h }; });
    req.on('trailers', (t) => { fields = { ...fields, ...t }; });
    req.on('data', () => {});
    req.on('error', () => {});
    req.on('close', () => resolve({
      status: fields['grpc-status'], message: decodeURIComponent(fields['grpc-message'] ?? ''),
    }));
  });
}

test('gRPC over the per-address cap ends calls UNAVAILABLE "server busy: try again"', async () => {
  const local = '127.0.5.2';
  const held = [];
  try {
    for (let i = 0; i < SHARES.grpcPerPeer; ++i) {
      const session = http2.connect(`http://127.0.0.1:${server.grpcPort}`, { localAddress: local });
      session.on('error', () => {});
      held.push(session);
      const r = await within(rawGrpcCall(session, 'RETURN 1'), `logged-on call ${i}`);
      assert.equal(r.value.status, '0', r.value.message);
    }
    const over = http2.connect(`http://127.0.0.1:${server.grpcPort}`, { localAddress: local });
    over.on('error', () => {});
    const { value } = await within(rawGrpcCall(over, 'RETURN 1'), 'the call over the cap');
    assert.deepEqual(value, { status: '14', message: 'server busy: try again' });
    await new Promise((resolve) => over.on('close', resolve));
    await adminProbes('gRPC address at its cap');
  } finally {
    for (const s of held) s.destroy();
  }
});

// A connection that made a call and then goes quiet is told to go and closed after the idle
// limit, however many PINGs it sends and answers meanwhile.
test('an idle gRPC connection is closed after the idle limit while it answers PINGs', async () => {
  const idle = await startServer({
    grpc: true,
    args: ['--auth', `${ADMIN.user}:${ADMIN.password}`],
    env: { LUMIVALE_TEST_GRPC_IDLE_MS: '1500' },
  });
  try {
    const events = [];
    const session = http2.connect(`http://127.0.0.1:${idle.grpcPort}`);
    session.on('error', () => {});
    session.on('goaway', () => events.push('goaway'));
    const closed = new Promise((resolve) => session.on('close', () => {
      events.push('close');
      resolve();
    }));
    const r = await rawGrpcCall(session, 'RETURN 1');
    assert.equal(r.status, '0', r.message);
    events.push('call');
    const pinging = setInterval(() => {
      if (!session.destroyed && !session.closed) {
        session.ping((err) => { if (!err) events.push('pong'); });
      }
    }, 200);
    await within(closed, 'the idle connection\'s close');
    clearInterval(pinging);
    assert.equal(events[0], 'call');
    assert.ok(events.includes('pong'), 'PINGs were answered before the close');
    assert.ok(events.indexOf('goaway') > events.indexOf('pong'), events.join(' '));
    // A connection that is busy is not idle: calls keep it.
    const busy = http2.connect(`http://127.0.0.1:${idle.grpcPort}`);
    busy.on('error', () => {});
    let busyClosed = false;
    busy.on('close', () => { busyClosed = true; });
    const sleeping = rawGrpcCall(busy, 'CALL apoc.util.sleep(3000)');
    const answer = await within(sleeping, 'the long call');
    assert.equal(answer.value.status, '0', answer.value.message);
    assert.equal(busyClosed, false, 'the connection outlived the idle limit while its call ran');
    busy.destroy();
  } finally {
    await idle.stop();
  }
});
