#include "cypher/ast/expr_to_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;

ast::Expr call(std::string name, std::vector<ast::Expr> args, bool distinct = false) {
  return ast::Expr(ast::FunctionCall{std::move(name), distinct, std::move(args)});
}
ast::Expr var(std::string name) { return ast::Expr(ast::Variable{std::move(name)}); }
ast::Expr flt(double d) { return ast::Expr(ast::Literal::floating(d)); }

TEST(ExprToText, ParsedExpressions) {
  const std::pair<const char*, const char*> cases[] = {
      {"n.name", "n.name"},
      {"count(*)", "count(*)"},
      {"count()", "count(*)"},
      {"rand()", "rand(*)"},
      {"count(DISTINCT x)", "count(DISTINCT x)"},
      {"toupper(n.name)", "toUpper(n.name)"},
      {"typename(x)", "valueType(x)"},
      {"stdev(x)", "stDev(x)"},
      {"percentilecont(x, 0.5)", "percentileCont(x, 0.5)"},
      {"tointeger(x)", "toInteger(x)"},
      {"NOT a.flag", "NOT a.flag"},
      {"-x", "-x"},
      {"1 < x <= 5", "1 < x <= 5"},
      {"(a + b) * c", "a + b * c"},
      {"a + b * c", "a + b * c"},
      {"$p + 1", "expr + 1"},
      {"{a: 1}", "expr"},
      {"x[1..2]", "expr"},
      {"x[1]", "x[1]"},
      {"[1, 2.5, null, true]", "[1, 2.5, null, true]"},
      {"[]", "[]"},
      {"x IN [1, 2]", "x IN [1, 2]"},
      {"n.age IS NOT NULL", "n.age IS NOT NULL"},
      {"n.age IS NULL", "n.age IS NULL"},
      {"name STARTS WITH 'A'", "name STARTS WITH \"A\""},
      {"name ENDS WITH 'A'", "name ENDS WITH \"A\""},
      {"name CONTAINS 'A'", "name CONTAINS \"A\""},
      {"name =~ 'A.*'", "name =~ \"A.*\""},
      {"'say \"hi\"'", "\"say \"hi\"\""},
      {"a XOR b OR c", "a XOR b OR c"},
      {"a || b", "a || b"},
      {"2 ^ 3 % 2", "2 ^ 3 % 2"},
      {"CASE WHEN x THEN 1 END", "expr"},
      {"[y IN xs | y]", "expr"},
      {"reduce(s = 0, y IN xs | s + y)", "expr"},
      {"n {.a}", "expr"},
      {"x IS :: INTEGER", "expr"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ast::expr_to_text(parse_expr(text)), expected) << text;
  }
}

TEST(ExprToText, FunctionNamesMatchExactLowerCase) {
  std::vector<ast::Expr> args;
  args.push_back(var("x"));
  EXPECT_EQ(ast::expr_to_text(call("TOUPPER", std::move(args))), "TOUPPER(x)");
  EXPECT_EQ(ast::expr_to_text(call("count", {}, true)), "count(DISTINCT *)");
  std::vector<ast::Expr> two;
  two.push_back(var("a"));
  two.push_back(var("b"));
  EXPECT_EQ(ast::expr_to_text(call("localdatetime", std::move(two))), "localDateTime(a, b)");
}

TEST(ExprToText, FloatLiterals) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {1e21, "1000000000000000000000"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(ast::expr_to_text(flt(value)), expected) << value;
  }
}

}  // namespace
}  // namespace lumivale::cypher
