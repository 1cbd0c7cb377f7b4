// Batched parallel pipelines: a filtered label scan over 4,000,000 nodes on pools of 1 to 8
// workers (and on the ordinary operator tree for comparison), the ORDER BY pass over joined rows
// with mixed integer and float keys, and DISTINCT over one-slot integer rows.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <memory>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/pipeline_par_sort.h"
#include "cypher/session/session.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::int64_t kNodes = 4000000;
constexpr const char* kQuery = "MATCH (n:L) WHERE n.v % 7 = 0 RETURN n.v";

const core::GraphStore& label_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    core::build_label_graph(*g, kNodes);
    return g;
  }();
  return *graph;
}

std::size_t run(const core::GraphAccess& graph, bool shortcuts) {
  eval::QueryContext outer;
  outer.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(outer);
  return session::execute_query(graph, kQuery, {}).records.size();
}

// Source nodes per second through the pipeline on a pool of state.range(0) workers.
// "reader_ms": processor time of the thread that runs the statement and takes its records, per
// run. What of it the workers could not take is the serial part that bounds the speed-up.
void BM_PipelineFilteredScan(benchmark::State& state) {
  const auto& graph = label_graph();
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  std::int64_t reader_ns = 0;
  for (auto _ : state) {
    arena.execute([&] {
      const std::int64_t start = platform::thread_cpu_ns();
      benchmark::DoNotOptimize(run(graph, true));
      reader_ns += platform::thread_cpu_ns() - start;
    });
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  state.counters["reader_ms"] =
      benchmark::Counter(static_cast<double>(reader_ns) / 1e6, benchmark::Counter::kAvgIterations);
}
// Wall time, and the CPU time of every thread of the process: on a shared machine the wall time
// of many workers shows the machine's load as much as the pipeline, while CPU time above the
// ordinary scan's is the pipeline's own overhead.
BENCHMARK(BM_PipelineFilteredScan)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OrdinaryFilteredScan(benchmark::State& state) {
  const auto& graph = label_graph();
  for (auto _ : state) benchmark::DoNotOptimize(run(graph, false));
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_OrdinaryFilteredScan)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 1,000,000 rows whose one slot holds integers and floats in turn, many keys tied.
void BM_SortRowsMixedKeys(benchmark::State& state) {
  frame::FrameLayout layout;
  const std::size_t slot = layout.add_variable("x", 0);
  std::vector<ast::SortItem> items;
  items.push_back(ast::SortItem{ast::Variable{"x"}, true});
  const core::GraphStore graph;
  std::vector<frame::Row> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows.clear();  // freeing the last round's rows is not the sort's work
    rows.reserve(1000000);
    for (std::int64_t i = 0; i < 1000000; ++i) {
      frame::Row row = frame::acquire_row(layout.size());
      const std::int64_t k = (i * 7919) % 500000;
      row[slot] = i % 2 == 0 ? frame::SlotValue::integer(k)
                             : frame::slot_from_value(CypherValue::floating(k + 0.5));
      rows.push_back(std::move(row));
    }
    state.ResumeTiming();
    operators::pipeline_par::sort_rows(rows, items, graph, layout);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_SortRowsMixedKeys)->Unit(benchmark::kMillisecond);

// 1,000,000 one-slot integer rows holding 100,000 distinct values.
void BM_DistinctRows(benchmark::State& state) {
  std::vector<frame::Row> kept;
  for (auto _ : state) {
    state.PauseTiming();
    kept.clear();
    std::vector<frame::Row> rows;
    rows.reserve(1000000);
    for (std::int64_t i = 0; i < 1000000; ++i) {
      frame::Row row = frame::acquire_row(1);
      row[0] = frame::SlotValue::integer((i * 7919) % 100000);
      rows.push_back(std::move(row));
    }
    state.ResumeTiming();
    kept = eval::distinct_rows(std::move(rows));
    benchmark::DoNotOptimize(kept.size());
  }
}
BENCHMARK(BM_DistinctRows)->Unit(benchmark::kMillisecond);

}  // namespace
