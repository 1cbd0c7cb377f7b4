// The compilation chain and result streams end to end over fixture graphs: statements opened as
// streams keep their own parameters and deadlines across interleaved pulls and threads, dropped
// streams give their rows back, and writing plans are recognised wherever the write sits.
#include "cypher/executor/result_stream.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/ast/split_conjunctions.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/filter_operators.h"
#include "eval_test_util.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::executor;
using namespace lumivale::cypher::eval;
using namespace lumivale::cypher::operators;

namespace {

// Compiled under the context without its deadline: these tests put the deadline to the pulls
// (compiling honours it too, so a passed one would refuse the statement before it streams).
CompiledQuery compile(std::string_view text, const core::GraphAccess& graph,
                      QueryContext& context) {
  const std::optional<std::int64_t> deadline = std::exchange(context.deadline_ns, std::nullopt);
  QueryContextGuard guard(context);
  CompiledQuery compiled = compile_query(text, graph);
  context.deadline_ns = deadline;
  return compiled;
}

ResultStream open_stream(std::string_view text, const core::GraphAccess& graph,
                         QueryContext context) {
  auto opened = open_result_stream(graph, compile(text, graph, context), std::move(context));
  return std::move(std::get<ResultStream>(opened));
}

QueryResult run_text(std::string_view text, const core::GraphAccess& graph,
                     QueryContext context = {}) {
  auto opened = open_result_stream(graph, compile(text, graph, context), std::move(context));
  if (auto* done = std::get_if<QueryResult>(&opened)) return std::move(*done);
  return collect_result_stream(std::move(std::get<ResultStream>(opened)), graph);
}

std::int64_t next_v(ResultStream& s, const core::GraphAccess& graph) {
  auto record = s.next_output_record(graph);
  return record ? record->at(0).as_int() : -1;
}

TEST(ResultStreamContext, InterleavedStreamsKeepTheirOwnParametersAndDeadlines) {
  core::GraphStore graph;
  core::build_label_graph(graph, 5000);
  const char* query = "MATCH (n:L) WHERE n.v >= $p RETURN n.v AS v";
  QueryContext a_ctx;
  a_ctx.parameters.emplace("p", CypherValue::integer(4990));
  QueryContext b_ctx;
  b_ctx.parameters.emplace("p", CypherValue::integer(10));
  b_ctx.deadline_ns = platform::monotonic_ns() + std::int64_t{60} * 1000000000;
  ResultStream a = open_stream(query, graph, std::move(a_ctx));
  ResultStream b = open_stream(query, graph, std::move(b_ctx));
  EXPECT_EQ(current_query_context(), nullptr);
  // Alternate pulls; each value must satisfy its own stream's $p.
  std::int64_t a_count = 0, b_count = 0;
  for (int i = 0; i < 4; ++i) {
    auto x = a.next_output_record(graph);
    ASSERT_TRUE(x);
    EXPECT_GE(x->at(0).as_int(), 4990);
    ++a_count;
    auto y = b.next_output_record(graph);
    ASSERT_TRUE(y);
    EXPECT_GE(y->at(0).as_int(), 10);
    ++b_count;
  }
  // `a` resumes on another thread and still sees its own $p.
  std::thread worker([&] {
    while (auto r = a.next_output_record(graph)) {
      EXPECT_GE(r->at(0).as_int(), 4990);
      ++a_count;
    }
  });
  worker.join();
  EXPECT_EQ(a_count, 10);
  while (auto r = b.next_output_record(graph)) {
    EXPECT_GE(r->at(0).as_int(), 10);
    ++b_count;
  }
  EXPECT_EQ(b_count, 4990);

  // A stream whose deadline has passed fails while the other one, interleaved, does not.
  QueryContext late_ctx;
  late_ctx.parameters.emplace("p", CypherValue::integer(0));
  late_ctx.deadline_ns = platform::monotonic_ns();
  QueryContext free_ctx;
  free_ctx.parameters.emplace("p", CypherValue::integer(0));
  ResultStream late = open_stream(query, graph, std::move(late_ctx));
  ResultStream free = open_stream(query, graph, std::move(free_ctx));
  EXPECT_GE(next_v(free, graph), 0);
  try {
    late.next_output_record(graph);
    ADD_FAILURE() << "no time-out";
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(), "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
  }
  EXPECT_GE(next_v(free, graph), 0);
}

TEST(ResultStreamContext, DroppedStreamGivesItsRowsBack) {
  core::GraphStore graph;
  core::build_label_graph(graph, 5000);
  {
    ResultStream s = open_stream("MATCH (n:L) RETURN n", graph, {});
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.next_row(graph));
  }
  {
    ResultStream s = open_stream("MATCH (n:L) RETURN n.v AS v ORDER BY v DESC", graph, {});
    auto row = s.next_row(graph);
    ASSERT_TRUE(row);
  }
  EXPECT_GT(frame::row_pool_size(), 0u);
}

TEST(ResultStreamContext, FinishReportsStatisticsAndKind) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  ResultStream s = open_stream("MATCH (n:N) RETURN n.v AS v", graph, {});
  EXPECT_EQ(s.columns(), (std::vector<std::string>{"v"}));
  EXPECT_EQ(s.result_column_slots().size(), 1u);
  int n = 0;
  while (s.next_output_record(graph)) ++n;
  EXPECT_EQ(n, 12);
  s.context().statistics.labels_added = 1;  // as a procedure that wrote would
  auto summary = s.finish();
  EXPECT_EQ(summary.kind, QueryKind::ReadWrite);
  EXPECT_EQ(summary.statistics.labels_added, 1u);
}

TEST(ResultStream, ExplainRunsNothingAndProfileCarriesTheSameDescription) {
  core::GraphStore graph;
  core::build_label_graph(graph, 100);
  QueryResult explain = run_text("EXPLAIN MATCH (n:L) WHERE n.v > 1 RETURN n", graph);
  EXPECT_TRUE(explain.records.empty());
  EXPECT_TRUE(explain.columns.empty());
  ASSERT_TRUE(explain.plan);
  std::vector<std::string> keys;
  for (const auto& [key, value] : explain.plan->as_map()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"args", "children", "operatorType"}));
  QueryResult profile = run_text("PROFILE MATCH (n:L) WHERE n.v > 1 RETURN n", graph);
  EXPECT_EQ(profile.records.size(), 98u);
  ASSERT_TRUE(profile.plan);
  EXPECT_EQ(debug_value_text(*profile.plan), debug_value_text(*explain.plan));
}

TEST(ResultStream, ColumnsKindsAndErrors) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  struct Case {
    std::string query;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"UNWIND [1] AS x RETURN *", "[x] kind 0: [1]"},
      {"UNWIND [3, 1, 2, null, 2.5] AS x RETURN x ORDER BY x", "[x] kind 0: [1][2][2.5][3][null]"},
      {"UNWIND [1, 2] AS x WITH x WHERE x > 1 RETURN x AS y", "[y] kind 0: [2]"},
      {"MATCH (a:N)-[r:A]->(b) WHERE a.v = 0 RETURN b.v AS v", "[v] kind 0: [1][5]"},
      {"MATCH (a)-[r]-(a) RETURN a.v AS v", "[v] kind 0: [3]"},
      {"RETURN 1 AS a UNION RETURN 1 AS a", "[a] kind 0: [1]"},
      {"MATCH (a)-[r*1..1]-(a) RETURN a.v AS v", "[v] kind 0: [3]"},
      {"MATCH (a)-[*1..3]->(a) RETURN a.v AS v ORDER BY v", "[v] kind 0: [0][1][2][3]"},
      {"MATCH (a:N {v: 4})-[*2]->(b:N {v: 7}) RETURN b.v AS v", "[v] kind 0: [7][7]"},
      {"MATCH (a:N {v: 11})<-[*0..1]-(b) RETURN b.v AS v ORDER BY v", "[v] kind 0: [8][10][11]"},
      {"MATCH (a:N {v: 4})-[r1]->(b)-[r2]->(c) RETURN c.v AS v ORDER BY v",
       "[v] kind 0: [7][7][8][10]"},
      {"UNWIND [1, 2] AS x RETURN x LIMIT $n", "[x] kind 0: [1]"},
      {"UNWIND [1, 2] AS x RETURN x LIMIT $f", "type error: expected integer, got FLOAT"},
      {"RETURN 1 AS a UNION RETURN 2 AS b",
       "syntax error at position 0: All sub queries in an UNION must have the same return "
       "column names"},
      {"RETURN 1 AS a UNION RETURN 1 AS a UNION ALL RETURN 1 AS a",
       "syntax error at position 0: Invalid combination of UNION and UNION ALL"},
  };
  for (const Case& c : cases) {
    QueryContext ctx;
    ctx.parameters.emplace("n", CypherValue::integer(1));
    ctx.parameters.emplace("f", CypherValue::floating(1.5));
    std::string outcome;
    try {
      QueryResult r = run_text(c.query, graph, std::move(ctx));
      outcome = "[";
      for (std::size_t i = 0; i < r.columns.size(); ++i) outcome += (i ? "," : "") + r.columns[i];
      outcome += "] kind " + std::to_string(static_cast<int>(r.kind)) + ": ";
      for (const auto& record : r.records) {
        outcome += "[";
        for (const auto& v : record) outcome += debug_value_text(v);
        outcome += "]";
      }
    } catch (const CypherError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.query;
  }
}

TEST(PlanHasWrites, WritesInsideBodiesCountAndLimitTurnsEager) {
  core::GraphStore graph;
  QueryContext ctx;
  CompiledQuery q =
      compile("MATCH (n) FOREACH (x IN [1] | CREATE (:A)) WITH n LIMIT 0 RETURN n", graph, ctx);
  EXPECT_TRUE(operators::plan_has_writes(q.plan));
  EXPECT_NE(query_kind(q.plan, {}), QueryKind::Read);
  // Find the Limit node and lower it.
  const planner::LogicalPlan* node = &q.plan;
  while (node->kind() != planner::LogicalPlan::Kind::Limit) {
    const planner::PlanBox* children[2];
    ASSERT_GT(node->children(children), 0);
    node = children[0]->get();
  }
  EXPECT_TRUE(operators::plan_has_writes(*node->as<planner::Limit>()->input));
  auto op = operators::build_operator(*node);
  EXPECT_NE(dynamic_cast<operators::EagerLimit*>(op.get()), nullptr);
  CompiledQuery read = compile("MATCH (n) WITH n LIMIT 0 RETURN n", graph, ctx);
  EXPECT_FALSE(operators::plan_has_writes(read.plan));
  EXPECT_EQ(query_kind(read.plan, {}), QueryKind::Read);
}

TEST(SplitConjunctions, LeavesInTextOrder) {
  struct Case {
    std::string expr;
    std::size_t count;
  };
  const std::vector<Case> cases = {{"a AND b AND c", 3},
                                   {"a AND (b AND c)", 3},
                                   {"(a OR b) AND c", 2},
                                   {"NOT (a AND b)", 1},
                                   {"a", 1}};
  for (const Case& c : cases) {
    std::vector<ast::Expr> out;
    out.push_back(cypher::testing::parse_expr("x"));
    split_conjunctions(cypher::testing::parse_expr(c.expr), out);
    EXPECT_EQ(out.size(), c.count + 1) << c.expr;
  }
  std::vector<ast::Expr> out;
  split_conjunctions(cypher::testing::parse_expr("a AND (b AND c)"), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].as<ast::Variable>()->name, "c");
}

}  // namespace
