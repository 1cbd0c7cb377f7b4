// The algorithm listing over HTTP against a real server: order, member order, modes and
// parameters, and the same rows as `lumi-inspect algorithms`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startServer } from './lib/server.mjs';

const KEY = 'lmv_e2e_algorithm_list_key_0123456789abc';

test('GET /api/algorithms lists the catalogue sorted, as lumi-inspect prints it', async () => {
  const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
  try {
    const get = async (suffix = '') => {
      const r = await fetch(`${server.httpUrl}/api/algorithms${suffix}`, { headers: { 'x-api-key': KEY } });
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-type'), 'application/json');
      return r.text();
    };
    const text = await get();
    assert.equal(await get('?anything=1'), text, 'the same body every time, whatever the query');
    const unauthorised = await fetch(`${server.httpUrl}/api/algorithms`);
    assert.equal(unauthorised.status, 401);

    const { algorithms } = JSON.parse(text);
    assert.equal(algorithms.length, 45);
    assert.equal(algorithms[0].name, 'articleRank');
    assert.equal(algorithms.at(-1).name, 'nodeSimilarity');
    const index = (name) => algorithms.findIndex((a) => a.name === name);
    const categories = algorithms.map((a) => a.category);
    assert.ok(categories.lastIndexOf('dag') < categories.indexOf('paths'));
    assert.ok(categories.lastIndexOf('embeddings') < categories.indexOf('linkPrediction'));
    assert.ok(index('aStar') < index('allShortestPaths'));
    const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
    for (let i = 1; i < algorithms.length; i++) {
      const [p, c] = [algorithms[i - 1], algorithms[i]];
      assert.ok(byteOrder(p.category, c.category) < 0 ||
        (p.category === c.category && byteOrder(p.name, c.name) < 0), `${p.name} before ${c.name}`);
    }
    for (const a of algorithms) {
      const keys = Object.keys(a);
      assert.deepEqual(keys, [...keys].sort(byteOrder), a.name);
      assert.equal(keys[0], 'category');
      assert.equal(keys.at(-1), 'writeColumns');
      assert.equal(keys.length, 12);
      for (const p of a.configSchema) {
        assert.deepEqual(Object.keys(p), ['advanced', 'default', 'description', 'key', 'required', 'type']);
      }
      assert.deepEqual(a.modes, a.writable ? ['stream', 'stats', 'write'] : ['stream', 'stats']);
    }
    const modularity = algorithms[index('modularity')];
    assert.deepEqual([modularity.modes, modularity.writable], [['stream', 'stats'], false]);
    const hits = algorithms[index('hits')];
    assert.deepEqual([hits.modes, hits.writable], [['stream', 'stats', 'write'], true]);
    const closeness = algorithms[index('closeness')].configSchema;
    assert.deepEqual(closeness.map((p) => [p.key, p.type, p.default, p.advanced]), [
      ['useWassermanFaust', 'bool', false, false],
      ['samplingSize', closeness[1].type, null, false],
      ['samplingSeed', closeness[2].type, closeness[2].default, true],
    ]);
    const maxIterations = algorithms[index('articleRank')].configSchema.find((p) => p.key === 'maxIterations');
    assert.deepEqual([maxIterations.type, maxIterations.default], ['integer', 20]);

    const inspect = execFileSync(process.env.LUMIVALE_INSPECT, ['algorithms']).toString();
    assert.equal(text, `{"algorithms":${inspect.trimEnd()}}`);
  } finally {
    await server.stop();
  }
});
