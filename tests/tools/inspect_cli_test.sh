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
p=$("$bin" props decode '03 03 2A 05 07 03 00 00 00 41 6E 6E') || fail "props decode failed"
[ "$p" = $'3 Int(42)\n7 String("Ann")' ] || fail "props decode printed: $p"
p=$("$bin" props decode '03 03 2A 05 07 03 00 00 00 41 6E 6E' --count 1 2>&1) && fail "props decode with a short count succeeded"
grep -q "9 bytes follow the last of 1 entries" <<<"$p" || fail "props decode --count 1 printed: $p"
e=$("$bin" props decode '03 03 2A 05 07 03 00' 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "props decode of truncated bytes exited 0"
grep -q "entry 2 at byte 3 (key 7): String value is truncated" <<<"$e" || fail "props decode of truncated bytes printed: $e"
j=$("$bin" --json props decode '05 07 03 00 00 00 41 6E 6E') || fail "--json props decode failed"
[ "$j" = '{"key":7,"value":"String(\"Ann\")"}' ] || fail "--json props decode printed: $j"
"$bin" props decode 'zz' >/dev/null 2>&1 && fail "props decode accepted non-hex input"
echo "ok"
