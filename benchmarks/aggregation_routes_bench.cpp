// Aggregations over a label scan answered from the stored integer columns, without a row per node:
// count, sum, min and max over ten million nodes, and a count and average grouped by one of 1,000
// integer keys over a million nodes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/operators/aggregate/node_scan_route.h"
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

void BM_NodeScanCountSumMinMax(benchmark::State& state) {
  static const auto graph = label_graph(10000000);
  frame::FrameLayout layout;
  const auto plan = scan_aggregation({}, {"count(*)", "sum(n.v)", "min(n.v)", "max(n.v)"}, layout);
  for (auto _ : state) {
    auto rows = operators::node_scan_aggregation(plan, *graph, layout);
    if (!rows || rows->size() != 1) state.SkipWithError("route not taken");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_NodeScanCountSumMinMax)->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace lumivale::cypher
