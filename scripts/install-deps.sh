#!/usr/bin/env bash
# Installs the Debian packages Lumivale builds and tests with, and only those that are missing.
# This is the one place that lists packages: add a new dependency here and nowhere else.
set -euo pipefail

PACKAGES=(
  # toolchain and build speed
  g++ cmake ninja-build ccache mold pkg-config
  # async I/O, HTTP, WebSocket, TLS, big numbers
  libboost-all-dev libssl-dev libnghttp2-dev
  # the root certificates the shell compiles in
  ca-certificates
  # Protocol Buffers, and gRPC's C++ client for the benchmarks
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libabsl-dev
  # outgoing HTTP
  libcurl4-openssl-dev
  # logging, command line, TOML, JSON, XML
  libspdlog-dev libfmt-dev libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libpugixml-dev
  # compression, checksums, hashing
  liblz4-dev zlib1g-dev libcrypt-dev
  # data-parallel pool, regular expressions, dates and zones
  libtbb-dev libre2-dev libhowardhinnant-date-dev tzdata
  # Arrow IPC, tensors, Unicode
  libflatbuffers-dev flatbuffers-compiler libeigen3-dev libicu-dev
  # PostgreSQL and SQLite clients, allocator, archives
  libpq-dev libsqlite3-dev libmimalloc-dev libarchive-dev
  # tests and micro-benchmarks (chromium: the headless browser that drives Studio; tmux: the
  # terminal the shell's tests type into; the programs the tests call by name, which
  # scripts/check-tools.sh lists: curl, openssl, python3, procps for pgrep)
  libgtest-dev libgmock-dev libbenchmark-dev chromium tmux curl openssl python3 procps
  # the private PostgreSQL server (and its psql client) and the SQLite shell the SQL-loading
  # tests use
  postgresql postgresql-client sqlite3
  # the XML checker the GraphML export is read back with
  libxml2-utils
  # the Prometheus text parser the metrics page is checked with
  python3-prometheus-client
  # the graph libraries the algorithm procedures are checked against (networkx's PageRank and
  # HITS need scipy, which it only recommends)
  python3-networkx python3-igraph python3-scipy
  # fuzz targets: clang with its sanitizer and libFuzzer runtimes (the product stays on g++)
  clang libclang-rt-dev
)

# The end-to-end tests drive the server with the Node.js Bolt driver: Node 18 or later and npm,
# taken from the PATH when present, else from Debian (nodejs 18.x, npm 9.x on Debian 12).
node_ok() {
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || return 1
  local major
  major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null) || return 1
  [ "${major:-0}" -ge 18 ]
}
if ! node_ok; then
  PACKAGES+=(nodejs npm)
fi

# The driver's package tree, pinned by tests/e2e/package-lock.json. Runs as the calling user (never
# through sudo) whenever the installed tree is missing or older than the lock file.
e2e_modules() {
  local dir lock installed
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e"
  lock="$dir/package-lock.json"
  installed="$dir/node_modules/.package-lock.json"
  [ -f "$lock" ] || return 0
  # A tree linked in from another checkout belongs to that checkout: npm ci would empty it there.
  if [ -L "$dir/node_modules" ]; then
    return 0
  fi
  if [ ! -f "$installed" ] || [ "$installed" -ot "$lock" ]; then
    echo "install-deps: installing the end-to-end test driver (npm ci)"
    npm ci --prefix "$dir" --no-audit --no-fund
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  e2e_modules
  exit 0
fi

echo "install-deps: missing packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO=sudo
  else
    echo "install-deps: not running as root; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# Verify: never report success over a half-done install.
still=()
for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  echo "install-deps: could not install: ${still[*]}" >&2
  exit 1
fi
echo "install-deps: installed ${#missing[@]} package(s)"
e2e_modules
