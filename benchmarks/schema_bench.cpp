// Schema commands and SHOW listings. Targets (one core, in-memory store): CREATE INDEX over 1M
// labelled nodes within 5% of the store's back-fill called directly; SHOW FUNCTIONS (123 rows
// built and handed out) < 50 us; SHOW INDEXES over 1,000 indexes < 2 ms; vector dimension
// inference when the first labelled node holds a vector < 5 us, whatever the label's size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/schema/schema_command.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

constexpr std::int64_t kNodes = 1'000'000;

// 1M nodes of label L with a distinct Int `a`; the first of them also holds a 3-vector `e`.
core::GraphStore& labelled_store() {
  static core::GraphStore* store = [] {
    auto* s = new core::GraphStore();
    const std::vector<std::string> labels{"L"};
    for (std::int64_t i = 0; i < kNodes; ++i) {
      core::PropertyMap props{{"a", core::PropertyValue(i)}};
      if (i == 0) {
        props["e"] = core::PropertyValue(core::PropertyValue::List{
            core::PropertyValue(0.1), core::PropertyValue(0.2), core::PropertyValue(0.3)});
      }
      s->create_node(labels, std::move(props));
    }
    return s;
  }();
  return *store;
}

void BM_CreateIndexDirect(benchmark::State& state) {
  core::GraphStore& s = labelled_store();
  for (auto _ : state) {
    s.create_index("i", "L", "a");
    state.PauseTiming();
    s.drop_index("i");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateIndexDirect)->Unit(benchmark::kMillisecond);

// The same back-fill through the statement: parsing, planning and the command operator.
void BM_CreateIndexStatement(benchmark::State& state) {
  core::GraphStore& s = labelled_store();
  for (auto _ : state) {
    session::execute_query(s, "CREATE INDEX i FOR (n:L) ON (n.a)", {});
    state.PauseTiming();
    s.drop_index("i");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateIndexStatement)->Unit(benchmark::kMillisecond);

frame::FrameLayout layout_of(const std::vector<std::string_view>& columns) {
  frame::FrameLayout layout;
  for (std::string_view c : columns) layout.add_variable(c, frame::kGenericBindingKind);
  return layout;
}

// Builds the operator of `plan` and pulls every row.
void pull_all(benchmark::State& state, const core::GraphAccess& graph,
              const planner::LogicalPlan& plan, const frame::FrameLayout& layout) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto op = operators::build_operator(plan);
    while (auto row = op->next(graph, layout)) {
      benchmark::DoNotOptimize(row);
      ++rows;
    }
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void BM_ShowFunctions(benchmark::State& state) {
  core::GraphStore g;
  const planner::LogicalPlan plan(planner::ShowFunctions{});
  pull_all(state, g, plan,
           layout_of({"name", "category", "description", "signature", "aggregating"}));
}
BENCHMARK(BM_ShowFunctions)->Unit(benchmark::kMicrosecond);

void BM_ShowIndexes(benchmark::State& state) {
  core::GraphStore g;
  // Short names: every definition must fit the database file's meta page together.
  for (int i = 0; i < 1000; ++i) g.create_index("i" + std::to_string(i), "L", std::to_string(i));
  const planner::LogicalPlan plan(planner::ShowIndexes{});
  pull_all(state, g, plan, layout_of({"name", "type", "entityType", "labelsOrTypes", "properties"}));
}
BENCHMARK(BM_ShowIndexes)->Unit(benchmark::kMicrosecond);

void BM_InferVectorDimension(benchmark::State& state) {
  core::GraphStore& s = labelled_store();
  for (auto _ : state) {
    benchmark::DoNotOptimize(operators::schema::infer_vector_dimension(s, "L", "e"));
  }
}
BENCHMARK(BM_InferVectorDimension)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale::cypher
