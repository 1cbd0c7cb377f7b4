// Grouped aggregation over held rows, the relationship count answered from the type's id list
// without building rows, and a count over ten million matched rows through the whole engine with
// the memory it takes above the graph.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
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

// The resident peak in bytes since the last reset (0 when unreadable).
std::uint64_t resident_peak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// 100,000 nodes with 100 outgoing relationships each: ten million (a)-->(b) matches.
const core::GraphStore& hundred_out_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    constexpr int kNodes = 100000;
    std::vector<std::uint64_t> ids;
    ids.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) ids.push_back(g->create_node({}, {}));
    for (int i = 0; i < kNodes; ++i) {
      for (int k = 1; k <= 100; ++k) g->create_edge(ids[i], ids[(i + k) % kNodes], "T", {});
    }
    return g;
  }();
  return *graph;
}

// The count is made over the matched rows (the shortcut that reads the type's size is off); the
// counter is the resident peak of the statement above the process with the graph loaded.
void BM_CountTenMillionMatches(benchmark::State& state) {
  const auto& graph = hundred_out_graph();
  std::int64_t count = 0;
  double peak_mb = 0;
  for (auto _ : state) {
    reset_resident_peak();
    const std::uint64_t before = resident_peak();
    eval::QueryContext context;
    context.aggregation_shortcuts = false;
    executor::CompiledQuery compiled = [&] {
      eval::QueryContextGuard guard(context);
      return executor::compile_query("MATCH (a)-->(b) RETURN count(*) AS c", graph);
    }();
    auto opened = executor::open_result_stream(graph, std::move(compiled), std::move(context));
    auto result =
        executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)), graph);
    count = result.records.at(0).at(0).as_int();
    const std::uint64_t peak = resident_peak();
    state.counters["graph_MB"] = static_cast<double>(before) / (1 << 20);
    if (peak > before) peak_mb = std::max(peak_mb, static_cast<double>(peak - before) / (1 << 20));
  }
  if (count != 10000000) state.SkipWithError("wrong count");
  state.counters["peak_MB_above_graph"] = peak_mb;
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CountTenMillionMatches)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumivale::cypher
