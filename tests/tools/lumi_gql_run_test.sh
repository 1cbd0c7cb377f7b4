#!/usr/bin/env bash
# lumi-inspect run --dialect gql and gql lower: GQL programs run through the Cypher engine, with
# the records or the error line each prints and the exit status.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect <output> <exit code> <args...>
  local want="$1" want_rc="$2"
  shift 2
  local got rc
  got=$("$bin" "$@" 2>/dev/null); rc=$?
  [ "$got" = "$want" ] || fail "$* printed:
$got
expected:
$want"
  [ "$rc" -eq "$want_rc" ] || fail "$* exited $rc, expected $want_rc"
}
run() { expect "$1" "$2" run --dialect gql "${@:3}"; }

# Inserting, FOR / LET / FILTER, LET over the scope, NEXT YIELD chaining.
run '{"x":1,"y":2}' 0 'INSERT (:P {n: 1})-[:K]->(:P {n: 2})' \
  'MATCH (a:P)-[:K]->(b) RETURN a.n AS x, b.n AS y'
run '{"x":2,"y":20}
{"x":3,"y":30}' 0 'FOR x IN [1, 2, 3] LET y = x * 10 FILTER y > 10 RETURN x, y ORDER BY x'
run '{"a":1,"b":2}' 0 'INSERT (:N)' 'MATCH (n) LET a = 1, b = a + 1 RETURN a, b'
run '{"z":2}
{"z":4}' 0 'UNWIND [1, 2] AS x RETURN x NEXT YIELD x AS y RETURN y * 2 AS z'

# A two-step group repeated one or two times: one UNION ALL branch per count, inside one
# subquery, so the count after it is one row over both counts.
chain='INSERT (:S {i: 0})-[:R]->({i: 1})-[:R]->({i: 2})-[:R]->({i: 3})-[:R]->({i: 4})'
run '{"c":2}' 0 "$chain" 'MATCH (s:S)((a)-[:R]->(m)-[:R]->(b)){1,2} RETURN count(*) AS c'
lowered=$("$bin" gql lower 'MATCH (s:S)((a)-[:R]->(m)-[:R]->(b)){1,2} RETURN count(*) AS c')
[[ "$lowered" == *'Some("__qppg'*'_m_0")'* && "$lowered" == *'CallSubqueryClause'*'unions: [Union { all: true'* ]] ||
  fail "gql lower shows no generated group names and no UNION ALL branch in a subquery: $lowered"
got=$("$bin" run --dialect gql "$chain" 'MATCH (s:S)((a)-[:R]->(m)-[:R]->(b)){2,} RETURN count(*) AS c')
[[ "$got" == *'needs an upper bound'* ]] || fail "an unbounded two-step group ran: $got"

# WALK holds for its own statement only; ANY k limits the rows; IS predicates and TRIM.
run '{"c":2}
{"c":0}' 0 'INSERT (:A)-[:R]->(:B)' 'MATCH WALK (a)-[e*2]-(b) RETURN count(*) AS c' \
  'MATCH (a)-[e*2]-(b) RETURN count(*) AS c'
run '{"i":1}
{"i":2}' 0 'FOR i IN range(1, 5) INSERT (:Q {i: i})' 'MATCH ANY 2 (q:Q) RETURN q.i AS i ORDER BY i'
run '{"a":true,"b":true,"c":false,"d":"x"}' 0 \
  "RETURN 1 IS INTEGER AS a, 1.5 IS NUMBER AS b, NULL IS NOT NULL AS c, TRIM(' x ') AS d"

# Refusals and the Cypher checks' errors, exactly as printed.
run '{"error":"syntax error at position 0: GQL: 0..0: cannot lower an empty program"}' 1 ''
run '{"error":"syntax error at position 0: GQL: 0..24: explicit transaction blocks (START TRANSACTION … COMMIT) are not yet wired through to the executor — the harness dispatches them directly"}' 1 \
  'START TRANSACTION COMMIT'
run '{"error":"syntax error at position 9: GQL: 9..12: node-label disjunctions are not yet lowered — Cypher'"'"'s NodePattern conjoins labels, so `A|B` has no direct translation"}' 1 \
  'MATCH (n:A|B) RETURN n'
run '{"error":"syntax error at position 14: GQL: 14..23: expected a bare variable name in this position"}' 1 \
  'MATCH (n) SET n.a.b = 1'
run '{"error":"syntax error at position 0: Variable `m` not defined"}' 1 'MATCH (n) RETURN m'

# gql lower prints the runner's error with exit 1.
expect 'syntax error at position 0: GQL: 0..0: cannot lower an empty program' 1 gql lower ''
echo "ok"
