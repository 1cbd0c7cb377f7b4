#!/usr/bin/env bash
# lumivale-cli in a real terminal: a tmux pane 40 columns wide, the command typed as a person
# types it. The table fits the pane (a long cell wraps at word boundaries, no line is wider than
# the pane), while the same query with its output going into a file keeps natural widths.
set -u
cli="$1"
fail() { echo "FAIL: $*"; [ -n "${sock:-}" ] && tmux -S "$sock" capture-pane -p -t t 2>/dev/null; exit 1; }
command -v tmux >/dev/null || fail "tmux is not installed"
tmp=$(mktemp -d)
sock="$tmp/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

tmux -S "$sock" -f /dev/null new-session -d -s t -x 40 -y 60 "env PS1='$ ' bash --norc --noprofile" ||
  fail "tmux did not start"
# Waits (up to a minute) until the pane shows a line matching $1.
wait_for() {
  for _ in $(seq 600); do
    tmux -S "$sock" capture-pane -p -t t | grep -q -- "$1" && return 0
    sleep 0.1
  done
  fail "the pane never showed '$1'"
}
wait_for '^\$'

words="alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar"
cell="${words} papa qu"   # 100 characters
[ "${#cell}" -eq 100 ] || fail "fixture cell is ${#cell} characters"
# Each command ends with its own marker: a line left on the screen by the one before (the pane
# is cleared only once the shell gets to it) is never taken for its answer. The marker is typed
# in two quoted halves, so the typed command wrapping in the narrow pane never shows it whole.
tmux -S "$sock" send-keys -t t "clear; '$cli' -f g.lmvb \"RETURN 1 AS id, '$cell' AS text\"; echo \"end\"-1" Enter
wait_for '^end-1$'
pane=$(tmux -S "$sock" capture-pane -p -t t)
table=$(printf '%s\n' "$pane" | sed -n '/^+/,/^1 row$/p')
[ -n "$table" ] || fail "no table in the pane"
widest=$(printf '%s\n' "$table" | awk '{ if (length($0) > w) w = length($0) } END { print w }')
[ "$widest" -le 40 ] || fail "a line is $widest columns wide"
[ "$widest" -eq 40 ] || fail "the table does not use the pane's width ($widest)"
# The cell's words are all there, in order, none broken: the wrapped lines join back to the text.
joined=$(printf '%s\n' "$table" | grep '^| 1 \|^|    ' | sed 's/^| [ 1] *| //; s/ *|$//' | tr '\n' ' ' |
  sed 's/ *$//')
[ "$joined" = "\"$cell\"" ] || fail "wrapped cell reads '$joined'"
[ "$(printf '%s\n' "$table" | grep -c '^| ')" -ge 4 ] || fail "the cell did not wrap"

# Wide characters count two columns: a cell of ideographs wraps too, and every line of the table
# still begins and ends with a border (a line the terminal had to wrap would not).
wide=$(printf '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e%.0s' $(seq 12))   # 36 ideographs
tmux -S "$sock" send-keys -t t "clear; '$cli' -f g.lmvb \"RETURN 'x' AS k, '$wide' AS w\"; echo \"end\"-2" Enter
wait_for '^end-2$'
table=$(tmux -S "$sock" capture-pane -p -t t | sed -n '/^+/,/^1 row$/p' | sed '$d')
[ "$(printf '%s\n' "$table" | wc -l)" -ge 6 ] || fail "the wide cell did not wrap"
printf '%s\n' "$table" | grep -qv '^[|+].*[|+]$' && fail "a table line overran the pane"

# Into a file the table keeps its natural width: one line holds the whole cell.
tmux -S "$sock" send-keys -t t "clear; '$cli' -f g.lmvb \"RETURN 1 AS id, '$cell' AS text\" >file.txt; echo \"done\"-\$?" Enter
wait_for '^done-0$'
grep -qF "| 1  | \"$cell\" |" file.txt || fail "file output was wrapped: $(cat file.txt)"

echo "PASS"
