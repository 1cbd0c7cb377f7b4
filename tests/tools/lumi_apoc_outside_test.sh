#!/usr/bin/env bash
# The apoc.* procedures that reach outside the graph as lumi-inspect runs them: static values,
# the example film graph and the warm-up report, the lines of a log file (run from the project
# root, where the fixture's relative path holds), geocoding without a service and with one that
# does not answer, and paths sorted by distance.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { tr '\n' ';'; }

same "$("$bin" run 'CALL apoc.static.set("a", 1) YIELD value RETURN value' \
  'CALL apoc.static.set("a", 2) YIELD value RETURN value' 'CALL apoc.static.set("ab", 3)' \
  'CALL apoc.static.list("a") YIELD key, value RETURN key, value' \
  'CALL apoc.static.get("a") YIELD value RETURN value' | rows)" \
  '{"value":null};{"value":1};{"value":null};{"key":"a","value":2};{"key":"ab","value":3};{"value":2};' \
  "static values"
same "$("$bin" run 'CALL apoc.example.movies() YIELD nodes, relationships, properties, file, format RETURN nodes, relationships, properties, file, format' \
  'MATCH (m:Movie) RETURN count(m) AS movies' \
  'CALL apoc.warmup.run() YIELD nodesTotal, relsTotal RETURN nodesTotal, relsTotal' \
  'MATCH (n:Missing) CALL apoc.example.movies() YIELD nodes RETURN nodes' \
  'MATCH (n) RETURN count(n) AS c' | rows)" \
  '{"nodes":169,"relationships":250,"properties":558,"file":"movies.cypher","format":"cypher"};{"movies":38};{"nodesTotal":169,"relsTotal":250};{"c":169};' \
  "example data and warm-up"
same "$("$bin" run 'CALL apoc.log.stream("file://tests/apoc/fixtures/log/two.log") YIELD lineNo, line, path RETURN lineNo, line, path' \
  'CALL apoc.log.stream("tests/apoc/fixtures/log/two.log", {last: 1}) YIELD lineNo, line RETURN lineNo, line' | rows)" \
  '{"lineNo":0,"line":"a","path":"file://tests/apoc/fixtures/log/two.log"};{"lineNo":1,"line":"b","path":"file://tests/apoc/fixtures/log/two.log"};{"lineNo":1,"line":"b"};' \
  "log file lines"
# Without a server there are no recent log lines to stream.
same "$("$bin" run 'CALL apoc.log.stream("nosuchfile") YIELD line RETURN line')" '' "no log lines"
same "$("$bin" run 'CALL apoc.spatial.geocodeOnce("x")')" \
  '{"error":"runtime error: apoc.spatial: no geocoding service configured (setting apoc.spatial.geocoder)"}' \
  "no geocoding service"
# Port 9 on loopback: nothing listens, so the client's own failure text follows the prefix.
out=$("$bin" run --setting apoc.spatial.geocoder=http://127.0.0.1:9 'CALL apoc.spatial.geocodeOnce("x")')
case "$out" in
  '{"error":"runtime error: apoc.spatial: '*) ;;
  *) fail "a service that does not answer printed '$out'" ;;
esac
same "$("$bin" run 'CREATE (:G {p: point({x: 0.0, y: 0.0})})-[:R]->(:G {p: point({x: 3.0, y: 4.0})}), (:H {p: point({x: 0.0, y: 0.0})})-[:R]->(:H {p: point({x: 1.0, y: 1.0})})-[:R]->(:H {p: point({x: 1.0, y: 2.0})})' \
  'MATCH p = (a)-[:R*]->(b) WHERE NOT ()-[:R]->(a) AND NOT (b)-[:R]->() WITH collect(p) AS ps CALL apoc.spatial.sortByDistance(ps + [7]) YIELD distance RETURN distance' | rows)" \
  '{"distance":2.414213562373095};{"distance":5.0};{"distance":1.7976931348623157e308};' "sorted by distance"
echo "lumi-inspect apoc outside procedures: ok"
