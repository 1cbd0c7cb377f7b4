#!/usr/bin/env bash
# lumivale-bench --import into a real lumivale-server on a free loopback port: the generator's
# tiny script as a whole, a script whose third statement fails, and the fatal cases.
set -u
bench="$1"
server="$2"
cli="$3"
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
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
mkdir -p D && mv gen/import.cypher D/social_small_import.cypher

NO_COLOR=1 "$server" --data d --listen 127.0.0.1:0 --http-listen none --grpc-listen none >srv.log 2>&1 &
pids+=($!)
S=""
for _ in $(seq 1 300); do
  S=$(sed 's/\x1b\[[0-9;]*m//g' srv.log | grep -oP '^\s*Bolt\s+\S*:\K\d+' | head -1)
  [ -n "$S" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "server did not start: $(cat srv.log)"
  sleep 0.1
done
[ -n "$S" ] || fail "server printed no Bolt port: $(cat srv.log)"
query() { "$cli" -b "bolt://127.0.0.1:$S" --format csv --query "$1" | tail -1; }

has() { grep -qxF -- "$1" "$2" || fail "$3: no line '$1' in $2: $(cat "$2")"; }
ruler="============================================================"

"$bench" --import D/social_small_import.cypher --port "$S" >out 2>err
rc=$?
[ "$rc" -eq 0 ] || fail "import: status $rc: $(cat err)"
[ ! -s out ] || fail "import: standard output: $(cat out)"
tr '\r' '\n' <err >lines
for line in "$ruler" "Lumivale Bench v0.8.2 — Import" "  Server:   127.0.0.1:$S" \
  "  File:     D/social_small_import.cypher" "-- Index Creation --------------------------------------" \
  "  Index created: user_id on User(id)" "  Index created: user_age on User(age)" \
  "-- Data Import -----------------------------------------" \
  "  Importing 110000 statements from D/social_small_import.cypher ..." "  Pipeline batch size: 512"; do
  has "$line" lines "import"
done
grep -qE '^  Import complete: 110000 statements, 0 errors, [0-9]+\.[0-9]s \([0-9]+ stmt/s\)$' lines ||
  fail "import: completion line: $(cat lines)"
grep -qE '^  10240/110000 \([0-9]+ stmt/s\)$' lines || fail "import: progress: $(cat lines)"
! grep -q Warning lines || fail "import: warning: $(cat lines)"
[ "$(query 'MATCH (n:User) RETURN count(n)')" = 10000 ] || fail "import: users"
[ "$(query 'MATCH (:User)-[r:Friend]->(:User) RETURN count(r)')" = 100000 ] || fail "import: friendships"

# The third of 513 statements fails: it is reported with its line and text, the rest of its
# batch is sent again, and the run ends with status 1.
{
  echo "CREATE (:T {v: 1});"
  echo "CREATE (:T {v: 2});"
  echo "THIS IS NOT CYPHER;"
  for i in $(seq 4 512); do echo "CREATE (:T {v: $i});"; done
  echo "CREATE (:T {v: 513});"
} >bad.cypher
"$bench" --import bad.cypher --port "$S" >out 2>err
rc=$?
[ "$rc" -eq 1 ] || fail "failing statement: status $rc: $(cat err)"
tr '\r' '\n' <err >lines
has "  Statement failed at line 3: THIS IS NOT CYPHER;" lines "failing statement"
grep -qE '^  Import complete: 513 statements, 1 errors, ' lines &&
  has "  Warning: 1/513 statements had errors" lines "failing statement" &&
  has "Import failed: 1 statements failed" lines "failing statement" ||
  fail "failing statement: $(cat lines)"
[ "$(query 'MATCH (t:T) RETURN count(t) AS n, sum(t.v) AS s' | tr -d '"')" = "512,131838" ] ||
  fail "failing statement: effects: $(query 'MATCH (t:T) RETURN count(t), sum(t.v)')"

# A value that is not a variant name is a path, even one that reads like a variant.
"$bench" --import Medium --port "$S" >out 2>err
rc=$?
[ "$rc" -eq 1 ] && has "Import failed: failed to open Medium: No such file or directory" err "path" ||
  fail "path: status $rc: $(cat err)"
! grep -q "Source:" err || fail "path: a download was tried"

printf 'CREATE (:U {v: 1});\nCREATE (:U {name: "\xff"});\n' >notutf8.cypher
"$bench" --import notutf8.cypher --port "$S" >out 2>err
rc=$?
[ "$rc" -eq 1 ] && has "Import failed: read error at line 2: stream did not contain valid UTF-8" err "utf-8" ||
  fail "utf-8: status $rc: $(cat err)"

kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null
"$bench" --import bad.cypher --port "$S" >out 2>err
rc=$?
[ "$rc" -ne 0 ] && grep -q '^failed to connect for import: Io(' err || fail "no server: status $rc: $(cat err)"

echo "bench_import: all checks passed"
