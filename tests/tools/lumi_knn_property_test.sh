#!/usr/bin/env bash
# k-nearest neighbours by node properties as lumi-inspect prints them: four nodes on a line, the
# seeds 0 and 1 alike, a cutoff above every score, the settings' refusals, a topK too large for
# the memory limit refused before anything is drawn, and a deadline ending a long run.
set -u
bin="$1"
source "$(dirname "$0")/deadline_run.sh"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
row() { printf '{"sourceNodeId":%s,"targetNodeId":%s,"score":%s}' "$1" "$2" "$3"; }
line='UNWIND [1.0, 1.0, 5.0, 9.0] AS v CREATE (:N {v: v})'
knn() {  # knn <settings>
  "$bin" run "$line" "CALL lumivale.knnProperty.stream($1) YIELD sourceNodeId, targetNodeId, score RETURN sourceNodeId, targetNodeId, score"
}
prefix='{"error":"runtime error: algorithm `lumivale.knnProperty.stream` failed: invalid algorithm config: '

out="$(knn '{nodeProperties: "v", topK: 3}')"
same "$(printf '%s\n' "$out" | wc -l)" "12" "rows"
same "$(printf '%s\n' "$out" | grep '"sourceNodeId":0,' | head -1)" "$(row 0 1 1.0)" "node 0's first row"
same "$(printf '%s\n' "$out" | grep '"sourceNodeId":1,' | head -1)" "$(row 1 0 1.0)" "node 1's first row"
same "$(printf '%s\n' "$out" | grep '"sourceNodeId":3,' | sed 's/.*"score"://; s/}$//' | tr '\n' ' ')" \
  "0.20000000298023224 0.1111111119389534 0.1111111119389534 " "node 3's scores"
same "$(knn '{nodeProperties: "v", topK: 3, randomSeed: 0}')" \
  "$(knn '{nodeProperties: "v", topK: 3, randomSeed: 1}')" "seeds 0 and 1"
same "$(knn '{nodeProperties: "v", topK: 3, similarityCutoff: 1.5}')" "" "cutoff 1.5"
same "$(knn '{nodeProperties: [1, 2]}')" "${prefix}nodeProperties must list at least one property\"}" \
  "nodeProperties without a text"
same "$(knn '{}')" "${prefix}nodeProperties is required (list of property names)\"}" "no nodeProperties"
same "$("$bin" run --fixture label:200000 --memory-limit 200000000 'CALL lumivale.knnProperty.stats({nodeProperties: ["v"], topK: -1})')" \
  '{"error":"runtime error: algorithm `lumivale.knnProperty.stats` failed: algorithm cancelled: memory limit exceeded"}' \
  "a table too large for the memory limit"
# A large but admissible table: the deadline stops the rounds part-way.
same "$(deadline_run "$bin" run --fixture label:3000 --timeout-ms 50 'CALL lumivale.knnProperty.stats({nodeProperties: ["v"], topK: 2000})')" \
  '{"error":"runtime error: algorithm `lumivale.knnProperty.stats` failed: algorithm cancelled: timeout"}' \
  "a deadline during the rounds"
echo "ok"
