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

# Expressions: the one-line tree, errors as users see them, and the nesting bound.
expect 'Binary { op: Or, lhs: Variable { name: "a", span: Span { start: 0, end: 1 } }, rhs: Binary { op: Xor, lhs: Variable { name: "b", span: Span { start: 5, end: 6 } }, rhs: Binary { op: And, lhs: Variable { name: "c", span: Span { start: 11, end: 12 } }, rhs: Variable { name: "d", span: Span { start: 17, end: 18 } }, span: Span { start: 11, end: 18 } }, span: Span { start: 5, end: 18 } }, span: Span { start: 0, end: 18 } }' \
  0 expr 'a OR b XOR c AND d'
expect 'TypePredicate { operand: Variable { name: "x", span: Span { start: 0, end: 1 } }, kind: Union([String, Integer]), negated: true, span: Span { start: 0, end: 21 } }' \
  0 expr 'x IS NOT STRING | INT'
expect 'FunctionCall { name: "count", distinct: true, args: [], span: Span { start: 0, end: 17 } }' \
  0 expr 'count(DISTINCT *)'
expect 'TypePredicate { operand: Variable { name: "x", span: Span { start: 0, end: 1 } }, kind: Labeled(Disjunction { operands: [Conjunction { operands: [Label { name: "A", span: Span { start: 13, end: 14 } }, Negation { operand: Label { name: "B", span: Span { start: 16, end: 17 } }, span: Span { start: 15, end: 17 } }], span: Span { start: 13, end: 17 } }, Wildcard { span: Span { start: 18, end: 19 } }], span: Span { start: 13, end: 19 } }), negated: false, span: Span { start: 0, end: 19 } }' \
  0 expr 'x IS LABELED A&!B|%'
expect 'FunctionCall { name: "date", distinct: false, args: [StringLit { value: "2024-01-01", span: Span { start: 5, end: 17 } }], span: Span { start: 0, end: 17 } }' \
  0 expr "DATE '2024-01-01'"
expect 'Unary {
    op: Neg,
    operand: IntegerLit {
        value: 1,
        span: Span {
            start: 1,
            end: 2,
        },
    },
    span: Span {
        start: 0,
        end: 2,
    },
}' 0 expr --multi-line -- '-1'
expect 'GQL: 7..10: expected at least one `WHEN` arm in CASE expression, found keyword `END`' 1 expr 'CASE x END'
expect 'GQL: 5..9: `true` is not a recognised GQL type name in `IS [NOT] <type>`' 1 expr 'x IS TRUE'
expect 'GQL: 3..4: expected an expression, found `]`' 1 expr '[1,]'
expect 'GQL: 4..5: expected `)` to close argument list' 1 expr 'f(1 2)'
expect 'GQL: 4..7: expected an expression, found keyword `NOT`' 1 expr 'a = NOT b'
expect 'GQL: 2..3: expected end of input, found identifier `b`' 1 expr 'a b'
expect "GQL: 4..5: unexpected character '#'" 1 expr '1 + #'

repeat() { printf "%${2}s" '' | sed "s/ /$1/g"; }
for text in "$(repeat '(' 10000)1$(repeat ')' 10000)" "$(repeat 'NOT ' 10000)x" "x IS LABELED $(repeat '!' 10000)A"; do
  got=$("$bin" gql expr "$text" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "deeply nested ${text:0:12}... exited $rc, expected 1"
  case "$got" in
    *"query is nested too deeply (more than 1000 levels)"*) ;;
    *) fail "deeply nested ${text:0:12}... printed ${got:0:200}" ;;
  esac
done

# Programs: the tree holds these pieces (exit 0), or exactly this error line (exit 1).
holds() {  # holds <text> <piece...>
  local text="$1" got rc
  shift
  got=$("$bin" gql parse "$text" 2>/dev/null); rc=$?
  [ "$rc" -eq 0 ] || fail "gql parse '$text' exited $rc: $got"
  for piece in "$@"; do
    case "$got" in
      *"$piece"*) ;;
      *) fail "gql parse '$text' lacks $piece in: ${got:0:600}" ;;
    esac
  done
}
for text in 'MATCH TRAIL ANY SHORTEST p = (a)-->(b) RETURN p' 'MATCH ANY SHORTEST TRAIL p = (a)-->(b) RETURN p'; do
  holds "$text" 'Match(MatchClause { optional: false, path_mode: Trail, path_selector: AnyShortest, patterns: [PathPattern { variable: Some("p")'
done
holds 'MATCH ANY 3 (a) RETURN a' 'path_selector: AnyN(3)'
holds 'MATCH (x)((a)-[e]->(b)){2}-->(y) RETURN x' 'Group { sub: PathPattern {' 'quantifier: PathQuantifier { min: 2, max: Some(2) }'
holds 'MATCH (n) RETURN n NEXT YIELD n AS m, x; MATCH (k) RETURN k' \
  'separators: [NextYield([NextYieldItem { name: "n", alias: Some("m") }, NextYieldItem { name: "x", alias: None }])]'
holds 'RETURN 1 UNION ALL RETURN 2 UNION RETURN 3' 'UnionBranch { all: true' 'all: false'
got=$("$bin" gql parse 'RETURN 1 UNION ALL RETURN 2 UNION RETURN 3')
case "$got" in
  *'UnionBranch { all: true'*'UnionBranch { all: false'*) ;;
  *) fail "UNION ALL then UNION: $got" ;;
esac
holds 'CREATE GRAPH { NODE Person :Person { name STRING NOT NULL, age INT | FLOAT } }' \
  'PropertyTypeSpec { name: "name", value_type: String, not_null: true' 'value_type: Union([Integer, Float])'
holds '' 'GqlProgram { statements: [], separators: [], span: Span { start: 0, end: 0 } }'

expect 'GQL: 9..9: read-only query is missing a `RETURN` or `FINISH` clause' 1 parse 'MATCH (n)'
expect 'GQL: 14..16: expected `-` to close incoming edge pattern' 1 parse 'MATCH (a)<-[e]->(b) RETURN a'
expect 'GQL: 16..17: `EXISTS { }` requires at least one clause or a pattern' 1 parse 'RETURN EXISTS { }'
expect 'GQL: 9..10: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, `DELETE`, `CALL`, `RETURN`, or `FINISH`, found `(`' \
  1 parse 'MATCH (x)((a)-->(b))-->(y) RETURN x'
expect 'GQL: 36..36: expected `COMMIT` or `ROLLBACK` to close transaction' 1 parse 'START TRANSACTION MATCH (n) RETURN n'
for pair in 'CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS KEY|expected `UNIQUE` or `NOT NULL`, found keyword `KEY`' \
            'DROP GRAPH graph|expected a path segment name, found keyword `GRAPH`'; do
  text="${pair%%|*}" ending="${pair#*|}"
  got=$("$bin" gql parse "$text" 2>/dev/null); rc=$?
  [ "$rc" -eq 1 ] || fail "gql parse '$text' exited $rc"
  case "$got" in
    "GQL: "*"$ending") ;;
    *) fail "gql parse '$text' printed $got" ;;
  esac
done
expect 'GqlProgram {
    statements: [
        Use(
            UseStatement {
                name: "g",
                target: Simple(
                    "g",
                ),
                span: Span {
                    start: 0,
                    end: 5,
                },
            },
        ),
    ],
    separators: [],
    span: Span {
        start: 0,
        end: 5,
    },
}' 0 parse --multi-line 'USE g'

for text in "$(repeat 'RETURN EXISTS { ' 2000)RETURN 1$(repeat ' }' 2000)" "MATCH (n:$(repeat '(' 10000)A$(repeat ')' 10000)) RETURN n"; do
  got=$("$bin" gql parse "$text" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "deeply nested program ${text:0:20}... exited $rc, expected 1"
  case "$got" in
    *"query is nested too deeply (more than 1000 levels)"*) ;;
    *) fail "deeply nested program ${text:0:20}... printed ${got:0:200}" ;;
  esac
done

expect '0..0 Eof' 0 tokens ''
"$bin" gql >/dev/null 2>&1; [ $? -eq 2 ] || fail "gql without a subcommand did not exit 2"
echo OK
