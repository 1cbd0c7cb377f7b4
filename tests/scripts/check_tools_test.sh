#!/usr/bin/env bash
# The test-start check: on this machine it passes; with a program taken away it names the program
# and its package and fails.
set -uo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" >"$work/out" 2>&1 || fail "the check fails on this machine: $(cat "$work/out")"

# A PATH holding every program the check looks for but the one taken away.
tools=$(sed -n '/^TOOLS=(/,/^)/p' "$check" | grep -oE '[a-z0-9_]+:' | tr -d :)
for removed in curl tmux sqlite3; do
  bin="$work/bin-$removed"
  mkdir -p "$bin"
  for name in $tools; do
    [ "$name" = "$removed" ] && continue
    f=$(command -v "$name") && ln -s "$f" "$bin/$name"
  done
  if PATH="$bin" /bin/bash "$check" >"$work/out" 2>&1; then
    fail "the check passed without $removed"
  fi
  grep -q "^  $removed (package $removed)$" "$work/out" ||
    fail "the check did not name $removed: $(cat "$work/out")"
  [ "$(grep -c '^  ' "$work/out")" = 1 ] || fail "the check named more than $removed: $(cat "$work/out")"
done
echo "check-tools: names a removed program"
