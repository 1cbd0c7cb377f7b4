// The GQL expression grammar: texts and the trees (spans left out) or the one error they give,
// the spans of the main forms, the parser cursor, and the nesting bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "gql/gql_parser/parser.h"
#include "gql/tree/diagnostic_text.h"
#include "platform/thread.h"

namespace lumivale::gql {
namespace {

std::string parse(std::string_view text, bool keep_spans = false) {
  ExpressionParse r = parse_expression_text(text);
  if (!r.expr) return render_gql_errors(r.errors);
  std::string tree = diagnostic_text(*r.expr);
  if (keep_spans) return tree;
  static const std::regex only_span(" \\{ span: Span \\{ start: \\d+, end: \\d+ \\} \\}");
  static const std::regex span(", span: Span \\{ start: \\d+, end: \\d+ \\}");
  return std::regex_replace(std::regex_replace(tree, only_span, ""), span, "");
}

std::string var(std::string_view name) { return "Variable { name: \"" + std::string(name) + "\" }"; }
std::string integer(int v) { return "IntegerLit { value: " + std::to_string(v) + " }"; }
std::string bin(std::string_view op, const std::string& l, const std::string& r) {
  return "Binary { op: " + std::string(op) + ", lhs: " + l + ", rhs: " + r + " }";
}
std::string unary(std::string_view op, const std::string& x) {
  return "Unary { op: " + std::string(op) + ", operand: " + x + " }";
}
std::string call(std::string_view name, bool distinct, const std::string& args) {
  return "FunctionCall { name: \"" + std::string(name) + "\", distinct: " +
         (distinct ? "true" : "false") + ", args: [" + args + "] }";
}
std::string is_null(const std::string& x, bool negated) {
  return "IsNull { operand: " + x + ", negated: " + (negated ? "true" : "false") + " }";
}
std::string type_test(const std::string& x, std::string_view kind, bool negated = false) {
  return "TypePredicate { operand: " + x + ", kind: " + std::string(kind) +
         ", negated: " + (negated ? "true" : "false") + " }";
}
std::string label(std::string_view name) { return "Label { name: \"" + std::string(name) + "\" }"; }

struct Case {
  std::string text;
  std::string expected;
};

TEST(GqlExpressions, OperatorLevelsAndAssociativity) {
  const std::string a = var("a"), b = var("b"), c = var("c"), d = var("d"), x = var("x");
  const std::vector<Case> cases = {
      {"a OR b XOR c AND d", bin("Or", a, bin("Xor", b, bin("And", c, d)))},
      {"a OR b OR c", bin("Or", bin("Or", a, b), c)},
      {"a AND b XOR c", bin("Xor", bin("And", a, b), c)},
      {"1 + 2 * 3", bin("Add", integer(1), bin("Mul", integer(2), integer(3)))},
      {"1 - 2 - 3", bin("Sub", bin("Sub", integer(1), integer(2)), integer(3))},
      {"a || b || c", bin("Concat", bin("Concat", a, b), c)},
      {"a * b / c % d", bin("Mod", bin("Div", bin("Mul", a, b), c), d)},
      {"NOT a = b", unary("Not", bin("Eq", a, b))},
      {"NOT NOT a", unary("Not", unary("Not", a))},
      {"a <> b AND a != b", bin("And", bin("Neq", a, b), bin("Neq", a, b))},
      {"1 < 2 < 3", bin("Lt", bin("Lt", integer(1), integer(2)), integer(3))},
      {"a <= b OR a >= b OR a > b", bin("Or", bin("Or", bin("Lte", a, b), bin("Gte", a, b)),
                                        bin("Gt", a, b))},
      {"-x.y", unary("Neg", "Property { base: " + x + ", name: \"y\" }")},
      {"+ +x", x},
      {"- -1", unary("Neg", unary("Neg", integer(1)))},
      {"-2 * 3", bin("Mul", unary("Neg", integer(2)), integer(3))},
      {"(1 + 2) * 3", bin("Mul", "Paren { inner: " + bin("Add", integer(1), integer(2)) + " }",
                          integer(3))},
      // IS predicates follow the additive level and chain to the left.
      {"a + 1 IS NULL", is_null(bin("Add", a, integer(1)), false)},
      {"a = b IS NULL", bin("Eq", a, is_null(b, false))},
      {"NOT x IS NULL", unary("Not", is_null(x, false))},
      {"x IS NULL IS NOT NULL", is_null(is_null(x, false), true)},
      {"x IS NULL + 1", "GQL: 10..11: expected end of input, found `+`"},
      {"a = NOT b", "GQL: 4..7: expected an expression, found keyword `NOT`"},
      {"a ^ b", "GQL: 2..3: expected end of input, found `^`"},
      {"a IN b", "GQL: 2..4: expected end of input, found keyword `IN`"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(GqlExpressions, PrimariesAndPostfixChains) {
  const std::string x = var("x");
  const std::vector<Case> cases = {
      {"42", integer(42)},
      {"0x1F", integer(31)},
      {"2.5", "FloatLit { value: 2.5 }"},
      {"'it''s'", "StringLit { value: \"it's\" }"},
      {"TRUE", "BoolLit { value: true }"},
      {"false", "BoolLit { value: false }"},
      {"NULL.x", "Property { base: NullLit, name: \"x\" }"},
      {"`a b`", var("a b")},
      {"$p", "Parameter { name: \"p\" }"},
      {"$\"a b\"", "Parameter { name: \"a b\" }"},
      {"[]", "List { items: [] }"},
      {"[1, [2]][0]", "Index { base: List { items: [" + integer(1) + ", List { items: [" +
                          integer(2) + "] }] }, index: " + integer(0) + " }"},
      {"{}", "Map { entries: [] }"},
      {"{a: 1, a: 2, Match: 3}", "Map { entries: [(\"a\", " + integer(1) + "), (\"a\", " +
                                     integer(2) + "), (\"Match\", " + integer(3) + ")] }"},
      {"{a: 1}.a", "Property { base: Map { entries: [(\"a\", " + integer(1) + ")] }, name: \"a\" }"},
      {"x.y.z", "Property { base: Property { base: " + x + ", name: \"y\" }, name: \"z\" }"},
      {"x[0][1]", "Index { base: Index { base: " + x + ", index: " + integer(0) + " }, index: " +
                      integer(1) + " }"},
      {"n.match", "Property { base: " + var("n") + ", name: \"match\" }"},
      {"f(x).y", "Property { base: " + call("f", false, x) + ", name: \"y\" }"},
      {"DATE '2024-01-01'", call("date", false, "StringLit { value: \"2024-01-01\" }")},
      {"local_datetime '2024-01-01T10:00'",
       call("local_datetime", false, "StringLit { value: \"2024-01-01T10:00\" }")},
      {"date('2024-01-01')", call("date", false, "StringLit { value: \"2024-01-01\" }")},
      {"CURRENT_DATE", call("current_date", false, "")},
      {"current_date()", call("current_date", false, "")},
      {"SESSION_USER", call("session_user", false, "")},
      {"match(1)", call("match", false, integer(1))},
      {"MATCH(1)", call("match", false, integer(1))},
      {"Count(*)", call("Count", false, "")},
      {"`count`(*)", call("count", false, "")},
      {"count()", call("count", false, "")},
      {"count(DISTINCT *)", call("count", true, "")},
      {"sum(DISTINCT x)", call("sum", true, x)},
      {"f(DISTINCT)", call("f", true, "")},
      {"exists(n.x)", call("exists", false, "Property { base: " + var("n") + ", name: \"x\" }")},
      {"a.b(1)", "GQL: 3..4: expected end of input, found `(`"},
      // Literals are never negative, and a literal beyond the signed range is no primary.
      {"-9223372036854775808",
       "GQL: 1..20: expected an expression, found integer literal `9223372036854775808`"},
      {"0x8000000000000000",
       "GQL: 0..18: expected an expression, found integer literal `0x8000000000000000`"},
      // Errors, each naming what was expected and the token found.
      {"[1,]", "GQL: 3..4: expected an expression, found `]`"},
      {"[1 2]", "GQL: 3..4: expected `]` to close list literal"},
      {"(1", "GQL: 2..2: expected `)` to close expression"},
      {"{a 1}", "GQL: 3..4: expected `:` after map key"},
      {"{a: 1 b: 2}", "GQL: 6..7: expected `}` to close map literal"},
      {"{a: 1,}", "GQL: 6..7: expected a name, found `}`"},
      {"{'a': 1}", "GQL: 1..4: expected a name, found string `\"a\"`"},
      {"x[1", "GQL: 3..3: expected `]` to close index expression"},
      {"x.(", "GQL: 2..3: expected a name, found `(`"},
      {"x.1", "GQL: 1..3: expected end of input, found float `0.1`"},
      {"x.", "GQL: 2..2: expected a name, found end of input"},
      {"DATE", "GQL: 0..4: expected an expression, found keyword `DATE`"},
      {"DATE 1", "GQL: 0..4: expected an expression, found keyword `DATE`"},
      {"MATCH", "GQL: 0..5: expected an expression, found keyword `MATCH`"},
      {"EXISTS n", "GQL: 0..6: expected `{` or `(` after `EXISTS`"},
      {"EXISTS { MATCH (n) RETURN n MATCH (m) }",
       "GQL: 28..33: expected `}` to close EXISTS subquery body"},
      {"", "GQL: 0..0: expected an expression, found end of input"},
      {"1.5 2.0e-7 x", "GQL: 4..10: expected end of input, found float `0.0000002`"},
      {"1 `a``b`", "GQL: 2..8: expected end of input, found identifier `` `a`b` ``"},
      {"1 $\"p q\"", "GQL: 2..8: expected end of input, found parameter `$\"p q\"`"},
      {"1 'a\"\\n'", "GQL: 2..8: expected end of input, found string `\"a\\\"\\n\"`"},
      {"1 $x", "GQL: 2..4: expected end of input, found parameter `$x`"},
      {"1 y", "GQL: 2..3: expected end of input, found identifier `y`"},
      {"1 1e300", "GQL: 2..7: expected end of input, found float `1" + std::string(300, '0') + "`"},
      {"1 #", "GQL: 2..3: unexpected character '#'"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(GqlExpressions, CallsAndCase) {
  const std::string a = var("a"), b = var("b"), x = var("x");
  auto arm = [](const std::string& when, const std::string& then) {
    return "CaseArm { when: " + when + ", then: " + then + " }";
  };
  const std::vector<Case> cases = {
      {"CASE WHEN a THEN 1 END",
       "Case { operand: None, arms: [" + arm(a, integer(1)) + "], else_: None }"},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b' END",
       "Case { operand: Some(" + x + "), arms: [" + arm(integer(1), "StringLit { value: \"a\" }") +
           "], else_: Some(StringLit { value: \"b\" }) }"},
      {"CASE WHEN a THEN 1 WHEN b THEN 2 END",
       "Case { operand: None, arms: [" + arm(a, integer(1)) + ", " + arm(b, integer(2)) +
           "], else_: None }"},
      {"CASE x END", "GQL: 7..10: expected at least one `WHEN` arm in CASE expression, found "
                     "keyword `END`"},
      {"CASE END", "GQL: 5..8: expected an expression, found keyword `END`"},
      {"CASE WHEN a THEN 1 ELSE 2 WHEN b THEN 3 END",
       "GQL: 26..30: expected keyword `END`, found keyword `WHEN`"},
      {"CASE WHEN a 1 END", "GQL: 12..13: expected keyword `THEN`, found integer `1`"},
      {"CASE WHEN a THEN 1", "GQL: 18..18: expected keyword `END`, found end of input"},
      {"f(1 2)", "GQL: 4..5: expected `)` to close argument list"},
      {"f(1,)", "GQL: 4..5: expected an expression, found `)`"},
      {"count(*, x)", "GQL: 7..8: expected `)` to close `count(*)`"},
      {"max(*)", "GQL: 4..5: expected an expression, found `*`"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(GqlExpressions, IsPredicatesTypeNamesAndLabelExpressions) {
  const std::string x = var("x");
  const std::string A = label("A"), B = label("B"), C = label("C");
  auto labeled = [&](const std::string& e) { return type_test(x, "Labeled(" + e + ")"); };
  auto conj = [](const std::string& ops) { return "Conjunction { operands: [" + ops + "] }"; };
  auto disj = [](const std::string& ops) { return "Disjunction { operands: [" + ops + "] }"; };
  auto neg = [](const std::string& op) { return "Negation { operand: " + op + " }"; };
  const std::vector<Case> cases = {
      {"x IS NULL", is_null(x, false)},
      {"x IS NOT NULL", is_null(x, true)},
      {"x IS INT", type_test(x, "Integer")},
      {"x IS SIGNED INTEGER", type_test(x, "Integer")},
      {"x IS BOOL", type_test(x, "Boolean")},
      {"x IS VARCHAR", type_test(x, "String")},
      {"x IS TIME", type_test(x, "ZonedTime")},
      {"x IS LOCAL TIME", type_test(x, "LocalTime")},
      {"x IS LOCAL_TIME", type_test(x, "LocalTime")},
      {"x IS ZONED DATETIME", type_test(x, "ZonedDatetime")},
      {"x IS DATETIME", type_test(x, "ZonedDatetime")},
      {"x IS LOCAL DATETIME", type_test(x, "LocalDatetime")},
      {"x IS ANY", type_test(x, "Any")},
      {"x IS ANY NODE", type_test(x, "Node")},
      {"x IS ANY RELATIONSHIP", type_test(x, "Edge")},
      {"x IS VERTEX", type_test(x, "Node")},
      {"x IS ARRAY", type_test(x, "List")},
      {"x IS NOTHING", type_test(x, "Nothing")},
      {"x IS NOT STRING | INT | MAP", type_test(x, "Union([String, Integer, Map])", true)},
      {"x IS NORMALIZED", type_test(x, "Normalized(None)")},
      {"x IS NOT NORMALIZED nfkc", type_test(x, "Normalized(Some(\"NFKC\"))", true)},
      {"x IS NORMALIZED AND y", bin("And", type_test(x, "Normalized(None)"), var("y"))},
      {"x IS LABELED A", labeled(A)},
      {"x IS LABELED A|B|C", labeled(disj(A + ", " + B + ", " + C))},
      {"x IS LABELED A&B|C", labeled(disj(conj(A + ", " + B) + ", " + C))},
      {"x IS LABELED A|B&C", labeled(disj(A + ", " + conj(B + ", " + C)))},
      {"x IS LABELED (A|B)&C", labeled(conj(disj(A + ", " + B) + ", " + C))},
      {"x IS LABELED (A|B)|C", labeled(disj(disj(A + ", " + B) + ", " + C))},
      {"x IS LABELED !A&B", labeled(conj(neg(A) + ", " + B))},
      {"x IS LABELED !(A&B)", labeled(neg(conj(A + ", " + B)))},
      {"x IS LABELED !!%", labeled(neg(neg("Wildcard")))},
      {"x IS LABELED Node|node", labeled(disj(label("Node") + ", " + label("node")))},
      {"x IS ANY INT", "GQL: 9..12: expected end of input, found keyword `INT`"},
      {"x IS SIGNED INT", "GQL: 12..15: expected keyword `INTEGER`, found keyword `INT`"},
      {"x IS LOCAL DATE", "GQL: 11..15: expected `TIME` or `DATETIME` after `LOCAL`, found "
                          "keyword `DATE`"},
      {"x IS ZONED", "GQL: 10..10: expected `TIME` or `DATETIME` after `ZONED`, found end of "
                     "input"},
      {"x IS INT |", "GQL: 10..10: expected a GQL type name after `IS [NOT]`, found end of input"},
      {"x IS INT | NULL",
       "GQL: 11..15: `null` is not a recognised GQL type name in `IS [NOT] <type>`"},
      {"x IS TRUE", "GQL: 5..9: `true` is not a recognised GQL type name in `IS [NOT] <type>`"},
      {"x IS NFC NORMALIZED",
       "GQL: 5..8: expected a GQL type name after `IS [NOT]`, found identifier `NFC`"},
      {"x IS foo", "GQL: 5..8: expected a GQL type name after `IS [NOT]`, found identifier `foo`"},
      {"x IS LABELED :A",
       "GQL: 13..14: expected a label name, `%`, `!`, or `(`, found `:`"},
      {"x IS LABELED A|", "GQL: 15..15: expected a label name, `%`, `!`, or `(`, found end of input"},
      {"x IS LABELED A||B", "GQL: 14..16: expected end of input, found `||`"},
      {"x IS LABELED (A|B", "GQL: 17..17: expected `)` to close label expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(GqlExpressions, SpansRunFromFirstToLastToken) {
  const std::vector<Case> cases = {
      {"+x", "Variable { name: \"x\", span: Span { start: 1, end: 2 } }"},
      {"(a)", "Paren { inner: Variable { name: \"a\", span: Span { start: 1, end: 2 } }, "
              "span: Span { start: 0, end: 3 } }"},
      {"x IS LABELED (A)", "TypePredicate { operand: Variable { name: \"x\", span: Span { "
                           "start: 0, end: 1 } }, kind: Labeled(Label { name: \"A\", span: Span { "
                           "start: 14, end: 15 } }), negated: false, span: Span { start: 0, end: "
                           "16 } }"},
      {"x IS NOT NULL", "IsNull { operand: Variable { name: \"x\", span: Span { start: 0, end: 1 "
                        "} }, negated: true, span: Span { start: 0, end: 13 } }"},
      {"CASE WHEN a THEN 1 END",
       "Case { operand: None, arms: [CaseArm { when: Variable { name: \"a\", span: Span { start: "
       "10, end: 11 } }, then: IntegerLit { value: 1, span: Span { start: 17, end: 18 } }, span: "
       "Span { start: 5, end: 18 } }], else_: None, span: Span { start: 0, end: 22 } }"},
      {"x[0].y", "Property { base: Index { base: Variable { name: \"x\", span: Span { start: 0, "
                 "end: 1 } }, index: IntegerLit { value: 0, span: Span { start: 2, end: 3 } }, "
                 "span: Span { start: 0, end: 4 } }, name: \"y\", span: Span { start: 0, end: 6 } }"},
      {"f ( )", "FunctionCall { name: \"f\", distinct: false, args: [], span: Span { start: 0, "
                "end: 5 } }"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text, true), c.expected) << c.text;
}

TEST(GqlExpressions, ErrorsCarryTheirKind) {
  const std::vector<std::pair<std::string, GqlErrorKind>> cases = {
      {"1 # 2", GqlErrorKind::Lexical},
      {"'open", GqlErrorKind::Lexical},
      {"(1", GqlErrorKind::Syntax},
      {"x IS TRUE", GqlErrorKind::Syntax},
      {"(((" + std::string(2000, '(') + "1", GqlErrorKind::Syntax},
      {"EXISTS { MATCH (n)", GqlErrorKind::Incomplete},
      {"EXISTS { }", GqlErrorKind::Syntax},
  };
  for (const auto& [text, kind] : cases) {
    ExpressionParse r = parse_expression_text(text);
    ASSERT_FALSE(r.expr) << text;
    ASSERT_EQ(r.errors.size(), 1u) << text;
    EXPECT_EQ(r.errors[0].kind, kind) << text;
  }
}

TEST(GqlExpressions, CursorNeverPassesEndOfInput) {
  TokenizeResult lexed = tokenize_gql("Match x");
  ASSERT_TRUE(lexed.ok());
  Parser p(std::move(lexed.tokens), "Match x");
  EXPECT_EQ(p.previous_end(), 0u);
  EXPECT_TRUE(p.at_keyword("match"));
  EXPECT_FALSE(p.at_keyword("MATCH"));
  try {
    p.expect_keyword("transaction");
    ADD_FAILURE() << "expect_keyword accepted MATCH as TRANSACTION";
  } catch (const GqlFailure& f) {
    EXPECT_EQ(f.error().message, "expected keyword `TRANSACTION`, found keyword `MATCH`");
    EXPECT_EQ(f.error().kind, GqlErrorKind::Syntax);
  }
  EXPECT_EQ(p.index(), 0u);
  EXPECT_EQ(p.expect_name(), "Match");
  EXPECT_EQ(p.previous_end(), 5u);
  p.expect_token(TokenKind::Ident, "unused");  // the kind decides, not the text
  for (int i = 0; i < 3; ++i) p.advance();
  EXPECT_EQ(p.current_kind(), TokenKind::Eof);
  EXPECT_EQ(describe_token(p.current()), "end of input");
  try {
    p.expect_token(TokenKind::RParen, "expected `)` here");
    ADD_FAILURE() << "expect_token accepted Eof";
  } catch (const GqlFailure& f) {
    EXPECT_EQ(render_gql_errors({f.error()}), "GQL: 7..7: expected `)` here");
  }
  lexed = tokenize_gql("graph `graph` g");
  Parser q(std::move(lexed.tokens), "graph `graph` g");
  EXPECT_THROW(parse_path_segment_name(q), GqlFailure);
  q.advance();
  EXPECT_EQ(parse_path_segment_name(q), "graph");
  EXPECT_EQ(parse_path_segment_name(q), "g");
}

// The engine's worker threads have 2 MiB in the release build; sanitizer builds pass their larger
// test stack in LUMIVALE_TEST_STACK_KB (in KiB).
std::size_t worker_stack() {
  std::size_t bytes = std::size_t{2} << 20;
  if (const char* kb = std::getenv("LUMIVALE_TEST_STACK_KB")) {
    bytes = std::max(bytes, static_cast<std::size_t>(std::strtoull(kb, nullptr, 10)) << 10);
  }
  return bytes;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(GqlExpressions, DeepNestingIsRefusedWithAnOrderlyError) {
  struct Form {
    std::string open, middle, close, prefix = "";
    std::string text(int n) const { return prefix + repeat(open, n) + middle + repeat(close, n); }
  };
  const std::vector<Form> forms = {
      {"(", "1", ")"},
      {"NOT ", "x", ""},
      {"- ", "1", ""},
      {"[", "1", "]"},
      {"{a: ", "1", "}"},
      {"f(", "1", ")"},
      {"CASE WHEN ", "x", " THEN 1 END"},
      {"", "x", " IS NULL"},
      {"", "x", ".a"},
      {"", "x", "[0]"},
      {"(", "A", ")", "x IS LABELED "},
      {"!", "A", "", "x IS LABELED "},
  };
  const std::string nested = "query is nested too deeply (more than 1000 levels)";
  for (const Form& form : forms) {
    std::string shallow, deep, copied;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      ExpressionParse r = parse_expression_text(form.text(990));
      if (r.expr) {
        Expr copy = *r.expr;
        copied = diagnostic_text(copy);
        shallow = diagnostic_text(*r.expr);
      } else {
        shallow = render_gql_errors(r.errors);
      }
      deep = parse(form.text(10000));
    });
    EXPECT_EQ(shallow.find("GQL:"), std::string::npos) << form.open << ": " << shallow.substr(0, 200);
    EXPECT_EQ(copied, shallow) << form.open;
    EXPECT_NE(deep.find(nested), std::string::npos) << form.open << ": " << deep.substr(0, 200);
  }
  for (std::string text : {"x IS LABELED " + repeat("!", 10000) + "A", repeat("[", 10000)}) {
    std::string got;
    platform::run_on_thread_with_stack(worker_stack(), [&] { got = parse(text); });
    EXPECT_NE(got.find(nested), std::string::npos) << text.substr(0, 20) << ": " << got;
  }
}

}  // namespace
}  // namespace lumivale::gql
