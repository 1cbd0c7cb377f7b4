// The plan queries that decide whether a plan runs as a batched pipeline, the read-only view the
// workers read through, and the chunked runs themselves (chunk sizes, first error, LIMIT budget,
// streaming windows).
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <thread>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/interner.h"
#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/property_access.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/pipeline_par_choice.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::operators::pipeline_par;

namespace {

planner::LogicalPlan plan_of(std::string_view text, const core::GraphAccess& graph,
                             eval::QueryContext& context) {
  eval::QueryContextGuard guard(context);
  return executor::compile_query(text, graph).plan;
}

// A node with one relationship to another, so expansions plan as written.
core::GraphStore tiny_graph() {
  core::GraphStore graph;
  const auto a = graph.create_node({"L"}, {{"v", std::int64_t{1}}});
  const auto b = graph.create_node({"L"}, {{"v", std::int64_t{2}}});
  graph.create_edge(a, b, "T", {});
  return graph;
}

struct SourceCase {
  const char* query;
  bool qualifies;
  bool order_by = false;
  bool distinct = false;
  std::uint64_t depth = 0;
};

TEST(PipelineSource, ChainsAndTheirFlags) {
  const SourceCase cases[] = {
      {"MATCH (n:L) RETURN n.v", true},
      {"MATCH (n) RETURN n", true},
      {"MATCH (n:L)-[:T]->(m) RETURN m.v", true, false, false, 1},
      // Two plain hops multiply rows: only a DISTINCT makes them worth it.
      {"MATCH (a:L)-->(b)-->(c) RETURN c", false},
      {"MATCH (a:L)-->(b)-->(c) RETURN DISTINCT c", true, false, true, 2},
      {"MATCH (n:L) RETURN n.v AS v ORDER BY v DESC LIMIT 3", true, true},
      {"MATCH (n:L) RETURN DISTINCT n.v AS v ORDER BY v LIMIT 3", true, true, true},
      {"MATCH (n:L) RETURN n.v SKIP 1", false},
      {"MATCH (n:L) WITH n SKIP 1 RETURN n.v", false},
      // A LIMIT with anything but plain projections above it would cut each chunk, not the
      // statement.
      {"MATCH (n:L) WITH n LIMIT 10 UNWIND [1, 2] AS k RETURN n.v AS v, k", false},
      {"MATCH (n:L) WITH n LIMIT 10 WHERE n.v > 1 RETURN n.v", false},
      {"MATCH (n:L) WITH n LIMIT 10 RETURN DISTINCT n.v AS v", false},
      {"MATCH (n:L) WITH n LIMIT 10 RETURN n ORDER BY n.v", false},
      {"MATCH (n:L) WITH n LIMIT 10 MATCH (n)-->(m) RETURN m", false},
      // A DISTINCT below another projection, or two ORDER BYs, are not re-applied alike.
      {"MATCH (n:L) WITH DISTINCT n.v % 10 AS d RETURN d ORDER BY d", false},
      {"MATCH (n:L) WITH DISTINCT n.v AS v MATCH (m) RETURN v, m", false},
      {"MATCH (n:L) WITH n ORDER BY n.v WITH n ORDER BY n.w RETURN n", false},
      {"MATCH (n:L) WITH n ORDER BY n.v MATCH (n)-->(m) RETURN m", true, true, false, 1},
      {"MATCH (a:L)-[*1..3]->(b) RETURN DISTINCT b", true, false, true, 3},
      // A hop range that keeps relationship uniqueness stays an expansion: one level.
      {"MATCH (a:L)-->(x)-[*1..3]->(b) RETURN DISTINCT b", true, false, true, 2},
      {"MATCH (a:L) RETURN count(a)", false},
      {"UNWIND [1, 2] AS x RETURN x", false},
      {"MATCH (n:L) WHERE id(n) = 0 RETURN n", false},
  };
  core::GraphStore graph = tiny_graph();
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.query);
    eval::QueryContext context;
    planner::LogicalPlan plan = plan_of(c.query, graph, context);
    auto source = find_pipeline_source(plan);
    ASSERT_EQ(source.has_value(), c.qualifies);
    if (!source) continue;
    EXPECT_EQ(source->kind, PipelineSource::Kind::AllNodes);
    EXPECT_EQ(source->has_order_by, c.order_by);
    EXPECT_EQ(source->distinct, c.distinct);
    EXPECT_EQ(plan_expansion_depth(plan), c.depth);
  }
}

struct LimitCase {
  const char* query;
  std::optional<std::int64_t> parameter;  // $k
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> budget;
};

TEST(PipelineSource, LimitAndBudget) {
  const LimitCase cases[] = {
      {"MATCH (n:L) RETURN n.v AS v LIMIT 7", std::nullopt, 7, 7},
      {"MATCH (n:L)-->(m) RETURN m.v AS v LIMIT $k", 4, 4, 4},
      {"MATCH (n:L)-->(m) RETURN m.v AS v LIMIT $k", -1, std::nullopt, std::nullopt},
      {"MATCH (n:L) RETURN n.v AS v ORDER BY v LIMIT 3", std::nullopt, 3, std::nullopt},
      {"MATCH (n:L) RETURN DISTINCT n.v AS v LIMIT 3", std::nullopt, 3, std::nullopt},
      {"MATCH (n:L) RETURN n.v AS v", std::nullopt, std::nullopt, std::nullopt},
      {"MATCH (n:L) RETURN n.v AS v LIMIT 0", std::nullopt, 0, 0},
  };
  core::GraphStore graph = tiny_graph();
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.query);
    eval::QueryContext context;
    if (c.parameter) context.parameters.emplace("k", CypherValue::integer(*c.parameter));
    planner::LogicalPlan plan = plan_of(c.query, graph, context);
    eval::QueryContextGuard guard(context);
    EXPECT_EQ(plan_limit(plan), c.limit);
    EXPECT_EQ(plan_limit_budget(plan), c.budget);
  }
  eval::QueryContext context;
  context.parameters.emplace("k", CypherValue::floating(1.5));
  planner::LogicalPlan plan = plan_of("MATCH (n:L) RETURN n LIMIT $k", graph, context);
  eval::QueryContextGuard guard(context);
  EXPECT_EQ(plan_limit(plan), std::nullopt);
}

TEST(PipelineSource, SortKeysNameResultColumns) {
  struct Case {
    const char* query;
    std::optional<const char*> keys;  // rendered, "|"-joined; none when no rewrite
  };
  const Case cases[] = {
      {"MATCH (n:L) RETURN n.v AS v ORDER BY v DESC", "Variable(\"v\")"},
      {"MATCH (n:L) RETURN n.v AS v ORDER BY n.v", "Variable(\"v\")"},
      {"MATCH (n:L) RETURN n, n.v AS v ORDER BY n.v, n", "Variable(\"v\")|Variable(\"n\")"},
      {"MATCH (n:L) RETURN n.v AS v ORDER BY n.v + 1", std::nullopt},
      // The planner sorts by n.v below the projection, which is the column n.
      {"MATCH (n:L) RETURN n.v AS n ORDER BY n", "Variable(\"n\")"},
      {"MATCH (n:L) WITH n, n.v AS v ORDER BY n RETURN n.v AS n, v", std::nullopt},
  };
  core::GraphStore graph = tiny_graph();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    eval::QueryContext context;
    planner::LogicalPlan plan = plan_of(c.query, graph, context);
    auto keys = rewrite_sort_keys(plan);
    ASSERT_EQ(keys.has_value(), c.keys.has_value());
    if (!keys) continue;
    std::string text;
    for (const ast::SortItem& item : *keys) {
      if (!text.empty()) text += "|";
      text += ast::render(item.expr);
    }
    EXPECT_EQ(text, *c.keys);
  }
}

TEST(MorselView, ForwardsReadsAndRefusesWrites) {
  core::GraphStore graph;
  core::build_small_graph(graph);
  graph.delete_node(graph.create_node({"Gone"}, {}));  // ids with a gap
  operators::MorselView view(graph);
  EXPECT_EQ(view.base_access(), &graph);
  EXPECT_EQ(view.all_node_ids(), graph.all_node_ids());
  EXPECT_EQ(view.next_node_id(), graph.next_node_id());
  EXPECT_EQ(view.labels(), graph.labels());
  EXPECT_EQ(view.relationship_types(), graph.relationship_types());
  EXPECT_EQ(view.property_keys(), graph.property_keys());
  EXPECT_EQ(view.has_versions(), graph.has_versions());
  const auto first = graph.all_node_ids().front();
  EXPECT_EQ(view.out_adjacency(first).size(), graph.out_adjacency(first).size());
  EXPECT_EQ(view.edges_with_type("T"), graph.edges_with_type("T"));
  EXPECT_FALSE(view.has_label(999999, 0));

  const auto nodes = graph.node_count();
  const auto edges = graph.edge_count();
  auto read_only = [](auto&& write) {
    try {
      write();
    } catch (const core::GraphError& e) {
      return e.kind() == core::GraphErrorKind::ReadOnlyTransaction;
    }
    return false;
  };
  EXPECT_TRUE(read_only([&] { view.create_node({"X"}, {}); }));
  EXPECT_TRUE(read_only([&] { view.create_edge(first, first, "T", {}); }));
  EXPECT_TRUE(read_only([&] { view.delete_node(first); }));
  EXPECT_TRUE(read_only([&] { view.set_node_properties(first, {}); }));
  EXPECT_TRUE(read_only([&] { view.add_label(first, "X"); }));
  EXPECT_TRUE(read_only([&] { view.create_index("i", "L", "v"); }));
  const std::vector<std::string> keys{"a", "b"};
  EXPECT_TRUE(read_only([&] { view.create_composite_index("c", "L", keys, false); }));
  EXPECT_TRUE(read_only([&] { view.intern_property_key("fresh"); }));
  EXPECT_EQ(graph.node_count(), nodes);
  EXPECT_EQ(graph.edge_count(), edges);
  EXPECT_FALSE(graph.interner().lookup("fresh").has_value());
}

// The reads GraphAccess has a default for reach the wrapped view too, so a worker gets its
// shortcuts: the integer column of a property and the grouped index keys.
TEST(MorselView, ShortcutReadsAreTheWrappedViews) {
  core::GraphStore graph;
  core::build_label_graph(graph, 50);
  graph.create_index("by_v", "L", "v");
  operators::MorselView view(graph);
  const std::uint32_t v = *graph.interner().lookup("v");
  ASSERT_NE(graph.node_int_column(v), nullptr);
  EXPECT_EQ(view.node_int_column(v), graph.node_int_column(v));
  using Detail = core::IntIndexGroups::Detail;
  const auto groups = graph.int_index_groups("L", "v", Detail::Keys);
  ASSERT_TRUE(groups.has_value());
  const auto seen = view.int_index_groups("L", "v", Detail::Keys);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->keys, groups->keys);
  EXPECT_EQ(seen->counts, groups->counts);
  EXPECT_EQ(view.node_count_with_label("L"), 50u);
}

TEST(PipelineRun, ChunkSizes) {
  EXPECT_EQ(chunk_size(1000000, 8, 1), 65536u);
  EXPECT_EQ(chunk_size(100000, 8, 0), 12500u);
  EXPECT_EQ(chunk_size(10000000, 8, 1), 10000000u / 32 + 1);
  EXPECT_EQ(chunk_size(100000, 8, 2), 12500u);
  EXPECT_EQ(chunk_size(1000000, 8, 4), 1000000u / 32 + 1);
  EXPECT_EQ(chunk_size(5, 8, 0), 1u);
}

// The statement's error text, with the pipelines allowed or kept off.
std::string error_of(const core::GraphAccess& graph, std::string_view text, bool shortcuts) {
  eval::QueryContext outer;
  outer.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(outer);
  try {
    session::execute_query(graph, text, {});
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PipelineRun, FailingChunksReportOneErrorAndLeaveNothingRunning) {
  core::GraphStore graph;
  core::build_label_graph(graph, 40000);
  // Every chunk fails on its first row; ORDER BY and DISTINCT make the runs materialised
  // pipelines.
  const char* query = "MATCH (n:L) RETURN n.v / 0 AS x ORDER BY x";
  const char* failing_filter = "MATCH (n:L) WHERE n.v / 0 = 1 RETURN DISTINCT n.v AS v";
  const std::string expected = error_of(graph, query, false);
  EXPECT_NE(expected, "no error");
  tbb::task_arena arena(8);
  arena.execute([&] {
    EXPECT_EQ(error_of(graph, query, true), expected);
    EXPECT_EQ(error_of(graph, failing_filter, true), error_of(graph, failing_filter, false));
    // A streaming pipeline that fails in a late window, computed ahead of the reader.
    const char* late = "MATCH (n:L) RETURN n.v / (n.v - 39000) AS x";
    EXPECT_EQ(error_of(graph, late, true), error_of(graph, late, false));
    EXPECT_NE(error_of(graph, late, true), "no error");
  });
  EXPECT_EQ(active_pipeline_count(), 0u);
  EXPECT_EQ(live_batched_pipeline_count(), 0u);
}

// The thread that hands out chunks runs some itself: its statement's CSV row context and seed
// ids outlive the chunk, while a pool thread is left empty.
TEST(PipelineRun, AChunkLeavesItsThreadsStatementStateInPlace) {
  eval::QueryContext outer;
  outer.parameters.emplace("p", CypherValue::integer(1));
  {
    eval::QueryContextGuard guard(outer);
    const std::size_t at = eval::push_csv_row_context("f.csv", 3);
    eval::place_seed_ids({7});
    {
      eval::ChunkThreadState chunk(outer);
      eval::place_seed_ids({1, 2});
      EXPECT_NE(eval::find_query_parameter("p"), nullptr);
    }
    EXPECT_EQ(eval::current_query_context(), &outer);
    EXPECT_TRUE(eval::csv_row_context(at).has_value());
    EXPECT_EQ(eval::take_seed_ids(), std::vector<std::uint64_t>{7});
    EXPECT_NE(eval::find_query_parameter("p"), nullptr);
    eval::clear_csv_row_context();
  }
  std::thread worker([&] {
    const std::size_t at = eval::push_csv_row_context("f.csv", 3);
    {
      eval::ChunkThreadState chunk(outer);
      eval::place_seed_ids({1});
      EXPECT_NE(eval::find_query_parameter("p"), nullptr);
    }
    EXPECT_EQ(eval::current_query_context(), nullptr);
    EXPECT_FALSE(eval::csv_row_context(at).has_value());
    EXPECT_EQ(eval::take_seed_ids(), std::nullopt);
  });
  worker.join();
  EXPECT_FALSE(outer.parameters.empty());
}

}  // namespace
