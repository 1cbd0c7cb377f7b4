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
echo "lumi-inspect apoc graph procedures: ok"
