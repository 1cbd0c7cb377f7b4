#!/usr/bin/env bash
# lumi-inspect check: "ok" with exit 0, or the refusal's text form with exit 1.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
ok() {
  local out rc
  out=$("$bin" check "$1" 2>&1); rc=$?
  [ "$rc" -eq 0 ] && [ "$out" = "ok" ] || fail "check '$1' exited $rc printing '$out'"
}
refused() {  # refused <query> <message after the syntax-error prefix>
  local out rc
  out=$("$bin" check "$1" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "check '$1' exited $rc, expected 1"
  [ "$out" = "syntax error at position 0: $2" ] || fail "check '$1' printed '$out'"
}
refused 'MATCH (n)-[n]->() RETURN n' 'Variable `n` already declared as Node, cannot use as Relationship'
refused 'MATCH (a)-[r]->(b)-[r]->(c) RETURN a' 'Cannot use the same relationship variable `r` for multiple relationships'
refused 'MATCH (n) RETURN n.name, count(n) ORDER BY count(n) + n.age' 'Ambiguous aggregation expression in ORDER BY'
refused 'MATCH (n) RETURN DISTINCT n.name ORDER BY n.age' 'In a RETURN with DISTINCT, ORDER BY expression `n.age` is not part of the RETURN projection'
refused 'MATCH (n) WITH n.a AS a, count(*) AS c WHERE n.b > 1 RETURN a' 'Variable `n` not defined'
refused "RETURN 'a' - 1" 'Type mismatch: expected numeric operands but got STRING and INTEGER'
refused 'RETURN 1 AND true' 'Type mismatch: expected Boolean but was Integer'
refused 'MATCH (n) RETURN n SKIP -1' 'SKIP must be a non-negative integer'
refused 'RETURN foo(1)' 'Unknown function: foo'
ok 'RETURN apoc.text.anything(1), toUpper("a")'
refused 'MATCH (n) CREATE (n)' 'Variable `n` already bound, cannot create a standalone node in CREATE'
refused 'MATCH (n) MERGE (n)' 'Variable `n` already bound, cannot use standalone in MERGE'
refused "MATCH (n) DELETE 'x'" 'DELETE requires a node, relationship, or path expression'
refused 'CREATE (a)-[:T]-(b)' 'Only directed relationships are supported in CREATE'
refused 'CALL foo.bar()' 'ProcedureNotFound: foo.bar'
refused 'RETURN 1 AS a UNION RETURN 2 AS b' 'All sub queries in an UNION must have the same return column names'
refused 'RETURN 1 AS a UNION RETURN 2 AS a UNION ALL RETURN 3 AS a' 'Invalid combination of UNION and UNION ALL'
refused 'RETURN 1, 1' 'Multiple result columns with the same name are not supported: `1`'
ok 'MATCH ()-[r]->() WITH collect(r) AS rels RETURN reduce(s = 0, x IN rels | s + size(type(x))) AS t'
# A parse error is reported the same way.
out=$("$bin" check 'RETURN (' 2>&1); [ $? -eq 1 ] || fail "parse error did not exit 1"
grep -q '^syntax error at position' <<<"$out" || fail "parse error printed '$out'"
# The checks and the planner walk trees as deep as the parser admits within a 2 MiB stack (the size of the
# engine's worker threads).
repeat() { local out=""; for ((i = 0; i < $2; i++)); do out+="$1"; done; printf '%s' "$out"; }
nested() { printf '%s%s%s' "$(repeat "$1" "$4")" "$2" "$(repeat "$3" "$4")"; }
n=990
for text in "MATCH (m) $(nested 'CALL { ' 'SET m.x = 1' ' }' $n) RETURN m" \
            "MATCH (m) $(nested 'FOREACH (x IN [1] | ' 'SET m.x = x' ')' $n)" \
            "MATCH (m) RETURN $(nested '(1 + ' 'm.x' ')' $((n / 2))) AS e" \
            "MATCH (m) RETURN $(repeat 'NOT ' $n)m.x AS e" \
            "MATCH (m) RETURN $(nested '[x IN [' 'm.x' '] | x]' $((n / 2))) AS e" \
            "MATCH (m) RETURN $(nested 'CASE WHEN ' 'true' ' THEN 1 END' $((n / 2))) AS e"; do
  out=$(ulimit -s "${LUMIVALE_TEST_STACK_KB:-2048}"; "$bin" check "$text" 2>&1); rc=$?
  [ "$rc" -eq 0 ] && [ "$out" = "ok" ] || fail "deep check exited $rc: ${out:0:200}"
  # Planning and optimizing them fits the same stack.
  for mode in --no-optimize ""; do
    out=$(ulimit -s "${LUMIVALE_TEST_STACK_KB:-2048}"; "$bin" plan $mode "$text" 2>&1); rc=$?
    [ "$rc" -eq 0 ] || fail "deep plan $mode exited $rc: ${out:0:200}"
  done
done
echo "ok"
