#!/usr/bin/env bash
# lumi-inspect gql: token lines and error lines of a few texts, and the exit status.
set -u
bin="$1"
fail() { echo "FAIL: $*"; exit 1; }
expect() {  # expect <output> <exit code> <args...>
  local want="$1" want_rc="$2"
  shift 2
  local got rc
  got=$("$bin" gql "$@" 2>/dev/null); rc=$?
  [ "$got" = "$want" ] || fail "gql $* printed:
$got
expected:
$want"
  [ "$rc" -eq "$want_rc" ] || fail "gql $* exited $rc, expected $want_rc"
}

expect '0..4 Integer 31
5..9 Integer 15
10..15 Integer 5
16..34 Integer 9223372036854775807
35..53 OverflowInt "0x8000000000000000"
54..59 Float 1500.0
60..62 Float 0.5
63..64 Integer 1
64..66 DotDot
66..67 Integer 5
68..70 LeftArrow
70..71 Gt
72..73 Minus
73..75 Arrow
75..75 Eof' 0 tokens '0x1F 0o17 0b101 0X7fffffffffffffff 0x8000000000000000 1.5e3 .5 1..5 <-> -->'

expect '0..5 Keyword match
6..11 Keyword match
12..17 Keyword match
18..25 DelimitedIdent "match"
26..32 Param "match"
32..32 Eof' 0 tokens 'MATCH match mAtCh `match` $match'

expect '0..5 String "a\"\u000a"
6..9 Float 0.0
10..15 Float 1e+300
16..21 Float 1.5e-07
21..21 Eof' 0 tokens "'a\"
' 0e0 1e300 15e-8"

expect 'GQL: 7..8: expected parameter name after `$`; 10..11: unexpected character '"'#'"'; 12..14: expected hex digits; 15..17: exponent has no digits; 20..22: unknown escape sequence `\q`; 22..23: unterminated string literal' \
  1 tokens "RETURN \$1 # 0x 1e 'a\\q'"

expect '0..0 Eof' 0 tokens ''
"$bin" gql >/dev/null 2>&1; [ $? -eq 2 ] || fail "gql without a subcommand did not exit 2"
echo OK
