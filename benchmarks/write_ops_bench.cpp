// Writing statements as users write them: each statement runs through the session on a write
// transaction of a shared graph and commits, the inputs given as list parameters: bulk CREATE of
// bare nodes, CREATE with three properties, MERGE (quadratic: each row scans the label), and one
// SET clause of many property items on one node; SET and MERGE over each relationship of a hub.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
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

// MATCH (a) SET a.p0 = 0, ..., a.p{N-1} = N-1 on a one-node graph, committed (or refused).
void BM_SetManyPropertyItems(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  std::string text = "MATCH (a) SET ";
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += "a.p" + std::to_string(i) + " = " + std::to_string(i);
  }
  for (auto _ : state) {
    state.PauseTiming();
    core::GraphStore store;
    store.create_node({"N"}, {});
    std::optional<core::SharedGraph> shared(std::in_place, std::move(store));
    state.ResumeTiming();
    try {
      core::WriteTx tx = shared->begin_write();
      benchmark::DoNotOptimize(session::execute_query(tx, text, {}));
      tx.commit();
    } catch (const CypherError&) {
      // 5,000 properties no longer fit the node's page: the statement is refused, rolled back.
      state.counters["refused"] = 1;
    }
    state.PauseTiming();
    shared.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetManyPropertyItems)->Arg(1000)->Arg(4000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One hub with N outgoing T relationships without properties, each to a node of its own; the
// statement runs on a fresh copy each time and commits.
void run_on_hub(benchmark::State& state, const char* text) {
  const auto n = static_cast<int>(state.range(0));
  core::GraphStore hub;
  const std::uint64_t h = hub.create_node({"Hub"}, {});
  for (int i = 0; i < n; ++i) hub.create_edge(h, hub.create_node({"X"}, {}), "T", {});
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<core::SharedGraph> shared(std::in_place, core::GraphStore(hub));
    state.ResumeTiming();
    {
      core::WriteTx tx = shared->begin_write();
      benchmark::DoNotOptimize(session::execute_query(tx, text, {}));
      tx.commit();
    }
    state.PauseTiming();
    shared.reset();
    state.ResumeTiming();
  }
}

void BM_SetOnHubRelationships(benchmark::State& state) {
  run_on_hub(state, "MATCH (:Hub)-[r:T]->() SET r.w = 1");
}
BENCHMARK(BM_SetOnHubRelationships)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MergeOnHubRelationships(benchmark::State& state) {
  run_on_hub(state, "MATCH (h:Hub)-[:T]->(x:X) MERGE (h)-[r:T]->(x) ON MATCH SET r.v = 2");
}
BENCHMARK(BM_MergeOnHubRelationships)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_DeleteHubRelationships(benchmark::State& state) {
  run_on_hub(state, "MATCH (:Hub)-[r:T]->() DELETE r");
}
BENCHMARK(BM_DeleteHubRelationships)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_DetachDeleteHub(benchmark::State& state) {
  run_on_hub(state, "MATCH (h:Hub) DETACH DELETE h");
}
BENCHMARK(BM_DetachDeleteHub)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumivale::cypher
