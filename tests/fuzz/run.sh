#!/usr/bin/env bash
# Runs the fuzz targets of build-fuzz/fuzz/ on their seed corpora (tests/fuzz/corpus/<target>/).
#   run.sh smoke BUILD_DIR   replays every corpus file, then fuzzes each target for
#                            FUZZ_SMOKE_SECONDS (default 20)
#   run.sh long BUILD_DIR    fuzzes each target for FUZZ_SECONDS (default 600) on FUZZ_JOBS
#                            processes (default: all processors)
# FUZZ_TARGETS (space-separated) picks targets; default all. The smoke run starts from FUZZ_SEED
# (default 1), so that CI meets the same inputs for the same code; the long run from a fresh seed
# unless FUZZ_SEED is given. New corpus entries go to
# BUILD_DIR/fuzz-corpus/<target>/ (kept between runs, never into the tree); a crash, leak, hang
# or broken invariant leaves its input in BUILD_DIR/fuzz-findings/ and makes the run fail.
set -euo pipefail
mode=${1:?usage: run.sh smoke|long BUILD_DIR}
build=${2:?usage: run.sh smoke|long BUILD_DIR}
here="$(cd "$(dirname "$0")" && pwd)"
bin="$build/fuzz"
targets=${FUZZ_TARGETS:-"fuzz_cypher fuzz_cypher_run fuzz_packstream fuzz_bolt_session fuzz_lmvb fuzz_rlog fuzz_json fuzz_csv fuzz_config fuzz_admin_csv fuzz_http fuzz_cli_split fuzz_cli_bolt fuzz_cypher_split fuzz_cli_editor fuzz_gql fuzz_xml fuzz_arrow fuzz_websocket fuzz_grpc_wire fuzz_grpc_transport fuzz_graphml fuzz_jsonl fuzz_mcp fuzz_http2_session"}
findings="$build/fuzz-findings"
mkdir -p "$findings"

# Per target: the largest input worth trying and the dictionary of its text format.
max_len() {
  case $1 in
    fuzz_lmvb) echo 131072 ;;
    fuzz_rlog) echo 32768 ;;
    fuzz_graphml | fuzz_grpc_transport) echo 16384 ;;
    fuzz_cypher | fuzz_bolt_session | fuzz_json | fuzz_csv | fuzz_admin_csv | fuzz_http | fuzz_xml | fuzz_arrow | \
      fuzz_websocket | fuzz_jsonl | fuzz_mcp | fuzz_http2_session) echo 8192 ;;
    *) echo 4096 ;;
  esac
}
dict_of() {
  case $1 in
    fuzz_cypher | fuzz_cypher_run | fuzz_cypher_split | fuzz_cli_split) echo "$here/dict/cypher.dict" ;;
    fuzz_gql) echo "$here/dict/gql.dict" ;;
    fuzz_bolt_session | fuzz_packstream | fuzz_cli_bolt) echo "$here/dict/bolt.dict" ;;
    fuzz_json | fuzz_jsonl | fuzz_mcp | fuzz_websocket) echo "$here/dict/json.dict" ;;
    fuzz_csv | fuzz_admin_csv) echo "$here/dict/csv.dict" ;;
    fuzz_config) echo "$here/dict/toml.dict" ;;
    fuzz_http | fuzz_http2_session) echo "$here/dict/http.dict" ;;
    fuzz_xml | fuzz_graphml) echo "$here/dict/xml.dict" ;;
    fuzz_arrow) echo "$here/dict/arrow.dict" ;;
  esac
}

# Leaks are findings; a sanitizer report ends the process with its own exit code.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its corpus replayed and a short fuzzing run (smoke), or a long run on FUZZ_JOBS
# processes. Messages go to standard output and errors, the fuzzer's own to its log file.
run_target() {
  local t=$1
  local exe="$bin/$t"
  [ -x "$exe" ] || { echo "fuzz: $exe is not built" >&2; return 1; }
  local seeds="$here/corpus/$t"
  local scratch="$build/fuzz-corpus/$t"
  mkdir -p "$scratch"
  local common=(-max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1
                -artifact_prefix="$findings/$t-")
  local dict
  dict=$(dict_of "$t")
  [ -n "$dict" ] && common+=(-dict="$dict")
  if [ "$mode" = smoke ]; then
    local files=()
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$seeds" -type f -print0 | sort -z)
    echo "fuzz: $t: replaying ${#files[@]} corpus files"
    if ! "$exe" "${common[@]}" "${files[@]}" > "$build/fuzz-$t-replay.log" 2>&1; then
      echo "fuzz: $t: a corpus file fails (log: $build/fuzz-$t-replay.log)" >&2
      tail -n 40 "$build/fuzz-$t-replay.log" >&2
      return 1
    fi
    local seconds=${FUZZ_SMOKE_SECONDS:-20}
    echo "fuzz: $t: fuzzing for ${seconds}s"
    if ! "$exe" "${common[@]}" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" "$scratch" "$seeds" \
      > "$build/fuzz-$t.log" 2>&1; then
      echo "fuzz: $t: finding (log: $build/fuzz-$t.log)" >&2
      tail -n 60 "$build/fuzz-$t.log" >&2
      return 1
    fi
  else
    local seconds=${FUZZ_SECONDS:-600}
    local jobs=${FUZZ_JOBS:-$(nproc)}
    echo "fuzz: $t: fuzzing for ${seconds}s on $jobs processes"
    if ! "$exe" "${common[@]}" -seed="${FUZZ_SEED:-0}" -max_total_time="$seconds" -fork="$jobs" \
      "$scratch" "$seeds" \
      > "$build/fuzz-$t.log" 2>&1; then
      echo "fuzz: $t: finding (log: $build/fuzz-$t.log)" >&2
      tail -n 60 "$build/fuzz-$t.log" >&2
      return 1
    fi
  fi
  grep -E "^#[0-9]+.*cov: |stat::number_of_executed_units|stat::average_exec_per_sec" "$build/fuzz-$t.log" \
    | tail -n 3 | sed "s/^/fuzz: $t: /" || true
}

status=0
if [ "$mode" = smoke ]; then
  # The smoke runs are one process each: several side by side (as many as the processors and
  # the memory under the fuzzers' limit allow), each target's messages printed whole once done.
  mem_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
  parallel=${FUZZ_SMOKE_PARALLEL:-$(( mem_mb / 3072 ))}
  [ "$parallel" -gt "$(nproc)" ] && parallel=$(nproc)
  [ "$parallel" -lt 1 ] && parallel=1
  out="$build/fuzz-smoke-out"
  mkdir -p "$out"
  running=0
  for t in $targets; do
    if [ "$running" -ge "$parallel" ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    rm -f "$out/$t.failed"
    { run_target "$t" || touch "$out/$t.failed"; } > "$out/$t.txt" 2>&1 &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  for t in $targets; do cat "$out/$t.txt"; done
  # The failures once more, last: a log cut to its end still shows which target failed and why.
  for t in $targets; do
    if [ -e "$out/$t.failed" ]; then
      status=1
      echo "fuzz: FAILED: $t"
      grep -E "ERROR|SUMMARY|written to|fails|finding|timeout|leak|invariant|not built|#[0-5] " "$out/$t.txt" \
        | head -n 14 || true
    fi
  done
else
  for t in $targets; do
    run_target "$t" || status=1
  done
fi
exit $status
