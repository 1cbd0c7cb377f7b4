// The gRPC protocol as a real client sees it: server/grpc/proto loaded with @grpc/proto-loader
// (field names as written, 64-bit numbers as strings, oneof members named), a client of
// lumivale.v1.LumivaleService on a test server, and a promise form of unary calls that resolves
// to { error, value } so tests can compare statuses.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NEEDS_MESSAGE } from './server.mjs';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));
export const PROTO_ROOT = join(here, '../../../server');
export const PROTO_FILE = 'grpc/proto/lumivale.proto';

let loaded;
export function grpcLibrary() {
  if (!loaded) {
    let grpc;
    let protoLoader;
    try {
      grpc = require('@grpc/grpc-js');
      protoLoader = require('@grpc/proto-loader');
    } catch {
      throw new Error(NEEDS_MESSAGE);
    }
    const definition = protoLoader.loadSync(PROTO_FILE, {
      includeDirs: [PROTO_ROOT],
      keepCase: true,
      longs: String,
      defaults: true,
      oneofs: true,
    });
    const v1 = grpc.loadPackageDefinition(definition).lumivale.v1;
    loaded = { grpc, v1 };
  }
  return loaded;
}

// A client of the service on `address` ("127.0.0.1:PORT"); close it with client.close().
export function grpcClient(address, options = {}) {
  const { grpc, v1 } = grpcLibrary();
  return new v1.LumivaleService(address, grpc.credentials.createInsecure(), options);
}

// Metadata carrying `authorization` as given (a whole header value), or Basic for user/password.
export function authMetadata({ header, user, password } = {}) {
  const { grpc } = grpcLibrary();
  const md = new grpc.Metadata();
  if (header !== undefined) md.set('authorization', header);
  else if (user !== undefined) {
    md.set('authorization', `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`);
  }
  return md;
}

// One unary call: resolves to { error } (with code and details) or { value }.
export function call(client, method, request = {}, metadata) {
  const { grpc } = grpcLibrary();
  return new Promise((resolve) => {
    client[method](request, metadata ?? new grpc.Metadata(), (error, value) => {
      resolve(error ? { error } : { value });
    });
  });
}

// All items of one ExecuteQuery call and its final status ({ code, details }; code 0 is OK).
export function executeQuery(client, request, metadata) {
  const { grpc } = grpcLibrary();
  return new Promise((resolve) => {
    const items = [];
    const stream = client.ExecuteQuery(request, metadata ?? new grpc.Metadata());
    stream.on('data', (item) => items.push(item));
    stream.on('error', (error) => resolve({ items, status: { code: error.code, details: error.details } }));
    stream.on('end', () => resolve({ items, status: { code: 0, details: '' } }));
  });
}

// Protobuf's base-128 varint of `n`.
export function varint(n) {
  const out = [];
  while (n >= 0x80) {
    out.push((n & 0x7f) | 0x80);
    n = Math.floor(n / 128);
  }
  out.push(n);
  return Buffer.from(out);
}

// One gRPC message as it goes on the wire: the 5-byte prefix (not compressed), then `payload`.
export function grpcFrame(payload) {
  const head = Buffer.alloc(5);
  head.writeUInt32BE(payload.length, 1);
  return Buffer.concat([head, payload]);
}

// One framed ExecuteQueryRequest { query } message, or with `channel` a QueryChannelRequest
// { request_id: 1, query }.
export function executeQueryMessage(text, channel = false) {
  const query = Buffer.from(text);
  return grpcFrame(Buffer.concat([Buffer.from(channel ? [0x08, 0x01, 0x12] : [0x0a]),
    varint(query.length), query]));
}

// Resolves to the first item of `stream` (a call of the client library) once it has arrived, the
// stream paused after it: the client then reads nothing more until resumed.
export function pauseAfterFirst(stream) {
  return new Promise((resolve, reject) => {
    stream.once('data', (item) => {
      stream.pause();
      resolve(item);
    });
    stream.once('error', reject);
    // A cancel by the test ends the call with an error nobody waits for.
    stream.on('error', () => {});
  });
}

// The server's gauge of answers queued for gRPC clients, read from its metrics page (the server
// needs HTTP).
export async function queuedGrpcItems(server) {
  const page = await (await fetch(`${server.httpUrl}/metrics`)).text();
  const m = page.match(/^lumivale_grpc_queued_items (\d+)$/m);
  if (!m) throw new Error(`no gRPC queue gauge in:\n${page}`);
  return Number(m[1]);
}

// Polls the gauge until it reads `expected` (rejects after `ms`); resolves to the reading.
export async function waitForQueuedGrpcItems(server, expected, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    const n = await queuedGrpcItems(server);
    if (n === expected) return n;
    if (Date.now() > until) throw new Error(`gRPC queue gauge ${n}, expected ${expected}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Polls the gauge until two readings 300 ms apart agree and are not zero (rejects after `ms`);
// resolves to that reading.
export async function steadyQueuedGrpcItems(server, ms = 15000) {
  const until = Date.now() + ms;
  let last = await queuedGrpcItems(server);
  for (;;) {
    await new Promise((r) => setTimeout(r, 300));
    const n = await queuedGrpcItems(server);
    if (n === last && n !== 0) return n;
    if (Date.now() > until) throw new Error(`gRPC queue gauge still moving: ${last}, then ${n}`);
    last = n;
  }
}

// The status codes by name.
export function statusCodes() {
  return grpcLibrary().grpc.status;
}

// Loaded when a test file imports this module, so a tree without the client library fails the
// file at once instead of after a server was started (whose process would keep the run waiting).
grpcLibrary();
