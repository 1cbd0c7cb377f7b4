// Aggregations over a label scan answered from the stored integer columns, without a row per node:
// count, sum, min and max over ten million nodes, and a count and average grouped by one of 1,000
// integer keys over a million nodes; a grouped count and sum over two million relationships walked
// from their start nodes.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/operators/aggregate/node_scan_route.h"
#include "cypher/operators/aggregate/two_hop_counts.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher {
namespace {

ast::Expr parse_expr(const std::string& text) {
  ast::ParsedStatement parsed = parser::parse_query("RETURN " + text);
  auto* query = parsed.statement.as<ast::RegularQuery>();
  return std::move(query->single.final_part.return_clause->items.items.at(0).expr);
}

std::unique_ptr<core::GraphStore> label_graph(std::int64_t nodes) {
  auto graph = std::make_unique<core::GraphStore>();
  for (std::int64_t i = 0; i < nodes; ++i) {
    graph->create_node({"L"}, core::PropertyMap{{"v", i}, {"k", i % 1000}});
  }
  return graph;
}

planner::EagerAggregation scan_aggregation(const std::vector<const char*>& keys,
                                           const std::vector<const char*>& aggs,
                                           frame::FrameLayout& layout) {
  planner::AllNodesScan scan;
  scan.variable = "n";
  scan.label = "L";
  layout.add_variable("n", frame::kGenericBindingKind);
  planner::EagerAggregation plan;
  plan.input = std::make_unique<planner::LogicalPlan>(std::move(scan));
  int column = 0;
  for (const char* text : keys) {
    const std::string name = "c" + std::to_string(column++);
    layout.add_variable(name, frame::kGenericBindingKind);
    plan.keys.push_back({parse_expr(text), name, std::nullopt});
  }
  for (const char* text : aggs) {
    const std::string name = "c" + std::to_string(column++);
    layout.add_variable(name, frame::kGenericBindingKind);
    plan.aggregations.push_back({parse_expr(text), name, std::nullopt});
  }
  return plan;
}

// The argument is the number of workers the pool may use (1: the calling thread alone).
void BM_NodeScanCountSumMinMax(benchmark::State& state) {
  static const auto graph = label_graph(10000000);
  const tbb::global_control workers(tbb::global_control::max_allowed_parallelism,
                                    static_cast<std::size_t>(state.range(0)));
  frame::FrameLayout layout;
  const auto plan = scan_aggregation({}, {"count(*)", "sum(n.v)", "min(n.v)", "max(n.v)"}, layout);
  for (auto _ : state) {
    auto rows = operators::node_scan_aggregation(plan, *graph, layout);
    if (!rows || rows->size() != 1) state.SkipWithError("route not taken");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_NodeScanCountSumMinMax)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The same count from the store's counts, without a node.
void BM_NodeScanCountOnly(benchmark::State& state) {
  static const auto graph = label_graph(10000000);
  frame::FrameLayout layout;
  const auto plan = scan_aggregation({}, {"count(*)", "count(n)"}, layout);
  for (auto _ : state) {
    auto rows = operators::node_scan_aggregation(plan, *graph, layout);
    if (!rows || rows->size() != 1) state.SkipWithError("route not taken");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_NodeScanCountOnly)->Unit(benchmark::kMicrosecond);

void BM_NodeScanGroupedByKey(benchmark::State& state) {
  static const auto graph = label_graph(1000000);
  frame::FrameLayout layout;
  const auto plan = scan_aggregation({"n.k"}, {"count(*)", "avg(n.v)"}, layout);
  for (auto _ : state) {
    auto rows = operators::node_scan_aggregation(plan, *graph, layout);
    if (!rows || rows->size() != 1000) state.SkipWithError("route not taken");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_NodeScanGroupedByKey)->Unit(benchmark::kMillisecond);

// 100,000 :P start nodes with 20 :K relationships each (2,000,000) to 200,000 end nodes, three in
// four of them :Q, each with an integer v.
const core::GraphStore& step_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    std::vector<std::uint64_t> ends;
    for (std::int64_t i = 0; i < 200000; ++i) {
      ends.push_back(g->create_node({i % 4 == 0 ? "R" : "Q"}, core::PropertyMap{{"v", i}}));
    }
    for (std::int64_t i = 0; i < 100000; ++i) {
      const auto a = g->create_node({"P"}, core::PropertyMap{{"name", "p" + std::to_string(i)}});
      for (std::int64_t j = 0; j < 20; ++j) {
        g->create_edge(a, ends[static_cast<std::size_t>((i * 20 + j) * 7919 % 200000)], "K", {});
      }
    }
    return g;
  }();
  return *graph;
}

std::size_t run_statement(const core::GraphAccess& graph, const std::string& text,
                          bool shortcuts = true) {
  eval::QueryContext context;
  context.aggregation_shortcuts = shortcuts;
  executor::CompiledQuery compiled = [&] {
    eval::QueryContextGuard guard(context);
    return executor::compile_query(text, graph);
  }();
  auto opened = executor::open_result_stream(graph, std::move(compiled), std::move(context));
  if (auto* done = std::get_if<executor::QueryResult>(&opened)) return done->records.size();
  return executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)), graph)
      .records.size();
}

void BM_ExpansionGroupedCountSum(benchmark::State& state) {
  const auto& graph = step_graph();
  const std::string query = "MATCH (a:P)-[:K]->(b) WHERE b:Q RETURN a.name, count(b), sum(b.v)";
  for (auto _ : state) {
    const auto before = operators::aggregation_route_counts();
    const std::size_t rows = run_statement(graph, query);
    const auto after = operators::aggregation_route_counts();
    // Grouped over one hop, the chunks on the pool answer (the expansion route where they
    // decline).
    const auto moved = [&](operators::AggregationRoute route) {
      const auto i = static_cast<std::size_t>(route);
      return after[i] != before[i];
    };
    if (!moved(operators::AggregationRoute::Expansion) &&
        !moved(operators::AggregationRoute::General)) {
      state.SkipWithError("route not taken");
    }
    if (rows != 100000) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * 2000000);
}
BENCHMARK(BM_ExpansionGroupedCountSum)->Unit(benchmark::kMillisecond);

// The same statement through a row per relationship, for comparison.
void BM_ExpansionGroupedCountSumByRows(benchmark::State& state) {
  const auto& graph = step_graph();
  const std::string query = "MATCH (a:P)-[:K]->(b) WHERE b:Q RETURN a.name, count(b), sum(b.v)";
  for (auto _ : state) {
    if (run_statement(graph, query, false) != 100000) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * 2000000);
}
BENCHMARK(BM_ExpansionGroupedCountSumByRows)->Unit(benchmark::kMillisecond);

// 100,000 middle nodes, each reached from 20 start nodes and leading to 20 end nodes:
// MATCH (a:A)-[:T]->(m)-[:T]->(c) RETURN count(*) over 100,000 start nodes (40,000,000 paths).
std::unique_ptr<core::GraphStore> two_step_graph() {
  constexpr std::uint64_t kMiddles = 100000;
  constexpr std::uint64_t kFan = 20;
  auto graph = std::make_unique<core::GraphStore>();
  std::vector<std::uint64_t> starts, middles, ends;
  for (std::uint64_t i = 0; i < kMiddles; ++i) starts.push_back(graph->create_node({"A"}, {}));
  for (std::uint64_t i = 0; i < kMiddles; ++i) middles.push_back(graph->create_node({"M"}, {}));
  for (std::uint64_t i = 0; i < kMiddles; ++i) ends.push_back(graph->create_node({"C"}, {}));
  for (std::uint64_t i = 0; i < kMiddles; ++i) {
    for (std::uint64_t k = 0; k < kFan; ++k) {
      graph->create_edge(starts[(i + k * 7919) % kMiddles], middles[i], "T", {});
      graph->create_edge(middles[i], ends[(i + k * 104729) % kMiddles], "T", {});
    }
  }
  return graph;
}

void BM_TwoStepCount(benchmark::State& state) {
  static const auto graph = two_step_graph();
  frame::FrameLayout layout;
  for (const char* name : {"a", "r1", "m", "r2", "c", "n"}) {
    layout.add_variable(name, frame::kGenericBindingKind);
  }
  planner::AllNodesScan scan;
  scan.variable = "a";
  scan.label = "A";
  planner::ExpandAll first;
  first.input = std::make_unique<planner::LogicalPlan>(std::move(scan));
  first.from = "a", first.rel = "r1", first.to = "m", first.types = {"T"};
  planner::ExpandAll second;
  second.input = std::make_unique<planner::LogicalPlan>(std::move(first));
  second.from = "m", second.rel = "r2", second.to = "c", second.types = {"T"};
  second.exclude_rels = {"r1"};
  planner::EagerAggregation plan;
  plan.input = std::make_unique<planner::LogicalPlan>(std::move(second));
  plan.aggregations.push_back({parse_expr("count(*)"), "n", std::nullopt});
  for (auto _ : state) {
    auto rows = operators::aggregate_two_hop_counts(plan, *graph, layout);
    if (!rows || rows->size() != 1) state.SkipWithError("route not taken");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_TwoStepCount)->Unit(benchmark::kMillisecond);

// 100,000 :User nodes (an age on seven in eight) and 1,000,000 :Friend relationships, sources
// drawn with a skew so a few users have many friends, half of them reciprocated: the whole-graph
// two-hop statements over a graph of the shape users load. The argument says whether the lists
// are folded into compact arrays (1) or left as a bulk load by many small commits leaves them.
std::unique_ptr<core::GraphStore> social_graph(bool folded) {
  constexpr std::uint64_t kUsers = 100000;
  auto graph = std::make_unique<core::GraphStore>();
  std::vector<std::uint64_t> users;
  for (std::uint64_t i = 0; i < kUsers; ++i) {
    core::PropertyMap props{{"id", static_cast<std::int64_t>(i)}};
    if (i % 8 != 0) props.emplace("age", static_cast<std::int64_t>(13 + i * 7 % 67));
    users.push_back(graph->create_node({"User"}, props));
  }
  std::uint64_t seed = 42;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (std::uint64_t made = 0; made < 1000000;) {
    const double u = static_cast<double>(next() % 1000000) / 1e6;
    const auto a = users[static_cast<std::size_t>(u * u * u * kUsers)];
    const auto b = users[next() % kUsers];
    graph->create_edge(a, b, "Friend", {});
    ++made;
    if (made % 2 == 0 && made < 1000000) {
      graph->create_edge(b, a, "Friend", {});
      ++made;
    }
  }
  if (folded) graph->compact_adjacency();
  return graph;
}

const core::GraphStore& social(bool folded) {
  static const auto unfolded_graph = social_graph(false);
  static const auto folded_graph = social_graph(true);
  return folded ? *folded_graph : *unfolded_graph;
}

void BM_SocialTwoHopCount(benchmark::State& state) {
  const auto& graph = social(state.range(0) != 0);
  const std::string query = "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN count(m)";
  for (auto _ : state) {
    if (run_statement(graph, query) != 1) state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_SocialTwoHopCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SocialTwoHopGrouped(benchmark::State& state) {
  const auto& graph = social(state.range(0) != 0);
  const std::string query =
      "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN m.age, count(*)";
  for (auto _ : state) {
    if (run_statement(graph, query) == 0) state.SkipWithError("no rows");
  }
}
BENCHMARK(BM_SocialTwoHopGrouped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::cypher
