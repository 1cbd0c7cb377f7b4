#!/usr/bin/env bash
# lumi-inspect plan over fixture stores (index, id, join, order, fusion and write-path shapes)
# and lumi-inspect run with and without the optimizer returning the same rows.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
lines() { tr '\n' ' ' | sed 's/ $//'; }
# has TEXT NEEDLE: the plan text holds the needle.
has() { case "$1" in *"$2"*) return 0 ;; esac; return 1; }

got=$("$bin" plan --index Person:name 'MATCH (n:Person) WHERE n.name = $p RETURN n')
has "$got" '  Filter { predicate: Comparison(Property(Variable("n"), "name"), [(Eq, Parameter("p"))]) }
    NodeIndexScan { variable: "n", label: "Person", property: "name", value: Parameter("p") }' ||
  fail "index seek: $got"
got=$("$bin" plan --index Person:name "MATCH (n:Person) WHERE n.name > 'M' RETURN n")
has "$got" 'NodeIndexRangeScan { variable: "n", label: "Person", property: "name", value: Literal(String("M")), op: Gt }' ||
  fail "range seek: $got"

got=$("$bin" plan 'MATCH (n) WHERE id(n) = 7 RETURN n')
has "$got" 'NodeByIdSeek { variable: "n", label: None, id_expr: Literal(Integer(7)), list: false }' ||
  fail "id seek: $got"
got=$("$bin" plan 'MATCH (n) WHERE id(n) > 5 RETURN n')
has "$got" 'NodeByIdRangeScan { variable: "n", label: None, lower: Some(BinaryOp(Literal(Integer(5)), Add, Literal(Integer(1)))), upper: None }' ||
  fail "id range: $got"
got=$("$bin" plan 'MATCH (n) WHERE id(n) <= 9223372036854775807 RETURN n')
has "$got" 'upper: None' || fail "id range at the largest integer: $got"

got=$("$bin" plan 'MATCH (a:A), (b:B) WHERE a.id = b.ref RETURN a, b')
has "$got" 'HashJoin { left_keys: [Property(Variable("a"), "id")], right_keys: [Property(Variable("b"), "ref")] }' ||
  fail "hash join: $got"
got=$("$bin" plan --index B:ref 'MATCH (a:A), (b:B) WHERE a.id = b.ref RETURN a, b')
has "$got" '  NodeIndexLookupJoin { variable: "b", label: "B", property: "ref", key: Property(Variable("a"), "id") }
    AllNodesScan { variable: "a", label: Some("A") }' || fail "lookup join: $got"
case "$got" in *Filter*) fail "lookup join keeps a filter: $got" ;; esac

got=$("$bin" plan --nodes L0=100 --nodes L1=1000 --nodes L2=1 \
  'MATCH (a:L0), (b:L1), (c:L2) RETURN a, b, c' | tail -n +2)
[ "$got" = '  CartesianProduct
    AllNodesScan { variable: "b", label: Some("L1") }
    CartesianProduct
      AllNodesScan { variable: "a", label: Some("L0") }
      AllNodesScan { variable: "c", label: Some("L2") }' ] || fail "join order: $got"
got=$("$bin" plan --nodes Person=60 'MATCH (n) WHERE true AND n:Person RETURN n.name')
[ "$(echo "$got" | wc -l)" -eq 1 ] || fail "fusion is not one node: $got"
has "$got" 'ScanFilterProject { variable: "n", label: Some("Person"), filter: Some(FunctionCall { name: "`has_label",' ||
  fail "fusion: $got"
got=$("$bin" plan --nodes Person=49 --nodes Other=100 --analyze \
  'MATCH (n) WHERE true AND n:Person RETURN n.name' | sed 's/ {.*//' | lines)
[ "$got" = 'Projection   Filter     AllNodesScan' ] ||
  fail "no fusion below the threshold: $got"

got=$("$bin" plan 'MATCH (n) WHERE id(n) = 1 SET n.x = 1 RETURN n' | sed 's/ {.*//' | lines)
[ "$got" = 'Projection   SetProperty     NodeByIdSeek' ] || fail "write path: $got"

# --no-optimize holds for every statement of the call.
got=$("$bin" run --no-optimize 'EXPLAIN MATCH (n) WHERE id(n) = 1 RETURN n' \
  'EXPLAIN MATCH (n) WHERE id(n) = 2 RETURN n')
has "$got" 'NodeByIdSeek' && fail "--no-optimize still seeks: $got"
[ "$(echo "$got" | grep -c '"AllNodesScan"')" -eq 2 ] || fail "--no-optimize plans: $got"
got=$("$bin" run 'EXPLAIN MATCH (n) WHERE id(n) = 1 RETURN n')
has "$got" 'NodeByIdSeek' || fail "the optimizer is off by default: $got"

for flag in "" --no-optimize; do
  # A self-loop pattern matches the self-loop only, not every T relationship.
  got=$("$bin" run $flag 'MERGE (:A {id: 9})-[:T]->(:B)' 'MERGE (y:A {id: 8}) MERGE (y)-[:T]->(y)' \
    'MATCH (a)-[:T]->(a) RETURN a.id AS id' | lines)
  [ "$got" = '{"id":8}' ] || fail "self-loop ($flag): $got"
  # The only walk back to s reuses its one relationship.
  got=$("$bin" run $flag 'MERGE (:S)-[:T]->(:B)' 'MATCH (s:S)-[:T]-()-[:T]-(x) RETURN DISTINCT x')
  [ -z "$got" ] || fail "relationship reused ($flag): $got"
  # A pushed-down aggregation over an empty side returns no row.
  got=$("$bin" run $flag 'CREATE (:A)' 'MATCH (a) WITH count(a) AS c MATCH (b:Nobody) RETURN c, count(b)')
  [ -z "$got" ] || fail "aggregation over an empty side ($flag): $got"
done
echo "ok"
