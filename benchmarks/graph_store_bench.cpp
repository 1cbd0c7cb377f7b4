// Hot paths of the in-memory graph store: bulk inserts, neighbourhood walks over compacted and
// overlay lists, and columnar property reads. Targets (one core): 1M labelled nodes < 0.5 s,
// 1M relationships < 0.8 s, 1M nodes with three properties < 1.0 s, walks > 200M entries/s
// (compacted) and > 100M entries/s (overlay), columns > 20M rows/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;

void BM_InsertLabelledNodes(benchmark::State& state) {
  const std::vector<std::string> labels{"Person"};
  for (auto _ : state) {
    GraphStore store;
    for (std::uint64_t i = 0; i < kNodes; ++i) store.create_node(labels, {});
    benchmark::DoNotOptimize(store.node_count());
    state.PauseTiming();
    { GraphStore gone = std::move(store); }
    state.ResumeTiming();
  }
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(kNodes),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InsertLabelledNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

// Label scans of a million members; with Arg(1) every scan follows a change to the label, so
// the ascending order has to be produced afresh each time.
void BM_LabelScan(benchmark::State& state) {
  GraphStore store;
  for (std::uint64_t i = 0; i < kNodes; ++i) store.create_node({"Person"}, {});
  const bool change_between = state.range(0) != 0;
  for (auto _ : state) {
    if (change_between) {
      state.PauseTiming();
      store.create_node({"Person"}, {});
      state.ResumeTiming();
    }
    IdList ids = store.nodes_with_label("Person");
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["ids_per_s"] = benchmark::Counter(static_cast<double>(kNodes),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LabelScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_InsertRelationships(benchmark::State& state) {
  const std::vector<std::string> labels{"Person"};
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<GraphStore>();
    for (std::uint64_t i = 0; i < kNodes; ++i) store->create_node(labels, {});
    std::uint64_t x = 12345;
    state.ResumeTiming();
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      store->create_edge(i, (x >> 33) % kNodes, "KNOWS", {});
    }
    benchmark::DoNotOptimize(store->edge_count());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["edges_per_s"] = benchmark::Counter(static_cast<double>(kNodes),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InsertRelationships)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InsertNodesWithProperties(benchmark::State& state) {
  const std::vector<std::string> labels;
  for (auto _ : state) {
    GraphStore store;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      store.create_node(labels, {{"age", static_cast<std::int64_t>(i % 100)},
                                 {"score", 0.5 + static_cast<double>(i)},
                                 {"name", "node name"}});
    }
    benchmark::DoNotOptimize(store.node_count());
    state.PauseTiming();
    { GraphStore gone = std::move(store); }
    state.ResumeTiming();
  }
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(kNodes),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InsertNodesWithProperties)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1M nodes with 10 outgoing compacted entries each: 10M entries.
std::unique_ptr<GraphStore> compacted_store() {
  constexpr std::uint32_t kDegree = 10;
  auto store = std::make_unique<GraphStore>();
  for (std::uint64_t i = 0; i < kNodes; ++i) store->create_node({}, {});
  std::vector<Adjacency::Offset> offsets(kNodes);
  std::vector<AdjEntry> entries;
  entries.reserve(kNodes * kDegree);
  std::uint64_t x = 99;
  for (std::uint32_t n = 0; n < kNodes; ++n) {
    offsets[n] = {static_cast<std::uint32_t>(entries.size()), kDegree};
    for (std::uint32_t k = 0; k < kDegree; ++k) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      entries.push_back({n * kDegree + k, static_cast<std::uint32_t>((x >> 33) % kNodes), 0});
    }
  }
  store->install_adjacency(Adjacency(std::move(offsets), std::move(entries)), Adjacency());
  return store;
}

void walk_all(benchmark::State& state, const GraphStore& store, std::uint64_t nodes) {
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t n = 0; n < nodes; ++n) {
      store.for_each_neighbor(n, kOutgoing, nullptr, [&](std::uint64_t m) { sum += m; });
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ForEachNeighborCompacted(benchmark::State& state) {
  static const std::unique_ptr<GraphStore> store = compacted_store();
  walk_all(state, *store, kNodes);
  state.counters["entries_per_s"] =
      benchmark::Counter(static_cast<double>(store->outgoing().entries().size()),
                         benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ForEachNeighborCompacted)->Unit(benchmark::kMillisecond);

void BM_ForEachNeighborOverlay(benchmark::State& state) {
  constexpr std::uint64_t kOverlayNodes = 200'000;
  constexpr std::uint64_t kDegree = 10;
  static const std::unique_ptr<GraphStore> store = [] {
    auto s = std::make_unique<GraphStore>();
    for (std::uint64_t i = 0; i < kOverlayNodes; ++i) s->create_node({}, {});
    std::uint64_t x = 7;
    for (std::uint64_t n = 0; n < kOverlayNodes; ++n) {
      for (std::uint64_t k = 0; k < kDegree; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        s->create_edge(n, (x >> 33) % kOverlayNodes, "T", {});
      }
    }
    return s;
  }();
  walk_all(state, *store, kOverlayNodes);
  state.counters["entries_per_s"] = benchmark::Counter(
      static_cast<double>(kOverlayNodes * kDegree), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ForEachNeighborOverlay)->Unit(benchmark::kMillisecond);

void BM_NodePropertyColumns(benchmark::State& state) {
  static const std::unique_ptr<GraphStore> store = [] {
    auto s = std::make_unique<GraphStore>();
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      s->create_node({}, {{"age", static_cast<std::int64_t>(i)}, {"name", "x"}});
    }
    return s;
  }();
  // Table order, as a label scan or `all_node_ids` hands the ids over; range(0) = 1 scatters them.
  std::vector<std::uint64_t> ids = store->all_node_ids();
  if (state.range(0) == 1) {
    for (std::uint64_t i = 0; i < kNodes; ++i) ids[i] = (i * 7919) % kNodes;
  }
  const std::vector<std::uint32_t> keys{*store->interner().lookup("age")};
  std::vector<std::int64_t> ints(kNodes);
  std::vector<std::uint8_t> present(kNodes);
  for (auto _ : state) {
    store->node_property_columns(ids, keys, ints, present);
    benchmark::DoNotOptimize(ints.data());
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kNodes),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NodePropertyColumns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One property set in place on each of 100,000 nodes with three properties, bracketed by the
// index hooks as SET makes it; the hooks keep the record as it was and check that the changed one
// still fits a page of the database file.
void BM_SetPropertyInPlace(benchmark::State& state) {
  constexpr std::uint64_t kCount = 100'000;
  GraphStore store;
  for (std::uint64_t i = 0; i < kCount; ++i) {
    store.create_node({"Person"}, {{"id", PropertyValue(static_cast<std::int64_t>(i))},
                                   {"name", PropertyValue("person")},
                                   {"age", PropertyValue(std::int64_t{40})}});
  }
  const std::uint32_t key = store.intern_property_key("age");
  std::int64_t value = 0;
  for (auto _ : state) {
    ++value;
    for (std::uint64_t id = 0; id < kCount; ++id) {
      store.unindex_node_property(id, "age");
      store.node_mut(id).properties.insert(key, PropertyValue(value));
      store.index_node_property(id, "age");
    }
  }
  state.counters["sets_per_s"] = benchmark::Counter(static_cast<double>(kCount),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SetPropertyInPlace)->Unit(benchmark::kMillisecond);

// Deletes every relationship of a hub with 100k of them: in list order (0), newest first (1) and
// in a random order (2). Each deletion takes the entry out of the hub's list, which keeps the
// order of the rest.
void BM_DeleteHubRelationships(benchmark::State& state) {
  constexpr std::uint64_t kHubEdges = 100'000;
  constexpr std::uint64_t kLeaves = 1'000;
  std::vector<std::uint64_t> order(kHubEdges);
  std::iota(order.begin(), order.end(), 0);
  if (state.range(0) == 1) std::reverse(order.begin(), order.end());
  if (state.range(0) == 2) std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<GraphStore>();
    const std::uint64_t hub = store->create_node({}, {});
    for (std::uint64_t i = 0; i < kLeaves; ++i) store->create_node({}, {});
    std::vector<std::uint64_t> ids(kHubEdges);
    for (std::uint64_t i = 0; i < kHubEdges; ++i) {
      ids[i] = store->create_edge(hub, 1 + i % kLeaves, "T", {});
    }
    state.ResumeTiming();
    for (std::uint64_t i : order) store->delete_edge(ids[i]);
    benchmark::DoNotOptimize(store->edge_count());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["deletions_per_s"] = benchmark::Counter(
      static_cast<double>(kHubEdges), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeleteHubRelationships)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace lumivale::core
