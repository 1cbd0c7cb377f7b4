#!/usr/bin/env bash
# The runner's command line over its fixture features (with the fixture test double): listed
# failures keep the run green, regressions, stale and unknown entries fail it, and a missing
# features directory is an error, never a pass over 0 scenarios. Run from the project root.
set -u
fixture="$1"   # lumivale-tck-fixture
runner="$2"    # lumivale-tck
features=tests/tck/fixtures/features
expected=tests/tck/fixtures/expected-failures.txt
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$("$fixture" "$features" --expected "$expected" 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "fixture run exited $rc: $out"
grep -q '^FAIL Sample1:2 .*(expected)$' <<<"$out" || fail "no expected FAIL line for Sample1:2: $out"
[ "$(tail -n1 <<<"$out")" = "3 passed, 1 failed, 1 skipped" ] || fail "closing line: $out"

grep -v '^Sample1:2 ' "$expected" >"$tmp/no2.txt"
out=$("$fixture" "$features" --expected "$tmp/no2.txt" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "an unlisted failure exited 0"
grep -q '^REGRESSION Sample1:2:' <<<"$out" || fail "Sample1:2 not named as a regression: $out"

grep -v '^Sample1:4 ' "$expected" >"$tmp/no4.txt"
out=$("$fixture" "$features" --expected "$tmp/no4.txt" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "an unlisted skip exited 0"
grep -q '^REGRESSION Sample1:4:' <<<"$out" || fail "Sample1:4 not named as a regression: $out"

{ cat "$expected"; echo "Sample1:1 claimed to fail"; } >"$tmp/stale.txt"
out=$("$fixture" "$features" --expected "$tmp/stale.txt" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "a stale entry exited 0"
grep -q '^PASSES NOW Sample1:1: remove it from stale.txt$' <<<"$out" || fail "stale entry: $out"

{ cat "$expected"; echo "Sample1:9 no such scenario"; } >"$tmp/unknown.txt"
out=$("$fixture" "$features" --expected "$tmp/unknown.txt" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "an unknown id exited 0"
grep -q "unknown.txt:4: unknown scenario id Sample1:9" <<<"$out" || fail "unknown id: $out"

{ cat "$expected"; echo "Sample1:2 again"; echo "Sample1:3:1"; } >"$tmp/bad.txt"
out=$("$fixture" "$features" --expected "$tmp/bad.txt" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "repeated id and missing reason exited 0"
grep -q "bad.txt:4: scenario id Sample1:2 repeated" <<<"$out" || fail "repeated id: $out"
grep -q "bad.txt:5: no reason given for Sample1:3:1" <<<"$out" || fail "missing reason: $out"

out=$("$fixture" "$features" --expected "$expected" --only Sample1:3 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "--only Sample1:3 exited $rc: $out"
[ "$(tail -n1 <<<"$out")" = "2 passed, 0 failed, 0 skipped" ] || fail "--only closing line: $out"

for bin in "$runner" "$fixture"; do
  out=$("$bin" /nonexistent 2>&1); rc=$?
  [ "$rc" -ne 0 ] || fail "$bin /nonexistent exited 0"
  grep -q "TCK features not found at /nonexistent" <<<"$out" || fail "/nonexistent: $out"
  mkdir -p "$tmp/empty"
  out=$("$bin" "$tmp/empty" 2>&1); rc=$?
  [ "$rc" -ne 0 ] || fail "$bin over an empty directory exited 0"
  grep -q "TCK features not found at $tmp/empty" <<<"$out" || fail "empty dir: $out"
done

# The conformance program over the engine judges the fixture features alike.
out=$("$runner" "$features" --expected "$expected" 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "lumivale-tck over the fixtures exited $rc: $out"
grep -q '^FAIL Sample1:2 .*(expected)$' <<<"$out" || fail "lumivale-tck: no expected FAIL line: $out"
[ "$(tail -n1 <<<"$out")" = "3 passed, 1 failed, 1 skipped" ] || fail "lumivale-tck closing: $out"

"$fixture" --bogus >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "an unknown option exited $rc, expected 2"
echo "ok"
