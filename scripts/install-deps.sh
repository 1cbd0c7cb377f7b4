#!/usr/bin/env bash
# Installs the Debian packages Lumivale builds and tests with, and only those that are missing.
# This is the one place that lists packages: add a new dependency here and nowhere else.
set -euo pipefail

PACKAGES=(
  # toolchain and build speed
  g++ cmake ninja-build ccache mold pkg-config
  # async I/O, HTTP, WebSocket, TLS, big numbers
  libboost-all-dev libssl-dev libnghttp2-dev
  # gRPC and Protocol Buffers
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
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
  # PostgreSQL and SQLite clients, allocator, line editing, archives
  libpq-dev libsqlite3-dev libmimalloc-dev libedit-dev libarchive-dev
  # tests and micro-benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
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
