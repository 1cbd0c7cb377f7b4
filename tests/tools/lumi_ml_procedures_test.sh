#!/usr/bin/env bash
# lumi-inspect run on the classes fixture projected as 'g': train answers a job id at once and
# refuses bad requests (an unknown graph among them) with their texts before any job starts;
# trainStatus of an unknown id fails.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
nc=lumivale.ml.pipeline.nodeClassification
project="CALL gds.graph.project('g', '*', '*', {nodeProperties: ['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'class']})"
setup=("$project" "CALL $nc.create('p')" "CALL $nc.selectFeatures('p', ['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7'])"
  "CALL $nc.addGcn('p', {hidden: 16})" "CALL $nc.create('bare')" "CALL $nc.selectFeatures('bare', ['f0'])")
train="CALL $nc.train('g', {pipeline: 'p', targetProperty: 'class', modelName: 'm'}) YIELD jobId, status RETURN *"

out=$("$bin" run --fixture classes:2000:2 "${setup[@]}" "$train" "$train" 2>&1) || fail "train failed: $out"
python3 - "$out" <<'PY' || fail "lumi-inspect printed: $out"
import json, re, sys
jobs = [j for j in (json.loads(l) for l in sys.argv[1].splitlines()) if "jobId" in j]
assert len(jobs) == 2, jobs
for j in jobs:
    assert j["status"] == "running" and re.fullmatch(r"job-[0-9a-f]+-[0-9a-f]{16}", j["jobId"]), j
assert jobs[0]["jobId"] != jobs[1]["jobId"], jobs
PY

# Each refusal as the last statement of its own run, which stops there.
refused() {  # statement, the text after the prefix
  local got
  got=$("$bin" run --fixture classes:2000:2 "${setup[@]}" "$1" 2>&1) && fail "no error for $1: $got"
  python3 - "$got" "$2" <<'PY' || fail "for $1 lumi-inspect printed: $got"
import json, sys
last = json.loads(sys.argv[1].splitlines()[-1])
assert last == {"error": sys.argv[2]}, last
PY
}
t="runtime error: ML procedure \`$nc.train\` failed: "
refused "CALL $nc.train('g', {pipeline: 'p', targetProperty: 'nope', modelName: 'm'})" \
  "${t}training failed: None of the 2000 nodes have an integer value for 'nope'. Training needs examples — add the property to at least some of your nodes first (e.g. \`MATCH (n) SET n.nope = 0\`), then try again."
refused "CALL $nc.train('g', {pipeline: 'p', targetProperty: 'class', modelName: 'm', epochs: -5})" \
  "${t}training failed: epochs must be between 0 and 100000, got -5"
refused "CALL $nc.train('g', {pipeline: 'bare', targetProperty: 'class', modelName: 'm'})" \
  "${t}argument 'parameterSpace' has wrong type: expected at least one candidate (call addGcn/addGraphSage), got empty"
refused "CALL $nc.train('g', {pipeline: 'p', targetProperty: 'class', modelName: 5})" \
  "${t}missing required argument 'modelName'"
refused "CALL $nc.train('nope', {pipeline: 'p', targetProperty: 'class', modelName: 'm'})" \
  "semantic error: Graph with name \`nope\` does not exist on database \`lumivale\`."
refused "CALL $nc.trainStatus('job-x')" \
  "runtime error: ML procedure \`$nc.trainStatus\` failed: training job 'job-x' not found"
echo ok
