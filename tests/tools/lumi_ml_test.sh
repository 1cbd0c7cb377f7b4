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
echo "ok"
