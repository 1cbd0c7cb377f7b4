// The starts of a walk over each group's starts put into their groups on the pool's workers or on
// one thread: the same groups, numbered by their first starts, their members in scan order, so
// the same rows in the same order as the unoptimised plan for keys unique per start, few groups,
// null keys, strings, two keys and keys on both ends; and a statement past its deadline ends
// with the time-out, nothing left charged.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <string>

#include "aggregation_shapes.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_group_classes.h"
#include "cypher/operators/folded_groups.h"
#include "platform/clock.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

struct IndexCase {
  const char* what;
  const char* text;
};

// Group keys of every kind over chains from the keys' end; without ORDER BY the rows' order is
// the groups' order itself.
const IndexCase kCases[] = {
    {"unique integer keys",
     "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) "
     "RETURN n.id AS k, count(m) AS c, max(m.age) AS hi"},
    {"few groups",
     "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) "
     "RETURN n.id % 3 AS k, count(DISTINCT m) AS c, min(m.id) AS lo"},
    {"null keys among them",
     "MATCH (n:User)-[]->(x)<-[:Friend]-(m) "
     "RETURN n.age AS k, count(*) AS p, sum(m.age) AS s"},
    {"string keys",
     "MATCH (n:User)<-[:Friend]-(x)-[:Friend]->(m) WHERE m.age > 30 "
     "RETURN n.name AS k, count(DISTINCT m) AS c"},
    {"two keys",
     "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) "
     "RETURN n.age AS k, n.id % 7 AS l, count(m) AS c, min(m.age) AS lo"},
    {"a filtered start",
     "MATCH (n:Admin)-[:Friend]->(x)-[:Friend]->(m) WHERE n.age < 40 "
     "RETURN n.name AS k, count(DISTINCT m) AS c, max(m.age) AS hi"},
    {"keys on both ends",
     "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) "
     "RETURN m.age AS k, n.id AS l, count(m) AS c ORDER BY k DESC, l"},
    {"keys on both ends, unordered",
     "MATCH (n:User)-[:Friend]-()<-[:Friend]-(m:User) "
     "RETURN m.age AS k, n.name AS l, sum(m.id) AS s"},
};

std::uint64_t pooled() { return operators::folded_group_pooled_starts(); }
std::uint64_t walks() { return operators::folded_group_runs(); }

// The plain rows in their order, with the shortcuts and without, the walk answering with the
// shortcuts, its groups made on the pool exactly where the arena has more than one thread.
void expect_plain_rows(const core::GraphAccess& graph, int threads) {
  tbb::task_arena arena(threads);
  arena.execute([&] {
    for (const IndexCase& c : kCases) {
      const std::string where = std::string(c.what) + " on " + std::to_string(threads);
      const std::string expected = testing::run_statement(
          graph, c.text,
          {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
      ASSERT_NE(expected.rfind("error:", 0), 0u) << where << "\n" << expected;
      EXPECT_GE(std::count(expected.begin(), expected.end(), '('), 3) << where;
      for (const bool shortcuts : {true, false}) {
        testing::RunOptions engine;
        engine.shortcuts = shortcuts;
        EXPECT_EQ(testing::run_statement(graph, c.text, engine), expected) << where;
      }
      EXPECT_EQ(testing::answers_while_run(graph, c.text, walks), 1u) << where;
      EXPECT_EQ(testing::answers_while_run(graph, c.text, pooled), threads > 1 ? 1u : 0u) << where;
    }
  });
}

class FoldedGroupIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_shape_graph(graph_, 3000, 12000, testing::kShapeSeed, 2.0);
    least_ = operators::folded_chain_parallel_work();
    // The keyed forms left to the walk.
    operators::folded_group_classes_allowed() = false;
  }
  void TearDown() override {
    operators::folded_chain_parallel_work() = least_;
    operators::folded_group_classes_allowed() = true;
  }
  core::GraphStore graph_;
  std::uint64_t least_ = 0;
};

TEST_F(FoldedGroupIndex, GroupsMadeOnThePoolOrOneThreadGiveThePlainRows) {
  // Every start count goes to the pool where there is one.
  operators::folded_chain_parallel_work() = 0;
  for (const int threads : {1, 8}) expect_plain_rows(graph_, threads);
}

// The same graph large enough to go to the pool without lowering the threshold.
TEST(FoldedGroupIndexLarge, ManyStartsGoToThePoolByThemselves) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 20'000, 40'000, testing::kShapeSeed, 1.0);
  const char* text =
      "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) "
      "RETURN m.age AS k, n.id AS l, count(m) AS c ORDER BY k DESC, l";
  operators::folded_group_classes_allowed() = false;
  tbb::task_arena arena(8);
  arena.execute([&] {
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    EXPECT_EQ(testing::run_statement(graph, text), expected);
    EXPECT_EQ(testing::answers_while_run(graph, text, pooled), 1u);
  });
  operators::folded_group_classes_allowed() = true;
}

// Run past its deadline on the pool: ends with the time-out before the walk answers, nothing
// left charged.
TEST_F(FoldedGroupIndex, TheDeadlineEndsTheStatement) {
  operators::folded_chain_parallel_work() = 0;
  tbb::task_arena arena(8);
  for (const IndexCase& c : kCases) {
    std::string error;
    eval::QueryContext context;
    const std::uint64_t before = walks();
    arena.execute([&] {
      eval::QueryContextGuard guard(context);
      struct EndStatement {
        ~EndStatement() { eval::reset_query_thread_state(); }
      } end;
      const executor::CompiledQuery compiled = executor::compile_query(c.text, graph_);
      context.deadline_ns = platform::monotonic_ns() - 1;
      try {
        (void)executor::run_plan(compiled.plan, graph_);
      } catch (const CypherError& e) {
        error = e.what();
      }
    });
    EXPECT_NE(error.find(eval::kQueryTimedOutMessage), std::string::npos)
        << c.what << ": '" << error << "'";
    EXPECT_EQ(walks(), before) << c.what;
    EXPECT_EQ(context.memory->held(), 0u) << c.what;
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace lumivale::cypher
