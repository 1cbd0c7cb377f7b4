#!/usr/bin/env bash
# lumi-inspect registry DIR names what start-up would open, skip and create in a data directory,
# and the aliases it would load, without changing (or locking) anything in it.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin" sample "$dir/a.lmvb" --nodes 100 >/dev/null || fail "sample a failed"
"$bin" sample "$dir/b.lmvb" --nodes 100 >/dev/null || fail "sample b failed"
echo notes >"$dir/notes.txt"
mkdir "$dir/c.lmvb"
printf '{"z": "a", "y": "b", "z": "b"}' >"$dir/aliases.json"
before=$(cd "$dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
out=$("$bin" registry "$dir") || fail "registry failed: $out"
after=$(cd "$dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
[ "$before" = "$after" ] || fail "files changed: $before / $after"
[ ! -e "$dir/a.lmvb.lock" ] || fail "a lock file was left"
for want in \
  '{"entry":"a.lmvb","action":"open","database":"a",' \
  '{"entry":"b.lmvb","action":"open","database":"b",' \
  '{"entry":"c.lmvb","action":"skip","reason":"not a regular file",' \
  '{"entry":"notes.txt","action":"skip","reason":"extension is not \"lmvb\"",' \
  '{"entry":"aliases.json","action":"skip","reason":"extension is not \"lmvb\"",' \
  "{\"action\":\"create\",\"database\":\"lumivale\",\"path\":\"$dir/lumivale.lmvb\"}" \
  '{"action":"alias","alias":"y","target":"b"}' \
  '{"action":"alias","alias":"z","target":"b"}'; do
  grep -qF "$want" <<<"$out" || fail "missing line $want in: $out"
done
[ "$(wc -l <<<"$out")" -eq 8 ] || fail "expected 8 lines: $out"
# With the default present, nothing is created; a damaged alias file is reported.
out=$("$bin" registry "$dir" --default a) || fail "registry --default failed"
grep -q '"action":"create"' <<<"$out" && fail "created although a.lmvb exists: $out"
printf '{"a": 1}' >"$dir/aliases.json"
out=$("$bin" registry "$dir") || fail "registry failed on a damaged alias file"
grep -qF '"reason":"failed to parse aliases.json: invalid type: expected a string at line 1 column 7"' \
  <<<"$out" || fail "parse failure line: $out"
"$bin" registry "$dir/notes.txt" >/dev/null 2>&1 && fail "a file was accepted as a directory"
echo ok
