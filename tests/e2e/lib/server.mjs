// Starts a real lumivale-server for one test file: a temporary data directory, Bolt on 127.0.0.1
// with a port the system picks (read back from the banner), HTTP off unless asked for. stop() sends SIGTERM and
// fails on a non-zero exit or on any sanitizer report in the server's output.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

export const NEEDS_MESSAGE =
  'end-to-end tests need Node 18+ and tests/e2e/node_modules: run make deps';

// The driver, or a clear failure when the tree was never installed.
export function loadDriver() {
  const major = Number(process.versions.node.split('.')[0]);
  if (major < 18) throw new Error(NEEDS_MESSAGE);
  try {
    return createRequire(import.meta.url)('neo4j-driver');
  } catch {
    throw new Error(NEEDS_MESSAGE);
  }
}

const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer|ThreadSanitizer)|runtime error:/;
const ANSI = /\x1b\[[0-9;]*m/g;

export class Server {
  constructor(child, dir, ownsDir) {
    this.child = child;
    this.dir = dir;
    this.ownsDir = ownsDir;
    this.output = '';
    this.port = 0;
    this.httpPort = 0;
    this.grpcPort = 0;
    this.exit = null;
  }

  get url() {
    return `bolt://127.0.0.1:${this.port}`;
  }

  // The HTTP listener's base address ("http://127.0.0.1:PORT"), with the http option.
  get httpUrl() {
    return `http://127.0.0.1:${this.httpPort}`;
  }

  // The gRPC listener's address ("127.0.0.1:PORT"), with the grpc option.
  get grpcAddress() {
    return `127.0.0.1:${this.grpcPort}`;
  }

  // Resolves once the server's output matches `pattern` (a RegExp), or rejects after `ms`.
  waitForOutput(pattern, ms = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const m = this.output.replace(ANSI, '').match(pattern);
        if (m) {
          clearInterval(timer);
          clearTimeout(limit);
          resolve(m);
        } else if (this.exit) {
          clearInterval(timer);
          clearTimeout(limit);
          reject(new Error(`server exited (${JSON.stringify(this.exit)}) before ${pattern}:\n${this.output}`));
        }
      };
      const timer = setInterval(check, 20);
      const limit = setTimeout(() => {
        clearInterval(timer);
        reject(new Error(`timed out waiting for ${pattern}; output:\n${this.output}`));
      }, ms);
      check();
    });
  }

  // SIGTERM, then the checks: exit status 0 and no sanitizer report.
  async stop() {
    if (!this.exit) {
      const done = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      const killer = setTimeout(() => this.child.kill('SIGKILL'), 60000);
      await done;
      clearTimeout(killer);
    }
    if (this.ownsDir) rmSync(this.dir, { recursive: true, force: true });
    if (SANITIZER_REPORT.test(this.output)) {
      throw new Error(`sanitizer report in server output:\n${this.output}`);
    }
    if (this.exit.code !== 0) {
      throw new Error(`server exited with ${JSON.stringify(this.exit)}:\n${this.output.slice(-4000)}`);
    }
  }
}

// Options: args (extra command-line options), env (extra environment), dataDir (keep data in
// this directory instead of a temporary one), http (serve HTTP on 127.0.0.1 with a port the system
// picks, read back from the banner as server.httpPort), grpc (the same for gRPC, server.grpcPort;
// 'unlisted' serves it without waiting for its banner line, for a gRPC server that fails).
// gRPC is off unless asked for (or args name its address), so parallel tests never meet on a port.
// cpus (a taskset list such as "0-3") runs the server on those processors only, which also sizes
// its thread pools; openFiles starts it with that soft limit of open files (prlimit), or with
// both limits as "soft:hard".
export async function startServer({ args = [], env = {}, dataDir, http = false, grpc = false, cpus, openFiles } = {}) {
  const binary = process.env.LUMIVALE_SERVER;
  if (!binary) throw new Error('LUMIVALE_SERVER must name the lumivale-server program');
  const ownsDir = !dataDir;
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'lumivale-e2e-'));
  const named = args.includes('--grpc-listen') ? args[args.indexOf('--grpc-listen') + 1] : null;
  const grpcArgs = named !== null ? [] : ['--grpc-listen', grpc ? '127.0.0.1:0' : 'none'];
  const grpcServed = grpc === true || (named !== null && !['none', 'off', 'false', 'disabled'].includes(named));
  const serverArgs = ['--data', dir, '--listen', '127.0.0.1:0', '--http-listen',
    http ? '127.0.0.1:0' : 'none', ...grpcArgs, ...args];
  // taskset and prlimit run the program in their own place: the child is the server itself.
  let command = [binary, ...serverArgs];
  if (cpus !== undefined) command = ['taskset', '-c', cpus, ...command];
  // "soft:hard" sets both (the server raises its soft limit to the hard one at start).
  const nofile = String(openFiles).includes(':') ? openFiles : `${openFiles}:`;
  if (openFiles !== undefined) command = ['prlimit', `--nofile=${nofile}`, ...command];
  const child = spawn(command[0], command.slice(1),
    { env: { ...process.env, NO_COLOR: '1', ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = new Server(child, dir, ownsDir);
  const collect = (chunk) => {
    server.output += chunk.toString();
  };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  child.on('exit', (code, signal) => {
    server.exit = { code, signal };
  });
  const m = await server.waitForOutput(/^\s*Bolt\s+\S*:(\d+)\b/m, 30000);
  server.port = Number(m[1]);
  if (http) {
    const h = await server.waitForOutput(/^\s*HTTP\s+[\d.]+:(\d+)\s/m, 30000);
    server.httpPort = Number(h[1]);
  }
  if (grpcServed) {
    const g = await server.waitForOutput(/^\s*gRPC\s+\S+:(\d+)\s/m, 30000);
    server.grpcPort = Number(g[1]);
  }
  return server;
}

// A driver for the server; auth defaults to none. Callers close it.
export function connect(server, auth, config = {}) {
  const neo4j = loadDriver();
  return neo4j.driver(server.url, auth ?? neo4j.auth.none(), {
    disableLosslessIntegers: false,
    logging: undefined,
    ...config,
  });
}

// One auto-commit statement in its own session (on `database` when given), returning the
// result.
export async function runQuery(driver, query, params = {}, database = undefined) {
  const session = driver.session(database ? { database } : {});
  try {
    return await session.run(query, params);
  } finally {
    await session.close();
  }
}
