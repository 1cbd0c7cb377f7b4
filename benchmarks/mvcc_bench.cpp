// Costs of reading and writing through the transaction layer, against the bare store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace {

using namespace lumivale::core;

constexpr std::uint64_t kNodes = 100'000;

// One graph for every benchmark, so the store and the transaction read the same memory.
SharedGraph& graph() {
  static const std::unique_ptr<SharedGraph> shared = [] {
    GraphStore g;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      g.create_node({"Person"}, {{"p", PropertyValue(static_cast<std::int64_t>(i))}});
    }
    return std::make_unique<SharedGraph>(std::move(g));
  }();
  return *shared;
}

// The ids visited, spread over the table so lookups are not all cache hits.
std::vector<std::uint64_t> visit_order() {
  std::vector<std::uint64_t> ids(kNodes);
  for (std::uint64_t i = 0; i < kNodes; ++i) ids[i] = (i * 7919) % kNodes;
  return ids;
}

void BM_StoreNodeProperty(benchmark::State& state) {
  static const auto ids = visit_order();
  const GraphStore& g = graph().graph();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.node_property(ids[i], "p"));
    if (++i == ids.size()) i = 0;
  }
}
BENCHMARK(BM_StoreNodeProperty);

// The same read through a read transaction with empty version maps.
void BM_ReadTxNodeProperty(benchmark::State& state) {
  static const auto ids = visit_order();
  const ReadTx r = graph().begin_read();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.node_property(ids[i], "p"));
    if (++i == ids.size()) i = 0;
  }
}
BENCHMARK(BM_ReadTxNodeProperty);

// One node over and over: the fixed costs without cache misses.
void BM_StoreNodePropertyHot(benchmark::State& state) {
  const GraphStore& g = graph().graph();
  for (auto _ : state) benchmark::DoNotOptimize(g.node_property(42, "p"));
}
BENCHMARK(BM_StoreNodePropertyHot);

void BM_ReadTxNodePropertyHot(benchmark::State& state) {
  const ReadTx r = graph().begin_read();
  for (auto _ : state) benchmark::DoNotOptimize(r.node_property(42, "p"));
}
BENCHMARK(BM_ReadTxNodePropertyHot);

void BM_BeginReadAndEnd(benchmark::State& state) {
  SharedGraph shared{GraphStore()};
  for (auto _ : state) {
    ReadTx r = shared.begin_read();
    benchmark::DoNotOptimize(r.snapshot());
  }
}
BENCHMARK(BM_BeginReadAndEnd);

// all_node_ids at a snapshot over 1,000,000 nodes while 10,000 chains are uncollected.
void BM_ReadTxAllNodeIdsWithChains(benchmark::State& state) {
  GraphStore g;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) g.create_node({}, {});
  SharedGraph shared(std::move(g));
  const ReadTx r = shared.begin_read();
  {
    WriterLockHolder writer = shared.writer_lock().acquire();
    TxVersions tx;
    shared.versions().begin(tx);
    for (std::uint64_t i = 0; i < 10'000; ++i) {
      shared.versions().record(
          tx, shared.graph().node_versions(), i * 100,
          VersionRecord::property(VersionKind::NodePropertyChanged, 0, PropertyValue()));
    }
    tx.stamp->mark_committing();
    tx.stamp->publish(shared.tick().packed());
    shared.versions().end(tx);
  }
  for (auto _ : state) benchmark::DoNotOptimize(r.all_node_ids());
}
BENCHMARK(BM_ReadTxAllNodeIdsWithChains)->Unit(benchmark::kMillisecond);

// node_count over 1,000,000 nodes through a reader begun right after one commit (no older reader)
// against the same count with version maps that were never used.
void node_count_after(benchmark::State& state, bool one_commit) {
  GraphStore g;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) g.create_node({}, {{"p", PropertyValue(0)}});
  SharedGraph shared(std::move(g));
  if (one_commit) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(7, {{"p", PropertyValue(1)}});
    w.commit();
  }
  const ReadTx r = shared.begin_read();
  for (auto _ : state) benchmark::DoNotOptimize(r.node_count());
}
void BM_ReadTxNodeCountEmptyVersions(benchmark::State& state) { node_count_after(state, false); }
BENCHMARK(BM_ReadTxNodeCountEmptyVersions);
void BM_ReadTxNodeCountAfterOneCommit(benchmark::State& state) { node_count_after(state, true); }
BENCHMARK(BM_ReadTxNodeCountAfterOneCommit);

// Counts at a reader's snapshot over 1,000,000 nodes and 1,000,000 relationships while a writer
// holds 1,000 creations and 1,000 deletions of each uncommitted: the count from the totals and
// the versions in play against the listing it replaced (`Walk`).
template <bool kWalk, bool kEdges>
void count_beside_writer(benchmark::State& state) {
  GraphStore g;
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) nodes.push_back(g.create_node({}, {}));
  std::vector<std::uint64_t> edges;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) {
    edges.push_back(g.create_edge(nodes[i], nodes[(i * 7919 + 1) % nodes.size()], "R", {}));
  }
  SharedGraph shared(std::move(g));
  const ReadTx r = shared.begin_read();
  WriteTx w = shared.begin_write();
  for (std::uint64_t i = 0; i < 1'000; ++i) {
    const std::uint64_t n = w.create_node({}, {});
    w.create_edge(n, nodes[i], "R", {});
    w.delete_edge(edges[i * 997]);
  }
  for (std::uint64_t i = 0; i < 1'000; ++i) w.detach_delete_node(nodes[500'000 + i * 101]);
  for (auto _ : state) {
    if constexpr (kWalk) {
      benchmark::DoNotOptimize(kEdges ? r.all_edge_ids().size() : r.all_node_ids().size());
    } else {
      benchmark::DoNotOptimize(kEdges ? r.edge_count() : r.node_count());
    }
  }
}
void BM_ReadTxNodeCountBesideWriter(benchmark::State& s) { count_beside_writer<false, false>(s); }
BENCHMARK(BM_ReadTxNodeCountBesideWriter)->Unit(benchmark::kMicrosecond);
void BM_ReadTxNodeCountBesideWriterWalk(benchmark::State& s) {
  count_beside_writer<true, false>(s);
}
BENCHMARK(BM_ReadTxNodeCountBesideWriterWalk)->Unit(benchmark::kMicrosecond);
void BM_ReadTxEdgeCountBesideWriter(benchmark::State& s) { count_beside_writer<false, true>(s); }
BENCHMARK(BM_ReadTxEdgeCountBesideWriter)->Unit(benchmark::kMicrosecond);
void BM_ReadTxEdgeCountBesideWriterWalk(benchmark::State& s) {
  count_beside_writer<true, true>(s);
}
BENCHMARK(BM_ReadTxEdgeCountBesideWriterWalk)->Unit(benchmark::kMicrosecond);

// One transaction creating 1,000,000 nodes with a label and a property, versions written (a reader
// is registered), committed or rolled back without a redo log.
void create_million(benchmark::State& state, bool commit) {
  for (auto _ : state) {
    state.PauseTiming();
    auto shared = std::make_unique<SharedGraph>(GraphStore());
    std::optional<ReadTx> reader(shared->begin_read());
    state.ResumeTiming();
    {
      WriteTx w = shared->begin_write();
      for (std::int64_t i = 0; i < 1'000'000; ++i) {
        w.create_node({"Person"}, {{"p", PropertyValue(i)}});
      }
      if (commit) {
        w.commit();
      } else {
        w.rollback();
      }
    }
    state.PauseTiming();
    reader.reset();
    shared.reset();
    state.ResumeTiming();
  }
}
void BM_WriteTxCreateMillionCommit(benchmark::State& state) { create_million(state, true); }
BENCHMARK(BM_WriteTxCreateMillionCommit)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_WriteTxCreateMillionRollback(benchmark::State& state) { create_million(state, false); }
BENCHMARK(BM_WriteTxCreateMillionRollback)->Unit(benchmark::kMillisecond)->Iterations(1);

// The longest single read call (ms) of a reader that reads in a loop while `job` runs.
template <class Job>
double longest_read_during(SharedGraph& shared, Job&& job) {
  const ReadTx r = shared.begin_read();
  std::atomic<bool> started{false}, done{false};
  double worst = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(r.node_property(0, "p"));
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
      worst = std::max(worst, took.count());
      started = true;
    }
  });
  while (!started.load()) std::this_thread::yield();
  job();
  done = true;
  reader.join();
  return worst;
}

// A rollback of 300,000 creations, and the reads that wait for it.
void BM_RollbackReaderWait(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore g;
    g.create_node({}, {{"p", PropertyValue(0)}});
    SharedGraph shared(std::move(g));
    std::optional<WriteTx> w(shared.begin_write());
    for (std::int64_t i = 0; i < 300'000; ++i)
      w->create_node({"Person"}, {{"p", PropertyValue(i)}});
    state.ResumeTiming();
    state.counters["longest_read_ms"] = longest_read_during(shared, [&] { w->rollback(); });
  }
}
BENCHMARK(BM_RollbackReaderWait)->Unit(benchmark::kMillisecond)->Iterations(3);

// A copy of 1,000,000 nodes, and the reads that wait for it.
void BM_SnapshotCopyReaderWait(benchmark::State& state) {
  GraphStore g;
  for (std::int64_t i = 0; i < 1'000'000; ++i) g.create_node({"Person"}, {{"p", PropertyValue(i)}});
  SharedGraph shared(std::move(g));
  for (auto _ : state) {
    state.counters["longest_read_ms"] =
        longest_read_during(shared, [&] { benchmark::DoNotOptimize(shared.snapshot_graph()); });
  }
}
BENCHMARK(BM_SnapshotCopyReaderWait)->Unit(benchmark::kMillisecond)->Iterations(3);

// An autocommit single-property update: begin, write, commit, no log.
void BM_WriteTxAutocommitUpdate(benchmark::State& state) {
  SharedGraph& shared = graph();
  std::int64_t i = 0;
  for (auto _ : state) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(42, {{"p", PropertyValue(++i)}});
    w.commit();
  }
}
BENCHMARK(BM_WriteTxAutocommitUpdate);

}  // namespace
