#!/usr/bin/env bash
# The topological link-prediction procedures as lumi-inspect prints them: the path and the star,
# each score on them, topK on the star and a cutoff above every score.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
row() { printf '{"sourceNodeId":%s,"targetNodeId":%s,"score":%s}' "$1" "$2" "$3"; }
path='CREATE (:N {i: 0})-[:T]->(:N {i: 1})-[:T]->(:N {i: 2})'
star='CREATE (c:N {i: 0}) WITH c UNWIND range(1, 5) AS i CREATE (c)-[:T]->(:N {i: i})'
pairs() {  # pairs <algorithm> <settings> <statements...>
  local algorithm="$1" settings="$2"
  shift 2
  "$bin" run "$@" "CALL lumivale.$algorithm.stream($settings) YIELD sourceNodeId, targetNodeId, score RETURN sourceNodeId, targetNodeId, score"
}

same "$(pairs adamicAdar '{}' "$path")" "$(row 0 2 1.4426950408889634)" "adamicAdar on the path"
for algorithm in commonNeighbors totalNeighbors preferentialAttachment; do
  same "$(pairs "$algorithm" '{}' "$path")" "$(row 0 2 1.0)" "$algorithm on the path"
done
same "$(pairs resourceAllocation '{}' "$path")" "$(row 0 2 0.5)" "resourceAllocation on the path"
same "$(pairs adamicAdar '{cutoff: 2}' "$path")" "" "adamicAdar with cutoff 2"

out="$(pairs adamicAdar '{}' "$star")"
same "$(printf '%s\n' "$out" | wc -l)" "10" "adamicAdar pairs on the star"
same "$(printf '%s\n' "$out" | grep -c ':0,')" "0" "pairs with the centre"
same "$(printf '%s\n' "$out" | grep -vc '"score":0.6213349345596119}')" "0" "adamicAdar scores on the star"
out="$(pairs commonNeighbors '{topK: 2}' "$star")"
same "$(printf '%s\n' "$out" | wc -l)" "3" "commonNeighbors topK 2 pairs on the star"
same "$(printf '%s\n' "$out" | grep -c '"sourceNodeId":1,')" "2" "pairs with source 1"
same "$(printf '%s\n' "$out" | grep -c '"sourceNodeId":2,')" "1" "pairs with source 2"
echo "ok"
