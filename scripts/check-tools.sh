#!/usr/bin/env bash
# Names every program and Python module the tests call that this machine lacks, with the Debian
# package that brings it, before a test fails on it later. `make test` runs it first;
# scripts/install-deps.sh installs every package named here.
set -uo pipefail

# command:package, for every program a test runs by name.
TOOLS=(
  curl:curl openssl:openssl python3:python3 sqlite3:sqlite3 tmux:tmux chromium:chromium
  pgrep:procps gzip:gzip timeout:coreutils sha256sum:coreutils node:nodejs npm:npm
  psql:postgresql-client xmllint:libxml2-utils
)
# module:package, for the Python oracles.
MODULES=(
  networkx:python3-networkx igraph:python3-igraph scipy:python3-scipy
  prometheus_client:python3-prometheus-client
)

missing=()
for entry in "${TOOLS[@]}"; do
  cmd=${entry%%:*}
  command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd (package ${entry#*:})")
done
# The private PostgreSQL server's programs are not on PATH: Debian keeps them per version.
if ! compgen -G "/usr/lib/postgresql/*/bin/initdb" >/dev/null; then
  missing+=("initdb (package postgresql)")
fi
# The oracles run Debian's own Python, whatever python3 comes first on PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3 || true)
if [ -n "$py" ]; then
  # One interpreter for every module: it prints the entries whose module does not import.
  while IFS= read -r entry; do
    [ -n "$entry" ] && missing+=("python module ${entry%%:*} (package ${entry#*:})")
  done < <("$py" - "${MODULES[@]}" <<'PY' 2>/dev/null
import importlib, sys
for entry in sys.argv[1:]:
    try:
        importlib.import_module(entry.split(":")[0])
    except Exception:
        print(entry)
PY
  )
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "check-tools: the tests need what this machine lacks:" >&2
  for m in "${missing[@]}"; do echo "  $m" >&2; done
  echo "check-tools: run scripts/install-deps.sh (or make deps) to install them" >&2
  exit 1
fi
