#!/usr/bin/env bash
# lumi-inspect ml file: decoding a model file, writing it back, and refusing damaged ones.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT

# The small example model: kind gcn-2layer, trained at 2^32 - 1, 3 features, 2 classes, 300
# nodes, 900 entries, no metrics, fingerprint 7, no metadata, weights 01 02.
printf '\x0agcn-2layer\xfc\xff\xff\xff\xff\x03\x02\xfb\x2c\x01\xfb\x84\x03\x00\x07\x00\x02\x01\x02' >"$D/churn.lmvmodel"
out=$("$bin" ml file "$D/churn.lmvmodel") || fail "ml file failed: $out"
[ "$out" = '{"modelKind":"gcn-2layer","trainedAt":4294967295,"featureDim":3,"numClasses":2,"nodeCount":300,"edgeEntries":900,"metrics":{},"fingerprint":7,"metadata":{},"weights":"0102"}' ] ||
  fail "ml file printed: $out"
"$bin" ml file "$D/churn.lmvmodel" --reencode "$D/out" >/dev/null || fail "--reencode failed"
cmp "$D/churn.lmvmodel" "$D/out" || fail "the re-encoded file differs"

# The owner follows the weights, and re-encodes as it was read.
{ cat "$D/churn.lmvmodel"; printf '\x05owner\x03\x04eddy'; } >"$D/owned.lmvmodel"
out=$("$bin" ml file "$D/owned.lmvmodel" --reencode "$D/owned.out") || fail "ml file of an owned model failed: $out"
[ "$out" = '{"modelKind":"gcn-2layer","trainedAt":4294967295,"featureDim":3,"numClasses":2,"nodeCount":300,"edgeEntries":900,"metrics":{},"fingerprint":7,"metadata":{},"weights":"0102","owner":{"user":"eddy","byApiKey":true}}' ] ||
  fail "ml file of an owned model printed: $out"
cmp "$D/owned.lmvmodel" "$D/owned.out" || fail "the re-encoded owned file differs"
rm -f "$D/owned.lmvmodel" "$D/owned.out"

# Metrics and metadata print in key order; the writer puts map entries in key order too, so a
# file written in another order re-encodes to the sorted one, which decodes to the same model.
printf '\x01k\x00\x00\x00\x00\x00\x01\x03acc\x00\x00\x00\x3f\x00\x02\x01b\x012\x01a\x011\x00' >"$D/maps.lmvmodel"
out=$("$bin" ml file "$D/maps.lmvmodel" --reencode "$D/maps.sorted") || fail "ml file of maps failed: $out"
[ "$out" = '{"modelKind":"k","trainedAt":0,"featureDim":0,"numClasses":0,"nodeCount":0,"edgeEntries":0,"metrics":{"acc":0.5},"fingerprint":0,"metadata":{"a":"1","b":"2"},"weights":""}' ] ||
  fail "ml file of maps printed: $out"
printf '\x01k\x00\x00\x00\x00\x00\x01\x03acc\x00\x00\x00\x3f\x00\x02\x01a\x011\x01b\x012\x00' | cmp - "$D/maps.sorted" ||
  fail "the maps were not re-encoded in key order"
again=$("$bin" ml file "$D/maps.sorted") || fail "the re-encoded maps do not decode"
[ "$again" = "$out" ] || fail "the re-encoded maps decode to: $again"
rm -f "$D/maps.lmvmodel" "$D/maps.sorted"

# Cut after 12 bytes: inside trained_at.
head -c 12 "$D/churn.lmvmodel" >"$D/cut.lmvmodel"
out=$("$bin" ml file "$D/cut.lmvmodel" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "the cut file exited $rc, expected 1: $out"
grep -qF "not a valid .lmvmodel file: input ends inside the trained_at" <<<"$out" || fail "the cut file printed: $out"

# Weights length 2^40 with two bytes behind it, under a 1 GB address-space limit: refused
# before anything of that size is reserved.
printf '\x0agcn-2layer\xfc\xff\xff\xff\xff\x03\x02\xfb\x2c\x01\xfb\x84\x03\x00\x07\x00\xfd\x00\x00\x00\x00\x00\x01\x00\x00\x01\x02' >"$D/huge.lmvmodel"
# A sanitizer build reserves terabytes of shadow address space and cannot start under such a
# limit; there the sanitizer's own allocation check takes its place.
limit=1048576
if ldd "$bin" 2>/dev/null | grep -q 'lib[at]san'; then limit=unlimited; fi
out=$( (ulimit -v "$limit"; "$bin" ml file "$D/huge.lmvmodel") 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "the 2^40 weights exited $rc, expected 1: $out"
grep -qF "not a valid .lmvmodel file: input ends inside the weights (declared 1099511627776 bytes, 2 left)" <<<"$out" ||
  fail "the 2^40 weights printed: $out"

# A missing file is a read failure with the same prefix.
out=$("$bin" ml file "$D/absent.lmvmodel" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "a missing file exited $rc"
grep -qF "not a valid .lmvmodel file: No such file or directory" <<<"$out" || fail "a missing file printed: $out"

# lumi-inspect run --models-dir loads the directory as the server does: churn loads, the cut and
# the 2^40 files fail, "out" is no model file.
out=$("$bin" run --models-dir "$D" 'RETURN 1 AS one' 2>&1) || fail "run --models-dir failed: $out"
grep -qF "loaded 1 ML model(s) from $D (2 failed)" <<<"$out" || fail "run --models-dir printed: $out"
grep -qF "[ml] failed to load $D/cut.lmvmodel: input ends inside the trained_at" <<<"$out" ||
  fail "run --models-dir did not name the cut file: $out"
echo "ml file: all passed"
