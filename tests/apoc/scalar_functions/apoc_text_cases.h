// The fixture of the apoc.text and apoc.date tables: each case is an expression and the text of
// its value (the debug text) or of its error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_store.h"
#include "tests/cypher/eval_test_util.h"

namespace lumivale::cypher::testing {

struct TextCase {
  const char* expression;
  const char* expected;
};

class ApocTextTable : public ::testing::Test {
 protected:
  void check(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
  }
  std::string eval(std::string_view text) { return eval_text(text, row, graph, layout); }
  CypherValue value(std::string_view text) {
    ast::Expr expr = parse_expr(text);
    return eval::eval_expr(expr, row, graph, layout);
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row = frame::acquire_row(0);
};

}  // namespace lumivale::cypher::testing
