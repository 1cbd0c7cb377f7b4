#!/usr/bin/env bash
# Runs one end-to-end test file under Node's test runner, after checking that Node 18+ and the
# driver tree are there (a missing tool is a failure, not a skip).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
needs="end-to-end tests need Node 18+ and tests/e2e/node_modules: run make deps"
if ! command -v node >/dev/null 2>&1 ||
   [ "$(node -p 'Number(process.versions.node.split(".")[0]) >= 18' 2>/dev/null)" != "true" ] ||
   [ ! -d "$here/node_modules/neo4j-driver" ]; then
  echo "$needs" >&2
  exit 1
fi
exec node --test --test-reporter=spec "$1"
