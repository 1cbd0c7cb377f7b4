#!/usr/bin/env bash
# The refactoring procedures as lumi-inspect runs them, statement for statement: the rows each
# prints and the counters each moves.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
rows() { grep -v '"stats"' | tr '\n' ';'; }
# The named counters of each statement's summary, in order, for the statements that return rows.
counters() {  # counters <name>... < output
  local pattern
  pattern=$(printf '"%s":[0-9]*|' "$@")
  grep '"kind":2' | grep -oE "${pattern%|}" | tr '\n' ' '
}

out=$("$bin" run --summary 'CREATE (:A {n: "a"})-[:T {w: 1}]->(:B {n: "b"})' 'MATCH ()-[r:T]->() CALL apoc.refactor.invert(r) YIELD input, output RETURN input, startNode(output).n AS s, endNode(output).n AS e, output.w AS w')
same "$(rows <<<"$out")" '{"input":0,"s":"b","e":"a","w":1};' "invert"
same "$(counters relationships_created relationships_deleted <<<"$out")" \
  '"relationships_created":1 "relationships_deleted":1 ' "invert counters"
same "$("$bin" run 'CREATE ()-[:T]->()' 'MATCH ()-[r:T]->() CALL apoc.refactor.setType(r, null) YIELD output RETURN output')" \
  '{"error":"type error: new type must be a STRING, got NULL"}' "setType(null)"

for policy in '' ', {properties: "discard"}'; do
  out=$("$bin" run --summary 'CREATE (:P {a: 1}), (b:Q {a: 2, b: 3}), (:R)-[:K]->(b)' "MATCH (a:P), (b:Q) CALL apoc.refactor.mergeNodes([a, b]$policy) YIELD node RETURN labels(node) AS l, node.a AS a, node.b AS b" 'MATCH (:R)-[:K]->(x) RETURN labels(x) AS l')
  if [ -z "$policy" ]; then
    same "$(rows <<<"$out")" '{"l":["P","Q"],"a":[1,2],"b":3};{"l":["P","Q"]};' "mergeNodes"
    same "$(counters nodes_deleted relationships_created relationships_deleted properties_set labels_added <<<"$out")" \
      '"nodes_deleted":1 "relationships_created":1 "relationships_deleted":1 "properties_set":2 "labels_added":1 ' \
      "mergeNodes counters"
  else
    same "$(rows <<<"$out")" '{"l":["P","Q"],"a":1,"b":3};{"l":["P","Q"]};' "mergeNodes discard"
  fi
done

same "$("$bin" run 'CREATE (:Old)-[:X]->(:Old)' 'CALL apoc.refactor.rename.label("Old", "New") YIELD total RETURN total' 'CALL apoc.refactor.rename.type("X", "Y") YIELD batches, total, committedOperations RETURN batches, total, committedOperations' 'MATCH (:New)-[r:Y]->(:New) RETURN count(r) AS c' | rows)" \
  '{"total":2};{"batches":1,"total":1,"committedOperations":1};{"c":1};' "renames"

out=$("$bin" run --summary 'CREATE (a:S {i: 1})-[:L]->(b:S {i: 2})-[:L]->(:S {i: 3}), (a)-[:L]->(a)' 'MATCH (s:S) WHERE s.i < 3 WITH collect(s) AS ns CALL apoc.refactor.cloneSubgraph(ns) YIELD input, output RETURN input, output.i AS i' 'MATCH (:S)-[r:L]->(:S) RETURN count(r) AS c')
same "$(rows <<<"$out")" '{"input":0,"i":1};{"input":1,"i":2};{"c":5};' "cloneSubgraph"
same "$(counters nodes_created relationships_created <<<"$out" | cut -d' ' -f1,2)" \
  '"nodes_created":2 "relationships_created":2' "cloneSubgraph counters"

same "$("$bin" run 'CREATE (:A)-[:R {w: 1}]->(:B)' 'MATCH ()-[r:R]->() CALL apoc.refactor.extractNode(r, ["Mid"], "OUT", "IN") YIELD output RETURN labels(output) AS l, output.w AS w' 'MATCH (:A)-[:IN]->(:Mid)-[:OUT]->(:B) RETURN count(*) AS c' 'MATCH (m:Mid) CALL apoc.refactor.collapseNode(m, "R2") YIELD output, error RETURN type(output) AS t, output.w AS w, error' 'MATCH (:A)-[r:R2]->(:B) RETURN count(r) AS c' | rows)" \
  '{"l":["Mid"],"w":1};{"c":1};{"t":"R2","w":1,"error":null};{"c":1};' "extract and collapse"
same "$("$bin" run 'CREATE (:A)-[:R]->(m:M)-[:R]->(:B), (:C)-[:R]->(m)' 'MATCH (m:M) CALL apoc.refactor.collapseNode(m, "R2") YIELD error RETURN error' 'MATCH ()-[r:R]->() RETURN count(r) AS c' | rows)" \
  '{"error":"node has 2 incoming and 1 outgoing relationships — collapse needs exactly 1+1"};{"c":3};' \
  "collapse refused"

out=$("$bin" run --summary 'CREATE (a:N)-[:R {a: 1}]->(b:N), (a)-[:R {a: 2, b: 2}]->(b), (a)-[:R {b: 3, c: 3}]->(b)' 'MATCH (:N)-[r:R]->(:N) WITH r ORDER BY id(r) WITH collect(r) AS rs CALL apoc.refactor.mergeRelationships(rs) YIELD rel RETURN rel.a AS a, rel.b AS b, rel.c AS c')
same "$(rows <<<"$out")" '{"a":1,"b":2,"c":3};' "mergeRelationships"
same "$(counters relationships_deleted properties_set <<<"$out")" \
  '"relationships_deleted":2 "properties_set":2 ' "mergeRelationships counters"
out=$("$bin" run --summary 'CREATE (:W {n: "a"})-[:R]->(:W {n: "b"})-[:R]->(:W {n: "c"})-[:R]->(:W {n: "d"})' 'MATCH p = (:W {n: "a"})-[:R*3]->() MATCH (b:W {n: "b"}) CALL apoc.refactor.deleteAndReconnect(p, [b]) YIELD nodes, relationships RETURN [x IN nodes | x.n] AS ns, size(relationships) AS k')
same "$(rows <<<"$out")" '{"ns":["a","c","d"],"k":1};' "deleteAndReconnect"
same "$(counters nodes_deleted relationships_created relationships_deleted <<<"$out")" \
  '"nodes_deleted":1 "relationships_created":1 "relationships_deleted":2 ' "deleteAndReconnect counters"

same "$("$bin" run 'CREATE (:V {p: "Y"}), (:V {p: 1.0}), (:V {p: "y"}), (:V {p: 0})' 'MATCH (v:V) CALL apoc.refactor.normalizeAsBoolean(v, "p", ["Y", 1], ["N", 0]) RETURN count(*) AS c' 'MATCH (v:V) RETURN v.p AS p ORDER BY p' | rows)" \
  '{"c":4};{"p":false};{"p":true};{"p":true};{"p":null};' "normalizeAsBoolean"
echo "ok"
