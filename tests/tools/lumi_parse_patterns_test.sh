#!/usr/bin/env bash
# lumi-inspect parse over patterns, conditional queries, runFirstColumn inlining and the clause and
# range errors: the rendered tree holds the expected nodes, or the exact error line with exit 1.
set -u
bin="$1"
source "$(dirname "$0")/parse_checks.sh"

# Patterns: a quantified group is one step whose relationship carries the range and inner nodes.
out=$(tree 'MATCH (x)((a:Person)-[:KNOWS]->(b)){1,3}(c) RETURN c')
contains "$out" 'range: Some((Some(1), Some(3)))'
contains "$out" 'qpp_group: Some(QppGroupInner { start: NodePattern { variable: Some("a"), labels: ["Person"]'
error_is 'MATCH p = shortestPath((a)-[:R]->(b)) RETURN p' \
  'syntax error at position 38: shortestPath requires a variable-length relationship (e.g. -[*]->)'

# Conditional queries.
out=$(tree 'WHEN $a THEN RETURN 1 AS x ELSE RETURN 2 AS x')
contains "$out" 'unions: [Union { all: true'
contains "$out" 'alias: "`when_0"'
contains "$out" 'alias: "`when_1"'
contains "$out" 'UnaryOp(Not, FunctionCall { name: "coalesce", distinct: false, args: [Parameter("a"), Literal(Bool(false))] })'
error_is 'UNWIND [rand()] AS r WHEN r < 0.5 THEN RETURN 1 AS x ELSE RETURN 2 AS x' \
  'syntax error at position 21: conditional queries (WHEN) cannot use rand() or randomUUID() before THEN'

# runFirstColumn is inlined at parse time.
out=$(tree "RETURN apoc.cypher.runFirstColumnSingle('RETURN x + 1 AS y', {x: 1}) AS v")
contains "$out" 'FunctionCall { name: "head", distinct: false, args: [CollectSubquery(SingleQuery { parts: [QueryPart { clauses: [], with: WithClause { distinct: false, items: Explicit([ProjectionItem { expr: Literal(Integer(1)), alias: Some("x"), source_text: None }])'
error_is 'RETURN apoc.cypher.runFirstColumnSingle($q, {}) AS v' \
  'semantic error: apoc.cypher.runfirstcolumnsingle requires a string-literal statement (the query is inlined at plan time); for dynamic statements use CALL apoc.cypher.run'

# Clause and range errors.
error_is 'FOREACH (x IN l | MATCH (n))' \
  'syntax error at position 18: FOREACH body allows only updating clauses (CREATE/SET/MERGE/REMOVE/DELETE/FOREACH), got Match'
error_is 'MATCH (a)-[*4294967296]->(b) RETURN a' \
  'syntax error at position 12: hop bound out of range: 4294967296 (at most 4294967295)'

# Nested subqueries, CALL bodies and FOREACH bodies stay within the nesting bound, and parsing
# them to that bound fits a 2 MiB stack (the size of the engine's worker threads).
repeat() { local out=""; for ((i = 0; i < $2; i++)); do out+="$1"; done; printf '%s' "$out"; }
nested() { printf '%s%s%s' "$(repeat "$1" "$4")" "$2" "$(repeat "$3" "$4")"; }
for n in 990 1200; do
  for text in "RETURN $(nested 'EXISTS { MATCH (n) WHERE ' true ' }' $n) AS e" \
              "RETURN $(nested 'COLLECT { MATCH (n) WHERE ' true ' RETURN 1 }' $n) AS e" \
              "$(nested 'CALL { ' 'RETURN 1 AS x' ' }' $n) RETURN 1" \
              "$(nested 'FOREACH (x IN l | ' '' ')' $n)"; do
    out=$(ulimit -s "${LUMIVALE_TEST_STACK_KB:-2048}"; "$bin" parse "$text" 2>&1); rc=$?
    if [ "$n" -lt 1000 ]; then
      [ "$rc" -eq 0 ] || fail "depth $n exited $rc: ${out:0:200}"
    else
      [[ "$rc" -eq 1 && "$out" == *": query is nested too deeply (more than 1000 levels)" ]] ||
        fail "depth $n exited $rc: ${out:0:200}"
    fi
  done
done
echo ok
