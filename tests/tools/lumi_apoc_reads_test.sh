#!/usr/bin/env bash
# The read-only apoc.* procedures as lumi-inspect runs them, from the project root (the JSON
# fixture is named relative to it): paths, neighbourhoods, search, degree statistics and
# regression, JSON files, list procedures, help, meta.stats, validate, nodes.get and sleep under
# a time-out.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { tr '\n' ';'; }

same "$("$bin" run 'CREATE (a:N {n: "a"})-[:T]->(b:N {n: "b"})-[:T]->(:N {n: "c"})-[:T]->(a)' \
  'MATCH (a:N {n: "a"}) CALL apoc.path.expand(a, ">", "", 1, -1) YIELD path RETURN [x IN nodes(path) | x.n] AS ns' \
  'MATCH (a:N {n: "a"}) CALL apoc.path.spanningTree(a, {}) YIELD path RETURN [x IN nodes(path) | x.n] AS ns' \
  'MATCH (a:N {n: "a"}) CALL apoc.path.subgraphNodes(a, {maxLevel: 1}) YIELD node RETURN node.n AS n' | rows)" \
  '{"ns":["a","b"]};{"ns":["a","b","c"]};{"ns":["a","b","c","a"]};{"ns":["a"]};{"ns":["a","b"]};{"ns":["a","c"]};{"n":"a"};{"n":"b"};{"n":"c"};' \
  "paths"
same "$("$bin" run 'CREATE (:H {n: "a"})-[:R]->(:H {n: "b"})-[:R]->(:H {n: "c"})-[:R]->(:H {n: "d"})' \
  'MATCH (a:H {n: "a"}) CALL apoc.neighbors.byhop.count(a, "", 2) YIELD value RETURN value' \
  'MATCH (a:H {n: "a"}) CALL apoc.neighbors.tohop(a, "R>", 5) YIELD node RETURN node.n AS n' \
  'MATCH (d:H {n: "d"}) CALL apoc.neighbors.byhop.count(d, "R>", 2) YIELD value RETURN value' | rows)" \
  '{"value":[1,1]};{"n":"b"};{"n":"c"};{"n":"d"};{"value":[0]};' "neighbourhoods"
same "$("$bin" run 'CREATE (:P {name: "Jo"}), (:P {name: "Joe", nick: "Jo"}), (:P {name: "Al"})' \
  'CALL apoc.search.nodeReduced({P: ["name", "nick"]}, "STARTS WITH", "Jo") YIELD id, values RETURN values ORDER BY id' \
  'CALL apoc.search.nodeAll({P: ["name", "nick"]}, "contains", "Jo") YIELD node RETURN node.name AS n' | rows)" \
  '{"values":{"name":"Jo"}};{"values":{"name":"Joe","nick":"Jo"}};{"n":"Joe"};' "search"
same "$("$bin" run 'UNWIND range(0, 9) AS i CREATE (:D {i: i})' \
  'MATCH (n:D), (m:D) WHERE m.i < n.i CREATE (n)-[:E]->(m)' \
  'CALL apoc.stats.degrees("E>") YIELD direction, total, p50, p75, p90, p95, mean RETURN direction, total, p50, p75, p90, p95, mean' \
  'CREATE (:Q {x: 1, y: 2}), (:Q {x: 2, y: 4}), (:Q {x: 3, y: 6})' \
  'CALL apoc.math.regr("Q", "y", "x") YIELD slope, r2, avgX, avgY RETURN slope, r2, avgX, avgY' | rows)" \
  '{"direction":"OUTGOING","total":45,"p50":4,"p75":7,"p90":8,"p95":9,"mean":4.5};{"direction":"INCOMING","total":45,"p50":4,"p75":7,"p90":8,"p95":9,"mean":4.5};{"slope":2.0,"r2":1.0,"avgX":2.0,"avgY":4.0};' \
  "degrees and regression"

same "$("$bin" run 'CALL apoc.load.json("file://tests/apoc/fixtures/json/lines.jsonl") YIELD value RETURN value.a AS a' | rows)" \
  '{"a":1};{"a":2};' "JSON Lines"
case "$("$bin" run 'CALL apoc.load.jsonArray("tests/apoc/fixtures/json/lines.jsonl")')" in
  '{"error":"runtime error: invalid JSON: trailing characters'*) ;;
  *) fail "jsonArray of JSON Lines" ;;
esac
for url in 'http://x/y.json' 'FILE:///y.json'; do
  same "$("$bin" run "CALL apoc.load.json(\"$url\")")" \
    '{"error":"semantic error: apoc.load.json supports local files only (same policy as LOAD CSV)"}' "$url"
done
same "$("$bin" run 'CALL apoc.load.json(null)')" "" "a null path"

same "$("$bin" run 'CALL apoc.coll.elements([1, 2, 3, 4, 5, 6], 3, 2) YIELD _1, _2, _3, _4, elements RETURN _1, _2, _3, _4, elements' \
  'CALL apoc.coll.partition([1, 2, 3, 4, 5], 2) YIELD value RETURN value' \
  'CALL apoc.help("COLL") YIELD type, name RETURN type, name' \
  'CALL apoc.help(null) YIELD name RETURN count(name) AS c' | rows)" \
  '{"_1":3,"_2":4,"_3":5,"_4":null,"elements":3};{"value":[1,2]};{"value":[3,4]};{"value":[5]};{"type":"function","name":"apoc.coll.*"};{"type":"procedure","name":"apoc.coll.*"};{"c":47};' \
  "lists and help"
same "$("$bin" run 'CALL apoc.coll.zipToRows([1, 2], ["a"]) YIELD value RETURN value' | rows)" \
  '{"value":[1,"a"]};{"value":[2,null]};' "zipToRows"
same "$("$bin" run 'CREATE (:Person)-[:KNOWS]->(:Person:Admin)' \
  'CALL apoc.meta.stats() YIELD labels, relTypes, nodeCount, relCount RETURN labels, relTypes, nodeCount, relCount')" \
  '{"labels":{"Admin":1,"Person":2},"relTypes":{"()-[:KNOWS]->()":1},"nodeCount":2,"relCount":1}' "meta.stats"
same "$("$bin" run 'UNWIND [false, true] AS b CALL apoc.util.validate(b, "bad %s", [1]) RETURN b')" \
  '{"error":"semantic error: bad %s"}' "validate"
same "$("$bin" run 'CALL apoc.nodes.get([1, null, 2]) YIELD node RETURN node' | rows)" \
  '{"node":1};{"node":2};' "nodes.get"
same "$("$bin" run --timeout-ms 200 'UNWIND range(1, 10) AS i CALL apoc.util.sleep(1000) RETURN i')" \
  '{"error":"runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)"}' "sleep under a time-out"
echo "ok"
