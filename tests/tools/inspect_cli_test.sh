#!/usr/bin/env bash
# lumi-inspect's command line: help lists subcommands, bad usage exits 2.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }

help=$("$bin" --help 2>&1) || fail "--help exited non-zero"
grep -q "version" <<<"$help" || fail "--help does not list 'version'"

out=$("$bin" nosuch 2>&1); rc=$?
[ "$rc" -eq 2 ] || fail "unknown subcommand exited $rc, expected 2"
grep -qi "usage" <<<"$out" || fail "unknown subcommand printed no usage: $out"

"$bin" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "no subcommand exited $rc, expected 2"

v=$("$bin" version) || fail "version failed"
grep -q "^lumivale " <<<"$v" || fail "version printed: $v"
j=$("$bin" --json version) || fail "--json version failed"
grep -q '^{"version":"' <<<"$j" || fail "--json version printed: $j"
a=$("$bin" analyze english 'The running dogs') || fail "analyze english failed"
[ "$a" = $'1 run\n2 dog' ] || fail "analyze english printed: $a"
w=$("$bin" analyze whitespace ' Hello,  World again ') || fail "analyze whitespace failed"
[ "$w" = $'0 Hello,\n1 World\n2 again' ] || fail "analyze whitespace printed: $w"
"$bin" analyze porter x >/dev/null 2>&1 && fail "analyze with an unknown analyzer succeeded"
echo "ok"
