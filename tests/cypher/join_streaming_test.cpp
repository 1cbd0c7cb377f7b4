// Products and hash joins reading one side a block at a time: the rows in the order of the
// unoptimised plan across many blocks, the errors that reading both sides whole would give, and
// a statement whose rows pass through holding a block, not the streamed side, against the memory
// limit.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/executor/compile_query.h"
#include "scripted_memory_limit.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::run_statement;

// Whether the compiled plan of `text` holds an operator named `kind`.
bool plans_with(const core::GraphAccess& graph, const std::string& text, std::string_view kind,
                bool optimize = true) {
  eval::QueryContext context;
  context.optimize = optimize;
  eval::QueryContextGuard guard(context);
  const executor::CompiledQuery compiled = executor::compile_query(text, graph);
  std::vector<const planner::LogicalPlan*> stack{&compiled.plan};
  while (!stack.empty()) {
    const planner::LogicalPlan* plan = stack.back();
    stack.pop_back();
    if (planner::plan_variant_name(*plan) == kind) return true;
    const planner::PlanBox* children[2];
    const int n = plan->children(children);
    for (int i = 0; i < n; ++i) stack.push_back(children[i]->get());
  }
  return false;
}

// 3,000 :A {i, k: i % 7} and 50 :B {k: j % 10, j}: many left blocks of a product with :B, a
// right side of many blocks probing :B's table, and keys matching none, one and many rows.
void make_sides(core::GraphStore& graph) {
  for (std::int64_t i = 0; i < 3000; ++i) graph.create_node({"A"}, {{"i", i}, {"k", i % 7}});
  for (std::int64_t j = 0; j < 50; ++j) graph.create_node({"B"}, {{"j", j}, {"k", j % 10}});
}

TEST(JoinStreaming, ManyBlocksGiveTheRowsInOrder) {
  core::GraphStore graph;
  make_sides(graph);
  // Each statement against one without the operator whose rows come in the same order: for a
  // product the unoptimised plan, for a join the filtered product of its right side by its left
  // side (the join pairs in right input order and, per right row, left input order).
  struct Case {
    std::string text;
    const char* kind;
    std::string oracle;
  };
  const Case cases[] = {
      {"MATCH (a:A) MATCH (b:B) WHERE b.j < 3 RETURN a.i, b.j", "CartesianProduct",
       "MATCH (a:A) MATCH (b:B) WHERE b.j < 3 RETURN a.i, b.j"},
      // 3,000 right rows, three blocks, probing 50.
      {"MATCH (b:B), (a:A) WHERE b.k = a.k RETURN a.i, b.j", "HashJoin",
       "MATCH (a:A) MATCH (b:B) WHERE b.k = a.k RETURN a.i, b.j"},
      {"MATCH (b:B), (a:A) WHERE b.k = a.k AND a.i % 3 = 0 RETURN a.i, b.j", "HashJoin",
       "MATCH (a:A) MATCH (b:B) WHERE b.k = a.k AND a.i % 3 = 0 RETURN a.i, b.j"},
      // 50 right rows probing 3,000, each meeting up to 429: a batch ends part-way through.
      {"MATCH (a:A), (b:B) WHERE a.k = b.k RETURN a.i, b.j", "HashJoin",
       "MATCH (b:B) MATCH (a:A) WHERE a.k = b.k RETURN a.i, b.j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(plans_with(graph, c.text, c.kind));
    EXPECT_FALSE(c.oracle != c.text && plans_with(graph, c.oracle, c.kind, false));
    const std::string rows = run_statement(graph, c.text);
    EXPECT_EQ(rows.rfind("error", 0), std::string::npos) << rows.substr(0, 200);
    EXPECT_TRUE(rows == run_statement(graph, c.oracle, {.optimize = false}));
  }
  // Each :A meets the five :B of its key when the key is below 7 (keys 0..6 of 0..9).
  EXPECT_EQ(run_statement(graph, "MATCH (a:A), (b:B) WHERE a.k = b.k RETURN count(*)"),
            "(15000;)");
}

TEST(JoinStreaming, AnErrorOfTheStreamedLeftSideWinsAsIfItWereReadWhole) {
  core::GraphStore graph;
  make_sides(graph);
  // The last left row fails (a zero step), in the third block, after the right side, which is
  // read after the first block, failed on every row.
  const std::string text =
      "MATCH (a:A) WHERE size(range(0, 1, a.i - 2999)) > 0 MATCH (b:B) WHERE b.j / 0 = 1 "
      "RETURN count(*)";
  ASSERT_TRUE(plans_with(graph, text, "CartesianProduct"));
  EXPECT_EQ(run_statement(graph, text), "error: type error: range() step cannot be zero");
  // With no right row at all, the left side is still read to its end.
  EXPECT_EQ(run_statement(graph,
                          "MATCH (a:A) WHERE size(range(0, 1, a.i - 2999)) > 0 MATCH (b:B) "
                          "WHERE b.j > 100 RETURN count(*)"),
            "error: type error: range() step cannot be zero");
}

// Only what the statement holds counts against the small limit.
using JoinStreamingMemoryTest = testing::ScriptedMemoryLimitTest;

TEST_F(JoinStreamingMemoryTest, RowsPassingThroughHoldABlockNotTheStreamedSide) {
  core::GraphStore graph;
  for (std::int64_t i = 0; i < 4; ++i) graph.create_node({"Few"}, {{"k", i}});
  for (std::int64_t i = 0; i < 400000; ++i) graph.create_node({"Many"}, {{"k", i % 8}});
  struct Case {
    std::string text;
    const char* kind;
    const char* rows;
  };
  const Case cases[] = {
      // A million and a half rows on the left of a product with four.
      {"MATCH (m:Many) UNWIND range(1, 4) AS x MATCH (f:Few) RETURN count(*)",
       "CartesianProduct", "(6400000;)"},
      // 400,000 rows probing a table of four, each meeting one or none.
      {"MATCH (f:Few), (m:Many) WHERE f.k = m.k RETURN count(*)", "HashJoin", "(200000;)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(plans_with(graph, c.text, c.kind));
    EXPECT_EQ(run_statement(graph, c.text), c.rows);
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  }
}

}  // namespace
}  // namespace lumivale::cypher
