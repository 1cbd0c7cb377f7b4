// The body of with-server.sh: server options, "--", then the command to run.
import { spawn } from 'node:child_process';
import { startServer } from '../lib/server.mjs';

const argv = process.argv.slice(2);
const split = argv.indexOf('--');
const serverArgs = argv.slice(0, split);
const command = argv.slice(split + 1);

let server;
try {
  server = await startServer({ args: serverArgs });
} catch (e) {
  process.stderr.write(`with-server: ${e.message}\n`);
  process.exit(1);
}
const status = await new Promise((resolve) => {
  const child = spawn(command[0], command.slice(1), {
    stdio: 'inherit',
    env: { ...process.env, LUMIVALE_PORT: String(server.port) },
  });
  child.on('exit', (code, signal) => resolve(code ?? (signal ? 128 : 1)));
  child.on('error', (e) => {
    process.stderr.write(`with-server: ${e.message}\n`);
    resolve(127);
  });
});
try {
  await server.stop();
} catch (e) {
  process.stderr.write(`with-server: ${e.message}\n`);
  process.exit(status || 1);
}
process.exit(status);
