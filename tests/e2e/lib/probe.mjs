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
