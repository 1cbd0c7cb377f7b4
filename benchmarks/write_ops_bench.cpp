// Writing statements as users write them: each statement runs through the session on a write
// transaction of a shared graph and commits, the inputs given as list parameters: bulk CREATE of
// bare nodes, CREATE with three properties, and MERGE (quadratic: each row scans the label).
#include <benchmark/benchmark.h>

#include <optional>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

void run_with_ids(benchmark::State& state, const char* text) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  CypherValue::List ids;
  ids.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ids.push_back(CypherValue::integer(i));
  session::ParameterMap parameters;
  parameters.emplace("ids", CypherValue::list(std::move(ids)));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<core::SharedGraph> shared(std::in_place, core::GraphStore{});
    state.ResumeTiming();
    {
      core::WriteTx tx = shared->begin_write();
      benchmark::DoNotOptimize(session::execute_query(tx, text, parameters));
      tx.commit();
    }
    state.PauseTiming();
    if (shared->begin_read().node_count() != static_cast<std::uint64_t>(n)) {
      state.SkipWithError("wrong count");
    }
    shared.reset();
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
