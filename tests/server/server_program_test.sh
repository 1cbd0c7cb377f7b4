#!/usr/bin/env bash
# The lumivale-server program from the outside: exit statuses and messages of the command line
# and of start-up, log files, the Wal warning, stopping on SIGTERM and SIGINT, and service mode.
set -u
SERVER="$(realpath "$1")"
INSPECT="$(realpath "$2")"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# HTTP and gRPC are on by default; these runs are about Bolt and start-up, and run side by side with others.
export LUMIVALE_HTTP_LISTEN=none
export LUMIVALE_GRPC_LISTEN=none
fail=0
check() {  # check <description> <condition...>
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

run() {  # run <args...>: sets rc, out, err
  "$SERVER" "$@" >"$WORK/out" 2>"$WORK/err"
  rc=$?
  out="$(cat "$WORK/out")"
  err="$(cat "$WORK/err")"
}

run --help
check "--help exits 0" test "$rc" = 0
check "--help first line" test "$(head -1 "$WORK/out")" = "lumivale-server 0.8.2"
run --version
check "--version exits 0" test "$rc" = 0
check "--version two lines" test "$(wc -l <"$WORK/out")" = 2
check "--version first line" test "$(head -1 "$WORK/out")" = "lumivale-server 0.8.2"
run --query-timeout -1
check "--query-timeout -1 exits 2" test "$rc" = 2
run --query-timeout 1.5
check "--query-timeout 1.5 exits 2" test "$rc" = 2
check "invalid value message" grep -q "^invalid value '1.5'" "$WORK/err"
run --bogus
check "--bogus exits 2" test "$rc" = 2
check "unexpected argument message" grep -q "^unexpected argument '--bogus'" "$WORK/err"
run -c /nonexistent.toml --listen 127.0.0.1:0
check "-c missing exits 1" test "$rc" = 1
check "-c missing message" grep -q "^Error: failed to read config file /nonexistent.toml: " "$WORK/err"

for case in "--memory-limit 1.5GB|Error: invalid memory_limit: 1.5GB" \
            "--allowed-ips 10.0.0.0/33|Error: invalid allowed_ips: prefix /33 too large for 10.0.0.0/33 (max /32)" \
            "--auth admin|Error: auth must be in user:pass format" \
            "--user-share-percent 0|Error: invalid user_share_percent: 0 (1 to 100)" \
            "--admin-reserve-percent 100|Error: invalid admin_reserve_percent: 100 (0 to 99)" \
            "--tls-cert /nonexistent.pem --tls-key /nonexistent.key|Error: failed to open TLS cert /nonexistent.pem: No such file or directory"; do
  args="${case%%|*}"; message="${case#*|}"
  # shellcheck disable=SC2086
  run --listen 127.0.0.1:0 $args
  check "$args exits 1" test "$rc" = 1
  check "$args message" test "$(tail -1 "$WORK/err")" = "$message"
done
LUMIVALE_QUERY_TIMEOUT=500ms run --listen 127.0.0.1:0
check "bad LUMIVALE_QUERY_TIMEOUT" test "$(tail -1 "$WORK/err")" = "Error: invalid LUMIVALE_QUERY_TIMEOUT: 500ms"

touch "$WORK/file"
run --log-dir "$WORK/file/logs"
check "uncreatable log dir exits 1" test "$rc" = 1
check "uncreatable log dir message" grep -q '^Failed to create log directory `'"$WORK/file/logs"'`: ' "$WORK/err"

# start <logfile> <args...>: starts the server in the background and waits for the banner's end
# (console) or the service line.
start() {
  local log="$1"; shift
  # The previous run's lines must not count as this one's start (a signal sent before the server
  # has its handlers would hit the forked shell instead).
  rm -f "$log" "$WORK/run.out" "$WORK/run.err"
  "$SERVER" "$@" >"$WORK/run.out" 2>"$WORK/run.err" &
  pid=$!
  for _ in $(seq 1 100); do
    if grep -q "Run with --help for all options\|running as a service" "$log" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "server did not start: $(cat "$WORK/run.err")"
  fail=1
}
stop() {  # stop <signal>: sets rc
  kill "-$1" "$pid"
  wait "$pid"
  rc=$?
}

# Durability word: the warning, then a snapshot-mode run; log directory and level directives.
start "$WORK/run.out" --listen 127.0.0.1:0 --durability Wal --log-dir "$WORK/logs" \
  --log-level 'lumivale_server=debug,warn' --data "$WORK/db.lmvb"
stop TERM
check "SIGTERM exits 0" test "$rc" = 0
check "durability warning" grep -qxF 'warning: unknown durability mode `Wal` — using `snapshot` (valid: snapshot, wal)' "$WORK/run.err"
logfile="$WORK/logs/lumivale.log.$(date -u +%F)"
check "log file exists" test -s "$logfile"
check "every log line matches the format" test -z "$(grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [^ ]+: ' "$logfile")"
check "debug lines of the server" grep -q "DEBUG lumivale_server::startup: RSS-based memory tracking active" "$logfile"
check "SIGTERM line" grep -q "SIGTERM received, shutting down gracefully" "$logfile"
check "save line" grep -q "saving database 'lumivale' to $WORK/db.lmvb" "$logfile"
check "database file written" test -s "$WORK/db.lmvb"
check "lock file released" test ! -e "$WORK/db.lmvb.lock"
check "Wal runs in snapshot mode: no redo log" test -z "$(ls "$WORK" | grep 'db.lmvb.rlog')"
start "$WORK/run.out" --listen 127.0.0.1:0 --durability WAL --data "$WORK/wal.lmvb"
stop TERM
check "WAL runs with the redo log" test -n "$(ls "$WORK" | grep 'wal.lmvb.rlog')"

start "$WORK/run.out" --listen 127.0.0.1:0 --log-level 'lumivale_server=loud,warn' --data "$WORK/db.lmvb"
stop INT
check "SIGINT exits 0" test "$rc" = 0
check "ignoring line" grep -q '^ignoring `lumivale_server=loud`: error parsing level filter: ' "$WORK/run.err"
check "warn level: no info lines" test -z "$(grep ' INFO ' "$WORK/run.out")"

start "$WORK/run.out" --listen 127.0.0.1:0 --data "$WORK/db.lmvb"
stop INT
check "Ctrl+C line" grep -q "Ctrl+C received, shutting down gracefully" "$WORK/run.out"
# Output to a file: plain text even with NO_COLOR unset (colour is for a terminal).
check "NO_COLOR unset, output to a file: no escapes" test -z "$(grep $'\x1b' "$WORK/run.out")"
NO_COLOR=1 start "$WORK/run.out" --listen 127.0.0.1:0
stop TERM
check "NO_COLOR: no escapes in log lines" test -z "$(grep ' INFO' "$WORK/run.out" | grep $'\x1b')"

# Sources in the banner: toml < env < arg.
echo 'listen = "127.0.0.1:0"' > lumivale.toml
LUMIVALE_LISTEN=127.0.0.1:0 start "$WORK/run.out" --listen 127.0.0.1:0
stop TERM
check "banner arg source" grep -q "Bolt       127.0.0.1:[0-9]* (arg)" <(sed 's/\x1b\[[0-9;]*m//g' "$WORK/run.out")
LUMIVALE_LISTEN=127.0.0.1:0 start "$WORK/run.out"
stop TERM
check "banner env source" grep -q "Bolt       127.0.0.1:[0-9]* (env)" <(sed 's/\x1b\[[0-9;]*m//g' "$WORK/run.out")
start "$WORK/run.out"
stop TERM
check "banner toml source" grep -q "Bolt       127.0.0.1:[0-9]* (toml)" <(sed 's/\x1b\[[0-9;]*m//g' "$WORK/run.out")
check "banner config line" grep -q "Config     loaded lumivale.toml" <(sed 's/\x1b\[[0-9;]*m//g' "$WORK/run.out")
rm lumivale.toml

# Service mode: nothing on standard output, the service lines in the log, a save on SIGTERM.
mkdir -p "$WORK/svc"
slog="$WORK/svc/lumivale.log.$(date -u +%F)"
LUMIVALE_LOG_DIR="$WORK/svc" start "$slog" --service --listen 127.0.0.1:0 --data "$WORK/svc.lmvb"
stop TERM
check "service exits 0" test "$rc" = 0
check "service writes nothing to stdout" test ! -s "$WORK/run.out"
check "service starting line" grep -q " INFO lumivale_server::service: Lumivale server starting as a service" "$slog"
check "service running line" grep -q " INFO lumivale_server::service: Lumivale server running as a service" "$slog"
check "service stop line" grep -q "Service stop requested, shutting down gracefully" "$slog"
check "service saved" test -s "$WORK/svc.lmvb"

# A port in use fails start-up with status 1 and writes no file.
start "$WORK/run.out" --listen 127.0.0.1:0
port="$(sed 's/\x1b\[[0-9;]*m//g' "$WORK/run.out" | sed -n 's/.*Bolt       127.0.0.1:\([0-9]*\) .*/\1/p' | head -1)"
"$SERVER" --listen "127.0.0.1:$port" --data "$WORK/second.lmvb" >/dev/null 2>"$WORK/err2"
rc2=$?
stop TERM
check "port in use exits 1" test "$rc2" = 1
check "port in use message" grep -q "^Error: .*[Aa]ddress already in use" "$WORK/err2"
check "failed start writes no file" test ! -e "$WORK/second.lmvb"
check "failed start leaves no lock" test ! -e "$WORK/second.lmvb.lock"

# The seed user: stored at once (a SIGKILL right after start keeps it), kept across restarts,
# ignored once users exist, and never printed.
mkdir -p "$WORK/seed"
LUMIVALE_AUTH='admin:s3cret-pass:word' start "$WORK/run.out" --listen 127.0.0.1:0 --data "$WORK/seed"
kill -KILL "$pid"; wait "$pid" 2>/dev/null
check "seed survives SIGKILL" test "$("$INSPECT" users "$WORK/seed/lumivale.lmvb")" = "admin ADMIN"
LUMIVALE_AUTH='other:pw' start "$WORK/run.out" --listen 127.0.0.1:0 --data "$WORK/seed" --log-level debug
stop TERM
check "seed ignored when users exist" grep -q "auth catalog already has users, ignoring auth seed" "$WORK/run.out"
check "banner counts the user" grep -q "Auth       1 user (env)" <(sed 's/\x1b\[[0-9;]*m//g' "$WORK/run.out")
check "users after restart" test "$("$INSPECT" users "$WORK/seed/lumivale.lmvb")" = "admin ADMIN"
check "no password in any output" test -z "$(grep -r 's3cret' "$WORK/run.out" "$WORK/run.err" "$WORK/logs" 2>/dev/null)"
run --listen 127.0.0.1:0 --data "$WORK/seed" --auth admin
check "seed without colon fails even with users" test "$(tail -1 "$WORK/err")" = "Error: auth must be in user:pass format"

# A stored catalogue that cannot be read stops start-up and is left as it was.
# Without the damage the server would start and serve for good: the test fails instead.
if "$INSPECT" users "$WORK/seed/lumivale.lmvb" --set-raw '01 01 61 01 61 01 61 03'; then
  before="$(sha256sum "$WORK/seed/lumivale.lmvb")"
  run --listen 127.0.0.1:0 --data "$WORK/seed"
  check "damaged catalogue exits 1" test "$rc" = 1
  check "damaged catalogue message" grep -q "^Error: stored user catalogue in $WORK/seed/lumivale.lmvb cannot be read: auth catalog deserialization error: " "$WORK/err"
  check "damaged catalogue untouched" test "$before" = "$(sha256sum "$WORK/seed/lumivale.lmvb")"
else
  check "the catalogue could be damaged (lumi-inspect users --set-raw)" false
fi

exit $fail
