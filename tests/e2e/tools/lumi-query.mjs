#!/usr/bin/env node
// Runs one statement against a Lumivale server over Bolt and prints one JSON object per record,
// then a last {"summary": ...} line. Integers are printed exactly (64-bit), never as doubles.
//   node lumi-query.mjs [--port P] [--user U --password W] [--db D] [--params JSON] 'QUERY'
// The port defaults to LUMIVALE_PORT, else 7690.
import { loadDriver } from '../lib/server.mjs';
import { toJson } from '../lib/values.mjs';

function usage(message) {
  process.stderr.write(`${message}\nusage: lumi-query.mjs [--port P] [--user U --password W] ` +
    `[--db D] [--params JSON] 'QUERY'\n`);
  process.exit(2);
}

const args = process.argv.slice(2);
const opts = { port: process.env.LUMIVALE_PORT ?? '7690' };
let query;
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  const takes = ['--port', '--user', '--password', '--db', '--params'];
  if (takes.includes(a)) {
    if (i + 1 >= args.length) usage(`${a} needs a value`);
    opts[a.slice(2)] = args[++i];
  } else if (a.startsWith('--')) {
    usage(`unknown option ${a}`);
  } else if (query === undefined) {
    query = a;
  } else {
    usage('only one query');
  }
}
if (query === undefined) usage('missing query');

const neo4j = loadDriver();
// Whole numbers become Bolt integers; everything else as JSON gives it.
function toParam(v) {
  if (typeof v === 'number' && Number.isInteger(v)) return neo4j.int(v);
  if (Array.isArray(v)) return v.map(toParam);
  if (v && typeof v === 'object') {
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, toParam(x)]));
  }
  return v;
}
let params = {};
if (opts.params !== undefined) {
  try {
    params = toParam(JSON.parse(opts.params));
  } catch (e) {
    usage(`--params is not JSON: ${e.message}`);
  }
}

const auth = opts.user !== undefined
  ? neo4j.auth.basic(opts.user, opts.password ?? '')
  : neo4j.auth.none();
const driver = neo4j.driver(`bolt://127.0.0.1:${opts.port}`, auth);
const session = driver.session(opts.db ? { database: opts.db } : {});
let status = 0;
try {
  const result = await session.run(query, params);
  for (const record of result.records) {
    const obj = {};
    record.keys.forEach((k, i) => { obj[k] = record.get(i); });
    process.stdout.write(toJson(obj) + '\n');
  }
  const s = result.summary;
  const summary = { type: s.queryType, db: s.database?.name ?? null };
  const stats = s.counters._stats ?? {};
  const names = {
    nodesCreated: 'nodes-created', nodesDeleted: 'nodes-deleted',
    relationshipsCreated: 'relationships-created', relationshipsDeleted: 'relationships-deleted',
    propertiesSet: 'properties-set', labelsAdded: 'labels-added', labelsRemoved: 'labels-removed',
    indexesAdded: 'indexes-added', indexesRemoved: 'indexes-removed',
    constraintsAdded: 'constraints-added', constraintsRemoved: 'constraints-removed',
  };
  for (const [k, name] of Object.entries(names)) {
    // The driver hands counters over as plain numbers: print them as the integers they are.
    if (stats[k]) summary[name] = BigInt(stats[k]);
  }
  summary.contains_updates = s.counters.containsUpdates();
  const bookmarks = session.lastBookmarks();
  if (bookmarks.length > 0) summary.bookmark = bookmarks[0];
  if (s.plan) summary.plan = true;
  if (s.notifications?.length) summary.notifications = s.notifications.map((n) => n.code);
  process.stdout.write(toJson({ summary }) + '\n');
} catch (e) {
  process.stderr.write(`${e.code ? e.code + ': ' : ''}${e.message}\n`);
  status = 1;
} finally {
  await session.close();
  await driver.close();
}
process.exit(status);
