#!/usr/bin/env bash
# The apoc.* path and schema procedures of the last dispatcher as lumi-inspect runs them:
# configured expansion and subgraphs, the weighted searches (one under a deadline it cannot
# meet), simple paths and cover, metadata rows and the schema map, index listing, distinct
# values and the meta-graph.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { tr '\n' ';'; }

same "$("$bin" run 'CREATE (a:N {n: "A"})-[:T]->(:N {n: "B"})-[:T]->(:N {n: "C"})-[:T]->(a)' \
  'MATCH (a:N {n: "A"}) CALL apoc.path.expandConfig(a, {relationshipFilter: ">"}) YIELD path RETURN [x IN nodes(path) | x.n] AS ns' \
  'MATCH (a:N {n: "A"}) CALL apoc.path.subgraphAll(a, {relationshipFilter: ">", maxLevel: 1}) YIELD nodes, relationships RETURN [x IN nodes | x.n] AS ns, size(relationships) AS r' | rows)" \
  '{"ns":["A","B"]};{"ns":["A","B","C"]};{"ns":["A","B","C","A"]};{"ns":["A","B"],"r":1};' \
  "configured expansion"
same "$("$bin" run 'CREATE (s:W {n: "s"})-[:ROAD {w: 3}]->(:W {n: "m"})-[:ROAD {w: 2.5}]->(t:W {n: "t"}), (s)-[:ROAD {w: 10}]->(t)' \
  'MATCH (s:W {n: "s"}), (t:W {n: "t"}) CALL apoc.algo.dijkstra(s, t, "ROAD>", "w") YIELD path, weight RETURN [x IN nodes(path) | x.n] AS ns, weight' \
  'MATCH (s:W {n: "s"}), (t:W {n: "t"}) CALL apoc.algo.aStarConfig(s, t, "ROAD>", {weight: "w"}) YIELD weight RETURN weight' \
  'MATCH (s:W {n: "s"}), (t:W {n: "t"}) CALL apoc.algo.dijkstra(t, s, "ROAD>", "w") YIELD weight RETURN weight' | rows)" \
  '{"ns":["s","m","t"],"weight":5.5};{"weight":5.5};' "weighted paths"
start=$(date +%s%N)
same "$("$bin" run --timeout-ms 300 'CREATE (s:Z {n: "s"})-[:E {w: -1}]->(:Z)-[:E {w: -1}]->(s), (:Z {n: "t"})' \
  'MATCH (s:Z {n: "s"}), (t:Z {n: "t"}) CALL apoc.algo.dijkstra(s, t, "", "w") YIELD weight RETURN weight')" \
  '{"error":"runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)"}' "negative cycle"
# Generous for loaded machines: the search must stop at the deadline, not run on.
[ $(( ($(date +%s%N) - start) / 1000000 )) -lt 5000 ] || fail "negative cycle ran past its deadline"
same "$("$bin" run 'CREATE (a:G {n: "A"})-[:X]->(b:G {n: "B"})-[:X]->(c:G {n: "C"}), (a)-[:X]->(c), (c)-[:X]->(b)' \
  'MATCH (a:G {n: "A"}), (c:G {n: "C"}) CALL apoc.algo.allSimplePaths(a, c, ">", 5) YIELD path RETURN [x IN nodes(path) | x.n] AS ns' \
  'MATCH (a:G {n: "A"}), (b:G {n: "B"}) CALL apoc.algo.cover([a, b]) YIELD rel RETURN count(rel) AS c' | rows)" \
  '{"ns":["A","C"]};{"ns":["A","B","C"]};{"c":1};' "simple paths and cover"
same "$("$bin" run 'CREATE (:A {x: 1}), (:A:B {x: "s"}), (:A)-[:R {w: 1}]->(:A)' \
  'CREATE CONSTRAINT c FOR (n:A) REQUIRE n.x IS UNIQUE' \
  'CALL apoc.meta.data() YIELD label, property, type, unique, elementType RETURN label, property, type, unique, elementType' \
  'CALL apoc.meta.schema() YIELD value RETURN value.A.type AS t, value.A.properties.x.unique AS u, value.R.type AS rt' | rows)" \
  '{"label":"A","property":"x","type":"Long","unique":true,"elementType":"node"};{"label":"A","property":"x","type":"String","unique":true,"elementType":"node"};{"label":"R","property":"w","type":"Long","unique":false,"elementType":"relationship"};{"t":"node","u":true,"rt":"relationship"};' \
  "metadata rows and schema map"
same "$("$bin" run 'CREATE INDEX i FOR (n:P) ON (n.a, n.b)' \
  'CALL apoc.schema.nodes() YIELD name, label, properties, type, status RETURN name, label, properties, type, status' \
  'CREATE (:V {p: 10}), (:V {p: 9}), (:V {p: "10"})' \
  'CALL apoc.schema.properties.distinctCount("V", "p") YIELD value, count RETURN value, count' \
  'CALL apoc.meta.graph() YIELD relationships RETURN size(relationships) AS r' | rows)" \
  '{"name":"i","label":"P","properties":["a","b"],"type":"RANGE","status":"ONLINE"};{"value":10,"count":2};{"value":9,"count":1};{"r":0};' \
  "index listing, distinct values and meta-graph"
echo "lumi-inspect apoc tail procedures: ok"
