#!/usr/bin/env bash
# lumi-inspect bolt: RECORD bytes of a read, request decoding with exact error texts, and the
# FAILURE metadata of failing statements by protocol version.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect <output (stdout and stderr)> <exit code> <args...>
  local want="$1" want_rc="$2"
  shift 2
  local got rc
  got=$("$bin" bolt "$@" 2>&1); rc=$?
  [ "$got" = "$want" ] || fail "bolt $* printed $got, expected $want"
  [ "$rc" -eq "$want_rc" ] || fail "bolt $* exited $rc, expected $want_rc"
}
expect 'B1 71 94 01 C1 40 04 00 00 00 00 00 00 81 78 C0' 0 \
  encode --bolt 5.8 'RETURN 1 AS a, 2.5 AS b, "x" AS c, null AS d'
expect 'B1 71 92 B4 4E 00 91 81 4E A1 81 76 00 83 34 3A 30 00' 0 \
  encode --bolt 5.4 --fixture small 'MATCH (n:N) WHERE n.v = 0 RETURN n, n.v'
# Bolt 6 keeps the Bolt 5 node fields: standard 6.0 drivers read four.
expect 'B1 71 91 B4 4E 00 91 81 4E A1 81 76 00 83 34 3A 30' 0 \
  encode --bolt 6.0 --fixture small 'MATCH (n:N) WHERE n.v = 0 RETURN n'
expect 'bolt encode: the statement writes; give a read statement' 1 encode 'CREATE ()'
expect 'syntax error: at position 7: unexpected token in expression: Eof' 1 encode 'RETURN '
expect 'protocol error: expected string at field 0, got Integer(1)' 1 decode 'B1 10 01'
expect 'Structure { tag: 16, fields: [String(""), Map([]), Map([]), Integer(1)] }
Run { query: "", parameters: [], extra: [] }' 0 decode 'B4 10 80 A0 A0 01'
expect 'Structure { tag: 68, fields: [Integer(-1)] }' 0 decode 'B1 44 FF'
expect 'PackStream error: unknown marker byte: 0xC4' 1 decode 'C4'
expect 'PackStream error: message nesting exceeds 64 levels' 1 decode "$(printf '91%.0s' {1..65})C0"
expect 'Structure { tag: 106, fields: [Map([("credentials", String("pw"))])] }
Logon { auth: [("credentials", ******)] }' 0 decode 'B1 6A A1 8B 63 72 65 64 65 6E 74 69 61 6C 73 82 70 77'
expect '{"code":"Neo.ClientError.Statement.TypeError","message":"long overflow","neo4j_code":"Neo.ClientError.Statement.TypeError","gql_status":"50N42","description":"error: general processing exception - unexpected error. long overflow","diagnostic_record":{"OPERATION":"","OPERATION_CODE":"0","CURRENT_SCHEMA":"/","_status_parameters":{},"_severity":"ERROR","_classification":"CLIENT_ERROR"}}' 0 \
  failure --bolt 5.8 'RETURN 9223372036854775807 + 1'
expect '{"code":"Neo.ClientError.Statement.SyntaxError","message":"at position 7: unexpected token in expression: Eof"}' 0 \
  failure --bolt 5.4 'RETURN '
expect '{"code":"Neo.ClientError.Statement.TypeError","message":"long overflow","diagnostic_record":{"OPERATION":"","OPERATION_CODE":"0","CURRENT_SCHEMA":"/","_status_parameters":{},"_severity":"ERROR","_classification":"CLIENT_ERROR"}}' 0 \
  failure --bolt 5.6 'RETURN 9223372036854775807 + 1'
expect 'bolt failure: the statement did not fail' 1 failure 'RETURN 1'
"$bin" bolt encode --bolt 4.4 'RETURN 1' >/dev/null 2>&1; [ $? -eq 2 ] || fail "--bolt 4.4 did not exit 2"
"$bin" bolt decode 'B1 1' >/dev/null 2>&1; [ $? -eq 2 ] || fail "odd hex did not exit 2"
echo "ok"
