// One expression obeys the statement's limits: a single row whose expression runs long ends with
// the time-out error, one that builds a value past the memory limit ends with the memory error
// before the value is allocated, and the statements after them run as before. Long patterns meet
// the depth limit before they are planned and the memory limit while they are.
#include "cypher/eval/expression_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/eval/query_limits.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::cypher {
namespace {

const std::string kTimedOut = std::string("error: runtime error: ") + kQueryTimedOutMessage;
const std::string kMemoryError = std::string("error: runtime error: ") + eval::kMemoryLimitMessage;

std::string run_with_timeout(const core::GraphAccess& graph, std::string_view text,
                             std::int64_t timeout_ms) {
  testing::RunOptions options;
  options.timeout_ms = timeout_ms;
  return testing::run_statement(graph, text, options);
}

TEST(ExpressionLimits, LongExpressionsEndAtTheDeadline) {
  core::GraphStore graph;
  // Each would run for many seconds (most for minutes) inside one row.
  const std::vector<std::string> long_running{
      // Appending to the accumulated list is cheap; building a list per element is not.
      "RETURN reduce(n = 0, x IN range(1, 100000) | n + size(range(1, x)))",
      "RETURN size(reduce(s = '', x IN range(1, 300000) | s + 'abcdefghij'))",
      "WITH range(1, 60000) AS l RETURN any(x IN l WHERE NOT x IN l)",
      "WITH range(1, 60000) AS l RETURN all(x IN l WHERE x IN l)",
      "RETURN size([x IN range(1, 60000) | size([y IN range(1, 60000) WHERE y = x])])",
      "RETURN size(reduce(s = '', x IN range(1, 100000) | replace(s + 'a', 'b', 'c')))",
      "RETURN size(reduce(s = '', x IN range(1, 100000) | s || toUpper('abcdefghij')))",
      // The integer sum's shortcut, over a list already built.
      "WITH range(1, 200000) AS l RETURN size([x IN l | reduce(s = 0, y IN l | s + y)])",
  };
  for (const std::string& text : long_running) {
    EXPECT_EQ(run_with_timeout(graph, text, 50), kTimedOut) << text;
  }
  // The same shapes, small, finish within the deadline.
  EXPECT_EQ(run_with_timeout(graph, "RETURN size(reduce(l = [], x IN range(1, 100) | l + [x]))",
                             60000),
            "(100;)");
  EXPECT_EQ(
      run_with_timeout(graph, "WITH range(1, 100) AS l RETURN any(x IN l WHERE NOT x IN l)", 60000),
      "(false;)");
}

std::uint64_t g_resident = 0;
std::optional<std::uint64_t> scripted_resident() { return g_resident; }

// A process that looks small (the resident set is scripted) under a 64 MiB limit.
class ExpressionMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    g_resident = 1 << 20;
    core::set_working_set_reader_for_testing(&scripted_resident);
    eval::reset_memory_check_state_for_tests();
    core::set_memory_limit(64 << 20);
  }
  void TearDown() override {
    core::set_memory_limit(0);
    core::set_working_set_reader_for_testing(nullptr);
    eval::reset_memory_check_state_for_tests();
  }

  core::GraphStore graph_;
};

TEST_F(ExpressionMemory, ValuesPastTheLimitAreRefusedBeforeTheyAreBuilt) {
  struct Case {
    std::string over;   // builds a value of at least 64 MiB
    std::string under;  // the same shape, far below
    std::string under_answer;
  };
  const std::vector<Case> cases{
      {"RETURN size(reduce(s = 'x', i IN range(1, 26) | s + s))",
       "RETURN size(reduce(s = 'x', i IN range(1, 16) | s + s))", "(65536;)"},
      {"RETURN size(reduce(s = 'x', i IN range(1, 26) | s || s))",
       "RETURN size(reduce(s = 'x', i IN range(1, 16) | s || s))", "(65536;)"},
      {"RETURN size(reduce(l = [1], i IN range(1, 22) | l + l))",
       "RETURN size(reduce(l = [1], i IN range(1, 12) | l + l))", "(4096;)"},
      {"RETURN size(range(1, 10000000))", "RETURN size(range(1, 10000))", "(10000;)"},
      {"RETURN size(replace(reduce(s = 'x', i IN range(1, 22) | s + s), 'x', 'xxxxxxxxxxxxxxxx'))",
       "RETURN size(replace(reduce(s = 'x', i IN range(1, 10) | s + s), 'x', 'xx'))", "(2048;)"},
      {"RETURN size(split(reduce(s = 'x', i IN range(1, 22) | s + s), ''))",
       "RETURN size(split(reduce(s = 'x', i IN range(1, 10) | s + s), ''))", "(1026;)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_statement(graph_, c.over), kMemoryError) << c.over;
    EXPECT_EQ(testing::run_statement(graph_, c.under), c.under_answer) << c.under;
  }
}

TEST_F(ExpressionMemory, TheResidentSetCountsForLargeValues) {
  // 16 MiB alone fits under 64 MiB, but not beside 56 MiB already resident.
  const std::string text = "RETURN size(reduce(s = 'x', i IN range(1, 24) | s + s))";
  EXPECT_EQ(testing::run_statement(graph_, text), "(16777216;)");
  g_resident = 56 << 20;
  EXPECT_EQ(testing::run_statement(graph_, text), kMemoryError);
}

// UNWIND over range() counts through the integers: a range far past the memory limit unwinds
// (its list form is still refused), ends at the deadline when it runs long, and gives the rows,
// and the errors, of the list it stands for.
TEST_F(ExpressionMemory, UnwindOfARangeBuildsNoList) {
  EXPECT_EQ(testing::run_statement(graph_, "RETURN size(range(1, 10000000000))"), kMemoryError);
  EXPECT_EQ(testing::run_statement(graph_, "UNWIND range(1, 10000000000) AS x RETURN x LIMIT 3"),
            "(1;)(2;)(3;)");
  EXPECT_EQ(testing::run_statement(graph_, "UNWIND range(1, 3000000) AS x RETURN count(x), sum(x)"),
            "(3000000;4500001500000;)");
  EXPECT_EQ(run_with_timeout(graph_, "UNWIND range(1, 10000000000) AS x RETURN count(x)", 50),
            kTimedOut);
  const std::vector<std::string> arguments{
      "1, 5",        "5, 1",        "5, 1, -2",     "1, 10, 3",    "3, 3",
      "3, 3, -1",    "-2, 2, 4",    "0, -7, -3",    "9223372036854775800, 9223372036854775807, 3",
      "-9223372036854775807, -9223372036854775806", "9223372036854775807, 9223372036854775806, -1",
      "1, 5, 0",     "1, null",     "null, 5",      "1, 5, null",  "1.0, 5",      "1, '5'",
      "1, 5, 1.5",   "[1], 2"};
  for (const std::string& a : arguments) {
    const std::string listed = testing::run_statement(
        graph_, "WITH range(" + a + ") AS l UNWIND l AS x RETURN x");
    EXPECT_EQ(testing::run_statement(graph_, "UNWIND range(" + a + ") AS x RETURN x"), listed) << a;
    EXPECT_EQ(testing::run_statement(graph_, "UNWIND RANGE(" + a + ") AS x RETURN x"), listed) << a;
  }
  // A range per input row, its bounds taken from the row; an empty range gives no row.
  EXPECT_EQ(testing::run_statement(
                graph_, "UNWIND [1, 4, 2] AS a UNWIND range(a, 3) AS b RETURN a, b"),
            "(1;1;)(1;2;)(1;3;)(2;2;)(2;3;)");
}

std::string chain_of(int hops) {
  std::string text = "MATCH (a0)";
  for (int i = 1; i <= hops; ++i) text += "-->(a" + std::to_string(i) + ")";
  return text + " RETURN count(*)";
}

TEST_F(ExpressionMemory, LongPatternsAreRefusedBeforeTheirPlansAreBuilt) {
  // Past the depth limit: refused before a single expansion is planned, so the small memory limit
  // is never reached.
  EXPECT_EQ(testing::run_statement(graph_, chain_of(10000)),
            "error: semantic error: query plan is too deep (more than 10000 levels)");
  // Within it, each expansion lists the relationships before it: a few thousand steps hold more
  // than the limit while planned.
  EXPECT_EQ(testing::run_statement(graph_, chain_of(3000)), kMemoryError);
  EXPECT_EQ(testing::run_statement(graph_, chain_of(200)), "(0;)");
}

}  // namespace
}  // namespace lumivale::cypher
