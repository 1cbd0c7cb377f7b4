#!/usr/bin/env bash
# lumivale-bench --download against a local HTTP host (python's http.server on a free loopback
# port) serving the generator's tiny social graph as the small variant: the script and the CSV
# pair fetched, decoded, checked against the pinned checksums and reused; every refusal.
set -u
bench="$1"
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
http_pid=""
cleanup() {
  [ -n "$http_pid" ] && { kill "$http_pid" 2>/dev/null; wait "$http_pid" 2>/dev/null; }
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp" || exit 1

generator=""
for candidate in "${LUMIVALE_SHARED_DIR:-}/bench/gen_social_graph.py" \
  "$here/../../../shared/bench/gen_social_graph.py" /work/shared/bench/gen_social_graph.py; do
  [ -f "$candidate" ] && { generator="$candidate"; break; }
done
[ -n "$generator" ] || fail "gen_social_graph.py not found"
python3 "$generator" --preset tiny --seed 42 --cypher --out gen >gen.log 2>&1 || fail "generator: $(cat gen.log)"

# The host's files: the small variant, a changed script, a body that is not gzip, and an archive
# whose members carry another variant's names.
mkdir -p srv/benchmark srv/changed/benchmark srv/plain/benchmark srv/renamed/benchmark stage/data
gzip -c gen/import.cypher >srv/benchmark/social_small_cypher.gz
{ cat gen/import.cypher; echo "MATCH (n) DETACH DELETE n;"; } | gzip -c >srv/changed/benchmark/social_small_cypher.gz
cp gen/import.cypher srv/plain/benchmark/social_small_cypher.gz
cp gen/nodes.csv stage/data/social_small_nodes.csv
cp gen/rels.csv stage/data/social_small_edges.csv
echo "not data" >stage/readme.txt
tar -C stage -czf srv/benchmark/social_small_csv.tar.gz data/social_small_nodes.csv \
  data/social_small_edges.csv readme.txt
mv stage/data/social_small_nodes.csv stage/data/social_medium_nodes.csv
mv stage/data/social_small_edges.csv stage/data/social_medium_edges.csv
tar -C stage -czf srv/renamed/benchmark/social_small_csv.tar.gz data

python3 -u -m http.server 0 --bind 127.0.0.1 --directory srv >http.log 2>&1 &
http_pid=$!
H=""
for _ in $(seq 1 100); do
  H=$(grep -oP 'Serving HTTP on \S+ port \K\d+' http.log | head -1)
  [ -n "$H" ] && break
  kill -0 "$http_pid" 2>/dev/null || fail "http.server did not start: $(cat http.log)"
  sleep 0.1
done
[ -n "$H" ] || fail "http.server printed no port: $(cat http.log)"
url="http://127.0.0.1:$H/benchmark"
requests() { grep -c '"GET ' http.log; }

run() { "$bench" "$@" >out 2>err; rc=$?; }
has() { grep -qxF -- "$1" "$2" || fail "$3: no line '$1' in $2: $(cat "$2")"; }
status() { [ "$rc" -eq "$1" ] || fail "$2: status $rc (err: $(cat err))"; }
ruler="============================================================"

# --- The script ---------------------------------------------------------------------------------
run --download small --download-dir D --dataset-url "$url"
status 0 "script"
[ "$(cat err)" = "$ruler
Lumivale Bench v0.8.2 — Download
$ruler
  Variant:  small
  Format:   cypher
  Source:  $url/social_small_cypher.gz

  Saved:   D/social_small_import.cypher (7.6 MB)" ] || fail "script: console: $(cat -A err)"
[ ! -s out ] || fail "script: standard output: $(cat out)"
cmp -s D/social_small_import.cypher gen/import.cypher || fail "script: content differs"
[ "$(ls D)" = "social_small_import.cypher" ] || fail "script: directory: $(ls D)"

before=$(requests)
run --download small --download-dir D/ --dataset-url "$url"
status 0 "cached script"
has "  Cached:  D/social_small_import.cypher (7.6 MB)" err "cached script"
[ "$(requests)" = "$before" ] || fail "cached script: a request was made"

# A changed cached file is refused and left for inspection; no request is made.
mkdir -p tampered
{ cat gen/import.cypher; echo "MATCH (n) DETACH DELETE n;"; } >tampered/social_small_import.cypher
run --download small --download-dir tampered --dataset-url "$url"
status 1 "changed cache"
grep -qE "^Download failed: checksum mismatch for tampered/social_small_import.cypher: expected [0-9a-f]{64}, got [0-9a-f]{64}$" err ||
  fail "changed cache: $(cat err)"
[ -f tampered/social_small_import.cypher ] || fail "changed cache: the file was removed"
[ "$(requests)" = "$before" ] || fail "changed cache: a request was made"
# The import mode checks the cached script the same way before anything runs it.
run --import small --download-dir tampered --port 1
status 1 "import of a changed cache"
grep -q "^Dataset download failed: checksum mismatch for tampered/social_small_import.cypher: expected " err &&
  ! grep -q "Import" err || fail "import of a changed cache: $(cat err)"

# A host serving a changed script: nothing stays behind under either name.
run --download small --download-dir C --dataset-url "http://127.0.0.1:$H/changed/benchmark"
status 1 "changed script"
grep -q "^Download failed: checksum mismatch for C/social_small_import.cypher: expected " err ||
  fail "changed script: $(cat err)"
[ -z "$(ls C)" ] || fail "changed script: left $(ls C)"

run --download small --download-dir P --dataset-url "http://127.0.0.1:$H/plain/benchmark"
status 1 "not gzip"
has "Download failed: invalid gzip stream: incorrect header check" err "not gzip"
[ ! -e P/social_small_import.cypher ] || fail "not gzip: a script under its final name"

before=$(requests)
run --download tiny --download-dir T --dataset-url "$url"
status 1 "unknown variant"
has "Download failed: unknown dataset variant 'tiny' (valid: small, medium, large)" err "unknown variant"
[ "$(requests)" = "$before" ] && [ ! -e T ] || fail "unknown variant: a request or a directory"

run --download medium --download-dir M --dataset-url "$url"
status 1 "missing file"
grep -q "^Download failed: HTTP request failed: .*404" err || fail "missing file: $(cat err)"

run --download small --format json --download-dir J --dataset-url "$url"
status 1 "unknown format"
[ "$(tail -1 err)" = "Unknown format 'json'. Valid formats: cypher, csv" ] && has "  Format:   json" err "unknown format" ||
  fail "unknown format: $(cat err)"

run --download small --download-dir N --dataset-url "http://127.0.0.1:1/benchmark"
status 1 "no host"
grep -q "^Download failed: HTTP request failed: " err || fail "no host: $(cat err)"

# A host whose certificate no compiled-in root vouches for is refused; the check is never off.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout key.pem -out cert.pem -days 2 >openssl.log 2>&1 || fail "openssl: $(cat openssl.log)"
python3 -u - >https.log 2>&1 <<'PY' &
import http.server, ssl, sys
server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("cert.pem", "key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.serve_forever()
PY
https_pid=$!
T=""
for _ in $(seq 1 100); do
  T=$(grep -oP '^port \K\d+' https.log | head -1)
  [ -n "$T" ] && break
  sleep 0.1
done
[ -n "$T" ] || fail "https host did not start: $(cat https.log)"
run --download small --download-dir S --dataset-url "https://127.0.0.1:$T/srv/benchmark"
kill "$https_pid" 2>/dev/null; wait "$https_pid" 2>/dev/null
status 1 "untrusted certificate"
grep -qi "^Download failed: HTTP request failed: .*certificate" err || fail "untrusted certificate: $(cat err)"
[ ! -e S/social_small_import.cypher ] || fail "untrusted certificate: a script"

# The import mode downloads a named variant first and stops on its failure.
run --import small --download-dir N --dataset-url "http://127.0.0.1:$H/nothing"
status 1 "import download"
grep -q "^Dataset download failed: HTTP request failed: .*404" err || fail "import download: $(cat err)"

# --- The CSV pair -------------------------------------------------------------------------------
run --download small --format csv --download-dir V --dataset-url "$url"
status 0 "csv"
has "  Source:  $url/social_small_csv.tar.gz" err "csv"
[ "$(tail -2 err)" = "  Saved:   V/social_small_nodes.csv (0.2 MB)
           V/social_small_edges.csv (0.9 MB)" ] || fail "csv: saved lines: $(cat err)"
cmp -s V/social_small_nodes.csv gen/nodes.csv && cmp -s V/social_small_edges.csv gen/rels.csv ||
  fail "csv: content differs"
[ "$(ls V | tr '\n' ' ')" = "social_small_edges.csv social_small_nodes.csv " ] || fail "csv: directory: $(ls V)"

before=$(requests)
run --download small --format csv --download-dir V --dataset-url "$url"
status 0 "cached csv"
[ "$(tail -2 err)" = "  Cached:  V/social_small_nodes.csv (0.2 MB)
           V/social_small_edges.csv (0.9 MB)" ] || fail "cached csv: $(cat err)"
[ "$(requests)" = "$before" ] || fail "cached csv: a request was made"

# With one of the pair missing, the archive is fetched again.
rm V/social_small_edges.csv
run --download small --format csv --download-dir V --dataset-url "$url"
status 0 "half cached csv"
[ "$(requests)" -gt "$before" ] && cmp -s V/social_small_edges.csv gen/rels.csv || fail "half cached csv"

run --download small --format csv --download-dir R --dataset-url "http://127.0.0.1:$H/renamed/benchmark"
status 1 "renamed members"
grep -q "^Download failed: R/social_small_nodes.csv: No such file or directory$" err ||
  fail "renamed members: $(cat err)"
[ -z "$(ls R)" ] || fail "renamed members: left $(ls R)"

echo "bench_download: all checks passed"
