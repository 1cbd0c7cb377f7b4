// Node classification through a real server and the official driver: a pipeline trained on a
// graph made by Cypher, its job followed to the end, the model listed, predicted and written back,
// kept across a restart, refused on a changed graph; a READER may not train, and a job still
// running at shutdown does not hold the server up.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { failure } from './lib/failure.mjs';

const neo4j = loadDriver();
const NC = 'lumivale.ml.pipeline.nodeClassification';

// 200 nodes of two classes: the first feature tells them apart (with some overlap in the second),
// each node linked to the next two of its own class.
async function makeGraph(driver, nodes = 200) {
  await runQuery(driver, `UNWIND range(0, $n - 1) AS i
    CREATE (:P {id: i, class: i % 2, a: toFloat(i % 2) + toFloat((i * 37) % 10) / 25.0,
                b: toFloat((i * 17) % 10) / 10.0})`, { n: neo4j.int(nodes) });
  await runQuery(driver, 'CREATE INDEX p_id FOR (n:P) ON (n.id)');
  for (const step of [2, 4]) {
    await runQuery(driver, 'MATCH (x:P) MATCH (y:P {id: x.id + $step}) CREATE (x)-[:R]->(y)',
      { step: neo4j.int(step) });
  }
  await project(driver);
}

// The catalog graph 'g' that training and prediction read: the :P nodes, their relationships and
// their features and class.
async function project(driver) {
  await runQuery(driver, "CALL gds.graph.project('g', 'P', 'R', {nodeProperties: ['a', 'b', 'class']})");
}

async function pipeline(driver, name, hidden) {
  await runQuery(driver, `CALL ${NC}.create($p)`, { p: name });
  await runQuery(driver, `CALL ${NC}.selectFeatures($p, ['a', 'b'])`, { p: name });
  await runQuery(driver, `CALL ${NC}.addGcn($p, {hidden: $h})`, { p: name, h: neo4j.int(hidden) });
}

async function status(driver, jobId) {
  const r = await runQuery(driver, `CALL ${NC}.trainStatus($id)
    YIELD status, modelInfo, modelSelectionStats, error, trainMillis RETURN *`, { id: jobId });
  return r.records[0];
}

// Polls the job until it leaves "running", at most `ms` milliseconds.
async function finished(driver, jobId, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const s = await status(driver, jobId);
    if (s.get('status') !== 'running') return s;
    if (Date.now() > end) assert.fail(`job ${jobId} still running after ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function predictions(driver) {
  const r = await runQuery(driver, `CALL ${NC}.predict.stream('g', {modelName: 'm'})
    YIELD nodeId, predictedClass, predictedProbabilities
    MATCH (n) WHERE id(n) = nodeId
    RETURN n.id AS id, n.class AS class, predictedClass, predictedProbabilities ORDER BY id`);
  return r.records.map((rec) => ({
    id: rec.get('id').toNumber(),
    cls: rec.get('class').toNumber(),
    predicted: rec.get('predictedClass').toNumber(),
    probabilities: rec.get('predictedProbabilities'),
  }));
}

test('train, follow, list, predict, write back, restart, refuse a changed graph', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-ml-'));
  try {
    let server = await startServer({ dataDir: dir });
    let driver = connect(server);
    let before;
    try {
      await makeGraph(driver);
      await pipeline(driver, 'p', 16);
      const started = await runQuery(driver, `CALL ${NC}.train('g',
        {pipeline: 'p', targetProperty: 'class', modelName: 'm'}) YIELD jobId, status RETURN *`);
      const jobId = started.records[0].get('jobId');
      assert.match(jobId, /^job-[0-9a-f]+-[0-9a-f]{16}$/);
      assert.equal(started.records[0].get('status'), 'running');

      const done = await finished(driver, jobId);
      assert.equal(done.get('status'), 'completed', done.get('error'));
      assert.equal(done.get('error'), '');
      const info = done.get('modelInfo');
      assert.equal(info.numClasses.toNumber(), 2);
      assert.equal(info.nodeCount.toNumber(), 200);
      assert.equal(info.bestHidden.toNumber(), 16);
      assert.equal(info.modelType, 'NodeClassification');
      assert.ok(done.get('modelSelectionStats').testAcc >= 0.9, JSON.stringify(done.get('modelSelectionStats')));

      const listed = await runQuery(driver, `CALL lumivale.ml.model.list()
        YIELD modelName, architecture, metrics RETURN *`);
      assert.equal(listed.records.length, 1);
      assert.equal(listed.records[0].get('modelName'), 'm');
      assert.equal(listed.records[0].get('architecture'), 'gcn-2layer');
      const metrics = listed.records[0].get('metrics');
      assert.ok(metrics && metrics.length > 0, `metrics: ${metrics}`);
      assert.ok(readdirSync(dir).includes('m.lmvmodel'));

      before = await predictions(driver);
      assert.equal(before.length, 200);
      assert.ok(before.every((p) => Array.isArray(p.probabilities) && p.probabilities.length === 0));
      const agree = before.filter((p) => p.predicted === p.cls).length;
      assert.ok(agree >= 180, `${agree} of 200 agree`);

      const write = `CALL ${NC}.predict.write('g', {modelName: 'm', writeProperty: 'pred'})
        YIELD nodesWritten, nodesSkipped, writeProperty RETURN *`;
      let w = (await runQuery(driver, write)).records[0];
      assert.deepEqual([w.get('nodesWritten').toNumber(), w.get('nodesSkipped').toNumber(), w.get('writeProperty')],
        [200, 0, 'pred']);
      w = (await runQuery(driver, write)).records[0];
      assert.deepEqual([w.get('nodesWritten').toNumber(), w.get('nodesSkipped').toNumber()], [0, 200]);
      const written = await runQuery(driver, 'MATCH (n:P) RETURN n.id AS id, n.pred AS pred ORDER BY id');
      assert.deepEqual(written.records.map((r) => r.get('pred').toNumber()), before.map((p) => p.predicted));
    } finally {
      await driver.close();
      await server.stop();
    }

    // The model comes back from its file; the pipeline (memory only) does not, and prediction
    // reads the feature names from the model.
    server = await startServer({ dataDir: dir });
    driver = connect(server);
    try {
      // The catalog is kept in memory only: the graph is projected again.
      await project(driver);
      const listed = await runQuery(driver, 'CALL lumivale.ml.model.list() YIELD modelName RETURN modelName');
      assert.deepEqual(listed.records.map((r) => r.get('modelName')), ['m']);
      assert.deepEqual(await predictions(driver), before);
      // The written classes were committed with their statement and came back with the database.
      const kept = await runQuery(driver, 'MATCH (n:P) RETURN n.pred AS pred ORDER BY n.id');
      assert.deepEqual(kept.records.map((r) => r.get('pred').toNumber()), before.map((p) => p.predicted));

      await runQuery(driver, 'CREATE (:P {id: 1000, class: 0, a: 0.0, b: 0.0})');
      await project(driver);
      const e = await failure(runQuery(driver, `CALL ${NC}.predict.stream('g', {modelName: 'm'})`));
      assert.equal(e.message, `ML procedure \`${NC}.predict.stream\` failed: ` +
        "prediction failed: schema fingerprint mismatch \u2014 pipeline can't apply model to this graph");
    } finally {
      await driver.close();
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('bad requests fail before any job; a READER may not train', async () => {
  const server = await startServer({ env: { LUMIVALE_AUTH: 'admin:Admin-pw1' } });
  const admin = connect(server, neo4j.auth.basic('admin', 'Admin-pw1'));
  let reader;
  try {
    await makeGraph(admin, 40);
    await pipeline(admin, 'p', 16);
    await runQuery(admin, `CALL ${NC}.create('empty')`);
    await runQuery(admin, `CALL ${NC}.selectFeatures('empty', ['a'])`);
    const prefix = `ML procedure \`${NC}.train\` failed: `;
    const cases = [
      [{ pipeline: 'p', targetProperty: 'nope', modelName: 'm' },
        "training failed: None of the 40 nodes have an integer value for 'nope'. Training needs examples " +
        '\u2014 add the property to at least some of your nodes first (e.g. `MATCH (n) SET n.nope = 0`), then try again.'],
      [{ pipeline: 'p', targetProperty: 'class', modelName: 'm', epochs: neo4j.int(-5) },
        'training failed: epochs must be between 0 and 100000, got -5'],
      [{ pipeline: 'empty', targetProperty: 'class', modelName: 'm' },
        "argument 'parameterSpace' has wrong type: expected at least one candidate (call addGcn/addGraphSage), got empty"],
      [{ pipeline: 'p', targetProperty: 'class', modelName: neo4j.int(5) }, "missing required argument 'modelName'"],
    ];
    for (const [config, text] of cases) {
      const e = await failure(runQuery(admin, `CALL ${NC}.train('g', $config)`, { config }));
      assert.equal(e.message, prefix + text);
    }
    const unknown = await failure(runQuery(admin,
      `CALL ${NC}.train('nope', {pipeline: 'p', targetProperty: 'class', modelName: 'm'})`));
    assert.match(unknown.message, /^Graph with name `nope` does not exist on database `[^`]+`\.$/);
    const e = await failure(runQuery(admin, `CALL ${NC}.trainStatus('job-x')`));
    assert.equal(e.message, `ML procedure \`${NC}.trainStatus\` failed: training job 'job-x' not found`);
    const none = await runQuery(admin, 'CALL lumivale.ml.model.list() YIELD modelName RETURN modelName');
    assert.equal(none.records.length, 0);

    await runQuery(admin, "CREATE USER rita SET PASSWORD 'Reader-pw1' SET ROLE READER");
    reader = connect(server, neo4j.auth.basic('rita', 'Reader-pw1'));
    const refused = await failure(runQuery(reader,
      `CALL ${NC}.train('g', {pipeline: 'p', targetProperty: 'class', modelName: 'm'})`));
    assert.equal(refused.message, 'write privilege required');
  } finally {
    if (reader) await reader.close();
    await admin.close();
    await server.stop();
  }
});

test('a job still running at shutdown is cancelled, stores nothing, and the server stops cleanly', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-ml-'));
  const server = await startServer({ dataDir: dir });
  const driver = connect(server);
  try {
    await makeGraph(driver, 2000);
    await pipeline(driver, 'p', 64);
    // Far more epochs than the test could wait for: only cancellation lets the server stop.
    const started = await runQuery(driver, `CALL ${NC}.train('g', {pipeline: 'p',
      targetProperty: 'class', modelName: 'long', epochs: $epochs}) YIELD jobId RETURN jobId`,
    { epochs: neo4j.int(100000) });
    const s = await status(driver, started.records[0].get('jobId'));
    assert.equal(s.get('status'), 'running');
  } finally {
    await driver.close();
    // stop() fails on a non-zero exit, which a SIGKILL after its wait would give.
    await server.stop();
  }
  try {
    // The cut-short model was neither kept nor written.
    assert.ok(!readdirSync(dir).includes('long.lmvmodel'), readdirSync(dir).join(' '));
    const again = await startServer({ dataDir: dir });
    const d = connect(again);
    try {
      const listed = await runQuery(d, 'CALL lumivale.ml.model.list() YIELD modelName RETURN modelName');
      assert.equal(listed.records.length, 0);
    } finally {
      await d.close();
      await again.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
