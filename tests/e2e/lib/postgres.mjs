// A private PostgreSQL server on loopback for one test: initdb in a temporary directory, password
// logins over TCP, trust on its own socket, run as the postgres user when the test runs as root.
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The directory of the server programs, null when they are missing.
export function postgresBinaries() {
  const root = '/usr/lib/postgresql';
  if (!existsSync(root)) return null;
  const found = readdirSync(root).map((v) => join(root, v, 'bin')).filter((b) => existsSync(join(b, 'initdb')));
  return found.sort().pop() ?? null;
}

export async function freePort() {
  const s = net.createServer();
  await new Promise((resolve) => s.listen(0, '127.0.0.1', resolve));
  const { port } = s.address();
  await new Promise((resolve) => s.close(resolve));
  return port;
}

// { port, psql(sql, database = 'postgres'), stop() }; psql runs as the superuser over the socket.
export async function startPostgres(bin) {
  const dir = mkdtempSync(join(tmpdir(), 'lumivale-e2e-pg-'));
  chmodSync(dir, 0o755);
  const root = process.getuid?.() === 0;
  const run = (program, args) => execFileSync(root ? 'runuser' : program,
    root ? ['-u', 'postgres', '--', program, ...args] : args, { stdio: 'pipe' });
  if (root) execFileSync('chown', ['postgres', dir]);
  const data = join(dir, 'data');
  run(join(bin, 'initdb'), ['-D', data, '-U', 'postgres', '--auth-local=trust',
    '--auth-host=scram-sha-256', '-E', 'UTF8', '--locale=C.UTF-8']);
  // The free port may be taken by another test's server before PostgreSQL binds it: a start that
  // fails tries again on another port, and the last failure says what the server logged.
  let port = 0;
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    try {
      run(join(bin, 'pg_ctl'), ['-D', data, '-w', '-t', '60', '-l', join(dir, 'server.log'), '-o',
        `-k ${dir} -p ${port} -c listen_addresses=127.0.0.1 -c fsync=off`, 'start']);
      break;
    } catch (e) {
      if (attempt === 3) {
        const log = existsSync(join(dir, 'server.log')) ? readFileSync(join(dir, 'server.log'), 'utf8') : '';
        throw new Error(`PostgreSQL did not start: ${e.message}\n${log}`);
      }
    }
  }
  const psql = (sql, database = 'postgres') => run(existsSync(join(bin, 'psql')) ? join(bin, 'psql') : 'psql',
    ['-h', dir, '-p', String(port), '-U', 'postgres', '-d', database, '-v', 'ON_ERROR_STOP=1', '-c', sql]);
  return {
    port,
    psql,
    stop() {
      try {
        run(join(bin, 'pg_ctl'), ['-D', data, '-m', 'immediate', '-w', 'stop']);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}
