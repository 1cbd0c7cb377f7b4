// What one user makes for later statements belongs to that user: another user's projected graph
// is neither replaced, mutated, stripped of its properties nor dropped, another user's pipeline
// is neither changed nor dropped, and another user's model is neither retrained, annotated nor
// dropped (across a restart too: the model file keeps its owner), unless the caller is an ADMIN;
// the listings and predictions stay open to everyone. What a READER projects is kept only while
// the memory limit holds, and a drop (of the graph or of its database) gives the room back. The server's log is an ADMIN's: apoc.log.stream of anything but a file of
// the import directory is refused to READER and EDITOR, over Bolt and gRPC alike.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { grpcClient, authMetadata, executeQuery } from './lib/grpc.mjs';

const neo4j = loadDriver();
const USERS = {
  admin: { password: 'Admin-pw-1', role: 'ADMIN' },
  editor: { password: 'Editor-pw-1', role: 'EDITOR' },
  reader: { password: 'Reader-pw-1', role: 'READER' },
  editor2: { password: 'Editor2-pw-1', role: 'EDITOR' },
};

async function usersServer({ dataDir, more = [] } = {}) {
  const server = await startServer({ grpc: true, dataDir, args: ['--auth', `admin:${USERS.admin.password}`] });
  for (const who of ['editor', 'reader', ...more]) {
    assert.equal(await bolt(server, 'admin',
      `CREATE USER ${who} SET PASSWORD '${USERS[who].password}' SET ROLE ${USERS[who].role}`), 'ok');
  }
  return server;
}

// One statement as `who`: 'ok', or the server's text.
async function bolt(server, who, query) {
  const driver = connect(server, neo4j.auth.basic(who, USERS[who].password));
  try {
    await runQuery(driver, query);
    return 'ok';
  } catch (e) {
    return e.message;
  } finally {
    await driver.close();
  }
}

async function grpc(server, who, query) {
  const client = grpcClient(server.grpcAddress);
  try {
    const { status } = await executeQuery(client, { query },
      authMetadata({ user: who, password: USERS[who].password }));
    return status.code === 0 ? 'ok' : status.details;
  } finally {
    client.close();
  }
}

const fronts = { bolt, grpc };

async function rows(server, who, query) {
  const driver = connect(server, neo4j.auth.basic(who, USERS[who].password));
  try {
    return (await runQuery(driver, query)).records.map((r) => r.toObject());
  } finally {
    await driver.close();
  }
}

test('another user\'s graph and pipeline are changed or dropped only by their owner or an ADMIN', async () => {
  const server = await usersServer();
  try {
    assert.equal(await bolt(server, 'admin', 'UNWIND range(1, 20) AS i CREATE (:P {i: i})-[:R]->(:P {i: -i})'), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL gds.graph.project('adminG', 'P', 'R')"), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL gds.pageRank.mutate('adminG', {mutateProperty: 'pr'})"), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL lumivale.ml.pipeline.nodeClassification.create('adminP')"), 'ok');

    const graphChanges = [
      "CALL gds.graph.drop('adminG')",
      "CALL gds.graph.drop('adminG', false)",
      "CALL gds.pageRank.mutate('adminG', {mutateProperty: 'mine'})",
      "CALL gds.degree.mutate('adminG', {mutateProperty: 'pr'})",
      "CALL gds.graph.nodeProperties.drop('adminG', ['pr'])",
      "CALL gds.graph.project('adminG', '*', '*')",
      "CALL gds.graph.project.cypher('adminG', 'MATCH (n) RETURN id(n) AS id', 'MATCH (a)-->(b) RETURN id(a) AS source, id(b) AS target')",
    ];
    for (const who of ['reader', 'editor']) {
      for (const [front, run] of Object.entries(fronts)) {
        for (const text of graphChanges) {
          const got = await run(server, who, text);
          assert.match(got, /graph 'adminG' belongs to another user/, `${front} ${who}: ${text}`);
        }
      }
    }
    const pipelineChanges = [
      "CALL lumivale.ml.pipeline.drop('adminP')",
      "CALL lumivale.ml.pipeline.nodeClassification.selectFeatures('adminP', ['x'])",
      "CALL lumivale.ml.pipeline.nodeClassification.addGcn('adminP', {})",
      "CALL lumivale.ml.pipeline.nodeClassification.configureSplit('adminP', {testFraction: 0.5})",
    ];
    for (const [front, run] of Object.entries(fronts)) {
      for (const text of pipelineChanges) {
        assert.match(await run(server, 'editor', text), /pipeline 'adminP' belongs to another user/,
          `${front}: ${text}`);
      }
    }
    // Nothing changed, and every user still lists and reads what is there.
    for (const who of ['reader', 'editor', 'admin']) {
      const graphs = await rows(server, who, 'CALL gds.graph.list() YIELD graphName RETURN graphName');
      assert.deepEqual(graphs, [{ graphName: 'adminG' }], who);
      const streamed = await rows(server, who,
        "CALL gds.graph.nodeProperty.stream('adminG', 'pr') YIELD nodeId RETURN count(*) AS n");
      assert.equal(streamed[0].n.toNumber(), 40, who);
      const pipelines = await rows(server, who, 'CALL lumivale.ml.pipeline.list() YIELD name RETURN name');
      assert.deepEqual(pipelines, [{ name: 'adminP' }], who);
    }
    const [pipeline] = await rows(server, 'admin',
      "CALL lumivale.ml.pipeline.list() YIELD name, candidateCount RETURN name, candidateCount");
    assert.equal(pipeline.candidateCount.toNumber(), 0);

    // Owners change and drop their own; an ADMIN changes and drops anybody's.
    assert.equal(await bolt(server, 'reader', "CALL gds.graph.project('readerG', 'P', 'R')"), 'ok');
    assert.equal(await bolt(server, 'reader', "CALL gds.pageRank.mutate('readerG', {mutateProperty: 'pr'})"), 'ok');
    assert.equal(await bolt(server, 'reader', "CALL gds.graph.nodeProperties.drop('readerG', ['pr'])"), 'ok');
    assert.equal(await grpc(server, 'reader', "CALL gds.graph.project('readerG', 'P', 'R')"), 'ok');
    assert.match(await bolt(server, 'editor', "CALL gds.graph.drop('readerG')"), /graph 'readerG' belongs to another user/);
    assert.equal(await bolt(server, 'reader', "CALL gds.graph.drop('readerG')"), 'ok');
    assert.equal(await bolt(server, 'editor', "CALL lumivale.ml.pipeline.nodeClassification.create('editorP')"), 'ok');
    assert.equal(await bolt(server, 'editor', "CALL lumivale.ml.pipeline.nodeClassification.addGcn('editorP', {})"), 'ok');
    assert.equal(await grpc(server, 'editor', "CALL lumivale.ml.pipeline.drop('editorP')"), 'ok');
    assert.equal(await bolt(server, 'editor', "CALL lumivale.ml.pipeline.nodeClassification.create('editorP2')"), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL lumivale.ml.pipeline.drop('editorP2')"), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL gds.graph.nodeProperties.drop('adminG', ['pr'])"), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL lumivale.ml.pipeline.drop('adminP')"), 'ok');
    assert.equal(await bolt(server, 'admin', "CALL gds.graph.drop('adminG')"), 'ok');
    assert.deepEqual(await rows(server, 'admin', 'CALL gds.graph.list() YIELD graphName RETURN graphName'), []);
  } finally {
    await server.stop();
  }
});

test('the server log is read by an ADMIN only; a file of the import directory by anybody', async () => {
  const server = await usersServer();
  try {
    writeFileSync(join(server.dir, 'import', 'mine.log'), 'one\ntwo\n');
    // A statement of the EDITOR that the log keeps.
    assert.equal(await bolt(server, 'editor', "RETURN 'editor-was-here' AS x"), 'ok');
    const paths = ['', '.', 'missing.log', 'file:///', 'sub'];
    for (const who of ['reader', 'editor']) {
      for (const [front, run] of Object.entries(fronts)) {
        for (const path of paths) {
          const got = await run(server, who, `CALL apoc.log.stream('${path}') YIELD line RETURN count(*) AS n`);
          assert.match(got, /apoc\.log\.stream: reading the server log requires the admin role/,
            `${front} ${who} '${path}'`);
        }
      }
      const own = await rows(server, who, "CALL apoc.log.stream('mine.log') YIELD line RETURN collect(line) AS lines");
      assert.deepEqual(own, [{ lines: ['one', 'two'] }], who);
    }
    for (const path of paths) {
      const got = await rows(server, 'admin', `CALL apoc.log.stream('${path}') YIELD line RETURN count(*) AS n`);
      assert.ok(got[0].n.toNumber() > 0, `admin '${path}'`);
    }
    assert.equal(await grpc(server, 'admin', "CALL apoc.log.stream('') YIELD line RETURN count(*) AS n"), 'ok');
  } finally {
    await server.stop();
  }
});

const NC = 'lumivale.ml.pipeline.nodeClassification.';
const WRITE_REFUSED = /write privilege required/;
const notOwner = (model) => new RegExp(`model '${model}' belongs to another user`);
// A READER is kept out by its role before ownership is asked.
const refusedFor = { reader: () => WRITE_REFUSED, editor: notOwner, editor2: notOwner };

// The model files' bytes as exported.
async function exports(server, ...models) {
  const out = {};
  for (const m of models) {
    const r = await rows(server, 'admin', `CALL lumivale.ml.model.export('${m}') YIELD base64Bytes RETURN base64Bytes`);
    out[m] = r[0].base64Bytes;
  }
  return out;
}

// Trains `model` on 'g' with the pipeline 'p' as `who` and follows the job: 'ok' when it
// completed, else the call's or the job's error text.
async function train(server, who, model) {
  const driver = connect(server, neo4j.auth.basic(who, USERS[who].password));
  try {
    let jobId;
    try {
      const started = await runQuery(driver,
        `CALL ${NC}train('g', {pipeline: 'p', targetProperty: 'class', modelName: $m, epochs: 5})`,
        { m: model });
      jobId = started.records[0].get('jobId');
    } catch (e) {
      return e.message;
    }
    for (;;) {
      const r = await runQuery(driver, `CALL ${NC}trainStatus($id) YIELD status, error`, { id: jobId });
      const status = r.records[0].get('status');
      if (status === 'completed') return 'ok';
      if (status !== 'running') return r.records[0].get('error');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  } finally {
    await driver.close();
  }
}

// The ADMIN's graph 'g' of two classes and pipeline 'p' that train() trains with.
async function trainingFixture(server) {
  assert.equal(await bolt(server, 'admin', `UNWIND range(0, 39) AS i
    CREATE (a:P {class: i % 2, a: toFloat(i % 2)})-[:R]->(:P {class: (i + 1) % 2, a: toFloat((i + 1) % 2)})`), 'ok');
  assert.equal(await bolt(server, 'admin', "CALL gds.graph.project('g', 'P', 'R', {nodeProperties: ['a', 'class']})"), 'ok');
  assert.equal(await bolt(server, 'admin', `CALL ${NC}create('p')`), 'ok');
  assert.equal(await bolt(server, 'admin', `CALL ${NC}selectFeatures('p', ['a'])`), 'ok');
  assert.equal(await bolt(server, 'admin', `CALL ${NC}addGcn('p', {hidden: 4})`), 'ok');
}

// The calls on a model, each as `who`: 'ok' or the refusal.
const modelCalls = {
  drop: (server, who, m) => bolt(server, who, `CALL lumivale.ml.model.drop('${m}')`),
  retrain: (server, who, m) => train(server, who, m),
  setMetadata: (server, who, m) => bolt(server, who, `CALL lumivale.ml.model.setMetadata('${m}', 'k', '${who}')`),
  predict: (server, who, m) => bolt(server, who,
    `CALL ${NC}predict.stream('g', {modelName: '${m}'}) YIELD nodeId RETURN count(*) AS n`),
  list: async (server, who, m) => {
    const names = (await rows(server, who, 'CALL lumivale.ml.model.list() YIELD modelName RETURN modelName'))
      .map((r) => r.modelName);
    return names.includes(m) ? 'ok' : `${m} not listed: ${names}`;
  },
};

// Which of `models` the store still lists.
async function listedModels(server, ...models) {
  const listed = await rows(server, 'admin',
    'CALL lumivale.ml.model.list() YIELD modelName RETURN modelName ORDER BY modelName');
  return listed.map((r) => r.modelName).filter((name) => models.includes(name));
}

// An owner-less model file, as written before models recorded who trained them.
const OLD_MODEL_FILE = Buffer.concat([
  Buffer.from([0x0a]), Buffer.from('gcn-2layer'),
  Buffer.from([0xfc, 0xff, 0xff, 0xff, 0xff, 0x03, 0x02, 0xfb, 0x2c, 0x01, 0xfb, 0x84, 0x03, 0x00,
    0x07, 0x00, 0x02, 0x01, 0x02]),
]);

test('another user\'s model is retrained, annotated or dropped only by its owner or an ADMIN; all predict and list', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-owners-'));
  try {
    let server = await usersServer({ dataDir: dir, more: ['editor2'] });
    try {
      await trainingFixture(server);
      assert.equal(await train(server, 'admin', 'adminM'), 'ok');
      assert.equal(await train(server, 'editor', 'editorM'), 'ok');

      // who × model: what each call answers on a model of another user, and on one's own.
      const before = await exports(server, 'adminM', 'editorM');
      const table = [
        ['reader', 'adminM'], ['reader', 'editorM'],
        ['editor', 'adminM'], ['editor2', 'editorM'],
      ];
      for (const [who, model] of table) {
        for (const [call, run] of Object.entries(modelCalls)) {
          const got = await run(server, who, model);
          if (call === 'predict' || call === 'list') {
            assert.equal(got, 'ok', `${who} ${call} ${model}`);
          } else {
            assert.match(got, refusedFor[who](model), `${who} ${call} ${model}`);
          }
        }
      }
      // Nothing of theirs changed: both still there, byte for byte.
      assert.deepEqual(await exports(server, 'adminM', 'editorM'), before);

      // The owner does everything to its own model; an ADMIN to anybody's.
      for (const [who, model] of [['editor', 'editorM'], ['admin', 'editorM'], ['admin', 'adminM']]) {
        for (const call of ['setMetadata', 'predict', 'list', 'retrain']) {
          assert.equal(await modelCalls[call](server, who, model), 'ok', `${who} ${call} ${model}`);
        }
      }
      // The ADMIN retrained 'editorM' last: the model is now the ADMIN's.
      assert.match(await modelCalls.drop(server, 'editor', 'editorM'), notOwner('editorM'));
      assert.equal(await modelCalls.drop(server, 'admin', 'editorM'), 'ok');
      assert.equal(await train(server, 'editor', 'editorM'), 'ok');
      assert.equal(await modelCalls.drop(server, 'editor', 'editorM'), 'ok');
      assert.deepEqual(await listedModels(server, 'adminM', 'editorM'), ['adminM']);

      // A model for the restart, and an owner-less file from before owners were recorded.
      assert.equal(await train(server, 'editor', 'keptM'), 'ok');
      writeFileSync(join(dir, 'oldM.lmvmodel'), OLD_MODEL_FILE);
    } finally {
      await server.stop();
    }

    server = await startServer({ grpc: true, dataDir: dir, args: ['--auth', `admin:${USERS.admin.password}`] });
    try {
      assert.match(server.output, /loaded 3 ML model\(s\)/);
      for (const who of ['editor2', 'reader']) {
        for (const model of ['keptM', 'oldM']) {
          assert.match(await modelCalls.drop(server, who, model), refusedFor[who](model), `${who} ${model}`);
          assert.match(await modelCalls.setMetadata(server, who, model), refusedFor[who](model), `${who} ${model}`);
        }
      }
      // Nobody but an ADMIN changes a model whose file names no owner, not even an EDITOR.
      assert.match(await modelCalls.drop(server, 'editor', 'oldM'), notOwner('oldM'));
      assert.equal(await modelCalls.setMetadata(server, 'editor', 'keptM'), 'ok');
      assert.equal(await modelCalls.drop(server, 'editor', 'keptM'), 'ok');
      assert.equal(await modelCalls.setMetadata(server, 'admin', 'oldM'), 'ok');
      assert.equal(await modelCalls.drop(server, 'admin', 'oldM'), 'ok');
      assert.deepEqual(await listedModels(server, 'adminM', 'keptM', 'oldM'), ['adminM']);
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// Owners are known by name: what a dropped user made goes to the ADMINs alone, and a new user who
// takes the name (with the same password, even) finds none of it theirs, on Bolt and gRPC, also
// after a restart reads the model files back; the old user's second-hand names (a longer name
// beginning with it) and the other users keep what they own.
test('a dropped user\'s graphs, pipelines and models are not handed to the next user of that name', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-owners-'));
  const recreate = async (server) => {
    assert.equal(await bolt(server, 'admin', 'DROP USER editor'), 'ok');
    assert.equal(await bolt(server, 'admin',
      `CREATE USER editor SET PASSWORD '${USERS.editor.password}' SET ROLE EDITOR`), 'ok');
  };
  const refusals = (graph, pipeline, model) => [
    [`CALL gds.graph.drop('${graph}')`, new RegExp(`graph '${graph}' belongs to another user`)],
    [`CALL gds.pageRank.mutate('${graph}', {mutateProperty: 'pr'})`, new RegExp(`graph '${graph}' belongs to another user`)],
    [`CALL lumivale.ml.pipeline.drop('${pipeline}')`, new RegExp(`pipeline '${pipeline}' belongs to another user`)],
    [`CALL ${NC}addGcn('${pipeline}', {})`, new RegExp(`pipeline '${pipeline}' belongs to another user`)],
    [`CALL lumivale.ml.model.drop('${model}')`, notOwner(model)],
    [`CALL lumivale.ml.model.setMetadata('${model}', 'k', 'v')`, notOwner(model)],
  ];
  try {
    let server = await usersServer({ dataDir: dir, more: ['editor2'] });
    try {
      await trainingFixture(server);
      for (const who of ['editor', 'editor2']) {
        assert.equal(await bolt(server, who, `CALL gds.graph.project('${who}G', 'P', 'R')`), 'ok');
        assert.equal(await bolt(server, who, `CALL ${NC}create('${who}P')`), 'ok');
        assert.equal(await train(server, who, `${who}M`), 'ok');
      }
      assert.equal(await train(server, 'editor', 'keptM'), 'ok');

      await recreate(server);
      for (const [front, run] of Object.entries(fronts)) {
        for (const [text, refused] of refusals('editorG', 'editorP', 'editorM')) {
          assert.match(await run(server, 'editor', text), refused, `${front}: ${text}`);
        }
      }
      // editor2 (a name beginning with the dropped one) keeps its own; the listings stay whole.
      assert.equal(await bolt(server, 'editor2', `CALL ${NC}addGcn('editor2P', {})`), 'ok');
      assert.equal(await bolt(server, 'editor2', "CALL gds.graph.drop('editor2G')"), 'ok');
      assert.equal(await modelCalls.setMetadata(server, 'editor2', 'editor2M'), 'ok');
      assert.deepEqual(await listedModels(server, 'editorM', 'editor2M', 'keptM'), ['editor2M', 'editorM', 'keptM']);
      // What the new editor makes is its own; the ADMIN changes and drops the old editor's.
      assert.equal(await bolt(server, 'editor', "CALL gds.graph.project('newG', 'P', 'R')"), 'ok');
      assert.equal(await bolt(server, 'editor', "CALL gds.graph.drop('newG')"), 'ok');
      assert.equal(await bolt(server, 'admin', "CALL gds.graph.drop('editorG')"), 'ok');
      assert.equal(await bolt(server, 'admin', "CALL lumivale.ml.pipeline.drop('editorP')"), 'ok');
      assert.equal(await modelCalls.drop(server, 'admin', 'editorM'), 'ok');
    } finally {
      await server.stop();
    }

    // The released model's file no longer names the old editor.
    server = await startServer({ grpc: true, dataDir: dir, args: ['--auth', `admin:${USERS.admin.password}`] });
    try {
      for (const [front, run] of Object.entries(fronts)) {
        for (const [text, refused] of refusals('none', 'none', 'keptM').slice(4)) {
          assert.match(await run(server, 'editor', text), refused, `${front} after the restart: ${text}`);
        }
      }
      assert.equal(await modelCalls.setMetadata(server, 'editor2', 'editor2M'), 'ok');
      assert.equal(await modelCalls.drop(server, 'admin', 'keptM'), 'ok');
    } finally {
      await server.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A sanitized server's resident set carries the sanitizer's own memory: it gets more room.
const SANITIZED = Number(process.env.LUMIVALE_TEST_TIME_SCALE ?? '1') > 1;
const MEMORY_MESSAGE = /^query exceeded server memory limit/;

test('a READER\'s projections are kept only within the memory limit, and dropping gives the room back', async () => {
  const server = await startServer({
    args: ['--auth', `admin:${USERS.admin.password}`, '--memory-limit', SANITIZED ? '1500MB' : '300MB',
      '--allow-drop-database'],
  });
  const admin = connect(server, neo4j.auth.basic('admin', USERS.admin.password));
  const reader = connect(server, neo4j.auth.basic('reader', USERS.reader.password));
  const fill = 'UNWIND range(1, 50000) AS i CREATE (:P {i: i})-[:R]->(:P {i: -i})';
  const listed = async (database) => (await runQuery(reader,
    'CALL gds.graph.list() YIELD graphName RETURN graphName', {}, database)).records.map((r) => r.get('graphName'));
  try {
    await runQuery(admin, `CREATE USER reader SET PASSWORD '${USERS.reader.password}' SET ROLE READER`);
    await runQuery(admin, fill);
    await runQuery(admin, 'CREATE DATABASE side');
    await runQuery(admin, fill, {}, 'side');
    const forms = [
      { name: 'native', database: undefined, project: (g) => `CALL gds.graph.project('${g}', 'P', 'R')` },
      { name: 'cypher', database: undefined, project: (g) => `CALL gds.graph.project.cypher('${g}',
          'MATCH (n:P) RETURN id(n) AS id', 'MATCH (a:P)-[:R]->(b) RETURN id(a) AS source, id(b) AS target')` },
      { name: 'dropped database', database: 'side', project: (g) => `CALL gds.graph.project('${g}', '*', '*')` },
    ];
    for (const form of forms) {
      const kept = [];
      let refused;
      // Bounded well past where the limit refuses (about 40 of these projections under 300 MB), so
      // a server that stopped refusing fails the test before it takes the machine's memory.
      // The room the form before gave back may reach the system a moment late: the first
      // projection retries a transient refusal, as a driver's managed transaction does.
      for (let i = 0, attempt = 1; i < (SANITIZED ? 600 : 150) && !refused; i++) {
        const name = `${form.name.replace(/ /g, '_')}${i}`;
        try {
          await runQuery(reader, form.project(name), {}, form.database);
          kept.push(name);
        } catch (e) {
          if (kept.length === 0 && e.retriable && attempt++ < 20) {
            await new Promise((r) => setTimeout(r, 250));
            i--;
            continue;
          }
          refused = { name, message: e.message };
        }
      }
      assert.ok(refused, `${form.name}: never refused`);
      assert.match(refused.message, MEMORY_MESSAGE, form.name);
      assert.ok(kept.length > 0, form.name);
      // The refused projection left nothing behind, the server still answers.
      assert.deepEqual((await listed(form.database)).sort(), [...kept].sort(), form.name);
      if (form.database) {
        await runQuery(admin, `DROP DATABASE ${form.database}`);
      } else {
        for (const name of kept) await runQuery(reader, `CALL gds.graph.drop('${name}')`);
      }
      // The room is back. The allocator hands freed pages back to the system a moment later, and
      // the refusal is a transient error: a client retries it, as a driver's managed transaction
      // does.
      assert.deepEqual(await listed(), [], form.name);
      for (let attempt = 1; ; attempt++) {
        const e = await runQuery(reader, "CALL gds.graph.project('again', 'P', 'R')")
          .then(() => null, (x) => x);
        if (!e) break;
        assert.ok(e.retriable && attempt < 20, `${form.name}: ${e.message}`);
        await new Promise((r) => setTimeout(r, 250));
      }
      await runQuery(reader, "CALL gds.graph.drop('again')");
    }
    assert.equal((await runQuery(admin, 'MATCH (n) RETURN count(n) AS n')).records[0].get('n').toNumber(), 100000);
  } finally {
    await reader.close();
    await admin.close();
    await server.stop();
  }
});
