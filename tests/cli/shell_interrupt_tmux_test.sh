#!/usr/bin/env bash
# lumivale-cli at a terminal when an answer goes wrong: an answer too large to take, Ctrl+C while
# a statement runs (against a real lumivale-server and against a database file opened in the
# shell's own process), and a server killed while the shell waits for its answer. The program
# runs in a tmux pane (120x40, a private HOME); the test reads the screen.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cli="$1"
server="$2"
tmp=$(mktemp -d)
sock=""
server_pid=""
fail() {
  echo "FAIL: $*"
  if [ -n "$sock" ]; then tmux -S "$sock" capture-pane -p -S - -t t 2>/dev/null; fi
  exit 1
}
cleanup() {
  [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
  if [ -n "$server_pid" ]; then kill -9 "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
command -v tmux >/dev/null || fail "tmux is not installed"
# Waits are stretched on a slow machine.
scale="${LUMIVALE_TEST_TIME_SCALE:-1}"
scaled_tenths() { awk -v s="$1" -v f="$scale" 'BEGIN { f += 0; if (f <= 0) f = 1; printf "%d", s * 10 * f }'; }
mkdir -p "$tmp/home" "$tmp/work"
export HOME="$tmp/home" USERPROFILE="$tmp/home"
cd "$tmp/work" || exit 1
history="$tmp/home/.lumivale_history"

# start NAME PROMPT cli-arguments...: a fresh pane running the shell; waits for the first prompt.
start() {
  local name="$1" prompt="$2"; shift 2
  [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
  sock="$tmp/$name.sock"
  PROMPT="$prompt"
  local args
  args=$(printf "'%s' " "$@")
  tmux -S "$sock" -f /dev/null new-session -d -s t -x 120 -y 40 \
    "cd '$tmp/work'; env TERM=xterm-256color NO_COLOR=1 HOME='$tmp/home' '$cli' $args; echo \"cli-ended \$?\"; sleep 600" ||
    fail "tmux did not start"
  wait_count "^${PROMPT% }" 1 60
}
screen() { tmux -S "$sock" capture-pane -p -S - -t t; }
# wait_count PATTERN N SECONDS: until at least N lines of the pane match, at most SECONDS (scaled).
wait_count() {
  local tenths
  tenths=$(scaled_tenths "$3")
  for _ in $(seq "$tenths"); do
    [ "$(screen | grep -c -- "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "within $3 s the pane never showed $2 lines matching '$1'"
}
prompts() { screen | grep -c -- "^${PROMPT% }"; }
# type_text and keys: tmux_keys.sh.
source "$here/tmux_keys.sh"

# start_server: a server on a free loopback port, in $port.
start_server() {
  local log="$tmp/server.$1.log"
  NO_COLOR=1 "$server" --data "$tmp/data.$1" --listen 127.0.0.1:0 --http-listen none \
    --grpc-listen none >"$log" 2>&1 &
  server_pid=$!
  port=""
  for _ in $(seq 1 300); do
    port=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -oP '^\s*Bolt\s+\S*:\K\d+' | head -1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "server did not start: $(cat "$log")"
    sleep 0.1
  done
  [ -n "$port" ] || fail "server printed no Bolt port: $(cat "$log")"
}

# cancel_sleep: Ctrl+C during a 20-second statement gives "cancelled" and the prompt within 2 s,
# and the session then runs the next statement.
cancel_sleep() {
  local before
  before=$(prompts)
  type_text "CALL apoc.util.sleep(20000) RETURN 1 AS slept;"
  keys Enter
  sleep 1
  [ "$(prompts)" -eq "$before" ] || fail "the sleeping statement ended before Ctrl+C"
  keys C-c
  wait_count '^cancelled$' 1 2
  wait_count "^${PROMPT% }" $((before + 1)) 2
  screen | grep -q '| slept' && fail "the cancelled statement printed its result"
  before=$(prompts)
  type_text "RETURN 2 AS two;"
  keys Enter
  wait_count '^| 2 ' 1 10
  wait_count "^${PROMPT% }" $((before + 1)) 10
}

# ---- A real server: an answer too large, then Ctrl+C.
start_server big
start bolt 'lumivale> ' -b "bolt://127.0.0.1:$port"
# Typed at once: the second entry waits in the terminal while the first one's answer is refused.
type_text "RETURN range(1, 3500000) AS l;"
keys Enter
type_text "RETURN 1;"
keys Enter
wait_count '^ERROR: answer too large ([0-9]* bytes, at most 16 MiB)$' 1 10
wait_count '^1 row$' 1 10
screen | awk '/^ERROR: answer too large/ { e = NR } /^\| 1 +\|$/ && e && NR > e { one = NR }
  END { exit !(e && one) }' || fail "the error and then 1 were not shown in this order"

cancel_sleep
# Every accepted line is in the history file already, while the shell still runs.
for line in "RETURN range(1, 3500000) AS l;" "RETURN 1;" "CALL apoc.util.sleep(20000) RETURN 1 AS slept;" \
  "RETURN 2 AS two;"; do
  grep -qxF "$line" "$history" || fail "the history file lacks '$line': $(cat "$history")"
done
# Ctrl+C at the prompt drops the half-typed line; Ctrl+D leaves.
type_text "MATCH (n) RETURN"
before=$(prompts)
keys C-c
wait_count "^${PROMPT% }" $((before + 1)) 10
keys C-d
wait_count '^cli-ended 0$' 1 10
grep -qxF "MATCH (n) RETURN" "$history" && fail "the dropped line reached the history"

# ---- The server killed while the shell waits: "connection lost" and the prompt back.
start bolt2 'lumivale> ' -b "bolt://127.0.0.1:$port"
before=$(prompts)
type_text "CALL apoc.util.sleep(20000) RETURN 1 AS slept;"
keys Enter
sleep 1
kill -9 "$server_pid"
wait "$server_pid" 2>/dev/null
server_pid=""
wait_count '^ERROR: connection lost$' 1 10
wait_count "^${PROMPT% }" $((before + 1)) 10
keys C-d
wait_count '^cli-ended 0$' 1 10

# --query against a server killed mid-answer: the same text, and a failing exit status.
start_server killed
( sleep 1; kill -9 "$server_pid" ) &
killer=$!
"$cli" -b "127.0.0.1:$port" --query "CALL apoc.util.sleep(20000) RETURN 1 AS slept" \
  >"$tmp/query.out" 2>"$tmp/query.err"
status=$?
wait "$killer"
wait "$server_pid" 2>/dev/null
server_pid=""
[ "$status" -ne 0 ] || fail "--query exited with 0 after the server went away"
grep -qx 'ERROR: connection lost' "$tmp/query.err" || fail "--query printed: $(cat "$tmp/query.err")"

# --query, a script and piped statements ended by a termination request: the statement under way
# is cancelled, "cancelled" is printed, no later statement runs, and the status is the signal's.
start_server signalled
printf 'CALL apoc.util.sleep(20000) RETURN 1 AS slept;\nCREATE (:After);\n' >"$tmp/two.cypher"
for mode in query script piped; do
  case "$mode" in
    query) "$cli" -b "127.0.0.1:$port" --query "$(cat "$tmp/two.cypher")" \
      >"$tmp/sig.out" 2>"$tmp/sig.err" & ;;
    script) "$cli" -b "127.0.0.1:$port" --script "$tmp/two.cypher" \
      >"$tmp/sig.out" 2>"$tmp/sig.err" & ;;
    piped) "$cli" -b "127.0.0.1:$port" <"$tmp/two.cypher" >"$tmp/sig.out" 2>"$tmp/sig.err" & ;;
  esac
  cli_pid=$!
  sleep 1
  kill -0 "$cli_pid" 2>/dev/null || fail "$mode: the shell ended before the signal: $(cat "$tmp/sig.err")"
  kill -TERM "$cli_pid"
  wait "$cli_pid"
  status=$?
  [ "$status" -eq 143 ] || fail "$mode: status $status after SIGTERM ($(cat "$tmp/sig.err"))"
  grep -qx 'cancelled' "$tmp/sig.out" || fail "$mode: printed $(cat "$tmp/sig.out" "$tmp/sig.err")"
  grep -q 'slept' "$tmp/sig.out" && fail "$mode: the cancelled statement printed its result"
done
after=$("$cli" -b "127.0.0.1:$port" --format csv --query 'MATCH (n:After) RETURN count(n) AS c')
[ "$(echo "$after" | tail -1)" = "0" ] || fail "a statement after the cancelled one ran: $after"
kill "$server_pid"; wait "$server_pid" 2>/dev/null; server_pid=""

# ---- A database file in the shell's own process: Ctrl+C stops the engine's statement.
start file 'cypher> ' -f g.lmvb
cancel_sleep
keys C-d
wait_count '^cli-ended 0$' 1 10
echo "PASS"
