#!/usr/bin/env bash
# Runs a command against a fresh lumivale-server: with-server.sh [server options] -- COMMAND...
# The server gets a temporary data directory and Bolt on a free loopback port, exported to the
# command as LUMIVALE_PORT; it is stopped with SIGTERM when the command ends. The exit status is
# the command's, or 1 when the server failed to start or to stop cleanly.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
: "${LUMIVALE_SERVER:=$root/build/server/lumivale-server}"
export LUMIVALE_SERVER

server_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  server_args+=("$1")
  shift
done
if [ $# -eq 0 ]; then
  echo "usage: with-server.sh [server options] -- COMMAND..." >&2
  exit 2
fi
shift
exec node "$here/with-server-run.mjs" "${server_args[@]}" -- "$@"
