#!/usr/bin/env bash
# lumi-inspect ml: the graph machine-learning maths from the command line.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }

# The 2 × 2 product and the gradient of the sum of its outputs.
a='"rows": 2, "row_offsets": [0, 2, 3], "col_indices": [0, 1, 1], "values": [0.5, 0.5, 1.0]'
out=$("$bin" ml product "{$a, \"x\": [[1, 2], [3, 4]]}") || fail "ml product failed: $out"
[ "$out" = '{"y":[[2.0,3.0],[3.0,4.0]],"dx":[[0.5,0.5],[1.5,1.5]]}' ] || fail "ml product printed: $out"

out=$("$bin" ml product "{$a, \"x\": [[1, 2], [3, 4], [5, 6]]}" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "a 3-row x exited $rc, expected 1"
grep -q "graph has 2 nodes but feature matrix has 3 rows" <<<"$out" || fail "a 3-row x printed: $out"

# Broken adjacencies are refused, not read past their end.
out=$("$bin" ml product '{"rows": 2, "row_offsets": [0, 1, 2], "col_indices": [0, 7], "values": [1, 1], "x": [[1], [2]]}' 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "a column past the rows exited $rc"
grep -q "invalid adjacency: entry 1 has column 7" <<<"$out" || fail "a column past the rows printed: $out"

# Bad usage exits 2 with a reason.
while IFS='|' read -r name arg expect; do
  out=$("$bin" ml product "$arg" 2>&1); rc=$?
  [ "$rc" -eq 2 ] || fail "$name exited $rc, expected 2: $out"
  grep -qF "$expect" <<<"$out" || fail "$name printed: $out"
done <<'CASES'
malformed JSON|{"rows": 2,|malformed JSON
not an object|[1, 2]|must be a JSON object
negative offset|{"rows": 1, "row_offsets": [0, -1], "col_indices": [], "values": [], "x": [[1]]}|not an unsigned 32-bit number
ragged x|{"rows": 2, "row_offsets": [0, 0, 0], "col_indices": [], "values": [], "x": [[1, 2], [3]]}|row 1 of "x" has 1 values, row 0 has 2
text value|{"rows": 1, "row_offsets": [0, 1], "col_indices": [0], "values": ["a"], "x": [[1]]}|not a number
CASES
"$bin" ml >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "ml without a subcommand exited $rc, expected 2"
"$bin" ml nosuch >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "ml nosuch exited $rc, expected 2"
# Gradients of both models against finite differences, the same loss on every run.
for model in gcn graphsage; do
  first=$("$bin" ml gradcheck --model "$model" --seed 1) || fail "gradcheck $model failed: $first"
  second=$("$bin" ml gradcheck --model "$model" --seed 1) || fail "gradcheck $model failed again"
  python3 - "$first" "$second" <<'PY' || fail "gradcheck $model printed: $first / $second"
import json, sys
a, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])
assert a["maxRelativeError"] < 1e-6, a
assert set(a["relativeErrors"]) == {"layer1.weight", "layer1.bias", "layer2.weight", "layer2.bias", "input"}, a
assert max(a["relativeErrors"].values()) == a["maxRelativeError"], a
assert a["loss"] == b["loss"] and a["loss"] > 0, (a, b)
PY
done
out=$("$bin" ml gradcheck --model mlp 2>&1); rc=$?
[ "$rc" -eq 2 ] || fail "an unknown model exited $rc, expected 2"
grep -q "unknown model 'mlp'" <<<"$out" || fail "an unknown model printed: $out"

# The fingerprint is FNV-1a 64 over the four counts as little-endian 64-bit numbers.
want=$(python3 -c '
import struct
h = 0xcbf29ce484222325
for b in struct.pack("<4Q", 300, 900, 3, 2):
    h = ((h ^ b) * 0x100000001b3) % 2**64
print("{\"fingerprint\":%d}" % h)')
out=$("$bin" ml fingerprint 300 900 3 2) || fail "ml fingerprint failed"
[ "$out" = "$want" ] || fail "ml fingerprint printed $out, expected $want"

while read -r text want; do
  out=$("$bin" ml hidden "$text") || fail "ml hidden $text failed"
  [ "$out" = "{\"hidden\":$want}" ] || fail "ml hidden $text printed: $out"
done <<'CASES'
gcn-2layer-h64-lr0 64
gcn-hx-h16 null
hidden-h8 null
CASES
echo "ok"
