#!/usr/bin/env bash
# lumi-inspect run over the session API (order, DISTINCT, several statements, the stop at the
# first error) and lumi-inspect normalize.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
lines() { tr '\n' ' ' | sed 's/ $//'; }
# Milliseconds of a deadline that must not pass, stretched by the sanitizer builds' factor.
scaled_ms() { awk -v ms="$1" -v f="${LUMIVALE_TEST_TIME_SCALE:-1}" 'BEGIN { f += 0; if (f <= 0) f = 1; printf "%d", ms * f }'; }

got=$("$bin" run 'UNWIND [3, null, 1.5, "a", true, [1], {k: 1}] AS x RETURN x ORDER BY x' | lines)
[ "$got" = '{"x":{"k":1}} {"x":[1]} {"x":"a"} {"x":true} {"x":1.5} {"x":3} {"x":null}' ] ||
  fail "ascending order: $got"
got=$("$bin" run 'UNWIND [3, null, 1.5, "a", true, [1], {k: 1}] AS x RETURN x ORDER BY x DESC' | lines)
[ "$got" = '{"x":null} {"x":3} {"x":1.5} {"x":true} {"x":"a"} {"x":[1]} {"x":{"k":1}}' ] ||
  fail "descending order: $got"
got=$("$bin" run 'UNWIND [1, 1.0, 2, 2.5, 2.5] AS x RETURN DISTINCT x' | lines)
[ "$got" = '{"x":1} {"x":2} {"x":2.5}' ] || fail "distinct: $got"
got=$("$bin" run --fixture label:1 'MATCH (n:L) UNWIND [n, id(n)] AS x RETURN DISTINCT x' | wc -l)
[ "$got" -eq 2 ] || fail "a node and its id merged: $got rows"
# Label scans walk ids in ascending order, whatever the member table's layout.
got=$("$bin" run --fixture label:20000 'MATCH (n:L) RETURN n.v AS v ORDER BY v DESC LIMIT 3' \
  'MATCH (n:L) WITH n LIMIT 10 UNWIND [1, 2] AS k RETURN n.v AS v, k' \
  'MATCH (n:L) RETURN DISTINCT datetime.statement() AS t' | lines)
want='{"v":19999} {"v":19998} {"v":19997}'
for v in 0 1 2 3 4 5 6 7 8 9; do want="$want {\"v\":$v,\"k\":1} {\"v\":$v,\"k\":2}"; done
case "$got" in "$want "'{"t":'*) ;; *) fail "label scan order: $got" ;; esac
[ "$(echo "$got" | grep -o '"t":' | wc -l)" -eq 1 ] || fail "statement time not one row: $got"
got=$("$bin" run 'RETURN sin(0) AS s, valueType([1, "a"]) AS t, vector.similarity.cosine([1, 2], [2, 4]) AS c')
[ "$got" = '{"s":0.0,"t":"LIST<INTEGER NOT NULL> NOT NULL","c":1.0}' ] || fail "functions: $got"

got=$("$bin" run 'CREATE (:A)' 'CREATE (:A)' 'MATCH (n:A) RETURN count(n) AS c' | lines)
[ "$got" = '{"c":2}' ] || fail "writes are committed between statements: $got"
got=$("$bin" run 'RETURN 1 AS x' 'RETURN 1 / 0 AS y' 'RETURN 3 AS z'); rc=$?
[ "$rc" -eq 1 ] || fail "an error exits $rc"
case "$got" in *'"z"'*) fail "ran past the first error: $got" ;; esac
case "$got" in '{"x":1}'*'"error"'*) ;; *) fail "error output: $got" ;; esac

got=$("$bin" normalize "MATCH (n)-[*1..3]->(m) WHERE n.age > 30 AND n.name = 'Ann' RETURN m LIMIT 10")
[ "$got" = '{"text": "MATCH (n)-[*1..3]->(m) WHERE n.age > $__sp0 AND n.name = $__sp1 RETURN m LIMIT $__sp2", "literals": [30, "Ann", 10]}' ] ||
  fail "normalize: $got"
got=$("$bin" normalize 'MATCH (a)-[*2]->(b) RETURN b')
[ "$got" = '{"text": "MATCH (a)-[*2]->(b) RETURN b", "literals": []}' ] || fail "normalize [*2]: $got"
"$bin" normalize "RETURN 'open" >/dev/null 2>&1; [ $? -eq 1 ] || fail "a lexer error did not exit 1"
# A filtered or DISTINCT projection under LIMIT answers from its first rows, without waiting for
# the millions below it; ORDER BY under LIMIT (and SKIP) keeps the first rows of the full order.
got=$("$bin" run --no-shortcuts --fixture complete:200 --timeout-ms "$(scaled_ms 3000)" \
  'MATCH (a)-->(b)-->(c) WITH c, id(c) AS i WHERE i >= 0 RETURN i LIMIT 1' \
  'MATCH (a)-->(b)-->(c) RETURN DISTINCT id(c) % 2 AS i LIMIT 2' | lines)
case "$got" in '{"i":'*'} {"i":'*'} {"i":'*'}') ;; *) fail "projection under LIMIT: $got" ;; esac
l=$(seq -s, 1 2000); m=$(seq -s, 1 1000)
got=$("$bin" run --params "{\"l\": [$l], \"m\": [$m]}" \
  'UNWIND $l AS a UNWIND $m AS b RETURN a, b ORDER BY a DESC, b DESC SKIP 1 LIMIT 3' \
  'UNWIND $l AS a UNWIND $m AS b RETURN a % 2 AS k, b ORDER BY k LIMIT 2' | lines)
[ "$got" = '{"a":2000,"b":999} {"a":2000,"b":998} {"a":2000,"b":997} {"k":0,"b":1} {"k":0,"b":2}' ] ||
  fail "ORDER BY under LIMIT: $got"
# Stored lists print as arrays, whether read whole or as a property of a node or relationship;
# floats that are not finite print in the documented object form, distinct from strings.
got=$("$bin" run 'CREATE (n {l: [1, 2], s: ["a"], f: 0.0 / 0})-[r:T {w: [0.5, -1.0 / 0]}]->()
  RETURN n, r, 1.0 / 0 AS inf, "NaN" AS s, [n.f] AS nested')
[ "$got" = '{"n":{"id":0,"labels":[],"properties":{"f":{"$float":"NaN"},"l":[1,2],"s":["a"]}},"r":{"id":0,"type":"T","start":0,"end":1,"properties":{"w":[0.5,{"$float":"-Infinity"}]}},"inf":{"$float":"Infinity"},"s":"NaN","nested":[{"$float":"NaN"}]}' ] ||
  fail "lists and non-finite floats: $got"
# LOAD CSV reads the developer's files as named, unless --import-dir confines them as the server does.
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
printf 'a\n1\n' > "$dir/t.csv"
got=$("$bin" run "LOAD CSV FROM 'file://$dir/t.csv' AS r RETURN count(*) AS n")
[ "$got" = '{"n":2}' ] || fail "an absolute path without --import-dir: $got"
got=$("$bin" run --import-dir "$dir" "LOAD CSV FROM 'file:///t.csv' AS r RETURN count(*) AS n")
[ "$got" = '{"n":2}' ] || fail "a file of the import directory: $got"
got=$("$bin" run --import-dir "$dir" "LOAD CSV FROM 'file:///etc/passwd' AS r RETURN count(*) AS n")
[ "$got" = '{"error":"runtime error: LOAD CSV: file:///etc/passwd is outside the import directory"}' ] ||
  fail "a file outside the import directory: $got"
echo "ok"
