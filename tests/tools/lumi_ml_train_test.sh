#!/usr/bin/env bash
# lumi-inspect ml train: candidate training and model selection on a synthetic graph.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }

# Both models learn the two-class graph; the last line names the chosen model's key.
for kind in gcn graphsage; do
  out=$("$bin" ml train --nodes 2000 --classes 2 --candidate "$kind:16" --epochs 100) || fail "$kind failed: $out"
  python3 - "$kind" "$out" <<'PY' || fail "$kind printed: $out"
import json, sys
kind, lines = sys.argv[1], [json.loads(l) for l in sys.argv[2].splitlines()]
assert len(lines) == 2, lines
trial, last = lines
assert trial["description"] == {"gcn": "gcn-2layer", "graphsage": "graphsage-2layer"}[kind] + "-h16-lr0.01", trial
assert trial["testAcc"] >= 0.9 and trial["epochsRun"] == 100 and trial["finalLoss"] < 0.5, trial
assert len(trial["weightsSha256"]) == 64, trial
assert last["modelKey"] == "synthetic-" + trial["description"] and last["best"] == 0, last
assert (last["trainCount"], last["validationCount"], last["testCount"]) == (1400, 0, 600), last
PY
done

# The same weights for any number of workers; another seed, other weights.
one=$("$bin" ml train --nodes 2000 --classes 2 --candidate gcn:16 --epochs 100 --workers 1) || fail "1 worker failed"
sixteen=$("$bin" ml train --nodes 2000 --classes 2 --candidate gcn:16 --epochs 100 --workers 16) || fail "16 workers failed"
[ "$one" = "$sixteen" ] || fail "1 and 16 workers differ: $one / $sixteen"
seven=$("$bin" ml train --nodes 2000 --classes 2 --candidate gcn:16 --epochs 100 --seed 7) || fail "seed 7 failed"
sha() { head -1 <<<"$1" | python3 -c 'import json, sys; print(json.load(sys.stdin)["weightsSha256"])'; }
[ "$(sha "$one")" != "$(sha "$seven")" ] || fail "seed 7 gave the weights of seed 42"
# Sixteen workers on a graph of several row blocks, GraphSAGE too.
for kind in gcn graphsage; do
  a=$("$bin" ml train --nodes 9000 --classes 3 --candidate "$kind:8" --epochs 3 --workers 1) || fail "$kind 9000 failed"
  b=$("$bin" ml train --nodes 9000 --classes 3 --candidate "$kind:8" --epochs 3 --workers 16) || fail "$kind 9000 x16 failed"
  [ "$a" = "$b" ] || fail "$kind on 9000 nodes: 1 and 16 workers differ: $a / $b"
done

# Split sizes: 10 labelled at 0.7 / 0.15 give 7 / 1 / 2; a fraction above 1 is refused.
out=$("$bin" ml train --nodes 40 --labelled 10 --train-fraction 0.7 --validation-fraction 0.15 --candidate gcn:8 --epochs 5) ||
  fail "the small split failed: $out"
last=$(tail -1 <<<"$out")
grep -q '"trainCount":7,"validationCount":1,"testCount":2}' <<<"$last" || fail "the small split ended: $last"
out=$("$bin" ml train --nodes 40 --labelled 10 --train-fraction 1.5 --candidate gcn:8 --epochs 5 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "--train-fraction 1.5 exited $rc: $out"
grep -qF "split fractions must lie in [0, 1] and add up to at most 1 (train 1.5, validation 0)" <<<"$out" ||
  fail "--train-fraction 1.5 printed: $out"

# Grids: learning rates outside, hidden sizes inside; patience without a validation set; no epochs.
out=$("$bin" ml train --candidate gcn:8 --learning-rates 0.1,0.01 --hidden-sizes 16,64 --epochs 3) ||
  fail "the grid failed: $out"
python3 - "$out" <<'PY' || fail "the grid printed: $out"
import json, sys
lines = [json.loads(l) for l in sys.argv[1].splitlines()]
assert [t["description"] for t in lines[:-1]] == [
    "gcn-2layer-h16-lr0.1", "gcn-2layer-h64-lr0.1", "gcn-2layer-h16-lr0.01", "gcn-2layer-h64-lr0.01"], lines
assert lines[-1]["modelKey"] == "synthetic-" + lines[lines[-1]["best"]]["description"], lines
PY
out=$("$bin" ml train --candidate gcn:8 --patience 3 --epochs 50) || fail "patience failed: $out"
grep -q '"epochsRun":4,' <<<"$(head -1 <<<"$out")" || fail "patience 3 printed: $out"
out=$("$bin" ml train --candidate gcn:8 --epochs 0) || fail "no epochs failed: $out"
grep -q '"epochsRun":0,.*"finalLoss":null,' <<<"$(head -1 <<<"$out")" || fail "no epochs printed: $out"

# Bad usage exits 2 with a reason.
while IFS='|' read -r name args expect; do
  # shellcheck disable=SC2086
  out=$("$bin" ml train $args 2>&1); rc=$?
  [ "$rc" -eq 2 ] || fail "$name exited $rc, expected 2: $out"
  grep -qF "$expect" <<<"$out" || fail "$name printed: $out"
done <<'CASES'
unknown kind|--candidate mlp:8|unknown candidate 'mlp:8'
bad hidden|--candidate gcn:x|needs a whole hidden size
zero hidden|--candidate gcn:0|hidden sizes take 1 to 4096
too many labelled|--nodes 10 --labelled 11|exceeds the 10 nodes
no nodes|--nodes 0|train takes 1 to
CASES
echo "ok"
