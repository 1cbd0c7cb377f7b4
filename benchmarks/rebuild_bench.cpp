// The three rebuild jobs over 1M node records and 5M relationship records with one worker
// thread. Target: under 1.5 s in total.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <random>

#include "core/graph/rebuild.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 5'000'000;

void make_input(std::vector<SnapshotNode>& nodes, std::vector<SnapshotEdge>& edges) {
  std::mt19937_64 rng(3);
  Interner names;
  auto intern = [&](std::string_view n) { return names.intern(n); };
  const CompactProps props = CompactProps::from_map({{"x", PropertyValue(1)}}, intern);
  nodes.resize(kNodes);
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    nodes[i].record.id = i;
    nodes[i].record.labels.push_back(static_cast<std::uint32_t>(i % 3));
    nodes[i].record.properties = props;
    nodes[i].location = {i / 100, static_cast<std::uint16_t>(i % 100)};
  }
  edges.resize(kEdges);
  for (std::uint64_t i = 0; i < kEdges; ++i) {
    SnapshotEdge& e = edges[i];
    e.record.id = i;
    e.record.source = rng() % kNodes;
    e.record.target = rng() % kNodes;
    e.record.type_id = static_cast<std::uint32_t>(i % 4);
    e.property_less = i % 2 == 0;
    if (!e.property_less) e.record.properties = props;
    e.location = {i / 100, static_cast<std::uint16_t>(i % 100)};
  }
}

void BM_RebuildOneWorker(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SnapshotNode> nodes;
    std::vector<SnapshotEdge> edges;
    make_input(nodes, edges);
    state.ResumeTiming();
    arena.execute([&] {
      LocationMaps locations = rebuild_location_maps(nodes, edges);
      auto adjacency = rebuild_adjacency(edges, kNodes);
      RecordTables tables = rebuild_record_tables(std::move(nodes), std::move(edges));
      benchmark::DoNotOptimize(locations);
      benchmark::DoNotOptimize(adjacency);
      benchmark::DoNotOptimize(tables);
      state.PauseTiming();
      { RecordTables gone = std::move(tables); }
      state.ResumeTiming();
    });
  }
}
BENCHMARK(BM_RebuildOneWorker)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace lumivale::core
