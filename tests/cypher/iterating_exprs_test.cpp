// Comprehensions, quantifiers, reduce and map projections: one table per form with exact values
// and error texts, the scratch row returned to the pool on errors, the caller's row untouched,
// the summation shortcut against the general addition, and the composite-key function.
#include "cypher/eval/iterating_exprs.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/graph/composite_key.h"
#include "cypher/eval/value_ops.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using core::PropertyValue;
using cypher::testing::eval_engine_call;
using cypher::testing::eval_text;
using cypher::testing::parse_expr;

namespace {

struct Case {
  std::string expr;
  std::string expected;
};

class IteratingExprs : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = graph.create_node({"Person"}, {{"name", PropertyValue("Ann")}, {"age", 30}});
    gone = graph.create_node({"Person"}, {{"name", PropertyValue("Gone")}});
    graph.delete_node(gone);
    layout.add_variable("n", 0);
    layout.add_variable("d", 0);
    layout.add_variable("x", 8);
    layout.add_variable("z", 8);
    layout.add_variable("mp", 8);
  }

  std::string eval(std::string_view text) {
    ast::Expr expr = parse_expr(text);
    frame::collect_expr_variables(expr, layout);
    frame::Row row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::node_ref(ann);
    row[1] = frame::SlotValue::node_ref(gone);
    row[2] = frame::SlotValue::integer(5);
    CypherValue::Map mp;
    mp.emplace("a", CypherValue::integer(1));
    mp.emplace("c", CypherValue::integer(3));
    row[4] = frame::slot_from_value(CypherValue::map(std::move(mp)));
    return cypher::testing::outcome_text([&] { return eval::eval_expr(expr, row, graph, layout); });
  }

  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  std::uint64_t ann = 0, gone = 0;
};

TEST_F(IteratingExprs, ListComprehension) {
  check({
      {"[y IN null | y]", "null"},
      {"[y IN 5 | y]", "type error: list comprehension requires a list, got INTEGER"},
      {"[y IN [1, null, 2] WHERE y]", "[1, 2]"},
      {"[y IN [1, false, 'a', null] WHERE y]", "[1, 'a']"},
      {"[y IN [1, 2, 3] WHERE y > 1 | y * 10]", "[20, 30]"},
      {"[y IN [1, 2] | [z IN [y, y] | z + y]]", "[[2, 2], [4, 4]]"},
      {"[x IN [1, 2] | x]", "[1, 2]"},  // shadows the outer x
      {"[y IN [1, 0] | 1 / y]", "type error: division by zero"},
      {"[y IN [] | 1 / 0]", "[]"},
  });
}

TEST_F(IteratingExprs, Quantifiers) {
  check({
      {"all(y IN [] WHERE false)", "true"},
      {"any(y IN [] WHERE true)", "false"},
      {"none(y IN [] WHERE true)", "true"},
      {"single(y IN [] WHERE true)", "false"},
      {"all(y IN [1, null] WHERE y = 1)", "null"},
      {"all(y IN [null, 2] WHERE y = 1)", "false"},
      {"any(y IN [null, 1] WHERE y = 1)", "true"},
      {"any(y IN [null, 2] WHERE y = 1)", "null"},
      {"none(y IN [null] WHERE y > 1)", "null"},
      {"none(y IN [null, 2] WHERE y > 1)", "false"},
      {"single(y IN [1, 1] WHERE y = 1)", "false"},
      {"single(y IN [1, null] WHERE y = 1)", "null"},
      {"single(y IN [1, 2] WHERE y = 1)", "true"},
      {"single(y IN [1, 1, null] WHERE y = 1)", "false"},
      {"any(y IN [1, 'a'] WHERE y)", "true"},
      // Early stops: the element after the deciding one is never evaluated.
      {"any(y IN [1, 0] WHERE 1 / y > 0)", "true"},
      {"all(y IN [-1, 0] WHERE 1 / y > 0)", "false"},
      {"none(y IN [1, 0] WHERE 1 / y > 0)", "false"},
      {"single(y IN [1, 1, 0] WHERE 1 / y > 0)", "false"},
      {"all(y IN [1, 0] WHERE 1 / y > 0)", "type error: division by zero"},
      {"any(y IN 'ab' WHERE true)", "type error: quantifier expects a list, got STRING"},
      {"all(y IN null WHERE true)", "null"},
  });
}

TEST_F(IteratingExprs, Reduce) {
  check({
      {"reduce(s = 0, y IN null | s + y)", "null"},
      {"reduce(s = 1 / 0, y IN 'a' | s)", "type error: reduce requires a list, got STRING"},
      {"reduce(s = 1 / 0, y IN null | s)", "null"},
      {"reduce(s = '', y IN ['a', 'b'] | s + y)", "'ab'"},
      {"reduce(s = 0, y IN [1, 2, 3] | s + y)", "6"},
      {"reduce(s = 0, y IN [1, 2.5] | y + s)", "3.5"},
      {"reduce(s = 0, y IN [1, null, 2] | s + y)", "null"},
      {"reduce(s = 0, y IN [1, null, 2] | s + coalesce(y, 10))", "13"},
      {"reduce(s = 0.0, y IN [1, 2] | s + y)", "3.0"},
      {"reduce(s = 0, y IN ['a'] | s + y)", "'0a'"},
      {"reduce(s = 9223372036854775807, y IN [1] | s + y)", "type error: long overflow"},
      {"reduce(s = 9223372036854775807, y IN [1.0, 1] | s + y)", "9.223372036854776e18"},
      {"reduce(s = 1, y IN [2, 3] | s * y)", "6"},
      {"reduce(s = [], y IN [1, 2] | s + [y * x])", "[5, 10]"},
      {"reduce(s = 0, y IN [] | s + y)", "0"},
  });
}

// A step that puts the accumulator into a new list takes it rather than copying it; the values
// are those of the general step, which the cases that read the accumulator twice still take.
TEST_F(IteratingExprs, ReduceThatWrapsTheAccumulator) {
  check({
      {"reduce(s = [], y IN [1, 2, 3] | [s])", "[[[[]]]]"},
      {"reduce(s = 0, y IN [1, 2] | [s, y])", "[[0, 1], 2]"},
      {"reduce(s = 0, y IN [1, 2] | [y, s, x])", "[2, [1, 0, 5], 5]"},
      {"reduce(s = null, y IN [1] | [s])", "[null]"},
      {"reduce(s = 0, y IN [1, 2] | [s, s])", "[[0, 0], [0, 0]]"},
      {"reduce(s = [1], y IN [1, 2] | [s, size(s)])", "[[[1], 1], 2]"},
      {"reduce(s = [x], y IN [7] | [[s], s])", "[[[5]], [5]]"},
      {"reduce(s = 'a', y IN [1, 0] | [s, 1 / y])", "type error: division by zero"},
      {"reduce(s = 0, y IN [] | [s])", "0"},
      {"size(reduce(s = [], y IN range(1, 999) | [s]))", "1"},
  });
}

// An accumulator may be nested 1000 levels deep, never more, whichever way a step deepens it:
// copying, comparing, encoding and freeing a value all walk it level by level on the stack.
TEST_F(IteratingExprs, ReduceRefusesAnAccumulatorNestedTooDeeply) {
  const std::string too_deep =
      "runtime error: reduce builds a value nested too deeply (more than 1000 levels of lists and "
      "maps)";
  check({
      {"size(reduce(s = [], y IN range(1, 999) | [s]))", "1"},
      {"size(reduce(s = [], y IN range(1, 1000) | [s]))", too_deep},
      {"size(reduce(s = [], y IN range(1, 200000) | [s]))", too_deep},
      {"size(reduce(s = [], y IN range(1, 2000) | [1, s, [2]]))", too_deep},
      {"size(reduce(s = {}, y IN range(1, 2000) | {a: s}))", too_deep},
      {"size(reduce(s = [], y IN range(1, 2000) | CASE WHEN y > 0 THEN [s] ELSE s END))",
       too_deep},
      {"size(reduce(s = [], y IN range(1, 999) | [[s]][0]))", "1"},
      // Appending keeps the depth of the deepest element, however long the list grows.
      {"size(reduce(s = [], y IN range(1, 200000) | s + [[y]]))", "200000"},
      {"size(reduce(s = [[[1]]], y IN range(1, 3) | s + y))", "4"},
  });
}

// A step that extends the accumulator hands it to the sum: the values and errors of the general
// step, for lists, the kinds a list takes as one more element, and the kinds it refuses.
TEST_F(IteratingExprs, ReduceThatAppendsToTheAccumulator) {
  check({
      {"reduce(s = [], y IN [1, 2, 3] | s + [y])", "[1, 2, 3]"},
      {"reduce(s = [0], y IN [1, 2] | s + y)", "[0, 1, 2]"},
      {"reduce(s = [], y IN [[1], [2, 3]] | s + y)", "[1, 2, 3]"},
      {"reduce(s = [], y IN ['a', true, 1.5] | s + y)", "['a', true, 1.5]"},
      {"reduce(s = [], y IN [1, null, 2] | s + y)", "null"},
      {"reduce(s = [], y IN [1, 2] | s + [y, x])", "[1, 5, 2, 5]"},
      {"reduce(s = [], y IN [duration('P1D')] | s + y)",
       "type error: cannot add duration to LIST"},
      {"reduce(s = [], y IN [1, 0] | s + [1 / y])", "type error: division by zero"},
      {"reduce(s = 'a', y IN [1, 2] | s + y)", "'a12'"},
      {"reduce(s = null, y IN [1] | s + [y])", "null"},
      // Read twice: the general step.
      {"reduce(s = [1], y IN [1, 2] | s + size(s))", "[1, 1, 2]"},
      {"size(reduce(s = [], y IN range(1, 100000) | s + [y]))", "100000"},
  });
}

TEST_F(IteratingExprs, MapProjection) {
  check({
      {"z {.a, b: 1}", "{a: null, b: 1}"},
      {"mp {.*, a: 2}", "{a: 2, c: 3}"},
      {"mp {.a, .z}", "{a: 1, z: null}"},
      {"mp {.*, .a, a: 7}", "{a: 7, c: 3}"},
      {"n {.name, .age, .missing}", "{age: 30, missing: null, name: 'Ann'}"},
      {"n {.*, name: 'Bo'}", "{age: 30, name: 'Bo'}"},
      {"d {.name}", "{name: null}"},
      {"d {.*}", "{}"},
      {"x {.*, .a}", "{a: null}"},
      {"n {x}", "{x: 5}"},
      {"n {bad: 1 / 0}", "type error: division by zero"},
  });
}

// Errors in the middle of a loop still give the scratch row back; the caller's row is unchanged.
TEST_F(IteratingExprs, ScratchRowReturnedAndCallerRowUntouched) {
  ast::Expr failing = parse_expr("[x IN [1, 0] | 1 / x]");
  ast::Expr ok = parse_expr("reduce(s = 0, x IN [1, 2] | s * x)");
  frame::collect_expr_variables(failing, layout);
  frame::collect_expr_variables(ok, layout);
  frame::Row row = frame::acquire_row(layout.size());
  row[2] = frame::SlotValue::integer(5);
  (void)eval::eval_expr(ok, row, graph, layout);  // warms the pool
  const std::size_t pooled = frame::row_pool_size();
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW((void)eval::eval_expr(failing, row, graph, layout), CypherError);
    EXPECT_EQ(debug_value_text(eval::eval_expr(ok, row, graph, layout)), "0");
  }
  EXPECT_EQ(frame::row_pool_size(), pooled);
  EXPECT_EQ(debug_value_text(frame::slot_to_value(row[2])), "5");
}

CypherValue general_sum(CypherValue acc, const CypherValue::List& items,
                        std::optional<std::int64_t> null_default) {
  for (const auto& v : items) {
    const CypherValue term =
        v.is_null() && null_default ? CypherValue::integer(*null_default) : v.clone();
    acc = eval::eval_binary_op(acc, ast::BinaryOperator::Add, term);
  }
  return acc;
}

std::string outcome(const std::function<CypherValue()>& fn) {
  return cypher::testing::outcome_text(fn);
}

// The shortcut must agree with repeated general addition, overflow and nulls included.
TEST(ReduceSumShortcut, EqualsTheGeneralLoop) {
  std::mt19937_64 rng(7);
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
  ast::Expr plain = parse_expr("s + x");
  ast::Expr flipped = parse_expr("x + s");
  ast::Expr defaulted = parse_expr("s + coalesce(x, 3)");
  for (int round = 0; round < 400; ++round) {
    CypherValue::List items;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 5) {
        case 0:
          items.push_back(CypherValue::integer(static_cast<std::int64_t>(rng() % 100) - 50));
          break;
        case 1:
          items.push_back(CypherValue::integer(rng() % 2 ? big : -big));
          break;
        case 2:
          items.push_back(CypherValue::floating(static_cast<double>(rng() % 1000) / 8.0));
          break;
        case 3:
          items.push_back(CypherValue::null());
          break;
        default:
          items.push_back(CypherValue::integer(static_cast<std::int64_t>(rng() % 7)));
      }
    }
    const CypherValue start = CypherValue::integer(rng() % 3 ? 0 : big);
    for (const auto* update : {&plain, &flipped, &defaulted}) {
      const bool with_default = update == &defaulted;
      const std::string fast = outcome([&] {
        auto r = eval::reduce_sum_shortcut("s", start, "x", *update, items);
        if (!r) throw std::logic_error("declined");
        return std::move(*r);
      });
      const std::string slow = outcome([&] {
        return general_sum(start.clone(), items,
                           with_default ? std::optional<std::int64_t>(3) : std::nullopt);
      });
      EXPECT_EQ(fast, slow) << debug_value_text(CypherValue::list(items));
    }
  }
}

TEST(ReduceSumShortcut, DeclinesOtherShapes) {
  const CypherValue::List items{CypherValue::integer(1)};
  for (const char* text :
       {"s - x", "s + y", "x + x", "s + coalesce(x, 1.5)", "s + coalesce(x, 1, 2)", "s + x + 1"}) {
    EXPECT_FALSE(
        eval::reduce_sum_shortcut("s", CypherValue::integer(0), "x", parse_expr(text), items))
        << text;
  }
  EXPECT_FALSE(
      eval::reduce_sum_shortcut("s", CypherValue::floating(0), "x", parse_expr("s + x"), items));
  EXPECT_FALSE(eval::reduce_sum_shortcut("s", CypherValue::integer(0), "x", parse_expr("s + x"),
                                         {CypherValue::string("a")}));
}

TEST(CompositeKey, MatchesTheIndexEncoding) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row;
  const std::vector<core::IndexKey> parts{
      core::IndexKey(core::IndexKey::Data(true)), core::IndexKey(core::IndexKey::Data(1)),
      core::IndexKey(core::IndexKey::Data(1.0)), core::IndexKey(core::IndexKey::Data("ab"))};
  EXPECT_EQ(eval_engine_call("composite_key(true, 1, 1.0, 'ab')", row, graph, layout),
            debug_value_text(CypherValue::string(core::encode_composite_key(parts))));
  EXPECT_EQ(eval_engine_call("composite_key(1, null, 1 / 0)", row, graph, layout), "null");
  EXPECT_EQ(eval_engine_call("composite_key(1, [2])", row, graph, layout), "null");
}

}  // namespace
