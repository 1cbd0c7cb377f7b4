#!/usr/bin/env bash
# The apoc.* procedures as lumi-inspect runs them: runMany with its row numbers and counters,
# the missing-argument and not-built answers, nested parameters, creation with stored maps and
# points, the nested-write refusal, the time box, periodic batches and apoc.case.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
same() {  # same <got> <want> <what>
  [ "$1" = "$2" ] || fail "$3 printed '$1', expected '$2'"
}
out=$("$bin" run --summary 'CALL apoc.cypher.runMany("CREATE (:A); MATCH (a:A) RETURN count(a) AS c", {})' \
  'CALL apoc.cypher.runmany("MATCH (a:A) RETURN count(a) AS c; RETURN \";\" AS s", {})')
same "$(grep -v '"stats"' <<<"$out" | tr '\n' ';')" \
  '{"row":0,"result":{"c":1}};{"row":0,"result":{"c":1}};{"row":1,"result":{"s":";"}};' "runMany"
same "$(grep -o '"nodes_created":[0-9]*' <<<"$out" | tr '\n' ';')" \
  '"nodes_created":1;"nodes_created":0;' "runMany counters"

same "$("$bin" run 'CALL apoc.when(true)')" \
  '{"error":"semantic error: apoc.when is missing argument 2"}' "apoc.when(true)"
same "$("$bin" run 'UNWIND [] AS x CALL apoc.when(true) RETURN x' 'CALL apoc.when(false)')" "" \
  "apoc.when over no rows and when false"
same "$("$bin" run 'CALL apoc.nosuch.x()')" \
  '{"error":"syntax error at position 0: ProcedureNotFound: apoc.nosuch.x"}' "unknown name"

same "$("$bin" run --params '{"x": 1}' \
  'CALL apoc.cypher.run("RETURN $x AS x", {x: 5}) YIELD value RETURN value, $x AS outer')" \
  '{"value":{"x":5},"outer":1}' "nested parameters"
same "$("$bin" run --params '{"x": 1}' \
  'CALL apoc.cypher.run("RETURN $x AS x", {}) YIELD value RETURN value, $x AS outer')" \
  '{"error":"semantic error: Expected parameter(s): x"}' "caller parameters stay out"

create='CALL apoc.create.node(["A", "B"], {name: "x", age: null, m: {a: 1}, p: {x: 1.5, y: 2.5, srid: 7203}})'
out=$("$bin" run --summary "$create" 'MATCH (n:A:B) RETURN keys(n) AS k, n.m AS m, n.p.x AS px')
grep -q '"nodes_created":1' <<<"$out" || fail "create.node counted: $out"
grep -q '^{"k":\["m","name","p"\],"m":{"a":1},"px":1.5}$' <<<"$out" || fail "create.node stored: $out"
same "$("$bin" run 'CREATE (:A)' 'MATCH (a:A) CALL apoc.create.node(["C"], {ref: a}) YIELD node RETURN node')" \
  '{"error":"type error: graph types not supported as property values"}' "graph value refused"
same "$("$bin" run --read-only "$create")" '{"error":"graph error: read-only transaction"}' \
  "create.node read-only"

same "$("$bin" run 'CALL apoc.cypher.runManyReadOnly("CREATE (:X)", {})')" \
  '{"error":"semantic error: apoc.cypher.runManyReadOnly may not run a statement that writes"}' \
  "runManyReadOnly refuses writes"
same "$("$bin" run 'CALL apoc.cypher.doIt("CREATE (:X) RETURN 1 AS one", {}) YIELD value RETURN value')" \
  '{"value":{"one":1}}' "doIt"
same "$("$bin" run --fixture label:1000 --timeout-ms 5000 \
  'CALL apoc.cypher.runTimeboxed("MATCH (a:L), (b:L), (c:L) WHERE a.v + b.v + c.v = -1 RETURN a", {}, 50)')" \
  '{"error":"runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)"}' "runTimeboxed"

same "$("$bin" run 'UNWIND range(1, 10) AS i CREATE (:T {i: i})' \
  'CALL apoc.periodic.commit("MATCH (t:T) WHERE NOT t:Done WITH t LIMIT 4 SET t:Done RETURN count(t) AS c", {}) YIELD updates, executions RETURN updates, executions' \
  'CALL apoc.periodic.iterate("UNWIND range(1, 25) AS i RETURN i", "CREATE (:It {i: $i})", {batchSize: 10}) YIELD batches, total, committedOperations RETURN batches, total, committedOperations' \
  | tr '\n' ';')" '{"updates":10,"executions":3};{"batches":3,"total":25,"committedOperations":25};' \
  "periodic batches"
same "$("$bin" run 'CALL apoc.case([false, "RETURN 1 AS a", true, "RETURN 2 AS a"], "RETURN 3 AS a") YIELD value RETURN value')" \
  '{"value":{"a":2}}' "apoc.case"
echo "ok"
