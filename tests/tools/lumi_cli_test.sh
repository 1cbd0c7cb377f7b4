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

# Database files: sample writes one, file describes it, dump reads it without changing it.
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$bin" sample "$tmp/s.lmvb" --nodes 200 --seed 7 >/dev/null || fail "sample failed"
f=$("$bin" file "$tmp/s.lmvb") || fail "file failed: $f"
grep -q "^version 6$" <<<"$f" || fail "file printed no version 6: $f"
pages=$(( ($(stat -c %s "$tmp/s.lmvb") - 4096) / 16384 ))
grep -q "^page_count $pages$" <<<"$f" || fail "file printed a page_count other than $pages: $f"
grep -q "NodeRecords: .* 200 live slots" <<<"$f" || fail "file printed no 200 live node records: $f"
grep -q "checksum failures 0" <<<"$f" || fail "file reported checksum failures: $f"
[ "$(grep -c '^meta section' <<<"$f")" -eq 9 ] || fail "file printed other than nine meta sections: $f"
before=$(sha256sum "$tmp"/s.lmvb*)
d1=$("$bin" dump "$tmp/s.lmvb") || fail "dump failed"
d2=$("$bin" dump "$tmp/s.lmvb") || fail "second dump failed"
[ "$d1" = "$d2" ] || fail "two dumps differ"
[ "$(grep -c '^{"node":' <<<"$d1")" -eq 200 ] || fail "dump printed other than 200 nodes"
for kind in index rel_index constraint vector_index fulltext_index point_index text_index; do
  grep -q "^{\"$kind\":" <<<"$d1" || fail "dump printed no $kind of the sample"
done
[ "$(sha256sum "$tmp"/s.lmvb*)" = "$before" ] || fail "dump changed the file"
printf 'not a database file at all, but long enough to hold a header %04096d' 0 > "$tmp/bad.lmvb"
"$bin" file "$tmp/bad.lmvb" >/dev/null 2>&1 && fail "file accepted a foreign file"
echo "ok"
