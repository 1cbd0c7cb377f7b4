// The learning procedures' pipeline and model catalog through a real server and the Bolt driver:
// who may change it, and a model exported as the very bytes of its file, annotated and dropped
// across a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();
const NC = 'lumivale.ml.pipeline.nodeClassification.';

// A small model file: kind, the five counts, no metrics, fingerprint 7, no metadata, two weight
// bytes.
const MODEL_FILE = Buffer.concat([
  Buffer.from([0x0a]), Buffer.from('gcn-2layer'),
  Buffer.from([0xfc, 0xff, 0xff, 0xff, 0xff, 0x03, 0x02, 0xfb, 0x2c, 0x01, 0xfb, 0x84, 0x03, 0x00,
    0x07, 0x00, 0x02, 0x01, 0x02]),
]);

test('READERs and read-mode transactions read the catalog but cannot change it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-ml-'));
  const file = join(dir, 'kept.lmvmodel');
  writeFileSync(file, MODEL_FILE);
  const server = await startServer({ dataDir: dir, env: { LUMIVALE_AUTH: 'admin:Admin-pw1' } });
  const admin = connect(server, neo4j.auth.basic('admin', 'Admin-pw1'));
  let reader;
  let editor;
  try {
    await runQuery(admin, "CREATE USER rita SET PASSWORD 'Reader-pw1' SET ROLE READER");
    await runQuery(admin, "CREATE USER eddy SET PASSWORD 'Editor-pw1' SET ROLE EDITOR");
    reader = connect(server, neo4j.auth.basic('rita', 'Reader-pw1'));
    editor = connect(server, neo4j.auth.basic('eddy', 'Editor-pw1'));

    const refused = await failure(runQuery(reader, `CALL ${NC}create('byReader')`));
    assert.equal(refused.message, 'write privilege required');
    // A READER reads models but neither deletes nor rewrites their files.
    for (const call of ["lumivale.ml.model.drop('kept')",
      "lumivale.ml.model.setMetadata('kept', 'k', 'v')"]) {
      const e = await failure(runQuery(reader, `CALL ${call}`));
      assert.equal(e.message, 'write privilege required', call);
    }
    assert.deepEqual(readFileSync(file), MODEL_FILE);
    const exported = await runQuery(reader, "CALL lumivale.ml.model.export('kept') YIELD sizeBytes");
    assert.equal(exported.records[0].get('sizeBytes').toNumber(), MODEL_FILE.length);

    const made = await runQuery(editor,
      `CALL ${NC}create('shared') YIELD name, splitConfig, autoTuningConfig RETURN *`);
    assert.equal(made.records.length, 1);
    assert.equal(made.records[0].get('name'), 'shared');
    assert.deepEqual(made.records[0].get('autoTuningConfig'), { maxTrials: neo4j.int(10) });
    assert.equal(made.summary.queryType, 'rw');
    await runQuery(editor, `CALL ${NC}addGraphSage('shared', {hidden: 8})`);

    // The catalog belongs to the server: the READER sees the EDITOR's pipeline.
    const listed = await runQuery(reader, 'CALL lumivale.ml.pipeline.list()');
    assert.deepEqual(listed.records.map((r) => [r.get('name'), r.get('taskType'),
      r.get('candidateCount').toNumber(), r.get('featureStageCount').toNumber()]),
    [['shared', 'NodeClassification', 1, 0]]);
    assert.equal(listed.summary.queryType, 'r');

    const session = admin.session({ defaultAccessMode: neo4j.session.READ });
    try {
      const e = await failure(session.executeRead((tx) => tx.run(`CALL ${NC}removeCandidate('shared', 0)`)));
      assert.equal(e.message, 'writing in read access mode not allowed');
      const r = await session.executeRead((tx) => tx.run('CALL lumivale.ml.pipeline.list() YIELD candidateCount'));
      assert.equal(r.records[0].get('candidateCount').toNumber(), 1);
    } finally {
      await session.close();
    }

    // The catalog is the server's, not the transaction's: a rolled-back change stays.
    const txSession = editor.session();
    try {
      const tx = txSession.beginTransaction();
      await tx.run(`CALL ${NC}create('rolledBack')`);
      await tx.rollback();
    } finally {
      await txSession.close();
    }
    const after = await runQuery(admin, 'CALL lumivale.ml.pipeline.list() YIELD name');
    assert.deepEqual(after.records.map((r) => r.get('name')), ['rolledBack', 'shared']);

    // The driver sees the whole wrapped message of a failed call.
    const e = await failure(runQuery(editor, `CALL ${NC}selectFeatures('shared', ['a', 1])`));
    assert.match(e.message, /ML procedure `lumivale\.ml\.pipeline\.nodeClassification\.selectFeatures` failed: argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got LIST containing INTEGER at index 1$/);
  } finally {
    await reader?.close();
    await editor?.close();
    await admin.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a model file is exported byte for byte, annotated across a restart and dropped', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-ml-'));
  const file = join(dir, 'churn.lmvmodel');
  try {
    writeFileSync(file, MODEL_FILE);
    let server = await startServer({ dataDir: dir });
    let driver = connect(server);
    try {
      const listed = await runQuery(driver,
        'CALL lumivale.ml.model.list() YIELD modelName, architecture, trainedAtUnix, accuracy RETURN *');
      assert.deepEqual(listed.records.map((r) => [r.get('modelName'), r.get('architecture'),
        r.get('trainedAtUnix').toNumber(), r.get('accuracy')]), [['churn', 'gcn-2layer', 4294967295, 0]]);

      const exported = await runQuery(driver, "CALL lumivale.ml.model.export('churn')");
      const row = exported.records[0];
      assert.equal(row.get('format'), 'lmvmodel');
      assert.equal(row.get('sizeBytes').toNumber(), MODEL_FILE.length);
      assert.deepEqual(Buffer.from(row.get('base64Bytes'), 'base64'), readFileSync(file));

      const set = await runQuery(driver,
        "CALL lumivale.ml.model.setMetadata('churn', 'targetProperty', 'label')");
      assert.deepEqual(set.records[0].toObject(),
        { modelName: 'churn', key: 'targetProperty', value: 'label' });
    } finally {
      await driver.close();
      await server.stop();
    }

    // The change is in the file: a restarted server shows it, and its export is the new file.
    server = await startServer({ dataDir: dir });
    driver = connect(server);
    try {
      const listed = await runQuery(driver, 'CALL lumivale.ml.model.list() YIELD targetProperty');
      assert.equal(listed.records[0].get('targetProperty'), 'label');
      const exported = await runQuery(driver, "CALL lumivale.ml.model.export('churn') YIELD base64Bytes");
      assert.deepEqual(Buffer.from(exported.records[0].get('base64Bytes'), 'base64'), readFileSync(file));

      const dropped = await runQuery(driver, "CALL lumivale.ml.model.drop('churn')");
      assert.deepEqual(dropped.records[0].toObject(), { modelName: 'churn', dropped: true });
      assert.equal(existsSync(file), false);
      const again = await failure(runQuery(driver, "CALL lumivale.ml.model.drop('churn')"));
      assert.match(again.message, /model 'churn' not found in session catalog$/);
    } finally {
      await driver.close();
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
