#!/usr/bin/env bash
# lumi-inspect parse: one rendered line per statement, or the error's text form with exit 1.
set -u
bin="$1"
source "$(dirname "$0")/parse_checks.sh"

out=$(tree 'RETURN 2 ^ 3 ^ 2 AS v, -9223372036854775808 AS m, 1e16 AS f, 0.00001 AS g')
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "more than one line: $out"
contains "$out" 'BinaryOp(BinaryOp(Literal(Integer(2)), Pow, Literal(Integer(3))), Pow, Literal(Integer(2)))'
contains "$out" 'source_text: Some("2 ^ 3 ^ 2")'
contains "$out" 'Literal(Integer(-9223372036854775808))'
contains "$out" 'Literal(Float(1e16))'
contains "$out" 'Literal(Float(1e-5))'
[[ "$out" == "ParsedStatement { statement: Query(RegularQuery { "*"mode: Run }" ]] || fail "frame: $out"

error_is 'RETURN 9223372036854775808' 'syntax error at position 7: integer literal out of range: 9223372036854775808'
error_is "RETURN 'abc" 'syntax error at position 7: unterminated string literal'
error_is 'RETURN é' "syntax error at position 7: unexpected character 'é'"
error_is 'RETURN 1ex' 'syntax error at position 7: expected exponent digits'
error_is 'RETURN x IS :: INTEGER NOT 5' 'syntax error at position 27: expected Null, found Integer(5)'
error_is 'RETURN (1 + 2' 'syntax error at position 13: expected RParen, found Eof'
error_is 'UNWIND [1] AS x' 'syntax error at position 15: Query cannot conclude with UNWIND (must be a RETURN clause, a FINISH clause, an update clause, a unit subquery call, or a procedure call with no YIELD)'

[ "$(tree 'RETURN 1 AS x NEXT RETURN x + 1 AS y')" = "$(tree 'WITH 1 AS x RETURN x + 1 AS y')" ] ||
  fail "NEXT does not read as WITH"
[[ "$(tree 'EXPLAIN RETURN 1 AS x')" == *"mode: Explain }" ]] || fail "EXPLAIN mode"
error_is 'UNWIND [1] AS x WITH x NEXT RETURN 1 AS y' 'syntax error at position 0: NEXT requires the previous segment to end with RETURN'

out=$(tree 'RETURN n:Person|Robot AS b, Duration.Between(a, b) AS d, apoc.coll.sum([1]) AS s')
contains "$out" 'BinaryOp(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Literal(String("Person"))] }, Or, FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Literal(String("Robot"))] })'
contains "$out" 'name: "duration.between"'
contains "$out" 'name: "apoc.coll.sum"'

nest() { printf "RETURN %s1%s" "$(printf "(%.0s" $(seq "$1"))" "$(printf ")%.0s" $(seq "$1"))"; }
too_deep() {
  local out rc
  out=$("$bin" parse "$1" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "deep input exited $rc"
  [[ "$out" == "syntax error at position "*": query is nested too deeply (more than 1000 levels)" ]] ||
    fail "deep input printed: ${out:0:200}"
}
too_deep "$(nest 50000)"
# A long flat chain of one operator is no nesting: it parses.
tree "RETURN $(printf '1+%.0s' $(seq 50000))1" >/dev/null || fail "a flat chain of 50000 terms"
tree "$(nest 900)" >/dev/null
echo ok
