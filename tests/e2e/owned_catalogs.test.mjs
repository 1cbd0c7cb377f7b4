// What one user makes for later statements belongs to that user: another user's projected graph
// is neither replaced, mutated, stripped of its properties nor dropped, and another user's
// pipeline is neither changed nor dropped, unless the caller is an ADMIN; the listings show
// everything as before. The server's log is an ADMIN's: apoc.log.stream of anything but a file of
// the import directory is refused to READER and EDITOR, over Bolt and gRPC alike.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { connect, loadDriver, runQuery, startServer } from './lib/server.mjs';
import { grpcClient, authMetadata, executeQuery } from './lib/grpc.mjs';

const neo4j = loadDriver();
const USERS = {
  admin: { password: 'Admin-pw-1', role: 'ADMIN' },
  editor: { password: 'Editor-pw-1', role: 'EDITOR' },
  reader: { password: 'Reader-pw-1', role: 'READER' },
};

async function usersServer() {
  const server = await startServer({ grpc: true, args: ['--auth', `admin:${USERS.admin.password}`] });
  for (const who of ['editor', 'reader']) {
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
