// Expression parser: precedence and nesting, primaries and look-ahead dispatch, compound forms,
// postfix operators and dotted names, label tests, the cursor primitives and the nesting bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/lexer/lexer.h"
#include "cypher/parser/label_expression.h"
#include "cypher/parser/parser.h"

using namespace lumivale::cypher;

namespace {

Parser make_parser(const std::string& text) { return Parser(tokenize(text), text); }

// The rendered expression; when tokens remain, " | next <token>" names the first of them.
std::string expr(const std::string& text) {
  Parser p = make_parser(text);
  const ast::Expr e = parse_expression(p);
  std::string out = ast::render(e);
  if (!p.check(TokenKind::Eof)) out += " | next " + token_text(p.current().token);
  return out;
}

std::string expr_error(const std::string& text) {
  try {
    Parser p = make_parser(text);
    parse_expression(p);
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

struct Case {
  std::string text;
  std::string expected;
};

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(expr(c.text), c.expected) << c.text;
}

void check_errors(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(expr_error(c.text), c.expected) << c.text;
}

const std::string a = R"(Variable("a"))";
const std::string b = R"(Variable("b"))";
const std::string c = R"(Variable("c"))";
const std::string x = R"(Variable("x"))";
std::string lit(int v) { return "Literal(Integer(" + std::to_string(v) + "))"; }

TEST(ParserOperators, PrecedenceAndNesting) {
  check_all({
      {"a OR b XOR c AND NOT d = e",
       R"(BinaryOp(Variable("a"), Or, BinaryOp(Variable("b"), Xor, BinaryOp(Variable("c"), And, )"
       R"(UnaryOp(Not, Comparison(Variable("d"), [(Eq, Variable("e"))]))))))"},
      {"a AND b OR c", "BinaryOp(BinaryOp(" + a + ", And, " + b + "), Or, " + c + ")"},
      {"a OR b OR c", "BinaryOp(BinaryOp(" + a + ", Or, " + b + "), Or, " + c + ")"},
      {"1 - 2 - 3", "BinaryOp(BinaryOp(" + lit(1) + ", Sub, " + lit(2) + "), Sub, " + lit(3) + ")"},
      {"2 ^ 3 ^ 2", "BinaryOp(BinaryOp(" + lit(2) + ", Pow, " + lit(3) + "), Pow, " + lit(2) + ")"},
      {"-2 ^ 2", "BinaryOp(UnaryOp(Neg, " + lit(2) + "), Pow, " + lit(2) + ")"},
      {"2 ^ -1", "BinaryOp(" + lit(2) + ", Pow, UnaryOp(Neg, " + lit(1) + "))"},
      {"1 + 2 * 3 ^ 4", "BinaryOp(" + lit(1) + ", Add, BinaryOp(" + lit(2) + ", Mul, BinaryOp(" +
                            lit(3) + ", Pow, " + lit(4) + ")))"},
      {"1 * 2 + 3 % 4 / 5", "BinaryOp(BinaryOp(" + lit(1) + ", Mul, " + lit(2) +
                                "), Add, BinaryOp(BinaryOp(" + lit(3) + ", Mod, " + lit(4) +
                                "), Div, " + lit(5) + "))"},
      {"'a' || 'b' + 'c'",
       R"(BinaryOp(BinaryOp(Literal(String("a")), Concat, Literal(String("b"))), Add, )"
       R"(Literal(String("c"))))"},
      {"1 < 2 < 3", "Comparison(" + lit(1) + ", [(Lt, " + lit(2) + "), (Lt, " + lit(3) + ")])"},
      {"a <> b", "Comparison(" + a + ", [(Neq, " + b + ")])"},
      {"a = b = c", "Comparison(" + a + ", [(Eq, " + b + "), (Eq, " + c + ")])"},
      {"a < b <= c > 1 >= 2", "Comparison(" + a + ", [(Lt, " + b + "), (Lte, " + c + "), (Gt, " +
                                  lit(1) + "), (Gte, " + lit(2) + ")])"},
      {"NOT a = b", "UnaryOp(Not, Comparison(" + a + ", [(Eq, " + b + ")]))"},
      {"NOT NOT x", "UnaryOp(Not, UnaryOp(Not, " + x + "))"},
      {"a != b", a + " | next Bang"},
      {"a = NOT b", R"(Comparison(Variable("a"), [(Eq, Variable("NOT"))]) | next Ident("b"))"},
      {"a + 1 IN l", R"(In(BinaryOp(Variable("a"), Add, Literal(Integer(1))), Variable("l")))"},
      {"a IN l = true",
       R"(Comparison(In(Variable("a"), Variable("l")), [(Eq, Literal(Bool(true)))]))"},
      {"x IN [1, 2] + [3]", "In(" + x + ", BinaryOp(ListLiteral([" + lit(1) + ", " + lit(2) +
                                "]), Add, ListLiteral([" + lit(3) + "])))"},
      {"a IN b IS NULL", "IsNull(In(" + a + ", " + b + "))"},
      {"x IS NOT NULL IS NULL", "IsNull(IsNotNull(" + x + "))"},
      {"+ + 5", lit(5)},
      {"- - 5", "UnaryOp(Neg, UnaryOp(Neg, " + lit(5) + "))"},
      {"- + - 5", "UnaryOp(Neg, UnaryOp(Neg, " + lit(5) + "))"},
      {"-1", "UnaryOp(Neg, " + lit(1) + ")"},
      {"a - -b", "BinaryOp(" + a + ", Sub, UnaryOp(Neg, " + b + "))"},
      {"a -[r]->(b)", a + " | next Minus"},
      {"a ->(b)", a + " | next Minus"},
      {"a <-[r]-(b)", a + " | next Lt"},
      {"a <--(b)", a + " | next Lt"},
      {"a < -1", "Comparison(" + a + ", [(Lt, UnaryOp(Neg, " + lit(1) + "))])"},
      {"name STARTS WITH 'a'", R"(StringOp(Variable("name"), StartsWith, Literal(String("a"))))"},
      {"name ENDS WITH 'z'", R"(StringOp(Variable("name"), EndsWith, Literal(String("z"))))"},
      {"name CONTAINS 'y' + 'z'",
       R"(StringOp(Variable("name"), Contains, BinaryOp(Literal(String("y")), Add, )"
       R"(Literal(String("z")))))"},
      {"x =~ 'A.*'", R"(StringOp(Variable("x"), Regex, Literal(String("A.*"))))"},
  });
}

TEST(ParserOperators, SmallestIntegerFoldsOnlyAfterMinus) {
  const std::string min = "Literal(Integer(-9223372036854775808))";
  check_all({
      {"-9223372036854775808", min},
      {"-0x8000000000000000", min},
      {"-0X8000000000000000", min},
      {"-0o1000000000000000000000", min},
      {"-00009223372036854775808", min},
      {"- -9223372036854775808", "UnaryOp(Neg, " + min + ")"},
      {"-9223372036854775807", "UnaryOp(Neg, Literal(Integer(9223372036854775807)))"},
  });
  check_errors({
      {"9223372036854775808",
       "syntax error at position 0: integer literal out of range: 9223372036854775808"},
      {"-9223372036854775809",
       "syntax error at position 1: integer literal out of range: 9223372036854775809"},
      {"-(9223372036854775808)",
       "syntax error at position 2: integer literal out of range: 9223372036854775808"},
      {"1 + 0xFFFFFFFFFFFFFFFF",
       "syntax error at position 4: integer literal out of range: 0xFFFFFFFFFFFFFFFF"},
      {"-0x8000000000000001",
       "syntax error at position 1: integer literal out of range: 0x8000000000000001"},
  });
}

TEST(ParserOperators, TypePredicates) {
  auto typed = [](const std::string& type, bool negated, bool not_null) {
    return R"(IsTyped { expr: Variable("x"), type_name: ")" + type +
           "\", negated: " + (negated ? "true" : "false") +
           ", not_null: " + (not_null ? "true" : "false") + " }";
  };
  check_all({
      {"x IS NULL", "IsNull(" + x + ")"},
      {"x IS NOT NULL", "IsNotNull(" + x + ")"},
      {"x IS :: INTEGER", typed("INTEGER", false, false)},
      {"x IS NOT :: INTEGER NOT NULL", typed("INTEGER", true, true)},
      {"x IS TYPED string", typed("STRING", false, false)},
      {"x IS `typed` string", typed("STRING", false, false)},
      {"x IS typed local datetime", typed("LOCAL DATETIME", false, false)},
      {"x :: INTEGER", x + " | next DoubleColon"},
      {"x IS :: a b c d", typed("A B C", false, false) + R"( | next Ident("d"))"},
      {"x IS :: LIST<INTEGER>", typed("LIST<INTEGER>", false, false)},
      {"x IS :: list<list<int>>", typed("LIST<LIST<INT>>", false, false)},
      {"x IS :: MAP<STRING, INTEGER>", typed("MAP<STRING INTEGER>", false, false)},
      {"x IS :: LIST<INTEGER NOT NULL>", typed("LIST<INTEGER>", false, false)},
      {"x IS :: LIST<INTEGER", typed("LIST<INTEGER>", false, false)},
      {"x IS :: <a>", typed("<A>", false, false)},
      {"x IS :: `straße`", typed("STRASSE", false, false)},
      {"x IS :: INTEGER | STRING", typed("INTEGER", false, false) + " | next Pipe"},
      {"x IS :: INTEGER < 5", typed("INTEGER<>", false, false)},
  });
  check_errors({
      {"x IS 5", "syntax error at position 5: expected NULL, ::, or TYPED after IS"},
      {"x IS NOT 5", "syntax error at position 9: expected NULL, ::, or TYPED after IS"},
      {"x IS :: 5", "syntax error at position 8: expected a type name after IS :: / IS TYPED"},
      {"x IS :: NULL", "syntax error at position 8: expected a type name after IS :: / IS TYPED"},
      {"x IS :: INTEGER NOT 5", "syntax error at position 20: expected Null, found Integer(5)"},
      // Brackets inside a type's `<...>` add nothing to its name but count towards the bound.
      {"x IS :: FOO<" + std::string(1001, '('),
       "syntax error at position 1011: " + std::string(kNestingMessage)},
      {"name STARTS 'a'", "syntax error at position 12: expected With, found StringLit(\"a\")"},
  });
}

TEST(ParserPrimary, LiteralsVariablesAndKeywordNames) {
  check_all({
      {"42", lit(42)},
      {"4.2", "Literal(Float(4.2))"},
      {"'x'", R"(Literal(String("x")))"},
      {"\"x\"", R"(Literal(String("x")))"},
      {"$p", R"(Parameter("p"))"},
      {"$1", R"(Parameter("1"))"},
      {"null", "Literal(Null)"},
      {"TRUE", "Literal(Bool(true))"},
      {"false", "Literal(Bool(false))"},
      {"order", R"(Variable("order"))"},
      {"Order", R"(Variable("Order"))"},
      {"all", R"(Variable("all"))"},
      {"limit", R"(Variable("limit"))"},
      {"INDEX", R"(Variable("INDEX"))"},
      {"exists", R"(Variable("exists"))"},
      {"Count", R"(Variable("Count"))"},
      {"`a b`", R"(Variable("a b"))"},
      {"(1 + 2) * 3",
       "BinaryOp(BinaryOp(" + lit(1) + ", Add, " + lit(2) + "), Mul, " + lit(3) + ")"},
      {"[]", "ListLiteral([])"},
      {"[1, 2, 3]", "ListLiteral([" + lit(1) + ", " + lit(2) + ", " + lit(3) + "])"},
      {"[(1), 2]", "ListLiteral([" + lit(1) + ", " + lit(2) + "])"},
      {"[(1) + 2 - 3]", "ListLiteral([BinaryOp(BinaryOp(" + lit(1) + ", Add, " + lit(2) +
                            "), Sub, " + lit(3) + ")])"},
      {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "Case { operand: None, whens: [(" + a + ", " +
                                                          lit(1) + "), (" + b + ", " + lit(2) +
                                                          ")], else_expr: Some(" + lit(3) + ") }"},
      {"CASE x WHEN 1 THEN 'a' END", "Case { operand: Some(" + x + "), whens: [(" + lit(1) +
                                         R"(, Literal(String("a")))], else_expr: None })"},
      {"CASE x ELSE 1 END",
       "Case { operand: Some(" + x + "), whens: [], else_expr: Some(" + lit(1) + ") }"},
      {"CASE x END", "Case { operand: Some(" + x + "), whens: [], else_expr: None }"},
  });
  check_errors({
      {"MATCH", "syntax error at position 0: unexpected token in expression: Match"},
      {"RETURN", "syntax error at position 0: unexpected token in expression: Return"},
      {"1 + AS", "syntax error at position 4: unexpected token in expression: As"},
      {"", "syntax error at position 0: unexpected token in expression: Eof"},
      {"$(x)", "syntax error at position 0: unexpected token in expression: DollarLParen"},
      {"(1 + 2", "syntax error at position 6: expected RParen, found Eof"},
      {"[1, 2, ]", "syntax error at position 7: unexpected token in expression: RBracket"},
      {"[1, 2", "syntax error at position 5: expected RBracket, found Eof"},
      {"CASE WHEN a 1 END", "syntax error at position 12: expected Then, found Integer(1)"},
      {"CASE ELSE 1 END", "syntax error at position 10: expected End, found Integer(1)"},
      {"CASE WHEN a THEN 1", "syntax error at position 18: expected End, found Eof"},
  });
}

TEST(ParserPrimary, LookAheadDispatch) {
  check_all({
      {"all(x IN l WHERE x > 0)",
       R"(QuantifierExpr { kind: All, variable: "x", list_expr: Variable("l"), predicate: )"
       R"(Comparison(Variable("x"), [(Gt, Literal(Integer(0)))]) })"},
      {"ANY(x IN l WHERE x)",
       R"(QuantifierExpr { kind: Any, variable: "x", list_expr: Variable("l"), predicate: Variable("x") })"},
      {"none(x IN l WHERE x)",
       R"(QuantifierExpr { kind: None, variable: "x", list_expr: Variable("l"), predicate: Variable("x") })"},
      {"Single(order IN l WHERE order)",
       R"(QuantifierExpr { kind: Single, variable: "order", list_expr: Variable("l"), predicate: Variable("order") })"},
      {"all(x)", R"(Variable("all") | next LParen)"},
      {"any(x)", R"(FunctionCall { name: "any", distinct: false, args: [Variable("x")] })"},
      {"any", R"(Variable("any"))"},
      {"reduce(s = 0, x IN l | s + x)",
       R"(Reduce { accumulator: "s", initial: Literal(Integer(0)), variable: "x", list_expr: )"
       R"(Variable("l"), update_expr: BinaryOp(Variable("s"), Add, Variable("x")) })"},
      {"reduce", R"(Variable("reduce"))"},
      {"collect(x)", R"(FunctionCall { name: "collect", distinct: false, args: [Variable("x")] })"},
      {"collect", R"(Variable("collect"))"},
      {"exists(n.p)",
       R"(FunctionCall { name: "exists", distinct: false, args: [Property(Variable("n"), "p")] })"},
      {"COUNT(DISTINCT x)",
       R"(FunctionCall { name: "count", distinct: true, args: [Variable("x")] })"},
      {"[x IN l]",
       R"(ListComprehension { variable: "x", list_expr: Variable("l"), filter: None, map_expr: None })"},
      {"[x IN l | x * 2]",
       R"(ListComprehension { variable: "x", list_expr: Variable("l"), filter: None, map_expr: )"
       R"(Some(BinaryOp(Variable("x"), Mul, Literal(Integer(2)))) })"},
      {"[x IN l WHERE x > 1 | x]",
       R"(ListComprehension { variable: "x", list_expr: Variable("l"), filter: )"
       R"(Some(Comparison(Variable("x"), [(Gt, Literal(Integer(1)))])), map_expr: Some(Variable("x")) })"},
      {"[count IN l]",
       R"(ListComprehension { variable: "count", list_expr: Variable("l"), filter: None, map_expr: None })"},
  });
  check_errors({
      {"single(x IN l)", "syntax error at position 13: expected Where, found RParen"},
      {"any(x IN l)", "syntax error at position 10: expected Where, found RParen"},
      {"[x IN l, 1]", "syntax error at position 7: expected RBracket, found Comma"},
      {"reduce(s = 0; x IN l | s)", "syntax error at position 12: expected Comma, found Semicolon"},
  });
}

TEST(ParserCompound, MapsAndFunctionCalls) {
  check_all({
      {"{}", "MapLiteral([])"},
      {"{a: 1, a: 2}", R"(MapLiteral([("a", Literal(Integer(1))), ("a", Literal(Integer(2)))]))"},
      {"{order: 1}", R"(MapLiteral([("order", Literal(Integer(1)))]))"},
      {"STDEV_POP(x)",
       R"(FunctionCall { name: "stdevp", distinct: false, args: [Variable("x")] })"},
      {"stdev_samp(x)",
       R"(FunctionCall { name: "stdev", distinct: false, args: [Variable("x")] })"},
      {"Collect_List(x)",
       R"(FunctionCall { name: "collect", distinct: false, args: [Variable("x")] })"},
      {"percentile_cont(x, 0.5)",
       R"(FunctionCall { name: "percentilecont", distinct: false, args: [Variable("x"), Literal(Float(0.5))] })"},
      {"PERCENTILE_DISC(x, 1)",
       R"(FunctionCall { name: "percentiledisc", distinct: false, args: [Variable("x"), Literal(Integer(1))] })"},
      {"toUpper(s)", R"(FunctionCall { name: "toupper", distinct: false, args: [Variable("s")] })"},
      {"`ÄBC`()", R"(FunctionCall { name: "äbc", distinct: false, args: [] })"},
      {"count(*)", R"(FunctionCall { name: "count", distinct: false, args: [] })"},
      {"count(DISTINCT *)", R"(FunctionCall { name: "count", distinct: true, args: [] })"},
      {"count()", R"(FunctionCall { name: "count", distinct: false, args: [] })"},
      {"vector([1, 2], 2, float32)",
       R"(FunctionCall { name: "vector", distinct: false, args: [ListLiteral([Literal(Integer(1)), )"
       R"(Literal(Integer(2))]), Literal(Integer(2)), Literal(String("FLOAT32"))] })"},
      {"Vector(v, 3, INT8)",
       R"(FunctionCall { name: "vector", distinct: false, args: [Variable("v"), Literal(Integer(3)), )"
       R"(Literal(String("INT8"))] })"},
      {"vector(v, 3, int8x)",
       R"(FunctionCall { name: "vector", distinct: false, args: [Variable("v"), Literal(Integer(3)), )"
       R"(Variable("int8x")] })"},
      {"size(int8)", R"(FunctionCall { name: "size", distinct: false, args: [Variable("int8")] })"},
  });
  check_errors({
      {"{'a': 1}", "syntax error at position 1: expected name, found StringLit(\"a\")"},
      {"{a: 1,}", "syntax error at position 6: expected name, found RBrace"},
      {"{a 1}", "syntax error at position 3: expected Colon, found Integer(1)"},
      {"{a: 1", "syntax error at position 5: expected RBrace, found Eof"},
      {"f(1 2)", "syntax error at position 4: expected RParen, found Integer(2)"},
      {"sum(*)", "syntax error at position 4: unexpected token in expression: Star"},
  });
}

TEST(ParserPostfix, PropertiesIndexesAndProjections) {
  check_all({
      {"a.b.c", R"(Property(Property(Variable("a"), "b"), "c"))"},
      {"a[0][1]", "ListIndex(ListIndex(" + a + ", " + lit(0) + "), " + lit(1) + ")"},
      {"[1, 2, 3][1]",
       "ListIndex(ListLiteral([" + lit(1) + ", " + lit(2) + ", " + lit(3) + "]), " + lit(1) + ")"},
      {"{k: 1}.k", R"(Property(MapLiteral([("k", Literal(Integer(1)))]), "k"))"},
      {"l[1..3]",
       R"(ListSlice(Variable("l"), Some(Literal(Integer(1))), Some(Literal(Integer(3)))))"},
      {"l[..3]", R"(ListSlice(Variable("l"), None, Some(Literal(Integer(3)))))"},
      {"l[1..]", R"(ListSlice(Variable("l"), Some(Literal(Integer(1))), None))"},
      {"n['name']", R"(ListIndex(Variable("n"), Literal(String("name"))))"},
      {"n.match", R"(Property(Variable("n"), "match"))"},
      {"n.Return", R"(Property(Variable("n"), "Return"))"},
      {"n.count", R"(Property(Variable("n"), "count"))"},
      {"n.`a b`", R"(Property(Variable("n"), "a b"))"},
      {"n{.name, .*, age: n.born + 1, city}",
       R"(MapProjection { expr: Variable("n"), properties: ["name"], all_properties: true, )"
       R"(literal_entries: [("age", BinaryOp(Property(Variable("n"), "born"), Add, )"
       R"(Literal(Integer(1)))), ("city", Variable("city"))] })"},
      {"n{name}", R"(MapProjection { expr: Variable("n"), properties: [], all_properties: false, )"
                  R"(literal_entries: [("name", Variable("name"))] })"},
      {"n{}", R"(Variable("n") | next LBrace)"},
      {"n{count: 1}", R"(Variable("n") | next LBrace)"},
      {"n.x{.a}", R"(Property(Variable("n"), "x") | next LBrace)"},
      {"(1 + 2).x", R"(Property(BinaryOp(Literal(Integer(1)), Add, Literal(Integer(2))), "x"))"},
  });
  check_errors({
      {"l[1 2]", "syntax error at position 4: expected RBracket, found Integer(2)"},
      {"x[..]", "syntax error at position 4: unexpected token in expression: RBracket"},
      {"n{.name", "syntax error at position 7: expected RBrace, found Eof"},
      {"n.as", "syntax error at position 2: expected name, found As"},
      {"n.show", "syntax error at position 2: expected name, found Show"},
      {"n.'a'", "syntax error at position 2: expected name, found StringLit(\"a\")"},
  });
}

TEST(ParserPostfix, DottedFunctionNames) {
  check_all({
      {"Duration.Between(a, b)",
       R"(FunctionCall { name: "duration.between", distinct: false, args: [Variable("a"), Variable("b")] })"},
      {"point.distance(a, b)",
       R"(FunctionCall { name: "point.distance", distinct: false, args: [Variable("a"), Variable("b")] })"},
      {"date.truncate('day', x)",
       R"(FunctionCall { name: "date.truncate", distinct: false, args: [Literal(String("day")), Variable("x")] })"},
      {"apoc.coll.sum([1, 2])",
       R"(FunctionCall { name: "apoc.coll.sum", distinct: false, args: [ListLiteral([Literal(Integer(1)), )"
       R"(Literal(Integer(2))])] })"},
      {"APOC.Create.UUID()",
       R"(FunctionCall { name: "apoc.create.uuid", distinct: false, args: [] })"},
      {"gds.util.asNode(id)",
       R"(FunctionCall { name: "gds.util.asnode", distinct: false, args: [Variable("id")] })"},
      {"apoc.x", R"(Property(Variable("apoc"), "x"))"},
      {"apoc.a.b", R"(Property(Property(Variable("apoc"), "a"), "b"))"},
      {"vector.similarity.cosine(a, b)",
       R"(FunctionCall { name: "vector.similarity.cosine", distinct: false, args: [Variable("a"), Variable("b")] })"},
      {"db.labels()", R"(Property(Variable("db"), "labels") | next LParen)"},
      {"date.x.y(1)", R"(Property(Property(Variable("date"), "x"), "y") | next LParen)"},
      {"date.x", R"(Property(Variable("date"), "x"))"},
  });
  check_errors({
      {"apoc.coll.sum(DISTINCT x)",
       "syntax error at position 23: expected RParen, found Ident(\"x\")"},
      {"vector.similarity.cosine", "syntax error at position 24: expected LParen, found Eof"},
      {"vector.similarity.as(1)", "syntax error at position 18: expected name, found As"},
      {"apoc.coll.sum(1", "syntax error at position 15: expected RParen, found Eof"},
  });
}

TEST(ParserLabels, LabelTestsBecomePredicates) {
  const std::string has_person =
      R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Literal(String("Person"))] })";
  const std::string has_robot =
      R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Literal(String("Robot"))] })";
  const std::string has_admin =
      R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Literal(String("Admin"))] })";
  check_all({
      {"n:Person", has_person},
      {"n:Person:Admin", "BinaryOp(" + has_person + ", And, " + has_admin + ")"},
      {"n:Person&Admin", "BinaryOp(" + has_person + ", And, " + has_admin + ")"},
      {"n:Person|Robot", "BinaryOp(" + has_person + ", Or, " + has_robot + ")"},
      {"n:Person|:Robot", "BinaryOp(" + has_person + ", Or, " + has_robot + ")"},
      {"n:!Person", "UnaryOp(Not, " + has_person + ")"},
      {"n:!!Person", "UnaryOp(Not, UnaryOp(Not, " + has_person + "))"},
      {"n:(Person|Robot)&Admin",
       "BinaryOp(BinaryOp(" + has_person + ", Or, " + has_robot + "), And, " + has_admin + ")"},
      {"n:Person|Robot&Admin",
       "BinaryOp(" + has_person + ", Or, BinaryOp(" + has_robot + ", And, " + has_admin + "))"},
      {"n:%",
       R"(Comparison(FunctionCall { name: "size", distinct: false, args: [FunctionCall { name: "labels", )"
       R"(distinct: false, args: [Variable("n")] }] }, [(Gt, Literal(Integer(0)))]))"},
      {"n:$role",
       R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Parameter("role")] })"},
      {"n:$(x.kind)",
       R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Property(Variable("x"), "kind")] })"},
      {"n:Order",
       R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable("n"), Literal(String("Order"))] })"},
      {"n.x:A", R"(Property(Variable("n"), "x") | next Colon)"},
      {"n:Person{.x}", has_person + " | next LBrace"},
      {"n:Person AND true", "BinaryOp(" + has_person + ", And, Literal(Bool(true)))"},
  });
  check_errors({
      {"n:Match", "syntax error at position 2: expected name, found Match"},
      {"n:(A|B", "syntax error at position 6: expected RParen, found Eof"},
      {"n:$(1", "syntax error at position 5: expected RParen, found Eof"},
  });
}

// Lowering helpers used by the pattern parsers.
TEST(ParserLabels, LoweringHelpers) {
  auto parse = [](const std::string& text) {
    Parser p = make_parser(text);
    p.expect(TokenKind::Colon);
    return parse_label_expression(p);
  };
  {
    const auto names = collect_label_conjunction(parse(":A:B&$x:A"));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->names, (std::vector<std::string>{"A", "B", "A"}));
    ASSERT_EQ(names->dynamic.size(), 1u);
    EXPECT_EQ(ast::render(names->dynamic[0]), R"(Parameter("x"))");
  }
  EXPECT_FALSE(collect_label_conjunction(parse(":A|B")).has_value());
  {
    const auto split = split_label_conjuncts(parse(":(A|B)&C&!D&$x"));
    EXPECT_EQ(split.names, (std::vector<std::string>{"C"}));
    EXPECT_EQ(split.dynamic.size(), 1u);
    ASSERT_EQ(split.residual.size(), 2u);
    EXPECT_EQ(split.residual[0].kind, LabelExpression::Kind::Or);
    EXPECT_EQ(split.residual[1].kind, LabelExpression::Kind::Not);
  }
  {
    const auto types = collect_type_alternatives(parse(":KNOWS|:LIKES|KNOWS"));
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(types->names, (std::vector<std::string>{"KNOWS", "LIKES"}));
  }
  EXPECT_FALSE(collect_type_alternatives(parse(":A&B")).has_value());
  const std::string type_a =
      R"(Comparison(FunctionCall { name: "type", distinct: false, args: [Variable("r")] }, [(Eq, Literal(String("A")))]))";
  EXPECT_EQ(ast::render(type_expression_predicate(parse(":!A"), "r")),
            "UnaryOp(Not, " + type_a + ")");
  EXPECT_EQ(ast::render(type_expression_predicate(parse(":%"), "r")), "Literal(Bool(true))");
  {
    // A colon right before `)` or `]` is left for the caller.
    Parser p = make_parser(":A:)");
    p.expect(TokenKind::Colon);
    parse_label_expression(p);
    EXPECT_TRUE(p.check(TokenKind::Colon));
  }
}

TEST(ParserCursor, Primitives) {
  Parser p = make_parser("Count MATCH `q` $idx 12345678901234567890");
  EXPECT_EQ(p.peek(5).kind(), TokenKind::Eof);
  EXPECT_EQ(p.peek(500).kind(), TokenKind::Eof);
  EXPECT_EQ(p.expect_name(), "Count");
  try {
    p.expect_name();
    ADD_FAILURE();
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(), "syntax error at position 6: expected name, found Match");
  }
  EXPECT_TRUE(p.check(TokenKind::Match));  // a failed primitive does not move
  p.advance();
  EXPECT_EQ(p.expect_name(), "q");
  EXPECT_EQ(p.expect_name_or_parameter(), "\x01param\x01idx");
  try {
    p.expect(TokenKind::RParen);
    ADD_FAILURE();
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(),
                 "syntax error at position 21: expected RParen, found "
                 "OverflowInt(\"12345678901234567890\")");
  }
  p.advance();
  EXPECT_TRUE(p.eat(TokenKind::Eof));
  EXPECT_TRUE(p.check(TokenKind::Eof));
  p.expect(TokenKind::Eof);
  p.advance();
  EXPECT_EQ(p.current_position(), 41u);
}

TEST(ParserCursor, ExpectAtEndReportsTextLength) {
  Parser p = make_parser("RETURN (1 + 2 + 3   ");  // 20 bytes
  while (!p.check(TokenKind::Eof)) p.advance();
  try {
    p.expect(TokenKind::RParen);
    ADD_FAILURE();
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(), "syntax error at position 20: expected RParen, found Eof");
  }
}

TEST(ParserCursor, RelationshipFollows) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<-", true},  {"-[", true},   {"->", true}, {"--", true},
      {"-1", false}, {"< 1", false}, {"-", false}, {"<", false},
  };
  for (const auto& [text, expected] : cases) {
    Parser p = make_parser(text);
    EXPECT_EQ(p.relationship_follows(), expected) << text;
    EXPECT_EQ(p.index(), 0u);
  }
}

TEST(ParserCursor, GeneratedNamesCarryTheMarkAndCount) {
  // The statement's own look-alike names change nothing: generated names carry a mark that no
  // written identifier can.
  Parser p = make_parser("MATCH (__lblx_1), (`lblx_2`) RETURN __typx_2");
  EXPECT_EQ(p.generate_name("lblx_"), "`lblx_1");
  EXPECT_EQ(p.generate_name("lblx_"), "`lblx_2");
  EXPECT_EQ(p.generate_name("typx_"), "`typx_3");
  // Every statement starts its own counter.
  Parser q = make_parser("RETURN 1");
  EXPECT_EQ(q.generate_name("typx_"), "`typx_1");
  EXPECT_EQ(q.generate_name("lblx_"), "`lblx_2");
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool is_nesting_error(const std::string& error) {
  return error.rfind("syntax error at position ", 0) == 0 &&
         error.ends_with(": query is nested too deeply (more than 1000 levels)");
}

TEST(ParserNesting, DeepInputFailsCleanly) {
  // Each family of nesting: brackets, prefix operators, postfix chains. Infix chains are flat
  // (FlatOperatorChainsAreNotNesting).
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"(", ")"},
      {"[", "]"},
      {"-", ""},
      {"NOT ", ""},
      {"f(", ")"},
      {"{a: ", "}"},
      {"CASE WHEN true THEN ", " END"},
      {"[x IN ", "]"},
  };
  for (const auto& [open, close] : shapes) {
    EXPECT_EQ(expr_error(repeat(open, 900) + "1" + repeat(close, 900)), "no error") << open;
    EXPECT_TRUE(is_nesting_error(expr_error(repeat(open, 50000) + "1" + repeat(close, 50000))))
        << open;
  }
  EXPECT_EQ(expr_error(repeat("1+", 50000) + "1"), "no error");
  EXPECT_EQ(expr_error(repeat("x AND ", 50000) + "x"), "no error");
  EXPECT_TRUE(is_nesting_error(expr_error("x" + repeat(".a", 50000))));
  EXPECT_TRUE(is_nesting_error(expr_error("x" + repeat(" IS NULL", 50000))));
  EXPECT_TRUE(is_nesting_error(expr_error("n:" + repeat("!", 50000) + "A")));
  EXPECT_TRUE(is_nesting_error(expr_error("n:" + repeat("(", 50000) + "A")));
  EXPECT_EQ(expr_error(repeat("1+", 900) + "1"), "no error");
  // The bound is exact: 1000 levels parse, the 1001st fails at the token that opens it.
  EXPECT_EQ(expr_error(repeat("(", 1000) + "1" + repeat(")", 1000)), "no error");
  EXPECT_EQ(expr_error(repeat("(", 1001) + "1" + repeat(")", 1001)),
            "syntax error at position 1000: query is nested too deeply (more than 1000 levels)");
}

// A chain of infix operators is flat as written and parses at any length whatever the
// operators: the first kBinaryChainAfter operators as the left-nested tree, a longer run as one
// flat BinaryChain that means the same tree. Real nesting keeps its exact bound.
TEST(ParserNesting, FlatOperatorChainsAreNotNesting) {
  const std::vector<std::pair<std::string, std::string>> chains = {
      {"1+", "1"},    {"1-", "1"},     {"2*", "1"},      {"8/", "2"},
      {"7%", "3"},    {"2^", "1"},     {"'a'||", "'b'"}, {"1+2*", "3"},
      {"x OR ", "x"}, {"x AND ", "x"}, {"x XOR ", "x"},  {"a OR b AND ", "c"},
  };
  for (const auto& [term, last] : chains) {
    EXPECT_EQ(expr_error(repeat(term, 1100) + last), "no error") << term;
    EXPECT_EQ(expr_error(repeat(term, 50000) + last), "no error") << term;
  }
  // A short run is the left-nested tree: the first term at the bottom of the left spine.
  {
    Parser p = make_parser(repeat("1-", static_cast<int>(ast::kBinaryChainAfter)) + "2");
    const ast::Expr tree = parse_expression(p);
    const ast::Expr* at = &tree;
    std::size_t operators = 0;
    while (const auto* op = at->as<ast::BinaryOp>()) {
      EXPECT_EQ(op->op, ast::BinaryOperator::Sub);
      at = op->left.get();
      ++operators;
    }
    EXPECT_EQ(operators, ast::kBinaryChainAfter);
    EXPECT_EQ(ast::render(*at), "Literal(Integer(1))");
  }
  // A longer one is flat, its links in source order; it renders as the tree it stands for.
  {
    Parser p = make_parser("1-" + repeat("3-", 1098) + "2");
    const ast::Expr tree = parse_expression(p);
    const auto* chain = tree.as<ast::BinaryChain>();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(ast::render(*chain->first), "Literal(Integer(1))");
    ASSERT_EQ(chain->rest.size(), 1099u);
    for (const auto& [op, operand] : chain->rest) EXPECT_EQ(op, ast::BinaryOperator::Sub);
    EXPECT_EQ(ast::render(chain->rest.front().second), "Literal(Integer(3))");
    EXPECT_EQ(ast::render(chain->rest.back().second), "Literal(Integer(2))");
    const int links = static_cast<int>(ast::kBinaryChainAfter) + 1;
    Parser q = make_parser(repeat("1-", links) + "2");
    std::string nested = "Literal(Integer(1))";
    for (int i = 0; i < links; ++i) {
      nested =
          "BinaryOp(" + nested + ", Sub, Literal(Integer(" + (i < links - 1 ? "1" : "2") + ")))";
    }
    EXPECT_EQ(ast::render(parse_expression(q)), nested);
  }
  // Chains inside real nesting: the bound of the nesting itself is unchanged, and a chain shorter
  // than one level's worth of operators adds nothing to it.
  EXPECT_EQ(expr_error(repeat("(", 1000) + repeat("1+", kChainOperatorsPerLevel - 1) + "1" +
                       repeat(")", 1000)),
            "no error");
  EXPECT_EQ(expr_error(repeat("(1+", 1001) + "1" + repeat(")", 1001)),
            "syntax error at position 3000: query is nested too deeply (more than 1000 levels)");
}

TEST(ParserNesting, FlatInputOfAnyLength) {
  std::string list = "[";
  for (int i = 0; i < 1'000'000; ++i) list += i == 0 ? "1" : ",1";
  list += "]";
  Parser p = make_parser(list);
  const ast::Expr e = parse_expression(p);
  EXPECT_EQ(e.as<ast::ListLiteral>()->elements.size(), 1'000'000u);
  // A long comparison chain is one flat node.
  EXPECT_EQ(expr_error(repeat("1 < ", 5000) + "1"), "no error");
}

}  // namespace

namespace {

LabelExpression parse_labels(Parser& p) {
  p.expect(TokenKind::Colon);
  return parse_label_expression(p);
}

std::string render_optional(const std::optional<ast::Expr>& e) {
  return e ? ast::render(*e) : std::string("None");
}

TEST(ParserLabels, NodeAndRelationshipLowering) {
  const std::string has =
      R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable(")";
  {
    Parser p = make_parser(":Person:Admin:Person&$r");
    ast::NodePattern node;
    node.variable = "n";
    EXPECT_FALSE(lower_node_labels(p, parse_labels(p), node).has_value());
    EXPECT_EQ(node.labels, (std::vector<std::string>{"Person", "Admin", "Person"}));
    EXPECT_EQ(node.dynamic_labels.size(), 1u);
    EXPECT_EQ(*node.variable, "n");
  }
  {
    // (:Person|Robot) as the first generated name of the statement.
    Parser p = make_parser(":Person|Robot");
    ast::NodePattern node;
    const auto predicate = lower_node_labels(p, parse_labels(p), node);
    EXPECT_EQ(*node.variable, "`lblx_1");
    EXPECT_TRUE(node.labels.empty());
    EXPECT_EQ(render_optional(predicate), "BinaryOp(" + has +
                                              R"(`lblx_1"), Literal(String("Person"))] }, Or, )" +
                                              has + R"(`lblx_1"), Literal(String("Robot"))] }))");
  }
  {
    Parser p = make_parser(":Person&!Admin&%&B");
    ast::NodePattern node;
    node.variable = "n";
    const auto predicate = lower_node_labels(p, parse_labels(p), node);
    EXPECT_EQ(node.labels, (std::vector<std::string>{"Person", "B"}));
    EXPECT_EQ(
        render_optional(predicate),
        "BinaryOp(UnaryOp(Not, " + has +
            R"(n"), Literal(String("Admin"))] }), And, )"
            R"(Comparison(FunctionCall { name: "size", distinct: false, args: [FunctionCall { )"
            R"(name: "labels", distinct: false, args: [Variable("n")] }] }, [(Gt, Literal(Integer(0)))])))");
  }
  {
    Parser p = make_parser(":KNOWS|:LIKES|KNOWS|$t");
    ast::RelPattern rel;
    EXPECT_FALSE(lower_rel_types(p, parse_labels(p), rel).has_value());
    EXPECT_EQ(rel.types, (std::vector<std::string>{"KNOWS", "LIKES"}));
    EXPECT_EQ(rel.dynamic_types.size(), 1u);
    EXPECT_FALSE(rel.variable.has_value());
  }
  {
    // MATCH (:A|B)-[:!R]->(:C|D): one counter for nodes and relationships.
    Parser p = make_parser(":A|B) :!R] :C|D)");
    ast::NodePattern a, c;
    ast::RelPattern r;
    lower_node_labels(p, parse_labels(p), a);
    p.expect(TokenKind::RParen);
    const auto type_predicate = lower_rel_types(p, parse_labels(p), r);
    p.expect(TokenKind::RBracket);
    lower_node_labels(p, parse_labels(p), c);
    EXPECT_EQ(*a.variable, "`lblx_1");
    EXPECT_EQ(*r.variable, "`typx_2");
    EXPECT_EQ(*c.variable, "`lblx_3");
    EXPECT_EQ(render_optional(type_predicate),
              R"(UnaryOp(Not, Comparison(FunctionCall { name: "type", distinct: false, args: )"
              R"([Variable("`typx_2")] }, [(Eq, Literal(String("R")))])))");
  }
  {
    Parser p = make_parser(":A&B");
    ast::RelPattern rel;
    rel.variable = "r";
    const auto predicate = lower_rel_types(p, parse_labels(p), rel);
    EXPECT_TRUE(rel.types.empty());
    EXPECT_EQ(
        render_optional(predicate),
        R"(BinaryOp(Comparison(FunctionCall { name: "type", distinct: false, args: [Variable("r")] }, )"
        R"([(Eq, Literal(String("A")))]), And, Comparison(FunctionCall { name: "type", distinct: )"
        R"(false, args: [Variable("r")] }, [(Eq, Literal(String("B")))])))");
  }
}

}  // namespace
