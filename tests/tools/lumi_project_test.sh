#!/usr/bin/env bash
# lumi-inspect project: the counts and sizes of native and Cypher projections over the three graph
# sources, and the lists of a weighted copy in creation order.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
counts() { sed -E 's/,"sizeInBytes":([0-9]+),"weighted":(true|false).*$/ \1 \2/; s/^\{"nodeCount":([0-9]+),"relationshipCount":([0-9]+)/\1 \2/'; }

same "$("$bin" project --setup 'CREATE (:P)-[:KNOWS]->(:P)-[:KNOWS]->(:P)' --label P --type KNOWS | counts)" \
  "3 2 152 false" "a path of three"
same "$("$bin" project --fixture small | counts)" "12 20 872 false" "the small fixture"
same "$("$bin" project --fixture small --type A | counts)" "12 11 656 false" "type A"
same "$("$bin" project --fixture small --type A --type A | counts)" "12 22 920 false" "type A twice"
same "$("$bin" project --fixture small --label Nope | counts)" "0 0 8 false" "an unknown label"
same "$("$bin" project --setup 'CREATE (a:P)-[:R {w: 2.5}]->(b:P), (b)-[:R]->(a), (b)-[:R {w: "x"}]->(b)' \
        --label P --type R --weight w --lists)" \
  '{"nodeCount":2,"relationshipCount":3,"sizeInBytes":192,"weighted":true,"nodeIds":[0,1],"out":[[[1,0,2.5]],[[0,1,1.0],[1,2,1.0]]],"in":[[[1,1,1.0]],[[0,0,2.5],[1,2,1.0]]]}' \
  "a weighted copy with a missing and a text weight"
same "$("$bin" project --node-query 'UNWIND [0, 1] AS i RETURN i AS id' \
        --relationship-query 'RETURN 0 AS source, 1 AS target, 2.5 AS weight' | counts)" \
  "2 1 112 true" "a Cypher projection"
out="$("$bin" project --node-query 'UNWIND [0, 1] AS i RETURN i AS id' --relationship-query 'RETURN 1 AS source, 9 AS target')"
rc=$?
same "$out" '{"error":"semantic error: relationship (1)->(9) references a node outside the node query"}' \
  "a relationship outside the nodes"
[ "$rc" = 1 ] || fail "a failed projection exited $rc"
out="$("$bin" project --node-query 'RETURN 0 AS id' 2>&1)"
[ $? = 2 ] || fail "a lone --node-query was accepted: $out"
echo "lumi-inspect project: all passed"
