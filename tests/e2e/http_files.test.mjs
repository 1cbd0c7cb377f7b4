// The file routes end to end with curl and Node's fetch against real servers, with and without a
// data directory: uploads that stream to disk under a temporary name, downloads of the same bytes,
// deletions refused while a database is open, names that never leave the data directory, bodies
// refused with nothing left behind, a client killed mid-upload, the in-memory load, and model
// files that are the engine's stored models (listed over Bolt) on disk and in memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Server, connect, runQuery, startServer } from './lib/server.mjs';

const run = promisify(execFile);
const KEY = 'lmv_e2e_file_routes_key_0123456789abcdef';

const sampleDir = mkdtempSync(join(tmpdir(), 'lumivale-files-sample-'));
const sampleFile = join(sampleDir, 'sample.lmvb');
execFileSync(process.env.LUMIVALE_INSPECT, ['sample', sampleFile, '--nodes', '100']);
const sampleBytes = readFileSync(sampleFile);
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
process.on('exit', () => rmSync(sampleDir, { recursive: true, force: true }));

const httpServer = (opts = {}) => startServer({
  http: true,
  dataDir: opts.dataDir,
  args: ['--api-key', KEY, '--grpc-listen', 'none', ...(opts.args ?? [])],
});

// curl with the key; resolves to { status, body, headers } (headers in lower case).
async function curl(server, method, path, extra = []) {
  const out = join(sampleDir, `out-${process.pid}-${Math.random().toString(16).slice(2)}`);
  const { stdout } = await run('curl', ['-s', '--path-as-is', '-X', method, '-H', `x-api-key: ${KEY}`,
    '-D', '-', '-o', out, ...extra, `${server.httpUrl}${path}`], { maxBuffer: 1 << 20 });
  const blocks = stdout.split(/\r\n\r\n/).filter((b) => b.startsWith('HTTP/'));
  const head = blocks[blocks.length - 1].split('\r\n');
  const status = Number(head[0].split(' ')[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const i = line.indexOf(':');
    if (i > 0) headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
  }
  const body = existsSync(out) ? readFileSync(out) : Buffer.alloc(0);
  rmSync(out, { force: true });
  return { status, body, headers };
}

async function call(server, method, path, body) {
  const init = { method, headers: { 'x-api-key': KEY } };
  if (body !== undefined) init.body = body;
  const r = await fetch(`${server.httpUrl}${path}`, init);
  return { status: r.status, text: await r.text() };
}

const listing = (dir) => readdirSync(dir).sort();
const error = (text) => JSON.stringify({ error: text });

async function waitUntil(check, what) {
  for (let i = 0; i < 500; i++) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// A server started without --data in a directory of its own; Bolt and HTTP ports from its banner.
// Its temporary directory is `temp`, so no other test's uploads are seen there.
async function memoryServer(temp) {
  const cwd = mkdtempSync(join(tmpdir(), 'lumivale-files-mem-'));
  const child = spawn(process.env.LUMIVALE_SERVER,
    ['--listen', '127.0.0.1:0', '--http-listen', '127.0.0.1:0', '--grpc-listen', 'none',
      '--api-key', KEY],
    { cwd, env: { ...process.env, NO_COLOR: '1', TMPDIR: temp }, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = new Server(child, cwd, true);
  child.stdout.on('data', (d) => { server.output += d; });
  child.stderr.on('data', (d) => { server.output += d; });
  child.on('exit', (code, signal) => { server.exit = { code, signal }; });
  server.port = Number((await server.waitForOutput(/^\s*Bolt\s+\S*:(\d+)\b/m, 30000))[1]);
  server.httpPort = Number((await server.waitForOutput(/^\s*HTTP\s+[\d.]+:(\d+)\s/m, 30000))[1]);
  return server;
}

// A curl uploading what the test writes into its standard input (chunked), until ended or killed.
function streamingUpload(server, path) {
  const child = spawn('curl', ['-s', '-X', 'PUT', '-H', `x-api-key: ${KEY}`, '-T', '-',
    `${server.httpUrl}${path}`], { stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const done = new Promise((resolve) => child.once('exit', () => resolve(out)));
  child.stdin.on('error', () => {});
  return { child, done };
}

// Writes `total` bytes beginning with the magic into the upload, waiting for the pipe to drain.
async function feed(upload, total) {
  const piece = Buffer.alloc(1 << 20, 7);
  piece.write('LMVB');
  for (let sent = 0; sent < total; sent += piece.length) {
    if (!upload.child.stdin.write(sent === 0 ? piece : piece.fill(9))) {
      await new Promise((resolve) => upload.child.stdin.once('drain', resolve));
    }
  }
}

test('upload, load, download and the refused deletion of an open database', async () => {
  const server = await httpServer();
  const driver = connect(server);
  try {
    const first = await curl(server, 'PUT', '/api/files/%20Sales%20', ['--data-binary', `@${sampleFile}`]);
    assert.equal(first.status, 200, first.body.toString());
    assert.equal(first.body.toString(),
      JSON.stringify({ bytes: sampleBytes.length, file: 'sales.lmvb', name: 'sales', ok: true }));
    // The file is in place under its final name, no temporary name beside it.
    assert.deepEqual(listing(server.dir).filter((f) => f.includes('sales')), ['sales.lmvb']);
    assert.equal(sha(readFileSync(join(server.dir, 'sales.lmvb'))), sha(sampleBytes));
    assert.match(server.output, /uploaded 'sales\.lmvb' \(\d+ bytes\) — use POST \/api\/databases\/load to load it/);

    const again = await call(server, 'PUT', '/api/files/sales', sampleBytes);
    assert.equal(again.status, 409);
    assert.equal(again.text, error("file 'sales.lmvb' already exists — drop it first"));

    await runQuery(driver, "LOAD DATABASE sales FROM 'sales.lmvb'");
    const count = await runQuery(driver, 'MATCH (n) RETURN count(n) AS c', {}, 'sales');
    assert.equal(count.records[0].get('c').toNumber(), 100);

    for (const client of ['curl', 'fetch']) {
      let bytes;
      let disposition;
      if (client === 'curl') {
        const r = await curl(server, 'GET', '/api/files/sales');
        assert.equal(r.status, 200);
        bytes = r.body;
        disposition = r.headers['content-disposition'];
        assert.equal(r.headers['content-length'], String(bytes.length));
        assert.equal(r.headers['content-type'], 'application/octet-stream');
      } else {
        const r = await fetch(`${server.httpUrl}/api/files/sales`, { headers: { 'x-api-key': KEY } });
        assert.equal(r.status, 200);
        bytes = Buffer.from(await r.arrayBuffer());
        disposition = r.headers.get('content-disposition');
      }
      assert.equal(sha(bytes), sha(readFileSync(join(server.dir, 'sales.lmvb'))), client);
      assert.equal(disposition, 'attachment; filename="sales.lmvb"');
    }

    // An open database with unsaved changes is saved before it is sent: its copy, uploaded
    // and loaded again, holds them.
    await runQuery(driver, 'UNWIND range(1, 5) AS i CREATE (:Fresh {i: i})');
    const fresh = await curl(server, 'GET', '/api/files/lumivale');
    assert.equal(fresh.status, 200);
    assert.equal((await call(server, 'PUT', '/api/files/copy', fresh.body)).status, 200);
    await runQuery(driver, "LOAD DATABASE copy FROM 'copy.lmvb'");
    const copied = await runQuery(driver, 'MATCH (n:Fresh) RETURN count(n) AS c', {}, 'copy');
    assert.equal(copied.records[0].get('c').toNumber(), 5);

    // The framework's refusals of what cannot be read.
    const badName = await call(server, 'GET', '/api/files/%FF');
    assert.equal(badName.status, 400);
    assert.equal(badName.text, 'Invalid URL: Invalid UTF-8 in `name`');
    const badQuery = await call(server, 'GET', '/api/files/sales?kind=%ZZ');
    assert.equal(badQuery.status, 400);
    assert.match(badQuery.text, /^Failed to deserialize query string: /);

    // A name outside printable ASCII keeps the header whole and gives its exact form too.
    // No database may be uploaded under such a name; one an operator placed is served.
    assert.equal((await call(server, 'PUT', '/api/files/Caf%C3%A9', sampleBytes)).status, 400);
    writeFileSync(join(server.dir, 'café.lmvb'), sampleBytes);
    const accented = await fetch(`${server.httpUrl}/api/files/caf%C3%A9`, { headers: { 'x-api-key': KEY } });
    assert.equal(accented.headers.get('content-disposition'),
      "attachment; filename=\"caf__.lmvb\"; filename*=UTF-8''caf%C3%A9.lmvb");
    assert.equal(sha(Buffer.from(await accented.arrayBuffer())), sha(sampleBytes));

    const del = await call(server, 'DELETE', '/api/files/sales');
    assert.equal(del.status, 409);
    assert.equal(del.text, error("database 'sales' is currently loaded — drop it first"));
    assert.ok(existsSync(join(server.dir, 'sales.lmvb')));
  } finally {
    await driver.close();
    await server.stop();
  }
});

test('deletion, names kept inside the data directory, refused bodies, a killed upload', async () => {
  const root = mkdtempSync(join(tmpdir(), 'lumivale-files-root-'));
  const dataDir = join(root, 'data');
  mkdirSync(dataDir);
  // Files a name escaping the directory would reach.
  writeFileSync(join(root, 'outside.lmvb'), 'keep');
  writeFileSync(join(root, '..lmvb'), 'keep');
  const server = await httpServer({ dataDir });
  try {
    const up = await call(server, 'PUT', '/api/files/other', sampleBytes);
    assert.equal(up.status, 200, up.text);
    assert.equal((await call(server, 'DELETE', '/api/files/other')).text, JSON.stringify({ ok: true }));
    assert.ok(!existsSync(join(dataDir, 'other.lmvb')));
    const second = await call(server, 'DELETE', '/api/files/other');
    assert.equal(second.status, 404);
    assert.equal(second.text, error("file 'other.lmvb' not found"));

    const rootBefore = listing(root);
    const dataBefore = listing(dataDir);
    const illegal = error('database name contains illegal characters (path separators, :, *, ?, <, >, |)');
    for (const name of ['..', '%2E%2E', 'a%2Fb', 'a%5Cb', 'c%3Ax', '%2E', 'a%2F..%2F..%2Foutside']) {
      for (const method of ['GET', 'PUT', 'DELETE']) {
        const extra = method === 'PUT' ? ['--data-binary', `@${sampleFile}`] : [];
        const r = await curl(server, method, `/api/files/${name}`, extra);
        assert.equal(r.status, 400, `${method} ${name}: ${r.body}`);
        // An upload names a new database: the rule of database names speaks.
        const shown = decodeURIComponent(name);
        assert.equal(r.body.toString(), method === 'PUT'
          ? error(`invalid database name '${shown}': must contain only alphanumeric characters and underscores`)
          : illegal, `${method} ${name}`);
      }
    }
    // A name made of blanks only is no name.
    const blank = await call(server, 'PUT', '/api/files/%20%E3%80%80', sampleBytes);
    assert.equal(blank.text, error('database name is required'));

    const refused = [
      ['XXXX and more', 'invalid file — missing expected magic header (LMVB)'],
      ['', 'empty request body — no data received'],
      ['LMV', 'file too small — expected at least 4 bytes'],
    ];
    for (const [body, text] of refused) {
      const r = await call(server, 'PUT', '/api/files/bad', body);
      assert.equal(r.status, 400, body);
      assert.equal(r.text, error(text), body);
    }
    // A directory named like the file is absent to GET and DELETE, and stays.
    mkdirSync(join(dataDir, 'dir.lmvb'));
    assert.equal((await call(server, 'GET', '/api/files/dir')).status, 404);
    assert.equal((await call(server, 'DELETE', '/api/files/dir')).status, 404);
    assert.equal((await call(server, 'PUT', '/api/files/dir', sampleBytes)).status, 409);
    rmSync(join(dataDir, 'dir.lmvb'), { recursive: true });
    assert.deepEqual(listing(dataDir), dataBefore);
    assert.deepEqual(listing(root), rootBefore);
    assert.equal(readFileSync(join(root, 'outside.lmvb'), 'utf8'), 'keep');

    // A client killed half-way through a 512 MiB upload: its temporary file goes too.
    const upload = streamingUpload(server, '/api/files/big');
    await feed(upload, 256 << 20);
    await waitUntil(() => listing(dataDir).some((f) => f.startsWith('.big.lmvb.upload-')),
      'the temporary file of the upload');
    upload.child.kill('SIGKILL');
    await upload.done;
    await waitUntil(() => listing(dataDir).every((f) => !f.includes('big')), 'the clean-up');
    assert.deepEqual(listing(dataDir), dataBefore);
  } finally {
    await server.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('without a data directory a database upload is loaded into memory', async () => {
  const temp = mkdtempSync(join(tmpdir(), 'lumivale-files-tmp-'));
  const temps = () => listing(temp).filter((f) => f.startsWith('lumivale_upload_'));
  const tempsBefore = temps();
  const server = await memoryServer(temp);
  const driver = connect(server);
  try {
    const r = await curl(server, 'PUT', '/api/files/mem', ['--data-binary', `@${sampleFile}`]);
    assert.equal(r.status, 200, r.body.toString());
    assert.equal(r.body.toString(),
      JSON.stringify({ bytes: sampleBytes.length, loaded: true, name: 'mem', ok: true }));
    const shown = await runQuery(driver, 'SHOW DATABASES');
    assert.ok(shown.records.some((rec) => rec.get('name') === 'mem'));
    const count = await runQuery(driver, 'MATCH (n) RETURN count(n) AS c', {}, 'mem');
    assert.equal(count.records[0].get('c').toNumber(), 100);
    assert.deepEqual(temps(), tempsBefore);

    const dup = await call(server, 'PUT', '/api/files/MEM', sampleBytes);
    assert.equal(dup.status, 409);
    assert.equal(dup.text, error("database 'mem' already exists — drop it first"));

    // An upload holds the database-operation permit from before its body: a second one waits
    // for nothing and is refused.
    const slow = streamingUpload(server, '/api/files/slow');
    await feed(slow, 1 << 20);
    await waitUntil(() => temps().length > tempsBefore.length, 'the first upload to begin');
    const busy = await call(server, 'PUT', '/api/files/other', sampleBytes);
    assert.equal(busy.status, 409);
    assert.equal(busy.text, error('another database operation (load/unload/drop) is already in progress'));
    slow.child.kill('SIGKILL');
    await slow.done;
    await waitUntil(() => temps().length === tempsBefore.length, 'the clean-up of the killed upload');
    // The permit came back with it.
    const after = await call(server, 'PUT', '/api/files/other', sampleBytes);
    assert.equal(after.status, 200, after.text);

    const bad = await call(server, 'PUT', '/api/files/broken', Buffer.concat([sampleBytes.subarray(0, 64)]));
    assert.equal(bad.status, 400, bad.text);
    assert.deepEqual(temps(), tempsBefore);

    const get = await call(server, 'GET', '/api/files/mem');
    assert.equal(get.status, 400);
    assert.equal(get.text, error('no data directory configured'));
    assert.equal((await call(server, 'DELETE', '/api/files/mem')).text, error('no data directory configured'));
  } finally {
    await driver.close();
    await server.stop();
    rmSync(temp, { recursive: true, force: true });
  }
});

// The small example model: gcn-2layer, trained at 2^32 - 1, 3 features, 2 classes, 300 nodes,
// 900 entries, no metrics, fingerprint 7, no metadata, weights 01 02.
const CHURN = Buffer.concat([
  Buffer.from([0x0a]), Buffer.from('gcn-2layer'),
  Buffer.from([0xfc, 0xff, 0xff, 0xff, 0xff, 0x03, 0x02, 0xfb, 0x2c, 0x01, 0xfb, 0x84, 0x03,
    0x00, 0x07, 0x00, 0x02, 0x01, 0x02]),
]);

async function storedModels(server) {
  const driver = connect(server);
  try {
    const result = await runQuery(driver,
      'CALL lumivale.ml.model.list() YIELD modelName, architecture RETURN modelName, architecture ORDER BY modelName');
    return result.records.map((r) => [r.get('modelName'), r.get('architecture')]);
  } finally {
    await driver.close();
  }
}

test('model uploads are the engine\'s models: listed over Bolt, downloaded as sent, deleted with their file', async () => {
  const server = await httpServer();
  try {
    const put = await call(server, 'PUT', '/api/files/churn?kind=model', CHURN);
    assert.equal(put.status, 200, put.text);
    assert.equal(put.text, JSON.stringify({ bytes: CHURN.length, file: 'churn.lmvmodel', kind: 'model', name: 'churn', ok: true }));
    assert.ok(existsSync(join(server.dir, 'churn.lmvmodel')));
    assert.deepEqual(listing(server.dir).filter((f) => f.includes('upload')), []);
    assert.deepEqual(await storedModels(server), [['churn', 'gcn-2layer']]);
    const got = await curl(server, 'GET', '/api/files/churn?kind=model');
    assert.equal(got.status, 200);
    assert.equal(sha(got.body), sha(CHURN));
    assert.equal(got.headers['content-disposition'], 'attachment; filename="churn.lmvmodel"');
    // A second upload of the name is refused before its body is read; the model stays.
    const again = await call(server, 'PUT', '/api/files/churn?kind=model', CHURN);
    assert.deepEqual([again.status, again.text], [409, error("file 'churn.lmvmodel' already exists — delete it first")]);
    // A refused model leaves neither a file nor a model.
    const bad = await call(server, 'PUT', '/api/files/bad?kind=model', Buffer.from([0x09, 0x01, 0x02]));
    assert.equal(bad.status, 400);
    assert.match(bad.text, /^\{"error":"not a valid \.lmvmodel file: /);
    assert.ok(!existsSync(join(server.dir, 'bad.lmvmodel')));
    assert.deepEqual(await storedModels(server), [['churn', 'gcn-2layer']]);

    const del = await call(server, 'DELETE', '/api/files/churn?kind=model');
    assert.equal(del.text, JSON.stringify({ ok: true }));
    assert.ok(!existsSync(join(server.dir, 'churn.lmvmodel')));
    assert.deepEqual(await storedModels(server), []);
    assert.equal((await call(server, 'GET', '/api/files/churn?kind=model')).text, error("file 'churn.lmvmodel' not found"));
  } finally {
    await server.stop();
  }
  // Kept across a restart: an uploaded model is loaded again from its file.
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-files-models-'));
  try {
    let kept = await httpServer({ dataDir: dir });
    try {
      assert.equal((await call(kept, 'PUT', '/api/files/kept?kind=model', CHURN)).status, 200);
    } finally {
      await kept.stop();
    }
    kept = await httpServer({ dataDir: dir });
    try {
      assert.deepEqual(await storedModels(kept), [['kept', 'gcn-2layer']]);
    } finally {
      await kept.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('without a data directory a model upload is kept in memory and downloaded from the store', async () => {
  const temp = mkdtempSync(join(tmpdir(), 'lumivale-files-tmp-'));
  const server = await memoryServer(temp);
  try {
    const put = await call(server, 'PUT', '/api/files/mem?kind=model', CHURN);
    assert.equal(put.status, 200, put.text);
    assert.equal(put.text, JSON.stringify({ bytes: CHURN.length, file: 'mem.lmvmodel', in_memory_only: true, kind: 'model', name: 'mem', ok: true }));
    assert.deepEqual(await storedModels(server), [['mem', 'gcn-2layer']]);
    const got = await curl(server, 'GET', '/api/files/mem?kind=model');
    assert.equal(got.status, 200);
    assert.equal(sha(got.body), sha(CHURN));
    const missing = await call(server, 'GET', '/api/files/other?kind=model');
    assert.deepEqual([missing.status, missing.text], [400, error('no data directory configured')]);
    assert.deepEqual(listing(temp), []);
  } finally {
    await server.stop();
    rmSync(temp, { recursive: true, force: true });
  }
});

test('model files: download unchanged, kind must be exactly "model", deletion, files that are no model', async () => {
  const server = await httpServer();
  try {
    const model = randomBytes(300 * 1024);
    writeFileSync(join(server.dir, 'm.lmvmodel'), model);
    const got = await curl(server, 'GET', '/api/files/m?kind=database&kind=model');
    assert.equal(got.status, 200);
    assert.equal(sha(got.body), sha(model));
    assert.equal(got.headers['content-disposition'], 'attachment; filename="m.lmvmodel"');

    const wrongCase = await call(server, 'GET', '/api/files/m?kind=Model');
    assert.equal(wrongCase.status, 404);
    assert.equal(wrongCase.text, error("file 'm.lmvb' not found"));

    assert.equal((await call(server, 'DELETE', '/api/files/m?kind=model')).text, JSON.stringify({ ok: true }));
    assert.ok(!existsSync(join(server.dir, 'm.lmvmodel')));
    assert.equal((await call(server, 'GET', '/api/files/m?kind=model')).text, error("file 'm.lmvmodel' not found"));

    const before = listing(server.dir);
    const put = await call(server, 'PUT', '/api/files/M?kind=model', randomBytes(1000));
    assert.equal(put.status, 400);
    assert.match(put.text, /^\{"error":"not a valid \.lmvmodel file: /);
    assert.deepEqual(listing(server.dir), before);
    // fetch would resolve the points away; curl sends them as they are.
    const dots = await curl(server, 'PUT', '/api/files/..?kind=model', ['--data-binary', 'x']);
    assert.equal(dots.status, 400);
    assert.equal(dots.body.toString(), error('model name contains illegal characters (path separators, :, *, ?, <, >, |)'));
  } finally {
    await server.stop();
  }
});
