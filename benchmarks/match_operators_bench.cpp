// Matching operators end to end through the compilation chain on one core over an in-memory
// store: a filtered expansion answered from a relationship-index bitset, an optional expansion
// of a million rows, a hash join, the
// shortest and the least-weight path between two nodes of a large random graph, and a LIMIT over
// a three-hop chain of a complete graph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "platform/allocator.h"
#include "platform/process.h"

using namespace lumivale;
using namespace lumivale::cypher::executor;
using namespace lumivale::cypher::eval;

namespace {

std::size_t run(const core::GraphAccess& graph, const std::string& text) {
  QueryContext context;
  CompiledQuery compiled = [&] {
    QueryContextGuard guard(context);
    return compile_query(text, graph);
  }();
  auto opened = open_result_stream(graph, std::move(compiled), std::move(context));
  if (auto* done = std::get_if<QueryResult>(&opened)) return done->records.size();
  QueryResult result = collect_result_stream(std::move(std::get<ResultStream>(opened)), graph);
  return result.records.size();
}

// 1,000,000 start nodes :L with 4 :T relationships each to 1,000 :M nodes, k cycling a, b, c, d,
// with an index on :T(k).
const core::GraphStore& fan_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    std::vector<std::uint64_t> ends;
    for (int i = 0; i < 1000; ++i) ends.push_back(g->create_node({"M"}, {}));
    const char* const keys[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 1000000; ++i) {
      const auto a = g->create_node({"L"}, {});
      for (int k = 0; k < 4; ++k) {
        g->create_edge(a, ends[(i * 4 + k) % ends.size()], "T", {{"k", keys[(i + k) % 4]}});
      }
    }
    g->create_edge_index("T_k", "T", std::string_view("k"));
    return g;
  }();
  return *graph;
}

void BM_FilteredExpandNotIn(benchmark::State& state) {
  const auto& graph = fan_graph();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        run(graph, "MATCH (a:L)-[r:T]->(b:M) WHERE NOT r.k IN ['a', 'b'] RETURN count(b)"));
  }
  state.SetItemsProcessed(state.iterations() * 4000000);  // candidates
}
BENCHMARK(BM_FilteredExpandNotIn)->Unit(benchmark::kMillisecond);

// The same expansion handing its rows on (the query above is answered by the aggregation's own
// walk): every row is built and skipped, none is returned.
void BM_FilteredExpandNotInRows(benchmark::State& state) {
  const auto& graph = fan_graph();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        run(graph, "MATCH (a:L)-[r:T]->(b:M) WHERE NOT r.k IN ['a', 'b'] RETURN b SKIP 2000000"));
  }
  state.SetItemsProcessed(state.iterations() * 4000000);  // candidates
}
BENCHMARK(BM_FilteredExpandNotInRows)->Unit(benchmark::kMillisecond);

// An OPTIONAL MATCH under each of the million :L rows, a quarter of the relationships matching,
// the rows counted as they pass: the peak counter is the process's resident growth over the run.
void BM_OptionalExpandCounted(benchmark::State& state) {
  const auto& graph = fan_graph();
  platform::release_free_memory();
  const std::uint64_t before = platform::process_resident_bytes();
  platform::reset_process_peak_resident();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(graph,
                                 "MATCH (a:L) OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.k = 'a' "
                                 "RETURN count(*) AS n, count(b) AS m"));
  }
  const std::uint64_t peak = platform::process_peak_resident_bytes();
  state.counters["peak_MiB"] = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
  state.SetItemsProcessed(state.iterations() * 1000000);  // input rows
}
BENCHMARK(BM_OptionalExpandCounted)->Unit(benchmark::kMillisecond);

// 1,000,000 :A and 1,000,000 :B nodes whose integer k pair them one to one.
const core::GraphStore& join_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    for (std::int64_t i = 0; i < 1000000; ++i) g->create_node({"A"}, {{"k", i}});
    for (std::int64_t i = 0; i < 1000000; ++i) g->create_node({"B"}, {{"k", 999999 - i}});
    return g;
  }();
  return *graph;
}

void BM_HashJoinIntegerKey(benchmark::State& state) {
  const auto& graph = join_graph();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(graph, "MATCH (a:A), (b:B) WHERE a.k = b.k RETURN count(*) AS c"));
  }
}
BENCHMARK(BM_HashJoinIntegerKey)->Unit(benchmark::kMillisecond);

// n nodes :N {i} and m relationships :R {w} between random pairs (fixed seed).
std::unique_ptr<core::GraphStore> random_graph(std::uint64_t n, std::uint64_t m) {
  auto g = std::make_unique<core::GraphStore>();
  std::vector<std::uint64_t> ids;
  ids.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    ids.push_back(g->create_node({"N"}, {{"i", static_cast<std::int64_t>(i)}}));
  }
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> pick(0, n - 1);
  std::uniform_real_distribution<double> weight(0.0, 10.0);
  for (std::uint64_t e = 0; e < m; ++e) {
    g->create_edge(ids[pick(rng)], ids[pick(rng)], "R", {{"w", weight(rng)}});
  }
  g->create_index("N_i", "N", "i");
  return g;
}

void BM_ShortestPathMillionNodes(benchmark::State& state) {
  // Average degree 8: 4,000,000 relationships.
  static const auto graph = random_graph(1000000, 4000000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(*graph,
                                 "MATCH (a:N {i: 17}), (b:N {i: 912345}) MATCH p = "
                                 "shortestPath((a)-[:R*]-(b)) RETURN length(p)"));
  }
}
BENCHMARK(BM_ShortestPathMillionNodes)->Unit(benchmark::kMillisecond);

void BM_WeightedShortestPath(benchmark::State& state) {
  static const auto graph = random_graph(100000, 1000000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(*graph,
                                 "MATCH (a:N {i: 17}), (b:N {i: 91234}) MATCH p = "
                                 "(a)-[:R*wShortest(r, n | r.w) total]->(b) RETURN total"));
  }
}
BENCHMARK(BM_WeightedShortestPath)->Unit(benchmark::kMillisecond);

void BM_LimitOverExpandChain(benchmark::State& state) {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    core::build_complete_graph(*g, 2000);
    return g;
  }();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(*graph, "MATCH (a)-->(b)-->(c)-->(d) RETURN d LIMIT 10"));
  }
}
BENCHMARK(BM_LimitOverExpandChain)->Unit(benchmark::kMicrosecond);

}  // namespace
