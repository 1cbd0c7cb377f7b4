// Writing statements over an in-memory store, the inputs given as list parameters: bulk CREATE
// of bare nodes, CREATE with three properties, and MERGE (quadratic: each row scans the label).
#include <benchmark/benchmark.h>

#include "core/graph/graph_store.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"

namespace lumivale::cypher {
namespace {

void run_with_ids(benchmark::State& state, const char* text) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  CypherValue::List ids;
  ids.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ids.push_back(CypherValue::integer(i));
  for (auto _ : state) {
    state.PauseTiming();
    core::GraphStore graph;
    eval::QueryContext context;
    context.parameters.emplace("ids", CypherValue::list(ids));
    eval::QueryContextGuard guard(context);
    state.ResumeTiming();
    executor::CompiledQuery compiled = executor::compile_query(text, graph);
    benchmark::DoNotOptimize(executor::run_plan(compiled.plan, graph));
    state.PauseTiming();
    if (graph.node_count() != static_cast<std::uint64_t>(n)) state.SkipWithError("wrong count");
    state.ResumeTiming();
  }
}

void BM_CreateBareNodes(benchmark::State& state) {
  run_with_ids(state, "UNWIND $ids AS i CREATE (:N)");
}
BENCHMARK(BM_CreateBareNodes)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateNodesWithProperties(benchmark::State& state) {
  run_with_ids(state, "UNWIND $ids AS i CREATE (:N {i: i, s: 'x', f: 1.5})");
}
BENCHMARK(BM_CreateNodesWithProperties)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MergeNodes(benchmark::State& state) {
  run_with_ids(state, "UNWIND $ids AS i MERGE (:M {k: i})");
}
BENCHMARK(BM_MergeNodes)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumivale::cypher
