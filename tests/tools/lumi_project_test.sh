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

# The catalog procedures as lumi-inspect runs them, under the default database and a named one.
same "$("$bin" run 'CREATE (:P)-[:KNOWS]->(:P)-[:KNOWS]->(:P)' 'CALL gds.graph.project("g", "P", "KNOWS") YIELD graphName, nodeCount, relationshipCount, database, memoryUsage, sizeInBytes RETURN graphName, nodeCount, relationshipCount, database, memoryUsage, sizeInBytes')" \
  '{"graphName":"g","nodeCount":3,"relationshipCount":2,"database":"lumivale","memoryUsage":"152 Bytes","sizeInBytes":152}' \
  "gds.graph.project"
same "$("$bin" run --database shop 'CALL gds.graph.project("g", "*", "*") YIELD database RETURN database')" \
  '{"database":"shop"}' "gds.graph.project under --database"
same "$("$bin" run 'CALL gds.graph.project("b", "*", "*") YIELD graphName RETURN count(*) AS c' \
        'CALL gds.graph.project("a", "*", "*") YIELD graphName RETURN count(*) AS c' \
        'CALL gds.graph.list() YIELD graphName RETURN graphName' \
        'CALL gds.graph.exists("nope") YIELD exists RETURN exists' 'CALL gds.graph.drop("nope", false)' \
        'CALL gds.graph.drop("nope")' | tr '\n' ' ')" \
  '{"c":1} {"c":1} {"graphName":"a"} {"graphName":"b"} {"exists":false} {"error":"semantic error: Graph with name `nope` does not exist on database `lumivale`."} ' \
  "list, exists and drop"
same "$("$bin" run 'CALL gds.graph.project("g", 42, "*")')" \
  '{"error":"type error: gds.graph.project: unsupported node projection (INTEGER)"}' "a node projection of 42"
same "$("$bin" run 'CALL gds.graph.project("g")')" \
  '{"error":"semantic error: gds.graph.project is missing argument 2"}' "a missing argument"
same "$("$bin" run 'CALL gds.graph.project(1, 2, 3)')" "" "a graph name that is no text"
same "$("$bin" run 'CALL gds.graph.project.cypher("c", "UNWIND [0, 1] AS i RETURN i AS id", "RETURN 0 AS source, 1 AS target, 2.5 AS weight") YIELD nodeCount, relationshipCount, projectMillis RETURN nodeCount, relationshipCount, projectMillis')" \
  '{"nodeCount":2,"relationshipCount":1,"projectMillis":0}' "gds.graph.project.cypher"
summary="$("$bin" run --summary 'CALL gds.graph.project("g", "*", "*")' | tail -1)"
case "$summary" in
  '{"columns":["graphName","nodeProjection",'*'"creationTime","modificationTime"],'*) ;;
  *) fail "a standalone gds.graph.project reported $summary" ;;
esac
same "$("$bin" procedures gds.graph.exists)" "gds.graph.exists  columns: graphName, exists  effect: read" \
  "the listing of gds.graph.exists"
echo "lumi-inspect project: all passed"
