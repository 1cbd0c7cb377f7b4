// Read statements end to end through the compilation chain, a result stream and record
// collection, on one core over an in-memory store: a label scan with a property column, a one-hop
// expansion and an ORDER BY on an integer property (both key paths).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"

using namespace lumivale;
using namespace lumivale::cypher::executor;
using namespace lumivale::cypher::eval;

namespace {

std::size_t run(const core::GraphAccess& graph, const char* text, ParameterMap parameters = {}) {
  QueryContext context;
  context.parameters = std::move(parameters);
  CompiledQuery compiled = [&] {
    QueryContextGuard guard(context);
    return compile_query(text, graph);
  }();
  auto opened = open_result_stream(graph, std::move(compiled), std::move(context));
  QueryResult result = collect_result_stream(std::move(std::get<ResultStream>(opened)), graph);
  return result.records.size();
}

const core::GraphStore& label_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    core::build_label_graph(*g, 1000000);
    return g;
  }();
  return *graph;
}

// 1,000,000 start nodes labelled L, each with 4 outgoing T relationships to 1,000 unlabelled
// nodes: 4,000,000 expanded rows.
const core::GraphStore& fan_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    constexpr int kStarts = 1000000;
    std::vector<std::uint64_t> ends;
    for (int i = 0; i < 1000; ++i) ends.push_back(g->create_node({}, {}));
    for (int i = 0; i < kStarts; ++i) {
      const auto a = g->create_node({"L"}, {});
      for (int k = 0; k < 4; ++k) g->create_edge(a, ends[(i * 4 + k) % ends.size()], "T", {});
    }
    return g;
  }();
  return *graph;
}

// One hub with 100,000 outgoing T relationships without properties, each to a node of its own.
const core::GraphStore& hub_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    const std::uint64_t hub = g->create_node({"Hub"}, {});
    for (int i = 0; i < 100000; ++i) g->create_edge(hub, g->create_node({}, {}), "T", {});
    return g;
  }();
  return *graph;
}

// Every relationship of one type read with its record: the hub's list holds all of them.
void BM_HubRelationshipTypeScan(benchmark::State& state) {
  const core::GraphStore& g = hub_graph();
  for (auto _ : state) benchmark::DoNotOptimize(run(g, "MATCH ()-[r:T]->() RETURN count(r.w)"));
}
BENCHMARK(BM_HubRelationshipTypeScan)->Unit(benchmark::kMillisecond);

void BM_LabelScanPropertyColumn(benchmark::State& state) {
  const auto& graph = label_graph();
  for (auto _ : state) benchmark::DoNotOptimize(run(graph, "MATCH (n:L) RETURN n.v"));
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_LabelScanPropertyColumn)->Unit(benchmark::kMillisecond);

void BM_ExpandOneHop(benchmark::State& state) {
  const auto& graph = fan_graph();
  std::size_t rows = 0;
  for (auto _ : state) rows = run(graph, "MATCH (a:L)-[:T]->(b) RETURN b");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK(BM_ExpandOneHop)->Unit(benchmark::kMillisecond);

void BM_ExpandOneHopRowsOnly(benchmark::State& state) {
  // The operator tree without materialising nodes into records.
  const auto& graph = fan_graph();
  std::size_t rows = 0;
  for (auto _ : state) {
    QueryContext context;
    CompiledQuery compiled = [&] {
      QueryContextGuard guard(context);
      return compile_query("MATCH (a:L)-[:T]->(b) RETURN b", graph);
    }();
    auto opened = open_result_stream(graph, std::move(compiled), std::move(context));
    auto& stream = std::get<ResultStream>(opened);
    rows = 0;
    while (auto row = stream.next_row(graph)) ++rows;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK(BM_ExpandOneHopRowsOnly)->Unit(benchmark::kMillisecond);

void BM_OrderByIntegerProperty(benchmark::State& state) {
  const auto& graph = label_graph();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(graph, "MATCH (n:L) RETURN n ORDER BY n.v DESC LIMIT 1"));
  }
}
BENCHMARK(BM_OrderByIntegerProperty)->Unit(benchmark::kMillisecond);

void BM_OrderByEvaluatedKey(benchmark::State& state) {
  const auto& graph = label_graph();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(graph, "MATCH (n:L) RETURN n ORDER BY n.v + 0 DESC LIMIT 1"));
  }
}
BENCHMARK(BM_OrderByEvaluatedKey)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// 343 nodes, every ordered pair joined: (a)-->(b)-->(c) has 343 * 342 * 341 (about 40 million)
// candidate rows.
const core::GraphStore& complete_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    constexpr int kNodes = 343;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < kNodes; ++i) ids.push_back(g->create_node({}, {}));
    for (auto a : ids) {
      for (auto b : ids) {
        if (a != b) g->create_edge(a, b, "T", {});
      }
    }
    return g;
  }();
  return *graph;
}

// A filtered WITH under LIMIT 1: the projection streams, so the answer needs a handful of rows.
void BM_FilteredWithLimitOne(benchmark::State& state) {
  const auto& graph = complete_graph();
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = run(graph, "MATCH (a)-->(b)-->(c) WITH c, id(c) AS i WHERE i >= 0 RETURN i LIMIT 1");
  }
  if (rows != 1) state.SkipWithError("wrong row count");
}
BENCHMARK(BM_FilteredWithLimitOne)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// 200,000 nodes in a ring of relationships; Studio asks for the relationships among the 2,000
// nodes it shows, every 100th.
const core::GraphStore& ring_graph() {
  static const auto graph = [] {
    auto g = std::make_unique<core::GraphStore>();
    constexpr int kNodes = 200000;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < kNodes; ++i) ids.push_back(g->create_node({"N"}, {}));
    for (int i = 0; i < kNodes; ++i) g->create_edge(ids[i], ids[(i + 100) % kNodes], "T", {});
    return g;
  }();
  return *graph;
}

void relationships_among_ids(benchmark::State& state, const char* text) {
  const auto& graph = ring_graph();
  cypher::CypherValue::List ids;
  for (std::int64_t i = 0; i < 200000; i += 100) ids.push_back(cypher::CypherValue::integer(i));
  const cypher::CypherValue list = cypher::CypherValue::list(std::move(ids));
  std::size_t rows = 0;
  for (auto _ : state) {
    ParameterMap parameters;
    parameters.emplace("ids", list.clone());
    rows = run(graph, text, std::move(parameters));
  }
  if (rows != 2000) state.SkipWithError("wrong row count");
}

void BM_RelationshipsAmongIdList(benchmark::State& state) {
  relationships_among_ids(
      state, "MATCH (a)-[r]->(b) WHERE id(a) IN $ids AND id(b) IN $ids RETURN r LIMIT 10000");
}
BENCHMARK(BM_RelationshipsAmongIdList)->Unit(benchmark::kMillisecond);

// The same answer written so that no id seek applies: the scan and filter the seek replaces.
void BM_RelationshipsAmongIdListScanned(benchmark::State& state) {
  relationships_among_ids(
      state,
      "MATCH (a)-[r]->(b) WHERE id(a) + 0 IN $ids AND id(b) + 0 IN $ids RETURN r LIMIT 10000");
}
BENCHMARK(BM_RelationshipsAmongIdListScanned)->Unit(benchmark::kMillisecond);

}  // namespace
