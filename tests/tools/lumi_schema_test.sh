#!/usr/bin/env bash
# lumi-inspect run on schema and SHOW commands: counters and rows in the summary, the options
# --read-only (every statement on a read transaction) and --setting (a registered setting).
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
lines() { tr '\n' ' ' | sed 's/ $//'; }
stat() { grep -o "\"$1\":[0-9]*" | cut -d: -f2 | tr '\n' ' ' | sed 's/ $//'; }

out=$("$bin" run --summary 'CREATE INDEX i FOR (n:L) ON (n.a, n.b)' 'SHOW INDEXES')
[ "$(echo "$out" | stat indexes_added)" = "1 0" ] || fail "index counter: $out"
echo "$out" | grep -qx '{"name":"i","type":"RANGE","entityType":"NODE","labelsOrTypes":"L","properties":"a,b"}' ||
  fail "SHOW INDEXES row: $out"

out=$("$bin" run --summary 'CREATE CONSTRAINT c IF NOT EXISTS FOR (n:P) REQUIRE n.k IS UNIQUE' \
  'CREATE CONSTRAINT c IF NOT EXISTS FOR (n:P) REQUIRE n.k IS UNIQUE' \
  'CREATE INDEX j IF NOT EXISTS FOR (n:L) ON (n.a)' 'CREATE INDEX j IF NOT EXISTS FOR (n:L) ON (n.a)' \
  'DROP INDEX nope IF EXISTS' 'SHOW CONSTRAINTS')
[ "$(echo "$out" | stat constraints_added)" = "1 0 0 0 0 0" ] || fail "constraint counters: $out"
[ "$(echo "$out" | stat indexes_added)" = "0 0 1 0 0 0" ] || fail "IF NOT EXISTS counters: $out"
[ "$(echo "$out" | stat indexes_removed)" = "0 0 0 0 0 0" ] || fail "IF EXISTS counters: $out"
echo "$out" | grep -qx '{"name":"c","type":"UNIQUE","entityType":"NODE","labelsOrTypes":"P","properties":"k"}' ||
  fail "SHOW CONSTRAINTS row: $out"
got=$("$bin" run 'DROP INDEX nope'); rc=$?
[ "$rc" -eq 1 ] && [ "$got" = '{"error":"graph error: index error: index '"'nope'"' not found"}' ] ||
  fail "unknown index: $rc $got"

got=$("$bin" run 'CREATE (:V {e: "x"}), (:V {e: [0.1, 0.2, 0.3]})' \
  'CREATE VECTOR INDEX vi FOR (n:V) ON (n.e)' 'SHOW INDEXES')
[ "$got" = '{"name":"vi","type":"VECTOR","entityType":"NODE","labelsOrTypes":"V","properties":"e"}' ] ||
  fail "inferred vector index: $got"
got=$("$bin" run 'CREATE (:V {e: "x"})' 'CREATE VECTOR INDEX vi FOR (n:V) ON (n.e)')
case "$got" in *'semantic error: vector.dimensions not given'*) ;; *) fail "no dimension: $got" ;; esac
got=$("$bin" run --params '{"n": 5}' 'CREATE INDEX $n FOR (n:L) ON (n.a)')
[ "$got" = '{"error":"type error: dynamic DDL name parameter $n must be a non-empty STRING, got INTEGER"}' ] ||
  fail "parameter name: $got"

# --read-only: the read transaction refuses the command, and nothing was created.
got=$("$bin" run --read-only 'CREATE INDEX k FOR (n:L) ON (n.a)'); rc=$?
[ "$rc" -eq 1 ] && [ "$got" = '{"error":"graph error: read-only transaction"}' ] ||
  fail "read-only create: $rc $got"
got=$("$bin" run --read-only 'ANALYZE GRAPH')
[ "$got" = '{"error":"graph error: read-only transaction"}' ] || fail "read-only analyze: $got"
got=$("$bin" run --read-only 'SHOW INDEXES' 'RETURN 1 AS x' | lines)
[ "$got" = '{"x":1}' ] || fail "read-only reads: $got"

got=$("$bin" run 'SHOW FUNCTIONS' | wc -l)
[ "$got" -eq 123 ] || fail "SHOW FUNCTIONS: $got rows"
got=$("$bin" run 'SHOW PROCEDURES' | wc -l)
[ "$got" -eq 10 ] || fail "SHOW PROCEDURES: $got rows"
got=$("$bin" run 'SHOW SETTINGS' | grep -o '"name":"[^"]*"' | lines)
[ "$got" = '"name":"apoc.spatial.geocoder" "name":"internal.cypher.dialect" "name":"internal.engine.version"' ] ||
  fail "built-in settings: $got"
got=$("$bin" run --setting a.b=1 --setting Z=x=y 'SHOW SETTINGS' | grep -o '"name":"[^"]*","value":"[^"]*"' | lines)
[ "$got" = '"name":"Z","value":"x=y" "name":"a.b","value":"1" "name":"apoc.spatial.geocoder","value":"" "name":"internal.cypher.dialect","value":"opencypher+cypher25" "name":"internal.engine.version","value":"0.8.2"' ] ||
  fail "--setting: $got"
"$bin" run --setting nothing 'RETURN 1' >/dev/null 2>&1 && fail "--setting without '=' accepted"
got=$("$bin" run 'SHOW TRANSACTIONS')
case "$got" in '{"transactionId":"lumivale-transaction-1",'*'"status":"Running","elapsedTimeMillis":'[0-9]*'}') ;;
  *) fail "SHOW TRANSACTIONS: $got" ;; esac
echo OK
