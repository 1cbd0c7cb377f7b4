// Grouped aggregation over held rows, and the relationship count answered from the type's id
// list without building rows.
#include <benchmark/benchmark.h>

#include "core/graph/graph_store.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher {
namespace {

ast::Expr parse_expr(const std::string& text) {
  ast::ParsedStatement parsed = parser::parse_query("RETURN " + text);
  auto* query = parsed.statement.as<ast::RegularQuery>();
  return std::move(query->single.final_part.return_clause->items.items.at(0).expr);
}

void BM_AggregateRows(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  frame::FrameLayout layout;
  for (const char* name : {"g", "x", "c", "s", "a"}) {
    layout.add_variable(name, frame::kGenericBindingKind);
  }
  std::vector<frame::Row> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    frame::Row row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::integer(static_cast<std::int64_t>(i % 1000));
    row[1] = frame::SlotValue::integer(static_cast<std::int64_t>(i));
    rows.push_back(std::move(row));
  }
  std::vector<ast::ProjectionItem> keys;
  keys.push_back({parse_expr("g"), std::string("g"), std::nullopt});
  std::vector<ast::ProjectionItem> aggs;
  aggs.push_back({parse_expr("count(*)"), std::string("c"), std::nullopt});
  aggs.push_back({parse_expr("sum(x)"), std::string("s"), std::nullopt});
  aggs.push_back({parse_expr("avg(x)"), std::string("a"), std::nullopt});
  core::GraphStore graph;
  for (auto _ : state) {
    auto out = operators::aggregate_rows(rows, keys, aggs, graph, layout);
    if (out.size() != 1000) state.SkipWithError("wrong group count");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AggregateRows)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_RelationshipCountShortcut(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  core::GraphStore graph;
  const auto a = graph.create_node({}, {});
  const auto b = graph.create_node({}, {});
  for (std::uint64_t i = 0; i < n; ++i) graph.create_edge(a, b, "T", {});
  planner::EdgeTypeScan scan;
  scan.from = "a";
  scan.rel = "r";
  scan.to = "b";
  scan.edge_types = {"T"};
  planner::EagerAggregation agg;
  agg.input = std::make_unique<planner::LogicalPlan>(std::move(scan));
  agg.aggregations.push_back({parse_expr("count(r)"), std::string("c"), std::nullopt});
  for (auto _ : state) {
    auto count = operators::relationship_count_shortcut(agg, graph);
    if (!count || static_cast<std::uint64_t>(*count) != n) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_RelationshipCountShortcut)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::cypher
