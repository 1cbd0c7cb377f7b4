#!/usr/bin/env bash
# Path trees, virtual-graph constructors, document graphs, node lists and JSON properties as
# lumi-inspect runs them.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { tr '\n' ';'; }
# The counters a --summary line reports, without the ones at 0; record lines as they are.
moved() {
  while read -r line; do
    case "$line" in
      *'"stats":{'*) echo "$line" | sed -n 's/.*"stats":{\([^}]*\)}.*/\1/p' | tr ',' '\n' | grep -v ':0$' | tr '\n' ' '; echo ;;
      *) echo "$line" ;;
    esac
  done
}

same "$("$bin" run 'CREATE (a:P {name: "a"})-[:KNOWS]->(:P {name: "b"}), (a)-[:KNOWS]->(:P {name: "c"})' \
  'MATCH p = (:P {name: "a"})-[:KNOWS]->() WITH collect(p) AS ps CALL apoc.convert.toTree(ps) YIELD value RETURN value.name AS root, [x IN value.knows | x.name] AS kids' \
  'MATCH p = (:P {name: "a"})-[:KNOWS]->() WITH collect(p) AS ps CALL apoc.paths.toJsonTree(ps, false) YIELD value RETURN size(value.KNOWS) AS k' | rows)" \
  '{"root":"a","kids":["b","c"]};{"k":2};' "path trees"
same "$("$bin" run 'CREATE (:Q {i: 1})-[:R]->(:Q {i: 2})' \
  'CALL apoc.graph.fromCypher("MATCH (a:Q)-[r]->(b) RETURN a, r, b", {}, "g") YIELD graph RETURN graph.name AS n, size(graph.nodes) AS nn, size(graph.relationships) AS nr' \
  'CALL apoc.graph.fromCypher("CREATE (:W) RETURN 1 AS x", {})' | rows)" \
  '{"n":"g","nn":2,"nr":1};{"error":"semantic error: apoc.graph.fromCypher may not run a statement that writes"};' \
  "graph from a nested statement"
same "$("$bin" run "CALL apoc.create.virtualPath(['A'], {x: 1}, 'R', {}, ['B'], {}) YIELD rel RETURN startNode(rel).x AS x")" \
  '{"x":1}' "start node of a virtual relationship"
same "$("$bin" run 'CALL apoc.graph.fromDocument("{\"type\": \"Person\", \"name\": \"Ann\", \"friend\": {\"type\": \"Person\", \"name\": \"Bob\"}}") YIELD graph RETURN graph.name AS g, [n IN graph.nodes | n.name] AS ns, [r IN graph.relationships | type(r)] AS ts' \
  'CALL apoc.graph.validateDocument({name: "x", child: {id: 1}}) YIELD row RETURN row.missing AS m' | rows)" \
  '{"g":"Graph","ns":["Bob","Ann"],"ts":["FRIEND"]};{"m":["id","type"]};{"m":["type"]};' "document graphs"
got="$("$bin" run 'CALL apoc.graph.fromDocument("{")')"
case "$got" in
  '{"error":"semantic error: invalid JSON: '*) ;;
  *) fail "invalid JSON document printed '$got'" ;;
esac
same "$("$bin" run --summary 'CREATE (:L {i: 1}), (:L {i: 2}), (:L {i: 3})' \
  'MATCH (n:L) WITH n ORDER BY n.i WITH collect(n) AS ns CALL apoc.nodes.link(ns, "NEXT") RETURN size(ns) AS s' \
  'MATCH (n:L) WHERE n.i < 3 WITH collect(n) AS ns CALL apoc.nodes.collapse(ns) YIELD from, rel, to RETURN labels(from) AS l, type(rel) AS t, to.i AS i' | moved | rows)" \
  '"nodes_created":3 "properties_set":3 "labels_added":3 ;{"s":3};"relationships_created":2 ;{"l":["Collapsed"],"t":"NEXT","i":3};;' \
  "linked and collapsed nodes"
same "$("$bin" run 'CREATE (a:T {n: "a"})-[:E]->(:T)-[:E]->(:T)-[:E]->(a)' \
  'MATCH (a:T {n: "a"}) CALL apoc.nodes.cycles([a]) YIELD path RETURN length(path) AS l' | rows)" \
  '{"l":3};{"l":3};' "cycles"
same "$("$bin" run --summary 'CREATE (:J)' \
  'MATCH (n:J) CALL apoc.convert.setJsonProperty(n, "j", {b: 1, a: [true], f: 0.00001, g: 1e16}) RETURN n.j AS j' | moved | rows)" \
  '"nodes_created":1 "labels_added":1 ;{"j":"{\"a\":[true],\"b\":1,\"f\":0.00001,\"g\":1e16}"};"properties_set":1 ;' \
  "JSON property"
same "$("$bin" run --read-only --fixture small 'MATCH (n) WITH n LIMIT 1 CALL apoc.convert.setJsonProperty(n, "j", 1) RETURN n')" \
  '{"error":"graph error: read-only transaction"}' "JSON property on a read-only view"
echo "lumi-inspect apoc graph procedures: ok"
