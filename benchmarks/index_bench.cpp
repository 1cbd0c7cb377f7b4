// Property indexes, constraint validation and statistics over a million nodes. Targets (one
// core): equality seeks > 2M/s with name resolution, a 1,000-id range seek < 20 us, back-filling
// 1M nodes < 1.0 s, unique validation over 1M nodes < 0.5 s, analysis of 1M nodes with two
// properties < 2 s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "core/graph/index_tree.h"
#include "core/graph/node_index_registry.h"

namespace lumivale::core {
namespace {

constexpr std::int64_t kNodes = 1'000'000;

// 1M nodes of label L with a distinct Int `id` and a String `name` of 1,000 distinct values.
GraphStore& shared_store() {
  static GraphStore* store = [] {
    auto* s = new GraphStore();
    const std::vector<std::string> labels{"L"};
    for (std::int64_t i = 0; i < kNodes; ++i) {
      s->create_node(labels, {{"id", PropertyValue(i)},
                              {"name", PropertyValue("n" + std::to_string(i % 1000))}});
    }
    return s;
  }();
  return *store;
}

GraphStore& indexed_store() {
  static GraphStore* store = [] {
    auto* s = new GraphStore(shared_store());
    s->create_index("by_id", "L", "id");
    return s;
  }();
  return *store;
}

void BM_IndexSeek(benchmark::State& state) {
  GraphStore& s = indexed_store();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const IndexKey key(IndexKey::Data(static_cast<std::int64_t>(rng() % kNodes)));
    benchmark::DoNotOptimize(s.index_seek("L", "id", key));
  }
  state.counters["seeks_per_s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IndexSeek);

// The tree alone, without name resolution or the copied answer.
void BM_TreeFind(benchmark::State& state) {
  GraphStore& s = indexed_store();
  const NodeIndex* index = s.indexes()->find(*s.interner().lookup("L"), *s.interner().lookup("id"));
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    const IndexKey key(IndexKey::Data(static_cast<std::int64_t>(rng() % kNodes)));
    benchmark::DoNotOptimize(index->tree.find(key));
  }
}
BENCHMARK(BM_TreeFind);

// Blocks of 1,024 random whole-number keys sought together, as the lookup join seeks a block of
// rows: the point table's slots are loaded ahead of the probes.
void BM_TreeIdsManyInt(benchmark::State& state) {
  GraphStore& s = indexed_store();
  const NodeIndex* index = s.indexes()->find(*s.interner().lookup("L"), *s.interner().lookup("id"));
  std::mt19937_64 rng(3);
  std::vector<std::int64_t> keys(1024);
  std::vector<std::uint64_t> ids;
  std::vector<std::size_t> ends;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int64_t& key : keys) key = static_cast<std::int64_t>(rng() % kNodes);
    ids.clear();
    ends.clear();
    state.ResumeTiming();
    index->tree.ids_many_int(keys, ids, ends);
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["keys_per_s"] = benchmark::Counter(
      static_cast<double>(keys.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TreeIdsManyInt);

void BM_IndexRangeSeek1000(benchmark::State& state) {
  GraphStore& s = indexed_store();
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    const std::int64_t lo = static_cast<std::int64_t>(rng() % (kNodes - 1000));
    auto ids = s.index_range_seek("L", "id", IndexBound::included(IndexKey(IndexKey::Data(lo))),
                                  IndexBound::excluded(IndexKey(IndexKey::Data(lo + 1000))));
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_IndexRangeSeek1000)->Unit(benchmark::kMicrosecond);

void BM_CreateIndexBackfill(benchmark::State& state) {
  GraphStore& s = shared_store();
  for (auto _ : state) {
    s.create_index("tmp", "L", "id");
    state.PauseTiming();
    s.drop_index("tmp");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateIndexBackfill)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UniqueValidation(benchmark::State& state) {
  GraphStore& s = shared_store();
  // An existing index on the pair: the timing is the validation alone.
  s.create_index("existing", "L", "id");
  for (auto _ : state) {
    s.create_node_constraint("u", "L", "id", ConstraintKind::unique());
    state.PauseTiming();
    s.drop_constraint("u");
    state.ResumeTiming();
  }
  s.drop_index("existing");
}
BENCHMARK(BM_UniqueValidation)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyzeStatistics(benchmark::State& state) {
  GraphStore& s = shared_store();
  for (auto _ : state) s.analyze_statistics({});
}
BENCHMARK(BM_AnalyzeStatistics)->Unit(benchmark::kMillisecond)->Iterations(2);

// One key holding N ids (a flag most nodes share), emptied oldest first (an update moving every
// node to a new value) or newest first (a rollback). Either order should cost about the same as
// filling the key.
void BM_TreeRemoveUnderOneKey(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const bool newest_first = state.range(1) != 0;
  for (auto _ : state) {
    IndexTree tree;
    for (std::uint64_t id = 0; id < n; ++id) tree.insert(IndexKey(std::string("active")), id);
    const IndexKey key(std::string("active"));
    for (std::uint64_t i = 0; i < n; ++i) tree.remove(key, newest_first ? n - 1 - i : i);
    benchmark::DoNotOptimize(tree.empty());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_TreeRemoveUnderOneKey)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::core
