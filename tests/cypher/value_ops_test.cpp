// The value operators on values built directly: equality with remembered nulls, list ordering
// with undecided pairs, the Add table, checked integer arithmetic and the concatenation text.
#include "cypher/eval/value_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/values_equal.h"

using namespace lumivale::cypher;
using namespace lumivale::cypher::eval;
using ast::BinaryOperator;
using ast::ComparisonOperator;

namespace {

using V = CypherValue;
V I(std::int64_t i) { return V::integer(i); }
V F(double d) { return V::floating(d); }
V S(std::string s) { return V::string(std::move(s)); }
V L(std::vector<V> items) { return V::list(std::move(items)); }
const V N = V::null();
const double kNaN = std::nan("");

std::string text(const std::function<V()>& fn) {
  try {
    return debug_value_text(fn());
  } catch (const CypherError& e) {
    return e.what();
  }
}

TEST(ValueOps, Equality) {
  struct Case {
    V left, right;
    std::string eq;
  };
  V::Map one{{"k", N}};
  V::Map two{{"k", N}, {"j", I(1)}};
  const std::vector<Case> cases = {
      {I(1), F(1.0), "true"},
      {I(1), S("1"), "false"},
      {F(kNaN), F(kNaN), "false"},
      {N, N, "null"},
      {L({I(1), N}), L({I(1), N}), "null"},
      {L({I(1), N}), L({I(2), N}), "false"},
      {L({I(1)}), L({I(1), I(2)}), "false"},
      {L({}), L({}), "true"},
      {V::map(one), V::map(two), "false"},
      {V::map(one), V::map(one), "null"},
      {V::node_ref(3), V::node({3, {}, {}}), "true"},
      {V::node_ref(3), V::edge_ref({3, 0, 1, 2}), "false"},
      {V::bytes({1}), V::bytes({1}), "false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_value_text(eval_equality(c.left, c.right)), c.eq)
        << debug_value_text(c.left) << " = " << debug_value_text(c.right);
  }
  EXPECT_EQ(debug_value_text(eval_comparison(F(kNaN), ComparisonOperator::Neq, F(kNaN))), "true");
}

TEST(ValueOps, Ordering) {
  struct Case {
    V left;
    ComparisonOperator op;
    V right;
    std::string result;
  };
  using enum ComparisonOperator;
  const std::vector<Case> cases = {
      {L({I(1), I(2)}), Lt, L({I(1), I(3)}), "true"},
      {L({I(1), I(2)}), Lte, L({I(1), I(2)}), "true"},
      {L({I(1), I(2)}), Lt, L({I(1), I(2)}), "false"},
      {L({I(1)}), Lt, L({I(1), I(0)}), "true"},
      {L({I(1), S("a")}), Lt, L({I(1), I(2)}), "null"},
      {L({N, I(1)}), Lt, L({N, I(2)}), "true"},  // an undecided pair, then a decisive one
      {L({N, I(1)}), Lt, L({N, I(1)}), "null"},
      {L({I(1)}), Lt, I(1), "null"},
      {I(1), Lt, S("a"), "null"},
      {I(1), Lt, F(2.5), "true"},
      {S("B"), Lt, S("a"), "true"},
      {F(kNaN), Lt, I(1), "false"},
      {F(kNaN), Gte, F(kNaN), "false"},
      {V::duration({1, 0, 0, 0}), Lt, V::duration({2, 0, 0, 0}), "false"},
      {V::duration({1, 0, 0, 0}), Lte, V::duration({2, 0, 0, 0}), "true"},
      {V::path({}), Gt, V::bytes({}), "true"},
      {N, Lt, I(1), "null"},
      {V::boolean(false), Lt, V::boolean(true), "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_value_text(eval_comparison(c.left, c.op, c.right)), c.result)
        << debug_value_text(c.left) << " op" << int(c.op) << " " << debug_value_text(c.right);
  }
}

TEST(ValueOps, Arithmetic) {
  struct Case {
    V left;
    BinaryOperator op;
    V right;
    std::string result;
  };
  using enum BinaryOperator;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      {I(kMax), Add, I(1), "type error: long overflow"},
      {I(kMin), Sub, I(1), "type error: long overflow"},
      {I(kMax), Mul, I(2), "type error: long overflow"},
      {I(kMin), Div, I(-1), "type error: integer division overflow"},
      {I(kMin), Mod, I(-1), "type error: integer modulo overflow"},
      {I(5), Mod, I(0), "type error: modulo by zero"},
      {I(5), Div, I(0), "type error: division by zero"},
      {I(5), Div, F(0.0), "inf"},
      {I(-7), Mod, I(3), "-1"},
      {F(-7.5), Mod, I(2), "-1.5"},
      {I(7), Div, I(2), "3"},
      {I(-7), Div, I(2), "-3"},
      {S("x"), Add, F(1.0), "'x1'"},
      {S("x"), Add, F(1e20), "'x100000000000000000000'"},
      {S("x"), Add, F(1.5), "'x1.5'"},
      {S("a"), Add, V::boolean(true), "'atrue'"},
      {I(1), Add, S("a"), "'1a'"},
      {V::boolean(true), Add, I(1), "type error: cannot add BOOLEAN and INTEGER"},
      {S("a"), Add, L({I(1)}), "['a', 1]"},
      {L({I(1)}), Add, L({I(2)}), "[1, 2]"},
      {L({I(1)}), Add, I(2), "[1, 2]"},
      {N, Add, L({I(1)}), "null"},
      {L({I(1)}), Add, V::duration({}), "type error: cannot add duration to LIST"},
      {I(1), Sub, V::duration({}), "type error: cannot add duration to INTEGER"},
      {S("a"), Sub, I(1), "type error: numeric operation on STRING and INTEGER"},
      {I(2), Pow, F(0.5), "1.4142135623730951"},
      {I(2), Pow, I(3), "8.0"},
      {S("a"), Pow, I(2), "type error: cannot exponentiate STRING"},
      {I(2), Pow, S("a"), "type error: cannot exponentiate by STRING"},
      {S("a"), Concat, I(1),
       "type error: `||` requires two STRING or two LIST operands; got STRING and INTEGER"},
      {S("a"), Concat, S("b"), "'ab'"},
      {V::boolean(true), Xor, I(1), "false"},
      {V::boolean(false), Xor, S("s"), "true"},
      {N, Xor, V::boolean(true), "null"},
      {N, And, V::boolean(false), "false"},
      {N, And, V::boolean(true), "null"},
      {I(1), And, V::boolean(true), "true"},
      {N, Or, S("x"), "true"},
      {V::boolean(false), Or, N, "null"},
      {V::boolean(false), Or, V::boolean(false), "false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text([&] { return eval_binary_op(c.left, c.op, c.right); }), c.result)
        << debug_value_text(c.left) << " op" << int(c.op) << " " << debug_value_text(c.right);
  }
}

TEST(ValueOps, DurationArithmetic) {
  using temporal::CypherDuration;
  auto d = [](std::int64_t months, std::int64_t days, std::int64_t secs, std::int32_t nanos) {
    return V::duration(CypherDuration{months, days, secs, nanos});
  };
  // Two durations add component by component; subtraction is addition of the negation.
  auto sum = eval_binary_op(d(1, 2, 3, 500'000'000), BinaryOperator::Add, d(1, 1, 0, 700'000'000));
  EXPECT_EQ(sum.as_duration(), (CypherDuration{2, 3, 4, 200'000'000}));
  auto diff = eval_binary_op(d(0, 0, 1, 0), BinaryOperator::Sub, d(0, 0, 2, 500'000'000));
  EXPECT_EQ(diff.as_duration(), (CypherDuration{0, 0, -1, -500'000'000}));
  // A month and a half: the half month is carried into days.
  auto scaled = eval_binary_op(d(1, 0, 0, 0), BinaryOperator::Mul, F(1.5));
  EXPECT_EQ(scaled.as_duration().months, 1);
  EXPECT_EQ(scaled.as_duration().days, 15);
  EXPECT_EQ(text([&] { return eval_binary_op(d(1, 0, 0, 0), BinaryOperator::Div, I(0)); }),
            "type error: division by zero");

  // Dates: months first with the day clamped, then days.
  temporal::CypherDate jan31{temporal::CalendarDate::from_ymd(2023, 1, 31), 0};
  auto feb = eval_binary_op(V::date(jan31), BinaryOperator::Add, d(1, 1, 0, 0));
  EXPECT_EQ(feb.as_date().date, temporal::CalendarDate::from_ymd(2023, 3, 1));
  temporal::CypherLocalTime late{temporal::kNanosPerDay - 1};
  auto wrapped = eval_binary_op(V::local_time(late), BinaryOperator::Add, d(0, 0, 1, 0));
  EXPECT_EQ(wrapped.as_local_time().nanos, 999'999'999u);
}

TEST(ValueOps, CompareValuesTotalOrder) {
  std::vector<V> sorted = {V::map({}), L({I(1)}), S("a"),  V::boolean(true),
                           F(1.5),     I(3),      F(kNaN), N};
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_EQ(compare_values(sorted[i], sorted[i + 1]), Ordering::Less) << i;
    EXPECT_EQ(compare_values(sorted[i + 1], sorted[i]), Ordering::Greater) << i;
  }
  EXPECT_EQ(compare_values(L({I(1), I(2)}), L({I(1), I(2), I(0)})), Ordering::Less);
  EXPECT_EQ(compare_values(L({}), L({N})), Ordering::Less);
  EXPECT_EQ(compare_values(F(kNaN), F(kNaN)), Ordering::Equal);
  EXPECT_EQ(compare_values(V::node_ref(1), V::node({2, {}, {}})), Ordering::Equal);
  EXPECT_TRUE(values_equal(L({I(1), I(2)}), L({F(1.0), I(2)})));
  EXPECT_TRUE(values_equal(N, N));
  EXPECT_FALSE(values_equal_fast(N, I(0)));
}

}  // namespace
