#!/usr/bin/env bash
# The neighbour-set similarity procedures as lumi-inspect prints them: the worked examples, the
# orientation of node similarity, the topK and cutoff edges, the empty graph's statistics, the
# settings' and write mode's refusals, and a deadline that stops a long run.
set -u
bin="$1"
source "$(dirname "$0")/deadline_run.sh"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
nodes3='CREATE (a:N {i: 0}), (b:N {i: 1}), (c:N {i: 2})'
pairs() {  # pairs <algorithm> <settings> <statements...>
  local algorithm="$1" settings="$2"
  shift 2
  "$bin" run "$@" "CALL lumivale.$algorithm.stream($settings) YIELD sourceNodeId, targetNodeId, score RETURN sourceNodeId, targetNodeId, score"
}
row() { printf '{"sourceNodeId":%s,"targetNodeId":%s,"score":%s}' "$1" "$2" "$3"; }
both() { printf '%s\n%s' "$(row "$1" "$2" "$3")" "$(row "$2" "$1" "$3")"; }
prefix='{"error":"runtime error: algorithm `lumivale.'

# Node similarity.
same "$(pairs nodeSimilarity '{}' 'CREATE (:N {i: 0})-[:T]->(:N {i: 1})-[:T]->(:N {i: 2})')" \
  "$(both 0 2 1.0)" "nodeSimilarity on a path"
in_star="$nodes3, (a)-[:T]->(c), (b)-[:T]->(c)"
out_star="$nodes3, (c)-[:T]->(a), (c)-[:T]->(b)"
same "$(pairs nodeSimilarity '{orientation: "NATURAL"}' "$in_star")" "$(both 0 1 1.0)" "NATURAL on 0->2<-1"
same "$(pairs nodeSimilarity '{orientation: "REVERSE"}' "$in_star")" "" "REVERSE on 0->2<-1"
same "$(pairs nodeSimilarity '{orientation: "REVERSE"}' "$out_star")" "$(both 0 1 1.0)" "REVERSE on 0<-2->1"
triangle="$nodes3, (a)-[:T]->(b), (b)-[:T]->(c), (c)-[:T]->(a)"
for k in -5 0 1; do
  same "$("$bin" run "$triangle" "CALL lumivale.nodeSimilarity.stream({topK: $k}) YIELD sourceNodeId RETURN sourceNodeId, count(*) AS n ORDER BY sourceNodeId")" \
    "$(printf '%s\n%s\n%s' '{"sourceNodeId":0,"n":1}' '{"sourceNodeId":1,"n":1}' '{"sourceNodeId":2,"n":1}')" "topK $k"
done
same "$(pairs nodeSimilarity '{similarityCutoff: 1.5}' "$in_star")" "" "cutoff 1.5"
same "$("$bin" run 'CALL lumivale.nodeSimilarity.stats({}) YIELD pairCount, meanSimilarity RETURN pairCount, meanSimilarity')" \
  '{"pairCount":0,"meanSimilarity":null}' "nodeSimilarity stats on an empty graph"
same "$("$bin" run 'CALL lumivale.nodeSimilarity.stream({topK: "x"})')" \
  "${prefix}nodeSimilarity.stream\` failed: invalid algorithm config: config key \`topK\` has wrong type (expected integer, got STRING)\"}" \
  "topK as text"
same "$("$bin" run 'CALL lumivale.nodeSimilarity.stream({similarityCutoff: "x"})')" \
  "${prefix}nodeSimilarity.stream\` failed: invalid algorithm config: config key \`similarityCutoff\` has wrong type (expected float, got STRING)\"}" \
  "cutoff as text"
same "$("$bin" run 'CALL lumivale.nodeSimilarity.stream({orientation: "sideways"})')" \
  "${prefix}nodeSimilarity.stream\` failed: invalid algorithm config: config key \`orientation\` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got sideways\"}" \
  "unknown orientation"
same "$("$bin" run 'CALL lumivale.nodeSimilarity.write({})')" \
  "${prefix}nodeSimilarity.write\` failed: invalid algorithm config: writeProperty is required for .write mode\"}" \
  "write without writeProperty"
same "$("$bin" run 'CALL lumivale.nodeSimilarity.write({writeProperty: "x"})')" \
  "${prefix}nodeSimilarity.write\` failed: this algorithm's output cannot be written back as a node property\"}" \
  "write refused"
same "$(deadline_run "$bin" run --fixture complete:1000 --timeout-ms 20 'CALL lumivale.nodeSimilarity.stats({})')" \
  "${prefix}nodeSimilarity.stats\` failed: algorithm cancelled: timeout\"}" "deadline on complete:1000"
# k-nearest neighbours.
same "$(pairs knn '{}' 'CREATE (a:N {i: 0}), (b:N {i: 1}), (c:N {i: 2}), (a)-[:T]->(c), (b)-[:T]->(c)')" \
  "$(both 0 1 1.0)" "knn on a star"
same "$("$bin" run "$triangle" 'CALL lumivale.knn.stream({}) YIELD score RETURN count(*) AS n, max(score) AS s')" \
  '{"n":6,"s":0.3333333333333333}' "knn on a triangle"
same "$("$bin" run 'CALL lumivale.knn.stats({}) YIELD pairCount, meanSimilarity RETURN pairCount, meanSimilarity')" \
  '{"pairCount":0,"meanSimilarity":null}' "knn stats on an empty graph"
same "$("$bin" run 'CALL lumivale.knn.stream({topK: "x"})')" \
  "${prefix}knn.stream\` failed: invalid algorithm config: config key \`topK\` has wrong type (expected integer, got STRING)\"}" \
  "knn topK as text"
same "$("$bin" run 'CALL lumivale.knn.write({})')" \
  "${prefix}knn.write\` failed: invalid algorithm config: writeProperty is required for .write mode\"}" \
  "knn write without writeProperty"

# Cosine similarity.
six='UNWIND range(0, 5) AS i CREATE (:N {i: i})'
six_rels='UNWIND [[0, 2], [0, 3], [1, 2], [1, 4], [1, 5]] AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T]->(b)'
out="$(pairs cosineSimilarity '{}' "$six" "$six_rels")"
printf '%s\n' "$out" | grep -qx "$(row 0 1 0.4082482904638631)" || fail "cosine of {2, 3} and {2, 4, 5}: $out"
same "$("$bin" run "$six" "$six_rels" 'CALL lumivale.cosineSimilarity.stream({}) YIELD sourceNodeId, targetNodeId WHERE sourceNodeId > targetNodeId RETURN count(*) AS n')" \
  '{"n":0}' "cosine answers each pair from its smaller id"
same "$("$bin" run 'CALL lumivale.cosineSimilarity.write({writeProperty: "x"})')" \
  "${prefix}cosineSimilarity.write\` failed: this algorithm's output cannot be written back as a node property\"}" \
  "cosine write refused"
echo "ok"
