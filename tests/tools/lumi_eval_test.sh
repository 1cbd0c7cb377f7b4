#!/usr/bin/env bash
# lumi-inspect eval: values, errors with exit 1, parameters, and the compiled answer.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect <output> <exit code> <args...>
  local want="$1" want_rc="$2"
  shift 2
  local got rc
  got=$("$bin" eval "$@" 2>/dev/null); rc=$?
  [ "$got" = "$want" ] || fail "eval $* printed $got, expected $want"
  [ "$rc" -eq "$want_rc" ] || fail "eval $* exited $rc, expected $want_rc"
}
expect '{"error":"type error: long overflow"}' 1 '9223372036854775807 + 1'
expect '{"value":[3,4]}' 0 '[1,2,3,4][-2..]'
expect '{"value":null}' 0 '2 IN [1, null]'
expect '{"value":false}' 0 "'abc' =~ 'ab'"
expect '{"value":-1}' 0 '-7 % 3'
expect '{"value":"x1"}' 0 "'x' + 1.0"
expect '{"compiled":true,"answer":false,"value":false}' 0 --compiled '(5 OR $x) = 5' --params '{"x": null}'
expect '{"compiled":true,"answer":true,"value":true}' 0 --compiled '$a + $b = [1, 2]' --params '{"a": [1], "b": [2]}'
expect '{"error":"type error: division by zero"}' 1 --compiled '7 / $z > 1' --params '{"z": 0}'
expect '{"error":"type error: division by zero"}' 1 '7 / $z > 1' --params '{"z": 0}'
expect '{"compiled":false,"answer":true,"value":true}' 0 --compiled '1 + (2 + (3 + (4 + (5 + (6 + (7 + (8 + (9 + $p)))))))) = 46' --params '{"p": 1}'
expect '{"compiled":true,"answer":true,"value":true}' 0 --compiled '1 + (2 + (3 + (4 + (5 + (6 + (7 + $p)))))) = 29' --params '{"p": 1}'
expect '{"error":"semantic error: Expected parameter(s): q"}' 1 '$q'
"$bin" eval '1' --params '[1]' >/dev/null 2>&1; [ $? -eq 2 ] || fail "--params that is not an object did not exit 2"

# Slot binding: name, slot and kind after the plan's variables are bound.
slots() { "$bin" plan --slots "$1" | grep '^slot ' | tr '\n' ';'; }
[ "$(slots 'MATCH (a)-[r]->(b) RETURN a')" = "slot a 0 0;slot r 1 1;slot b 2 0;" ] ||
  fail "plan --slots single hop: $(slots 'MATCH (a)-[r]->(b) RETURN a')"
[ "$(slots 'MATCH (a)-[r*1..3]->(b) RETURN a')" = "slot a 0 0;slot r 1 7;slot b 2 0;" ] ||
  fail "plan --slots range: $(slots 'MATCH (a)-[r*1..3]->(b) RETURN a')"
[ "$(slots 'MATCH (a)-[r*1..1]->(b) RETURN a')" = "slot a 0 0;slot r 1 1;slot b 2 0;" ] ||
  fail "plan --slots single-hop range: $(slots 'MATCH (a)-[r*1..1]->(b) RETURN a')"
echo "ok"
