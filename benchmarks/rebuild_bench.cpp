// The rebuild a load runs over 1M node records and 5M relationship records, with one, four and
// all processors. Target: under 1.5 s on all processors.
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
  for (const char* name : {"A", "B", "C"}) names.intern(name);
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
    e.record.type_id = static_cast<std::uint32_t>(i % 3);
    e.property_less = i % 2 == 0;
    if (!e.property_less) e.record.properties = props;
    e.location = {i / 100, static_cast<std::uint16_t>(i % 100)};
  }
}

// The rebuild a load runs, in an arena of `range(0)` threads (0: all processors).
void BM_Rebuild(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  Interner names;
  for (const char* name : {"A", "B", "C", "x"}) names.intern(name);
  for (auto _ : state) {
    state.PauseTiming();
    RebuildInput input;
    make_input(input.nodes, input.edges);
    input.interner = names;
    input.next_node_id = kNodes;
    input.next_edge_id = kEdges;
    state.ResumeTiming();
    arena.execute([&] {
      RebuiltStore out = rebuild_store(std::move(input));
      benchmark::DoNotOptimize(out);
      state.PauseTiming();
      { RebuiltStore gone = std::move(out); }
      state.ResumeTiming();
    });
  }
}
BENCHMARK(BM_Rebuild)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace lumivale::core
