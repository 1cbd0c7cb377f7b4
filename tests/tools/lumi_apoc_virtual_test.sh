#!/usr/bin/env bash
# Virtual values, node grouping, graph generators and truncation as lumi-inspect runs them.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { tr '\n' ';'; }
moved_each() { while read -r line; do echo "$line" | moved; done; }
# The counters a --summary line reports, without the ones at 0.
moved() { sed -n 's/.*"stats":{\([^}]*\)}.*/\1/p' | tr ',' '\n' | grep -v ':0$' | tr '\n' ' '; echo; }

same "$("$bin" run 'CALL apoc.create.vNode(["Person"], {name: "Ann"}) YIELD node RETURN labels(node) AS l, node.name AS n, id(node) >= 4611686018427387904 AS v' \
  'CALL apoc.create.virtualPath(["A"], {x: 1}, "R", {w: 2}, ["B"], {y: 3}) YIELD from, rel, to RETURN id(to) - id(from) AS d1, id(rel) - id(from) AS d2, rel.w AS w' \
  'MATCH (n) RETURN count(n) AS c' | rows)" \
  '{"l":["Person"],"n":"Ann","v":true};{"d1":1,"d2":2,"w":2};{"c":0};' "virtual values"
same "$("$bin" run 'CREATE (:C {city: "x", age: 1}), (:C {city: "x", age: 2}), (:C {city: "y", age: 3})' \
  'CALL apoc.nodes.group(["C"], ["city"], [{`*`: "count", age: "sum"}]) YIELD node RETURN node.city AS city, node.`count_*` AS c, node.sum_age AS s ORDER BY city' | rows)" \
  '{"city":"x","c":2,"s":3};{"city":"y","c":1,"s":3};' "grouping"
same "$("$bin" run 'CREATE (:C {city: "x", age: 9223372036854775807}), (:C {city: "x", age: 1})' \
  'CALL apoc.nodes.group(["C"], ["city"], [{`*`: "count", age: "sum"}]) YIELD node RETURN node.city AS city' | rows)" \
  '{"error":"type error: long overflow"};' "grouped sum past the integer range"
same "$("$bin" run --summary 'CALL apoc.generate.complete(4)' 'CALL apoc.generate.ba(5, 2)' \
  'CALL apoc.generate.simple([3, 3, 2, 2, 2], "V", "E")' | moved_each | tr '\n' ';')" \
  '"nodes_created":4 "relationships_created":6 ;"nodes_created":5 "relationships_created":7 ;"nodes_created":5 "relationships_created":6 ;' \
  "generated counts"
same "$("$bin" run 'CALL apoc.generate.simple([3, 1])')" \
  '{"error":"semantic error: apoc.generate.simple: degree sequence is not graphical"}' \
  "a sequence no simple graph has"
same "$("$bin" run 'CALL apoc.generate.complete(5)' \
  'MATCH (p:Person)-[r:FRIEND_OF]-() RETURN count(DISTINCT p) AS n, count(DISTINCT r) AS m')" \
  '{"n":5,"m":10}' "complete graph"
out=$("$bin" run --summary 'CREATE (:T)-[:R]->(:T), (:T)' 'MATCH (n:Missing) CALL apoc.periodic.truncate() RETURN n' \
  'CALL apoc.periodic.truncate()' 'MATCH (n) RETURN count(n) AS c')
same "$(echo "$out" | grep stats | sed -n 2p | moved)" '' "truncation after no rows"
same "$(echo "$out" | grep stats | sed -n 3p | moved)" '"nodes_deleted":3 "relationships_deleted":1 ' \
  "truncation counters"
same "$(echo "$out" | grep -v stats)" '{"c":0}' "truncation empties the graph"
same "$("$bin" run --read-only --fixture small 'CALL apoc.periodic.truncate()')" \
  '{"error":"graph error: read-only transaction"}' "truncation on a read-only view"
echo "lumi-inspect virtual values, grouping, generators and truncation: ok"
