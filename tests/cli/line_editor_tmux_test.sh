#!/usr/bin/env bash
# The shell's line editor in a real terminal: the probe runs in a tmux pane (100x30,
# TERM=xterm-256color, a private HOME), keys are typed one after another as a person types
# them, and the test reads the screen, the exact bytes the program wrote and the probe's record
# of every read.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
probe="$1"
fail() {
  echo "FAIL: $*"
  if [ -n "${sock:-}" ]; then tmux -S "$sock" capture-pane -p -t t 2>/dev/null; fi
  [ -f "${out:-}" ] && { echo "--- record:"; cat "$out"; }
  exit 1
}
command -v tmux >/dev/null || fail "tmux is not installed"
tmp=$(mktemp -d)
sock=""
trap '[ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
ESC=$'\033'

# start NAME [env VAR=VALUE ...] -- probe arguments: a fresh pane whose shell records the
# terminal mode, waits for a go, runs the probe, and records the mode again once it ended.
start() {
  local name="$1"; shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  out="$tmp/$name.out"
  bytes="$tmp/$name.bytes"
  : > "$out"
  : > "$bytes"
  # Each run gets a tmux server of its own.
  [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
  sock="$tmp/$name.sock"
  local args
  args=$(printf "'%s' " "$@")
  tmux -S "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
    "stty -g > '$tmp/$name.before'; read go; env TERM=xterm-256color HOME='$tmp/home' ${envs[*]:-} '$probe' $args --out '$out'; echo \"probe-ended \$?\"; stty -g > '$tmp/$name.after'; sleep 600" ||
    fail "tmux did not start"
  for _ in $(seq 100); do [ -s "$tmp/$name.before" ] && break; sleep 0.1; done
  tmux -S "$sock" pipe-pane -o -t t "cat >> '$bytes'"
  tmux -S "$sock" send-keys -t t Enter
  wait_screen '^probe>'
}
# Waits (up to a minute) until the pane shows a line matching $1.
wait_screen() {
  for _ in $(seq 600); do
    tmux -S "$sock" capture-pane -p -t t | grep -q -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed '$1'"
}
# Waits until the record has $1 lines, then checks that line $1 is $2.
expect_record() {
  for _ in $(seq 600); do
    [ "$(wc -l < "$out")" -ge "$1" ] && break
    sleep 0.1
  done
  local got
  got=$(sed -n "${1}p" "$out")
  [ "$got" = "$2" ] || fail "read $1 recorded '$got', expected '$2'"
}
# type_text and keys: tmux_keys.sh.
source "$here/tmux_keys.sh"
screen() { tmux -S "$sock" capture-pane -p -t t; }
# The screen row that begins with the prompt, last one shown.
prompt_row() { screen | grep '^probe>' | tail -1; }
expect_prompt_row() {
  for _ in $(seq 600); do
    [ "$(prompt_row)" = "$(printf 'probe> %s' "$1" | sed 's/ *$//')" ] && return 0
    sleep 0.1
  done
  fail "the prompt row is '$(prompt_row)', expected 'probe> $1'"
}
wait_ended() {
  wait_screen 'probe-ended 0'
  for _ in $(seq 100); do [ -s "$tmp/$1.after" ] && break; sleep 0.1; done
  cmp -s "$tmp/$1.before" "$tmp/$1.after" || fail "$1: the terminal mode was not restored"
}

# --- Typing with colours: entries, completion, continued lines, interrupt, end of input.
history="$tmp/home/h"
start colour -- --names Person,age,agent --history "$history"
type_text 'match (n) return n;'
keys Enter
expect_record 1 'entry "match (n) return n;"'
grep -qF "${ESC}[1;34mmatch${ESC}[0m (n) ${ESC}[1;34mreturn${ESC}[0m n;" "$bytes" ||
  fail "the entry was not drawn with its keywords bold blue"
grep -qF "${ESC}[1;32mprobe> ${ESC}[0m" "$bytes" || fail "the prompt was not bold green"

type_text 'mat'
keys Tab
expect_prompt_row 'MATCH'
keys C-c
expect_record 2 'interrupted'

# Two names share "age": the first Tab extends to it, the second lists both.
type_text 'ag'
keys Tab
expect_prompt_row 'age'
keys Tab
wait_screen '^age  *agent$'
expect_prompt_row 'age'
keys C-c
expect_record 3 'interrupted'

# An entry without its ";" goes on on a new line.
type_text 'RETURN 1'
keys Enter
type_text 'AS x;'
keys Enter
expect_record 4 'entry "RETURN 1\nAS x;"'

# Editing keys: cursor moves by whole characters, words and line ends; kills and yanks.
type_text 'RETRN 1;'
keys Home Right Right Right
type_text 'U'
keys End Enter
expect_record 5 'entry "RETURN 1;"'
type_text "RETURN 'e"$'\xcc\x81'
keys BSpace
type_text "x';"
keys Enter
expect_record 6 "entry \"RETURN 'x';\""
type_text 'RETURN 2 AS two'
keys C-w
type_text 'x'
keys C-y
type_text ';'
keys Enter
expect_record 7 'entry "RETURN 2 AS xtwo;"'
type_text 'RETURN 3 AS y z;'
keys M-b M-b C-d C-d End Enter
expect_record 8 'entry "RETURN 3 AS z;"'

# The history: Up recalls, Ctrl+R finds by any part of an entry.
keys Up
expect_prompt_row 'RETURN 3 AS z;'
keys Up Up
expect_prompt_row "RETURN 'x';"
keys Down
expect_prompt_row 'RETURN 2 AS xtwo;'
keys C-c
expect_record 9 'interrupted'
keys C-r
type_text 'AS x'
wait_screen "^(reverse-i-search)\`AS x': RETURN 2 AS xtwo;$"
type_text ';'
wait_screen "^(reverse-i-search)\`AS x;': RETURN 1$"
keys Enter
expect_record 10 'entry "RETURN 1\nAS x;"'

keys C-d
expect_record 11 'eof'
wait_ended colour
[ "$(head -1 "$history")" = '#V2' ] || fail "the history file does not begin with #V2"
grep -qxF 'RETURN 1\nAS x;' "$history" || fail "the two-line entry is not in the history file"
[ "$(stat -c %a "$history")" = 600 ] || fail "the history file is not private"

# --- A second run starts with the saved history.
start again -- --history "$history"
keys Up
expect_prompt_row 'RETURN 1'
keys C-c
keys C-d
expect_record 2 'eof'
wait_ended again

# --- Many candidates: the question first, then the list a screenful at a time.
names="$tmp/names"
for i in $(seq 100 249); do echo "a_rather_long_property_name_$i"; done > "$names"
start many -- --names-file "$names"
type_text 'x.'
keys Tab Tab
wait_screen '^Display all 150 possibilities? (y or n)$'
keys n
# The first Tab took the line to the names' common start; the answer n leaves it there.
expect_prompt_row 'x.a_rather_long_property_name_'
keys Tab Tab
wait_screen '^Display all 150 possibilities? (y or n)$'
keys y
wait_screen '^--More--$'
screen | grep -q 'a_rather_long_property_name_100  *a_rather_long_property_name_150  *a_rather_long_property_name_200$' ||
  fail "the list is not in columns read downwards"
keys Enter
wait_screen '^a_rather_long_property_name_129 '
keys q
expect_prompt_row 'x.a_rather_long_property_name_'
screen | grep -q 'a_rather_long_property_name_149' && fail "the list went on after q"
keys C-c
keys C-d
expect_record 2 'eof'
wait_ended many

# --- NO_COLOR: nothing coloured, the prompt neither.
start nocolour NO_COLOR=1 -- --names Person
type_text 'match (n) return n;'
keys Enter
expect_record 1 'entry "match (n) return n;"'
keys C-d
expect_record 2 'eof'
wait_ended nocolour
grep -qF "${ESC}[1;34m" "$bytes" && fail "NO_COLOR still coloured a keyword"
grep -qF "${ESC}[1;32m" "$bytes" && fail "NO_COLOR still coloured the prompt"
grep -qF "match (n) return n;" "$bytes" || fail "NO_COLOR: the entry was not echoed"

# --- --no-highlight: the prompt keeps its colour, the entry is plain.
start plain -- --no-highlight
type_text 'match (n) return n;'
keys Enter
expect_record 1 'entry "match (n) return n;"'
keys C-d
wait_ended plain
grep -qF "${ESC}[1;34m" "$bytes" && fail "--no-highlight still coloured a keyword"
grep -qF "${ESC}[1;32mprobe> ${ESC}[0m" "$bytes" || fail "--no-highlight lost the prompt colour"

# --- A dumb terminal: plain prompt, lines as the terminal reads them.
start dumb TERM=dumb -- --names Person
type_text 'RETURN 1'
keys Enter
type_text 'AS x;'
keys Enter
expect_record 1 'entry "RETURN 1\nAS x;"'
keys C-d
expect_record 2 'eof'
wait_ended dumb
grep -qF "${ESC}[" "$bytes" && fail "a dumb terminal got escape sequences"

# --- Ctrl+Z where no shell does job control: nothing stops, and the keys still act at once.
start term -- --names Person
type_text 'mat'
keys C-z
keys Tab
expect_prompt_row 'MATCH'

# --- A termination request while reading leaves the terminal as it was found.
pid=$(pgrep -n -f "^$probe .*$tmp/term.out")
[ -n "$pid" ] || fail "the probe's process was not found"
kill -TERM "$pid"
wait_screen 'probe-ended'
for _ in $(seq 100); do [ -s "$tmp/term.after" ] && break; sleep 0.1; done
cmp -s "$tmp/term.before" "$tmp/term.after" || fail "SIGTERM left the terminal in raw mode"

# --- Ctrl+Z under an interactive shell: the probe stops, the shell gets its terminal back,
# and after fg the entry is drawn again and keys act at once (raw mode is back).
start_shell() {
  [ -n "$sock" ] && tmux -S "$sock" kill-server 2>/dev/null
  sock="$tmp/$1.sock"
  out="$tmp/$1.out"
  : > "$out"
  tmux -S "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
    "env PS1='$ ' TERM=xterm-256color HOME='$tmp/home' bash --norc --noprofile -i" ||
    fail "tmux did not start"
  wait_screen '^\$'
}
start_shell stop
keys "'$probe' --names Person --out '$out'" Enter
wait_screen '^probe>'
type_text 'MATCH (n) RET'
keys C-z
wait_screen 'Stopped'
keys 'fg' Enter
expect_prompt_row 'MATCH (n) RET'
keys Tab
expect_prompt_row 'MATCH (n) RETURN'
type_text ' n;'
keys Enter
expect_record 1 'entry "MATCH (n) RETURN n;"'
keys C-d
expect_record 2 'eof'

# --- A pasted statement arrives in one piece: it is drawn once it is all there, not once per
# character, and its line breaks act as Enter.
start paste -- --names Person
pasted="MATCH (n:Person) WHERE n.name = '$(printf 'x%.0s' $(seq 300))'
RETURN n;"
printf '%s\n' "$pasted" > "$tmp/paste.txt"
tmux -S "$sock" load-buffer -b p "$tmp/paste.txt"
tmux -S "$sock" paste-buffer -b p -t t
expect_record 1 "entry \"MATCH (n:Person) WHERE n.name = '$(printf 'x%.0s' $(seq 300))'\\nRETURN n;\""
drawn=$(grep -o "${ESC}\[1;32mprobe> " "$bytes" | wc -l)
# Drawn once per character that would be about 300 times; on a busy machine tmux hands the paste
# over in more pieces, each drawn once, so the bound leaves room for that.
[ "$drawn" -lt 150 ] || fail "a paste of 300 characters drew the entry $drawn times"
keys C-d
wait_ended paste

# --- A narrower window: the entry is drawn again for the new width, once.
start resize -- --names Person
long="RETURN '$(printf 'a%.0s' $(seq 70))'"
type_text "$long"
# The typed entry is all drawn before the window shrinks, and redrawn for the new width before the
# next key: a resize in the middle of drawing races the terminal's rewrap (as for any program).
for _ in $(seq 100); do
  [ "$(screen | grep -v '^$' | tr -d '\n')" = "probe> $long" ] && break
  sleep 0.1
done
tmux -S "$sock" resize-window -t t -x 40
for _ in $(seq 100); do
  [ "$(screen | grep -v '^$' | tr -d '\n')" = "probe> $long" ] &&
    [ "$(screen | head -1 | wc -c)" = 41 ] && break
  sleep 0.1
done
keys Left Left Left Left Left
type_text 'Y'
want="probe> RETURN '$(printf 'a%.0s' $(seq 66))Yaaaa'"
# On a busy machine the redraw for the new width may still be on its way: wait for the final
# screen as a whole, then say which part of it is wrong.
for _ in $(seq 100); do
  [ "$(screen | grep -c '^probe>')" = 1 ] && [ "$(screen | grep -v '^$' | tr -d '\n')" = "$want" ] &&
    [ "$(screen | head -1 | wc -c)" = 41 ] && break
  sleep 0.1
done
[ "$(screen | grep -c '^probe>')" = 1 ] || fail "after the resize the entry shows more than once"
joined=$(screen | grep -v '^$' | tr -d '\n')
[ "$joined" = "$want" ] ||
  fail "after the resize the screen shows '$joined'"
[ "$(screen | head -1 | wc -c)" = 41 ] || fail "the first row does not fill the narrower window"
keys C-c
expect_record 1 'interrupted'
keys C-d
wait_ended resize

# --- Piped input is read without a prompt and without editing.
rm -f "$tmp/pipe.out"
printf 'RETURN 1\r\nAS x;\r\n:q\n' |
  TERM=dumb "$probe" --out "$tmp/pipe.out" --history "$tmp/pipe.history" > "$tmp/pipe.stdout"
printf '%s\n' 'entry "RETURN 1\r\nAS x;"' 'entry ":q"' 'eof' | cmp -s - "$tmp/pipe.out" ||
  { cat "$tmp/pipe.out"; fail "piped input was not read as whole entries"; }
[ -s "$tmp/pipe.stdout" ] && fail "piped input got a prompt"
[ -e "$tmp/pipe.history" ] && fail "entries read without editing went to the history"
echo "line editor in tmux: all checks passed"
