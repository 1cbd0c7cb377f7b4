#!/usr/bin/env bash
# lumi-inspect sample --wal-commits leaves its commits in the redo log alone; rlog lists the
# segment and a clean stop; dump replays the log without changing any file, every time.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
db="$dir/w.lmvb"
"$bin" sample "$db" --nodes 100 --wal-commits 500 >/dev/null || fail "sample failed"
out=$("$bin" rlog "$db") || fail "rlog failed: $out"
[ "$(grep -c '\.rlog\.' <<<"$out")" -eq 1 ] || fail "expected one segment: $out"
grep -q '^w.lmvb.rlog.0000000000 seq=0 base_lsn=0 end=[0-9]* batches=500 above_checkpoint=500$' \
  <<<"$out" || fail "segment line: $out"
grep -q '^stop: clean' <<<"$out" || fail "stop line: $out"
before=$(cd "$dir" && sha256sum w.lmvb*)
for run in 1 2; do
  n=$("$bin" dump "$db" | grep -c '^{"node"')
  [ "$n" -eq 600 ] || fail "dump run $run printed $n nodes"
done
after=$(cd "$dir" && sha256sum w.lmvb*)
[ "$before" = "$after" ] || fail "files changed: $before / $after"
# A damaged record that valid ones follow is refused with the open's text; a file cut short in the
# middle of a record is a tear the scan reports as a cut.
seg="$db.rlog.0000000000"
cp "$seg" "$dir/pristine"
printf 'X' | dd of="$seg" bs=1 seek=164 conv=notrunc 2>/dev/null
out=$("$bin" rlog "$db" 2>&1); [ $? -eq 1 ] || fail "damaged record did not fail: $out"
grep -q 'WAL corrupted: rlog: damaged log in segment .* at lsn 0: .*a valid record follows' \
  <<<"$out" || fail "damaged record printed: $out"
cp "$dir/pristine" "$seg"
truncate -s 5000 "$seg"
out=$("$bin" rlog "$db") || fail "torn log failed: $out"
grep -q '^stop: torn in w.lmvb.rlog.0000000000 at lsn [0-9]*: Truncated' <<<"$out" \
  || fail "torn stop line: $out"
grep -q '^cut: rlog: log cut in segment .*w.lmvb.rlog.0000000000 at lsn [0-9]*: [0-9]* bytes dropped, the file ends [0-9]* bytes short' \
  <<<"$out" || fail "cut line: $out"
out=$("$bin" --json rlog "$db") || fail "torn log failed (json): $out"
grep -q '"stop":"torn",.*"cut":{"segment":"w.lmvb.rlog.0000000000","lsn":[0-9]*,"bytes":[0-9]*,"batches":0,"short_by":[1-9][0-9]*}' \
  <<<"$out" || fail "json cut: $out"
cp "$dir/pristine" "$seg"
# A damaged header beside the file is reported with the open's text.
printf 'XXXX' | dd of="$db.rlog.0000000000" bs=1 seek=0 conv=notrunc 2>/dev/null
out=$("$bin" rlog "$db" 2>&1); [ $? -eq 1 ] || fail "damaged log did not fail: $out"
grep -q 'refusing to open' <<<"$out" || fail "damaged log printed: $out"
echo ok
