// Model files at start-up: a real server on a data directory holding a good model file, a
// damaged one and files that are no model files; it reports what it loaded and what failed, and
// serves Bolt all the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, runQuery, startServer } from './lib/server.mjs';

// The small example model: gcn-2layer, trained at 2^32 - 1, 3 features, 2 classes, 300 nodes,
// 900 entries, no metrics, fingerprint 7, no metadata, weights 01 02.
const CHURN = Buffer.concat([
  Buffer.from([0x0a]), Buffer.from('gcn-2layer'),
  Buffer.from([0xfc, 0xff, 0xff, 0xff, 0xff, 0x03, 0x02, 0xfb, 0x2c, 0x01, 0xfb, 0x84, 0x03,
    0x00, 0x07, 0x00, 0x02, 0x01, 0x02]),
]);

test('start-up loads the model files of the data directory and reports the bad ones', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-models-'));
  try {
    writeFileSync(join(dir, 'churn.lmvmodel'), CHURN);
    writeFileSync(join(dir, 'bad.lmvmodel'), Buffer.from([0x09, 0x01, 0x02]));
    writeFileSync(join(dir, 'x.LMVMODEL'), CHURN);
    writeFileSync(join(dir, 'readme.txt'), 'models live here\n');
    const server = await startServer({ dataDir: dir });
    try {
      const out = server.output;
      assert.ok(out.includes(`loaded 1 ML model(s) from ${dir} (1 failed)`), out);
      assert.match(out, /\[ml\] failed to load \S*bad\.lmvmodel: /);
      assert.ok(!out.includes('x.LMVMODEL') && !out.includes('readme.txt'), out);
      const driver = connect(server);
      try {
        const result = await runQuery(driver, 'RETURN 1 AS one');
        assert.equal(result.records[0].get('one').toNumber(), 1);
      } finally {
        await driver.close();
      }
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a data directory without model files logs no model line', async () => {
  const server = await startServer();
  try {
    assert.ok(!server.output.includes('ML model(s)'), server.output);
  } finally {
    await server.stop();
  }
});
