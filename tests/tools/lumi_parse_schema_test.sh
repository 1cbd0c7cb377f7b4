#!/usr/bin/env bash
# lumi-inspect parse on schema, SHOW and ANALYZE statements: the payload fields users rely on
# (generated names, IF NOT EXISTS, parameter names, the SHOW type filter) and the exact errors.
set -u
bin="$1"
source "$(dirname "$0")/parse_checks.sh"

# Index statements.
contains "$(tree 'CREATE INDEX FOR (n:Person) ON (n.name)')" 'CreateIndex { name: "index_Person_name"'
contains "$(tree 'CREATE INDEX ON :Person(name)')" 'name: "idx_Person_name"'
contains "$(tree 'CREATE INDEX ix IF NOT EXISTS FOR (n:P) ON (n.a)')" 'if_not_exists: true'
contains "$(tree 'DROP INDEX $name')" '"\u{1}param\u{1}name"'
error_is 'CREATE VECTOR INDEX v FOR (n:Doc) ON n.emb OPTIONS {indexConfig: {"vector.dimensions": 0}}' \
  'syntax error at position 87: vector.dimensions must be a positive integer, found Integer(0)'

# Constraint, SHOW and ANALYZE statements.
error_is 'CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS :: TIMESTAMP' \
  'syntax error at position 0: unknown property type `TIMESTAMP` in IS :: constraint'
contains "$(tree 'SHOW VECTOR INDEXES')" \
  'ShowQuery { kind: Indexes, yield_clause: None, where_clause: None, return_clause: None, type_filter: Some(Comparison(Variable("type"), [(Eq, Literal(String("VECTOR")))])) }'
contains "$(tree 'ANALYZE GRAPH LABEL Person, City')" 'AnalyzeGraph { labels: ["Person", "City"] }'

# Re-runnable scripts keep their guards.
contains "$(tree 'DROP CONSTRAINT c IF EXISTS')" 'DropConstraint { name: "c", if_exists: true }'
error_is 'CREATE LOOKUP INDEX l FOR (n) ON EACH labels(n)' \
  'syntax error at position 20: LOOKUP INDEX is not required — Lumivale indexes labels and relationship types automatically'
echo ok
