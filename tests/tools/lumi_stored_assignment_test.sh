#!/usr/bin/env bash
# Modularity and conductance of a stored community assignment as lumi-inspect prints them: two
# triangles joined by one relationship, communities told apart by kind, the statistics-only modes
# and the settings' refusals.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
nodes='UNWIND range(0, 5) AS i CREATE (:N {i: i, c: i / 3})'
rels='UNWIND [[0, 1], [1, 2], [2, 0], [3, 4], [4, 5], [5, 3], [2, 3]] AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T]->(b)'
seventh='{"minConductance":0.14285714285714285,"maxConductance":0.14285714285714285,"meanConductance":0.14285714285714285}'
for orientation in '' ', orientation: "UNDIRECTED"'; do
  out="$("$bin" run "$nodes" "$rels" \
    "CALL lumivale.modularity.stats({communityProperty: \"c\"$orientation}) YIELD modularity, communityCount RETURN round(modularity, 9) AS q, communityCount" \
    "CALL lumivale.conductance.stats({communityProperty: \"c\"$orientation}) YIELD minConductance, maxConductance, meanConductance RETURN *")"
  same "$out" "$(printf '%s\n%s' '{"q":0.357142857,"communityCount":2}' "$seventh")" "two triangles$orientation"
done

same "$("$bin" run 'CREATE (a:N {c: 1})-[:T]->(b:N {c: 1.0})' \
  'CALL lumivale.modularity.stats({communityProperty: "c"}) YIELD communityCount RETURN communityCount')" \
  '{"communityCount":2}' "1 and 1.0 are two communities"
same "$("$bin" run 'UNWIND range(0, 5) AS i CREATE (:N {i: i, c: 1})' "$rels" \
  'CALL lumivale.conductance.stats({communityProperty: "c"}) YIELD communityCount, minConductance, maxConductance, meanConductance RETURN *')" \
  '{"communityCount":1,"minConductance":0.0,"maxConductance":0.0,"meanConductance":0.0}' "one community"

same "$("$bin" run "$nodes" "$rels" 'CALL lumivale.modularity.stream({communityProperty: "c"})')" "" "stream"
prefix='{"error":"runtime error: algorithm `lumivale.'
same "$("$bin" run 'CALL lumivale.modularity.stats({})')" \
  "${prefix}modularity.stats\` failed: invalid algorithm config: communityProperty is required\"}" "missing setting"
same "$("$bin" run 'CALL lumivale.modularity.stats({communityProperty: null})')" \
  "${prefix}modularity.stats\` failed: invalid algorithm config: config key \`communityProperty\` has wrong type (expected string, got NULL)\"}" \
  "null setting"
same "$("$bin" run 'CALL lumivale.conductance.write({communityProperty: "c"})')" \
  "${prefix}conductance.write\` failed: invalid algorithm config: writeProperty is required for .write mode\"}" \
  "write without writeProperty"
same "$("$bin" run 'CALL lumivale.conductance.write({communityProperty: "c", writeProperty: "x"})')" \
  "${prefix}conductance.write\` failed: this algorithm's output cannot be written back as a node property\"}" \
  "write refused"
echo "ok"
