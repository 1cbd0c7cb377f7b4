#!/usr/bin/env bash
# lumivale-cli at a terminal as a person uses it: the program runs in a tmux pane (120x40,
# TERM=xterm-256color, a private HOME), entries are typed key by key, and the test reads the
# screen. Once against a database file opened in the shell's own process, once against a real
# lumivale-server on loopback.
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
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
command -v tmux >/dev/null || fail "tmux is not installed"
mkdir -p "$tmp/home" "$tmp/work" "$tmp/outer"
# The panes inherit these; a history file written where it should not be lands in $tmp.
export HOME="$tmp/outer" USERPROFILE="$tmp/outer"
cd "$tmp/work" || exit 1

# start NAME PROMPT [--unset=VAR ...] [VAR=VALUE ...] -- cli arguments: a fresh pane running the shell in
# $tmp/work; waits for the first prompt.
start() {
  local name="$1" prompt="$2"; shift 2
  # env takes its --unset options before any assignment.
  local unsets=() envs=()
  while [ "$1" != "--" ]; do
    case "$1" in --unset=*) unsets+=("$1") ;; *) envs+=("$1") ;; esac
    shift
  done
  shift
  [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
  sock="$tmp/$name.sock"
  PROMPT="$prompt"
  local args
  args=$(printf "'%s' " "$@")
  tmux -S "$sock" -f /dev/null new-session -d -s t -x 120 -y 40 \
    "cd '$tmp/work'; env ${unsets[*]:-} TERM=xterm-256color ${envs[*]:-} '$cli' $args; echo \"cli-ended \$?\"; sleep 600" ||
    fail "tmux did not start"
  wait_count "^${PROMPT% }" 1
}
# Everything the pane showed, scrolled-off lines included.
screen() { tmux -S "$sock" capture-pane -p -S - -t t; }
visible() { tmux -S "$sock" capture-pane -p -t t; }
# Waits (up to a minute) until at least $2 lines of the pane match $1.
wait_count() {
  for _ in $(seq 600); do
    [ "$(screen | grep -c -- "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "the pane never showed $2 lines matching '$1'"
}
wait_screen() { wait_count "$1" 1; }
prompts() { screen | grep -c -- "^${PROMPT% }"; }
# type_text and keys: tmux_keys.sh.
source "$here/tmux_keys.sh"
# Types an entry, presses Enter and waits for the next prompt.
enter() {
  local before
  before=$(prompts)
  type_text "$1"
  keys Enter
  wait_count "^${PROMPT% }" $((before + 1))
}
# The lines the pane shows after the last line equal to $1, up to the next prompt.
after_entry() {
  screen | awk -v e="$1" -v p="^${PROMPT% }" '$0 == e { n = NR; delete seen; next }
    n && $0 ~ p { n = 0 } n { seen[++k] = $0 } END { for (i = 1; i <= k; i++) print seen[i] }'
}
# Compares what the pane shows after the last line equal to $1, up to the next prompt (the
# timing line's figure left out), with $2.
check_after() {
  local got
  got=$(screen | awk -v e="$1" -v p="^${PROMPT% }" '
    $0 == e { out = ""; on = 1; next }
    on && $0 ~ p { on = 0; last = out }
    on { sub(/Ready, took [0-9.]+(µs|ms)$/, "Ready, took T"); out = out $0 "\n" }
    END { printf "%s.", on ? out : last }')
  [ "$got" = "$2"$'\n.' ] || fail "after '$1' the pane showed:
$got
expected:
$2"
}
# Runs an entry and compares what it printed with $2.
expect_entry() {
  enter "$1"
  check_after "$PROMPT$1" "$2"
}

# ---- A database file in the shell's own process.
"$cli" -f g.lmvb "CREATE (:A {k: 1})-[:R]->(:B)-[:R]->(:C)" >/dev/null || fail "fixture"
start file 'cypher> ' HOME="$tmp/home" NO_COLOR=1 -- -f g.lmvb
banner=$(screen | head -5)
[ "$banner" = "Lumivale CLI v0.8.2
Connected to embedded: g.lmvb (3 nodes, 2 edges)
Type :help for commands, :quit to exit

cypher>" ] || fail "banner: $banner"

expect_entry "CREATE (:Person {name: 'Ann'});" "1 nodes created, 1 properties set, 1 labels added
Ready, took T
"
expect_entry ":param n => 007" "  \$n = 7"
# An entry without ";" goes on at the next line; the statement keeps its line break.
type_text "RETURN"
keys Enter
enter '$n AS v;'
check_after '$n AS v;' "+---+
| v |
+===+
| 7 |
+---+
1 row
Ready, took T
"
# The completion names followed the CREATE above; Ctrl+C drops the half-typed entry.
type_text "MATCH (p:Pers"
keys Tab
wait_screen '^cypher> MATCH (p:Person$'
before=$(prompts)
keys C-c
wait_count "^${PROMPT% }" $((before + 1))
screen | grep -A1 -x 'cypher> MATCH (p:Person' | tail -1 | grep -qx '\^C' ||
  fail "no ^C under the interrupted entry"
# ":he" completes colon commands whatever their case, the shortest first: :help, not :HEADERS.
type_text ":he"
keys Tab
wait_screen '^cypher> :help$'
before=$(prompts)
keys C-c
wait_count "^${PROMPT% }" $((before + 1))
type_text ":HE"
keys Tab
wait_screen '^cypher> :help$'
before=$(prompts)
keys C-c
wait_count "^${PROMPT% }" $((before + 1))
# A blank entry prints nothing; ";" alone prints one empty line.
enter "   "
screen | awk 'prev == "cypher>" && /^cypher>/ { found = 1 } { prev = $0 } END { exit !found }' ||
  fail "a blank entry printed something"
expect_entry ";" ""
expect_entry ":format json" "Output format set to Json"
expect_entry "RETURN 1 AS a;" '{"a":1}
Ready, took T
'
expect_entry "BEGIN;" "ERROR: Explicit transactions not supported in embedded mode (each query auto-commits)
"
expect_entry ":use x" "Error: Database switching is not supported in embedded mode"
expect_entry ":use" "No database selected."
# A failing statement does not stop the next one of the same entry.
enter "RETURN nope; RETURN 2 AS y;"
after=$(after_entry "cypher> RETURN nope; RETURN 2 AS y;")
case "$after" in "ERROR: "*'{"y":2}'*"Ready, took "*) ;; *) fail "failed then good statement: $after" ;; esac
expect_entry ":PARAMS" "Unknown command ':PARAMS'. Type :help for available commands."
# :clear empties the screen and puts the prompt at the top.
before=$(prompts)
type_text ":clear"
keys Enter
for _ in $(seq 600); do [ "$(visible | head -1)" = "cypher>" ] && break; sleep 0.1; done
[ "$(visible | head -1)" = "cypher>" ] || fail "after :clear the screen begins: $(visible | head -2)"
keys C-d
wait_screen '^cli-ended'
visible | grep -qx 'Bye!' || fail "no Bye! at Ctrl+D"
visible | grep -qx 'cli-ended 0' || fail "status at Ctrl+D: $(visible | grep cli-ended)"

h="$tmp/home/.lumivale_history"
[ -f "$h" ] || fail "no history file"
[ "$(stat -c %a "$h")" = 600 ] || fail "history file mode $(stat -c %a "$h")"
[ "$(head -1 "$h")" = "#V2" ] || fail "history file begins: $(head -1 "$h")"
grep -qxF 'RETURN\n$n AS v;' "$h" || fail "multi-line entry in the history: $(cat "$h")"
grep -qxF ":param n => 007" "$h" || fail "colon command in the history: $(cat "$h")"
grep -qx 'MATCH (p:Person' "$h" && fail "the interrupted entry reached the history"
[ "$(tail -1 "$h")" = ":clear" ] || fail "last history entry: $(tail -1 "$h")"

# The history is there again next time, and the write of the first run was kept.
start again 'cypher> ' HOME="$tmp/home" NO_COLOR=1 -- -f g.lmvb
screen | grep -qx 'Connected to embedded: g.lmvb (4 nodes, 2 edges)' || fail "second banner"
keys Up
wait_screen '^cypher> :clear$'
keys C-u
expect_entry "MATCH (n:Person) RETURN n.name AS name;" '+-------+
| name  |
+=======+
| "Ann" |
+-------+
1 row
Ready, took T
'
type_text ":quit"
keys Enter
wait_screen '^cli-ended 0'

# Neither HOME nor USERPROFILE: the shell works and writes no history file anywhere.
rm -f "$h"
start nohome 'cypher> ' --unset=HOME --unset=USERPROFILE NO_COLOR=1 -- -f g.lmvb
expect_entry "RETURN 3 AS z;" "+---+
| z |
+===+
| 3 |
+---+
1 row
Ready, took T
"
type_text ":q"
keys Enter
wait_screen '^cli-ended 0'
[ -e "$h" ] && fail "a history file appeared without HOME"
[ -n "$(find "$tmp" -name .lumivale_history)" ] && fail "a history file appeared: $(find "$tmp" -name .lumivale_history)"

# A terminal the editor cannot drive is read line by line under the same prompt.
start dumb 'cypher> ' HOME="$tmp/home" NO_COLOR=1 TERM=dumb -- -f g.lmvb
type_text "MATCH (n:Person)"
keys Enter
type_text "RETURN count(n) AS c;"
keys Enter
wait_count '^Ready, took ' 1
check_after "RETURN count(n) AS c;" "+---+
| c |
+===+
| 1 |
+---+
1 row
Ready, took T
"
keys C-d
wait_screen '^cli-ended 0'
screen | grep -q 'Bye!$' || fail "no Bye! at the end of plain input"

# ---- A real server on loopback.
log="$tmp/server.log"
NO_COLOR=1 "$server" --data "$tmp/data" --listen 127.0.0.1:0 --http-listen none --grpc-listen none \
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

start bolt 'lumivale> ' HOME="$tmp/home" NO_COLOR=1 -- -b "bolt://127.0.0.1:$port"
screen | grep -qx "Connected to bolt://127.0.0.1:$port, database 'lumivale' (0 nodes, 0 edges)" ||
  fail "server banner: $(screen | head -3)"
enter "CREATE DATABASE other;"
PROMPT='other> '
expect_entry_on_switch() {
  local before
  before=$(screen | grep -c '^other>')
  type_text ":use other"
  keys Enter
  wait_count '^other>' $((before + 1))
  screen | grep -qx "Switched to database 'other'." || fail "no switch line: $(screen | tail -5)"
}
expect_entry_on_switch
expect_entry ":use" "Current database: other"
expect_entry ":use nope" "Database 'nope' not found. Use SHOW DATABASES to list available databases."
expect_entry "BEGIN;" "Transaction started.
"
expect_entry "CREATE (:T);" "1 nodes created, 1 labels added
Ready, took T
"
expect_entry "COMMIT;" "Transaction committed.
"
enter "RETURN x; RETURN 1 AS y;"
after=$(after_entry "other> RETURN x; RETURN 1 AS y;")
case "$after" in "ERROR: "*"| y |"*"| 1 |"*"Ready, took "*) ;; *) fail "failed then good statement: $after" ;; esac
# The nodes went to the database switched to, and completion knows the label of a write.
expect_entry "CREATE (:Tramway);" "1 nodes created, 1 labels added
Ready, took T
"
type_text "MATCH (t:Tram"
keys Tab
wait_screen '^other> MATCH (t:Tramway$'
keys C-u
expect_entry "MATCH (t:T|Tramway) RETURN count(t) AS c;" "+---+
| c |
+===+
| 2 |
+---+
1 row
Ready, took T
"
type_text ":exit"
keys Enter
wait_screen '^cli-ended 0'
screen | grep -qx 'Bye!' || fail "no Bye! at :exit"
echo "PASS"
