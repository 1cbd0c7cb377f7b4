import assert from 'node:assert/strict';
import { runQuery } from './server.mjs';

// A probe's answer, and how long it took, with a generous guard so that a stuck probe fails the
// test instead of hanging it (the guard is no bound on the answer's time).
const TIME_SCALE = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1');
export const PROBE_MS = 10000 * TIME_SCALE;

export async function within(promise, what, guardMs = PROBE_MS) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${guardMs} ms`)), guardMs);
  });
  const started = Date.now();
  try {
    const value = await Promise.race([promise, limit]);
    return { value, ms: Date.now() - started };
  } finally {
    clearTimeout(timer);
  }
}

// The ADMIN's probes on every front end, by name: SHOW TRANSACTIONS, TERMINATE TRANSACTIONS and
// RETURN 1 over Bolt (`bolt` a driver), HTTP (`http(text)` answers the parsed JSON) and gRPC
// (`grpc(text)` fails on a refusal).
export function adminProbeTable(bolt, http, grpc) {
  const terminate = "TERMINATE TRANSACTIONS 'lumivale-transaction-0'";
  return {
    'bolt SHOW': () => runQuery(bolt, 'SHOW TRANSACTIONS'),
    'bolt TERMINATE': () => runQuery(bolt, terminate),
    'bolt RETURN 1': () => runQuery(bolt, 'RETURN 1 AS one').then((r) => {
      assert.equal(r.records[0].get('one').toNumber(), 1);
    }),
    'http SHOW': () => http('SHOW TRANSACTIONS'),
    'http TERMINATE': () => http(terminate),
    'http RETURN 1': () => http('RETURN 1 AS one').then((r) => assert.equal(r.rows[0][0], 1)),
    'grpc SHOW': () => grpc('SHOW TRANSACTIONS'),
    'grpc TERMINATE': () => grpc(terminate),
    'grpc RETURN 1': () => grpc('RETURN 1 AS one'),
  };
}
