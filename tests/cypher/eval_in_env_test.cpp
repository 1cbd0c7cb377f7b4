#include "cypher/eval/eval_in_env.h"

#include <gtest/gtest.h>

#include "cypher/eval/query_context.h"
#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::outcome_text;
using testing::parse_expr;

TEST(EvalInEnv, NamedValues) {
  core::GraphStore graph;
  eval::BindingMap env;
  env.emplace("a", CypherValue::integer(1));
  env.emplace("b", CypherValue::integer(2));
  env.emplace("xs", CypherValue::list({CypherValue::integer(3), CypherValue::integer(4)}));
  const std::pair<const char*, const char*> cases[] = {
      {"a + b", "3"},
      {"b - a", "1"},
      {"missing", "null"},
      {"xs[1] * b", "8"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome_text([&] { return eval::eval_expr_in_env(parse_expr(text), env, graph); }),
              outcome_text([&] {
                return eval::eval_expr(parse_expr(expected), frame::Row(), graph,
                                       frame::FrameLayout());
              }))
        << text;
  }
  EXPECT_EQ(eval::layout_from_value_map(env).size(), 3u);
}

TEST(EvalInEnv, ConstantCounts) {
  core::GraphStore graph;
  eval::QueryContext context;
  context.parameters.emplace("p", CypherValue::integer(5));
  eval::QueryContextGuard guard(context);
  auto run = [&](const char* text) {
    try {
      return std::to_string(eval::eval_constant_expr(parse_expr(text), graph));
    } catch (const CypherError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(run("10"), "10");
  EXPECT_EQ(run("$p"), "5");
  EXPECT_EQ(run("-3"), "-3");
  EXPECT_EQ(run("null"), "type error: expected integer, got NULL");
  EXPECT_EQ(run("'a'"), "type error: expected integer, got STRING");
  EXPECT_EQ(run("2.0"), "type error: expected integer, got FLOAT");
  EXPECT_EQ(run("x"), "type error: expected integer, got NULL");
}

}  // namespace
}  // namespace lumivale::cypher
