#!/usr/bin/env bash
# lumivale-bench from outside: the listing and the command line without a server, then measuring
# runs against a real lumivale-server on loopback loaded with the generator's tiny social graph,
# and log-on against a server with a user.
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

# Starts a server with the extra options; its Bolt port lands in $port.
start_server() {
  local n=${#pids[@]}
  NO_COLOR=1 "$server" --data "d$n" --import-dir "$tmp/import$n" --listen 127.0.0.1:0 \
    --http-listen none --grpc-listen none "$@" >"srv$n.log" 2>&1 &
  pids+=($!)
  port=""
  for _ in $(seq 1 300); do
    port=$(sed 's/\x1b\[[0-9;]*m//g' "srv$n.log" | grep -oP '^\s*Bolt\s+\S*:\K\d+' | head -1)
    [ -n "$port" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || fail "server did not start: $(cat "srv$n.log")"
    sleep 0.1
  done
  fail "server printed no Bolt port: $(cat "srv$n.log")"
}

run() { "$bench" "$@" >out 2>err; rc=$?; }
has() { grep -qxF -- "$1" "$2" || fail "$3: no line '$1' in $2: $(cat "$2")"; }
status() { [ "$rc" -eq "$1" ] || fail "$2: status $rc (err: $(cat err))"; }

# --- Without a server ---------------------------------------------------------------------------
run --list-queries --variant nothing
status 0 "list"
[ ! -s out ] || fail "list: standard output: $(cat out)"
[ "$(sed -n 1p err)" = "Available query groups and queries:" ] && [ -z "$(sed -n 2p err)" ] ||
  fail "list: first lines: $(head -3 err)"
[ "$(grep -c '^  [a-z_]*:$' err)" -eq 8 ] || fail "list: group headings: $(cat err)"
[ "$(grep -c '^    [a-z_0-9]' err)" -eq 37 ] || fail "list: entries: $(cat err)"
has "    single_vertex_read                       MATCH (n:User {id: \$id}) RETURN n" err "list"
[ "$(sed -n 3p err)" = "  read:" ] && [ "$(tail -1 err)" = "" ] || fail "list: layout: $(cat -A err)"

run -V
status 0 "version"
[ "$(cat out)" = "lumivale-bench 0.8.2" ] || fail "version: $(cat out)"

for args in "--port 65536" "--concurrency 4294967296" "--duration=-1" "--list-queries extra" \
  "--warmup -3" "--duration nan"; do
  # shellcheck disable=SC2086
  run $args
  status 2 "$args"
  grep -q 'Usage: lumivale-bench' err || fail "$args: no usage line: $(cat err)"
done

run --variant huge
status 1 "unknown variant"
[ "$(cat err)" = "Error: unknown variant 'huge'. Valid variants: small (10k), medium (100k), large (1.6M)" ] ||
  fail "unknown variant: $(cat err)"
run --groups bogus
status 1 "nothing selected"
[ "$(cat err)" = "Warning: unknown group/query 'bogus', skipping
No queries selected. Use --list-queries to see available queries." ] || fail "nothing selected: $(cat err)"

# --- Against the tiny graph ---------------------------------------------------------------------
start_server
P=$port
"$here/load_tiny.sh" "$cli" "$P" "$tmp/import0" || fail "loading the tiny graph"

# The first runs watch a process that has exited: the profiler starts for it, takes no sample,
# and the summary and report carry no resource figures.
sleep 0 &
gone=$!
wait "$gone"
"$bench" --port "$P" --server-pid "$gone" --groups read,count --duration 0.5 --warmup 2 >r.json 2>log
rc=$?
[ "$rc" -eq 0 ] || fail "measure: status $rc: $(cat log)"
for line in "  Resource profiling: pid=$gone" "============================================================" "Lumivale Bench v0.8.2" \
  "  Variant:      small (~10000 vertices)" "  Duration:     0.5s per query" \
  "  Warmup:       2 iterations" "  Concurrency:  1" "  Queries:      6" "  Server:       127.0.0.1:$P" \
  "  Index ensured: user_id on User(id)" "  Index ensured: user_age on User(age)" \
  "-- Benchmark -------------------------------------------" "  [single_vertex_read]" \
  "    Query: MATCH (n:User {id: \$id}) RETURN n" "  [count]" \
  "    Query: MATCH (n1:User {id: \$id})-[e1]->(n2)-[e2]->(n3)-[e3]->(n4)<-[e4]-(n5) RETURN n5 ..." \
  "-- Summary ---------------------------------------------" \
  "  ---------------------------------------------------------------------------"; do
  has "$line" log "measure"
done
grep -qE '^    Iterations: [1-9][0-9]* \| Errors: 0 \| Throughput: [0-9]+\.[0-9] qps$' log ||
  fail "measure: iterations line: $(cat log)"
grep -qE '^    Latency \(ms\): avg=[0-9.]+, p50=[0-9.]+, p95=[0-9.]+, p99=[0-9.]+, max=[0-9.]+$' log ||
  fail "measure: latency line: $(cat log)"
grep -qE '^  single_vertex_read  +[0-9]+\.[0-9] +[0-9]+\.[0-9] +[0-9]+\.[0-9] +ok$' log ||
  fail "measure: summary row: $(cat log)"
[ "$(tail -c 2 r.json | od -An -c | tr -d ' ')" = '}\n' ] || fail "measure: document end: $(tail -c 5 r.json | od -c)"
python3 - r.json <<'PY' || fail "measure: document: $(cat r.json)"
import json, sys
d = json.load(open(sys.argv[1]))
assert (d["benchmark"], d["variant"], d["vertex_count"], d["duration_per_query"]) == ("social", "small", 10000, 0.5), d
assert (d["warmup_iterations"], d["concurrency"]) == (2, 1), d
names = [r["query_name"] for r in d["results"]]
assert names == ["single_vertex_read", "single_vertex_property", "pattern_short", "pattern_cycle", "pattern_long", "count"], names
for r in d["results"]:
    assert r["status"] == "ok" and r["iterations"] >= 1 and r["errors"] == 0, r
    assert list(r["latency_ms"]) == ["min", "avg", "p50", "p95", "p99", "max"], r
    assert r["latency_ms"]["min"] <= r["latency_ms"]["p50"] <= r["latency_ms"]["max"], r
assert "resources" not in d and all("resources" not in r for r in d["results"])
PY
! grep -q 'CPU%' log || fail "measure: resource columns without figures: $(cat log)"

# Profiled: the server found by its port, sampled over each query's timed phase and the run.
"$bench" --port "$P" --groups count,group_by_age --duration 2.5 --warmup 1 >p.json 2>plog
rc=$?
[ "$rc" -eq 0 ] || fail "profiled: status $rc: $(cat plog)"
has "  Resource profiling: pid=${pids[0]}" plog "profiled"
grep -qE '^  Query +QPS +Avg\(ms\) +P99\(ms\) +CPU% +RSS MB +Status$' plog ||
  fail "profiled: summary header: $(cat plog)"
has "  $(printf -- '-%.0s' $(seq 91))" plog "profiled"
grep -qE '^  count  +[0-9]+\.[0-9] +[0-9]+\.[0-9] +[0-9]+\.[0-9] +[0-9]+\.[0-9] +[0-9]+\.[0-9] +ok$' plog ||
  fail "profiled: summary row: $(cat plog)"
grep -qE '^  Overall server resources \([0-9]+ samples, [0-9.]+s\):$' plog &&
  grep -qE '^    CPU%: avg=[0-9.]+, p50=[0-9.]+, p95=[0-9.]+, max=[0-9.]+$' plog &&
  grep -qE '^    RSS:  avg=[0-9.]+ MB, max=[0-9.]+ MB, final=[0-9.]+ MB$' plog &&
  grep -qE '^    Threads: [0-9]+-[0-9]+$' plog || fail "profiled: overall block: $(cat plog)"
python3 - p.json <<'PY' || fail "profiled: document: $(cat p.json)"
import json, sys
d = json.load(open(sys.argv[1]))
keys = ["samples", "duration_sec", "cpu_pct", "rss_mb", "vsize_mb", "threads"]
for r in d["results"] + [d]:
    res = r["resources"]
    assert list(res) == keys, res
    assert res["samples"] >= 2 and res["threads"]["min"] >= 1 and res["rss_mb"]["max"] > 1, res
    assert list(res["cpu_pct"]) == ["avg", "min", "max", "p50", "p95"], res
    assert res["rss_mb"]["min"] <= res["rss_mb"]["avg"] <= res["rss_mb"]["max"], res
    assert res["vsize_mb"]["max"] > 0 and res["duration_sec"] > 0, res
assert list(d)[-1] == "resources", list(d)
assert d["resources"]["samples"] >= 5, d["resources"]
PY

# Several workers, writes and a report file: standard output stays empty and the file holds the
# document without a final line feed. The writes land in the graph.
run --port "$P" --groups vertex_create,edge_create --duration 0.3 --warmup 1 --concurrency 4 -o out.json
status 0 "file"
[ ! -s out ] || fail "file: standard output: $(cat out)"
has "  Results written to out.json" err "file"
[ "$(tail -c 1 out.json)" = "}" ] || fail "file: last byte"
python3 -c 'import json,sys; d=json.load(open("out.json")); assert [r["status"] for r in d["results"]] == ["ok", "ok"] and d["concurrency"] == 4, d' ||
  fail "file: $(cat out.json)"
created=$("$cli" -b "bolt://127.0.0.1:$P" --format csv --query 'MATCH (n:UserTemp) RETURN count(n) AS c, min(n.id) AS lo, count(DISTINCT n.id) AS d' | tail -1)
IFS=, read -r c lo d <<<"$created"
[ "$c" -ge 1 ] && [ "$lo" = 1000000 ] && [ "$c" = "$d" ] || fail "vertex_create ids: $created"

run --port "$P" --server-pid "$gone" --groups count --concurrency 0 --duration 0.2
status 0 "no workers"
has "    SKIPPED: 0 errors" err "no workers"
grep -qE '^  count  +ERROR$' err || fail "no workers: summary row: $(cat err)"
python3 -c 'import json,sys; r=json.load(open("out"))["results"][0]; assert list(r) == ["query_name", "status", "errors", "concurrency"] and r["status"] == "error" and r["errors"] == 0, r' ||
  fail "no workers: $(cat out)"

run --port "$P" --groups read,bogus --duration 0 --warmup 0
status 0 "unknown item"
has "Warning: unknown group/query 'bogus', skipping" err "unknown item"
has "  Queries:      5" err "unknown item"

run --port "$P" --groups count --duration 0 -o "$tmp/missing/out.json"
status 1 "unwritable report"
has "Error writing output: No such file or directory" err "unwritable report"

# --- Log-on -------------------------------------------------------------------------------------
start_server --auth admin:pw
A=$port
run --port "$A" --auth admin:pw --groups count --duration 0.2 --warmup 1
status 0 "auth"
grep -q '"status": "ok"' out || fail "auth: $(cat out)"
run --port "$A" --auth admin:bad --groups count --duration 0.2
[ "$rc" -ne 0 ] || fail "bad password measured"
grep -q '^failed to connect for warmup' err && grep -q 'Server: ' err && grep -q 'Neo.ClientError.Security.Unauthorized' err ||
  fail "bad password: $(cat err)"
LUMIVALE_BENCH_AUTH=admin:pw "$bench" --port "$A" --groups count --duration 0.2 >out 2>err
rc=$?
status 0 "auth from the environment"
run --port "$A" --groups count --duration 0.2
[ "$rc" -ne 0 ] || fail "no credentials measured"

# A reader may not write: both index statements are skipped with the server's answer, the run goes
# on, the write's warm-up failures are counted and its timed phase, which never succeeds, is
# skipped with its errors: a worker without a success gives up after 101, long before the deadline.
"$cli" -b "bolt://127.0.0.1:$A" -u admin -p pw \
  --query "CREATE USER rita SET PASSWORD 'Reader-pw1' SET ROLE READER" >/dev/null ||
  fail "creating the reader"
run --port "$A" --auth rita:Reader-pw1 --groups vertex_create --duration 600 --warmup 2
status 0 "reader"
grep -q '^  Index User(id) skipped (Server: .*)$' err && grep -q '^  Index User(age) skipped (Server: ' err ||
  fail "reader: index lines: $(cat err)"
has "    Warmup: 0/2 ok" err "reader"
has "    SKIPPED: 101 errors" err "reader"
grep -qE '^  vertex_create  +ERROR$' err || fail "reader: summary: $(cat err)"
python3 -c 'import json; r=json.load(open("out"))["results"]; assert [x["status"] for x in r] == ["error"] and r[0]["errors"] == 101, r' ||
  fail "reader: $(cat out)"

# Nothing listening: the driver's connection fails.
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null
run --port "$A" --groups count
[ "$rc" -eq 1 ] && grep -q '^failed to connect for warmup: Io(' err || fail "no server: status $rc: $(cat err)"
grep -A1 -xF "  Resource profiling: server PID not found, skipping" err | grep -q '^failed to connect for warmup' ||
  fail "no server: profiling line: $(cat err)"

echo "bench_program: all checks passed"
