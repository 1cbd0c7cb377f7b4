// DistinctExpand's walk from a few start nodes over a large random graph, its frontiers expanded
// on the worker pool and on the calling thread; and project_rows over grouped and direct property
// reads against plain evaluation of the same items.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "core/graph/graph_store.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/operators/project_rows.h"
#include "cypher/parser/parse_query.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

// 200,000 nodes, 1,000,000 random relationships; nodes carry integer x and string s.
const core::GraphStore& random_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    std::mt19937_64 rng(17);
    constexpr std::uint64_t kNodes = 200000;
    std::vector<std::uint64_t> ids;
    ids.reserve(kNodes);
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      core::PropertyMap props;
      props.emplace("x", core::PropertyValue(static_cast<std::int64_t>(i % 1000)));
      props.emplace("s", core::PropertyValue("n" + std::to_string(i)));
      ids.push_back(g->create_node({"L"}, std::move(props)));
    }
    for (int i = 0; i < 1000000; ++i)
      g->create_edge(ids[rng() % kNodes], ids[rng() % kNodes], "T", {});
    return g;
  }();
  return *graph;
}

// Hands out its rows once, then nothing.
class Rows final : public operators::PhysicalOperator {
 public:
  explicit Rows(std::vector<frame::Row> rows) : rows_(std::move(rows)) {}
  std::optional<frame::Row> next(const core::GraphAccess&, const frame::FrameLayout&) override {
    if (position_ >= rows_.size()) return std::nullopt;
    return std::move(rows_[position_++]);
  }
  void set_limit_hint(std::uint64_t) override {}

 private:
  std::vector<frame::Row> rows_;
  std::size_t position_ = 0;
};

void BM_DistinctExpandSixHops(benchmark::State& state) {
  const auto& graph = random_graph();
  frame::FrameLayout layout;
  layout.add_variable("a", 0);
  layout.add_variable("b", 0);
  std::size_t reached = 0;
  for (auto _ : state) {
    std::vector<frame::Row> starts;
    for (std::uint64_t id = 0; id < 8; ++id) {
      frame::Row row = frame::acquire_row(2);
      row[0] = frame::SlotValue::node_ref(id * 1000);
      starts.push_back(std::move(row));
    }
    operators::DistinctExpandSpec spec;
    spec.from = "a";
    spec.to = "b";
    spec.min_hops = 1;
    spec.max_hops = 6;
    spec.parallel = state.range(0) != 0;
    operators::DistinctExpand op(std::make_unique<Rows>(std::move(starts)), spec);
    reached = 0;
    while (op.next(graph, layout)) ++reached;
  }
  state.counters["rows"] = static_cast<double>(reached);
}
BENCHMARK(BM_DistinctExpandSixHops)->Arg(0)->Arg(1)->ArgName("pool")->Unit(benchmark::kMillisecond);

ast::Expr parse_item(const std::string& text) {
  auto parsed = parser::parse_query("RETURN " + text);
  return std::move(parsed.statement.as<ast::RegularQuery>()
                       ->single.final_part.return_clause->items.items.at(0)
                       .expr);
}

// RETURN n.x AS a, n.s AS b, m.x AS c over 100,000 rows (n a group of two, m direct with
// repeats), read from the store or (range 1) forced through the evaluator.
void BM_ProjectRowsPropertyReads(benchmark::State& state) {
  const auto& graph = random_graph();
  frame::FrameLayout layout;
  for (const char* v : {"n", "m", "a", "b", "c"}) layout.add_variable(v, 0);
  std::vector<frame::Row> rows;
  for (std::uint64_t i = 0; i < 100000; ++i) {
    frame::Row row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::node_ref(i);
    row[1] = frame::SlotValue::node_ref(i / 4);
    rows.push_back(std::move(row));
  }
  const bool forced = state.range(0) != 0;
  auto text = [&](const char* t) {
    return forced ? "CASE WHEN true THEN " + std::string(t) + " END" : std::string(t);
  };
  std::vector<ast::ProjectionItem> items;
  items.push_back({parse_item(text("n.x")), std::string("a"), std::nullopt});
  items.push_back({parse_item(text("n.s")), std::string("b"), std::nullopt});
  items.push_back({parse_item(text("m.x")), std::string("c"), std::nullopt});
  for (auto _ : state) {
    // n.s holds strings, so the integer-column routes give up after one column read.
    benchmark::DoNotOptimize(
        operators::project_rows(rows, items, false, nullptr, graph, layout).size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_ProjectRowsPropertyReads)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("evaluated")
    ->Unit(benchmark::kMillisecond);

}  // namespace
