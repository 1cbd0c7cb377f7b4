#!/usr/bin/env bash
# The tree algorithms as lumi-inspect prints them: the minimum and maximum spanning forests of a
# small weighted graph with their counts, the objective's refusal, and the Steiner tree between
# two terminals, of the source alone and of an empty target list.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
graph='CREATE (a:T {k: "a"})-[:R {w: 1}]->(b:T {k: "b"})-[:R {w: 2}]->(c:T {k: "c"})-[:R {w: 1}]->(d:T {k: "d"})-[:R {w: 4}]->(e:T {k: "e"}), (a)-[:R {w: 3}]->(c), (b)-[:R {w: 5}]->(e)'
total() {  # total <objective settings>
  echo "CALL lumivale.spanningTree.stream({relationshipWeightProperty: \"w\"$1}) YIELD kind, id WITH kind, id WHERE kind = \"edge\" MATCH ()-[r]->() WHERE id(r) = id RETURN sum(r.w) AS total"
}
same "$("$bin" run "$graph" "$(total '')" \
  'CALL lumivale.spanningTree.stats({relationshipWeightProperty: "w", objective: "max"}) YIELD nodeCount, edgeCount RETURN nodeCount, edgeCount')" \
  "$(printf '%s\n%s' '{"total":8}' '{"nodeCount":5,"edgeCount":4}')" "the minimum spanning tree and its counts"
same "$("$bin" run "$graph" "$(total ', objective: "maximum"')")" '{"total":14}' "the maximum spanning tree"
same "$("$bin" run "$graph" "$(total ', objective: "MIN"')")" \
  '{"error":"runtime error: algorithm `lumivale.spanningTree.stream` failed: invalid algorithm config: objective must be '"'"'minimum'"'"' or '"'"'maximum'"'"', got '"'"'MIN'"'"'"}' \
  "objective MIN"
steiner() {  # steiner <targets>
  echo "MATCH (s:T {k: \"a\"}), (t:T {k: \"e\"}) CALL lumivale.steinerTree.stream({sourceNodeId: id(s), targetNodeIds: $1, relationshipWeightProperty: \"w\"}) YIELD kind RETURN kind, count(*) AS n ORDER BY kind"
}
same "$("$bin" run "$graph" "$(steiner '[id(t)]')")" \
  "$(printf '%s\n%s' '{"kind":"edge","n":2}' '{"kind":"node","n":3}')" "the Steiner tree from a to e"
same "$("$bin" run "$graph" "$(steiner '[id(s)]')")" '{"kind":"node","n":1}' "the source alone"
same "$("$bin" run "$graph" "$(steiner '[]')")" \
  '{"error":"runtime error: algorithm `lumivale.steinerTree.stream` failed: invalid algorithm config: targetNodeIds must contain at least one node"}' \
  "no targets"
echo "tree algorithms: ok"
