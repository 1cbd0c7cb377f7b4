// The apoc.* chain: routing names through the four dispatchers, node creation by procedure
// against the CREATE clause, the nested statement runner, a runMany of 100 statements, and the
// updating procedures: merges by scan, property setting against SET, atomic adds and schema
// assertion; then the read procedures: the path expander, search, degree statistics and JSON
// Lines loading; and the refactorings: type and label renames, node merging, subgraph copies and
// categories; and the tail: the cheapest path on a grid, simple paths, metadata rows and
// distinct values; and the summary graph of groups, the generators, truncation and virtual nodes;
// and the procedures that reach outside the graph: log lines, paths by distance, static values,
// the example graph and JSON over loopback HTTP.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "apoc/chain/dispatch.h"
#include "apoc/log_source.h"
#include "apoc/path_expansion/expand_paths.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/nested_query.h"
#include "cypher/functions/json.h"
#include "cypher/functions/static_value_store.h"
#include "libraries/register_libraries.h"
#include "cypher/procedure/apoc_names.h"
#include "cypher/session/session.h"
#include "tests/apoc/loopback_http.h"

// Counts the allocations of this program, so the routing benchmark can report that it makes
// none.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// Both sides go through malloc and free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

// Every served name as documented and as many near-misses (last byte changed), alternating.
void BM_ChainRoute(benchmark::State& state) {
  std::vector<std::string> names;
  for (const procedure::ApocNameRow& row : procedure::apoc_name_rows()) {
    names.emplace_back(row.name);
    std::string miss(row.name);
    miss.back() = '#';
    names.push_back(std::move(miss));
  }
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    for (const std::string& n : names) benchmark::DoNotOptimize(lumivale::apoc::apoc_route(n));
  }
  const std::uint64_t allocations = g_allocations.load() - before;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
  state.counters["allocations_per_name"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * names.size()));
}
BENCHMARK(BM_ChainRoute);

// 100,000 nodes into a fresh store per iteration (the store is built and dropped untimed).
void BM_Create100k(benchmark::State& state, const char* query) {
  libraries::register_libraries();
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(*graph, query, {}));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_Create100k, procedure,
                  "UNWIND range(1, 100000) AS i CALL apoc.create.node(['L'], {i: i}) YIELD node "
                  "RETURN count(node)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Create100k, clause, "UNWIND range(1, 100000) AS i CREATE (:L {i: i})")
    ->Unit(benchmark::kMillisecond);

// One nested statement, compiled every call.
void BM_NestedReturnParameter(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  for (auto _ : state) {
    eval::ParameterMap parameters;
    parameters.emplace("x", CypherValue::integer(1));
    benchmark::DoNotOptimize(executor::run_nested_query(graph, "RETURN $x AS x",
                                                        std::move(parameters),
                                                        procedure::ProcedureEffect::Read, "b"));
  }
}
BENCHMARK(BM_NestedReturnParameter)->Unit(benchmark::kMicrosecond);

// runMany over 100 one-line statements.
void BM_RunMany100(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  std::string statements;
  for (int i = 0; i < 100; ++i) statements += "RETURN " + std::to_string(i) + " AS v;\n";
  session::ParameterMap params;
  params["s"] = CypherValue::string(statements);
  const char* query = "CALL apoc.cypher.runMany($s, {}) YIELD row RETURN count(row)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  }
}
BENCHMARK(BM_RunMany100)->Unit(benchmark::kMillisecond);

core::GraphStore graph_of(const char* setup) {
  core::GraphStore graph;
  session::execute_query(graph, setup, {});
  return graph;
}

// 1,000 rows against a label of 1,000 nodes, each row finding a different node by scanning.
void BM_MergeNode1000(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph = graph_of("UNWIND range(0, 999) AS i CREATE (:P {k: i})");
  const char* query = "UNWIND range(0, 999) AS i CALL apoc.merge.node(['P'], {k: i}) YIELD node "
                      "RETURN count(node)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_MergeNode1000)->Unit(benchmark::kMillisecond);

// One property on 100,000 nodes, by procedure and by the SET clause.
void BM_SetProperty100k(benchmark::State& state, const char* query) {
  libraries::register_libraries();
  core::GraphStore graph = graph_of("UNWIND range(1, 100000) AS i CREATE (:L {i: i})");
  session::ParameterMap params;
  params["v"] = CypherValue::integer(7);
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, params));
}
BENCHMARK_CAPTURE(BM_SetProperty100k, procedure,
                  "MATCH (n:L) CALL apoc.create.setProperty(n, 'p', $v) YIELD node "
                  "RETURN count(node)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetProperty100k, clause, "MATCH (n:L) SET n.p = $v")
    ->Unit(benchmark::kMillisecond);

// 100,000 rows, one per node, each adding 1 to the node's counter.
void BM_AtomicAdd100k(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph = graph_of("UNWIND range(1, 100000) AS i CREATE (:L {i: i})");
  const char* query = "MATCH (n:L) CALL apoc.atomic.add(n, 'c', 1) YIELD newValue "
                      "RETURN count(newValue)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_AtomicAdd100k)->Unit(benchmark::kMillisecond);

std::string hundred_indexes() {
  std::string map = "{L: [";
  for (int i = 0; i < 100; ++i) map += (i == 0 ? "'p" : ", 'p") + std::to_string(i) + "'";
  return "CALL apoc.schema.assert(" + map + "]}, {}) YIELD action RETURN count(action)";
}

// 100 single-property indexes requested on an empty graph (a fresh store per iteration, built and
// dropped untimed), and the same 100 asserted again where they all exist.
void BM_SchemaAssert100(benchmark::State& state) {
  libraries::register_libraries();
  const std::string query = hundred_indexes();
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(*graph, query, {}));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SchemaAssert100)->Unit(benchmark::kMillisecond);

void BM_SchemaAssert100Kept(benchmark::State& state) {
  libraries::register_libraries();
  const std::string query = hundred_indexes();
  core::GraphStore graph;
  session::execute_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_SchemaAssert100Kept)->Unit(benchmark::kMillisecond);

// ---- Read procedures: the path expander, neighbourhoods, search, degree statistics, JSON files.

// n nodes and m relationships of type T between random ends (a fixed seed), built once.
core::GraphStore& random_graph(std::uint64_t n, std::uint64_t m) {
  static std::map<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<core::GraphStore>> graphs;
  auto& slot = graphs[{n, m}];
  if (!slot) {
    slot = std::make_unique<core::GraphStore>();
    for (std::uint64_t i = 0; i < n; ++i) slot->create_node({"V"}, {});
    std::mt19937_64 random(42);
    for (std::uint64_t i = 0; i < m; ++i) slot->create_edge(random() % n, random() % n, "T", {});
  }
  return *slot;
}

// Breadth-first over 1,000,000 nodes and 4,000,000 relationships, both directions: every node
// and relationship visited once.
void BM_SubgraphNodes1M(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore& graph = random_graph(1'000'000, 4'000'000);
  const char* query = "MATCH (s) WHERE id(s) = 0 CALL apoc.path.subgraphNodes(s, {}) YIELD node "
                      "RETURN count(node)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_SubgraphNodes1M)->Unit(benchmark::kMillisecond);

// The same walk by the expander alone, without the statement's rows.
void BM_ExpanderBreadthFirst1M(benchmark::State& state) {
  core::GraphStore& graph = random_graph(1'000'000, 4'000'000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        lumivale::apoc::paths::expand_paths(graph, 0, "", "", 0,
                                            lumivale::apoc::paths::kNoMaximumLevel, "subgraphnodes")
            .size());
  }
}
BENCHMARK(BM_ExpanderBreadthFirst1M)->Unit(benchmark::kMillisecond);

// Depth-first to maximum 3 from a node of a 10-regular graph without short cycles: 1,110 paths.
void BM_Expand10Regular(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  constexpr std::uint64_t kNodes = 10'000;
  for (std::uint64_t i = 0; i < kNodes; ++i) graph.create_node({"V"}, {});
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    for (std::uint64_t k = 0; k < 10; ++k) graph.create_edge(i, (i + 7 * k + 1) % kNodes, "T", {});
  }
  const char* query = "MATCH (s) WHERE id(s) = 0 CALL apoc.path.expand(s, '>', '', 1, 3) YIELD path "
                      "RETURN count(path)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_Expand10Regular)->Unit(benchmark::kMicrosecond);

// "starts with" over the name of 1,000,000 labelled nodes.
void BM_SearchStartsWith1M(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph = graph_of("UNWIND range(0, 999999) AS i CREATE (:P {name: 'n' + i})");
  const char* query = "CALL apoc.search.node({P: 'name'}, 'starts with', 'n99') YIELD node "
                      "RETURN count(node)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_SearchStartsWith1M)->Unit(benchmark::kMillisecond);

// Degree distributions of 1,000,000 nodes under three types, 1,000,000 relationships each.
void BM_StatsDegrees1M(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  constexpr std::uint64_t kNodes = 1'000'000;
  for (std::uint64_t i = 0; i < kNodes; ++i) graph.create_node({}, {});
  std::mt19937_64 random(7);
  for (const char* type : {"A", "B", "C"}) {
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      graph.create_edge(random() % kNodes, random() % kNodes, type, {});
    }
  }
  const char* query = "CALL apoc.stats.degrees() YIELD total RETURN count(total)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_StatsDegrees1M)->Unit(benchmark::kMillisecond);

// About 50 MB of JSON Lines, written once to a scratch file.
const std::string& json_lines_file() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "apoc_bench_lines.jsonl").string();
    std::ofstream out(file, std::ios::binary);
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; written < 50'000'000; ++i) {
      const std::string line = "{\"id\": " + std::to_string(i) + ", \"name\": \"node-" +
                               std::to_string(i) + "\", \"tags\": [\"a\", \"b\"], \"score\": 1.5}\n";
      out << line;
      written += line.size();
    }
    return file;
  }();
  return path;
}

void BM_LoadJsonLines50MB(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  const std::string query =
      "CALL apoc.load.json('" + json_lines_file() + "') YIELD value RETURN count(value)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
  std::filesystem::remove(json_lines_file());
}
BENCHMARK(BM_LoadJsonLines50MB)->Unit(benchmark::kMillisecond);

// The reader alone over the same lines, for comparison.
void BM_ParseJsonLines50MB(benchmark::State& state) {
  std::string text;
  std::uint64_t lines = 0;
  for (std::uint64_t i = 0; text.size() < 50'000'000; ++i, ++lines) {
    text += "{\"id\": " + std::to_string(i) + ", \"name\": \"node-" + std::to_string(i) +
            "\", \"tags\": [\"a\", \"b\"], \"score\": 1.5}\n";
  }
  for (auto _ : state) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      benchmark::DoNotOptimize(
          functions::value_from_json(*functions::parse_json(std::string_view(text).substr(start, end - start)).value));
      start = end + 1;
    }
  }
}
BENCHMARK(BM_ParseJsonLines50MB)->Unit(benchmark::kMillisecond);
// A refactoring on a graph built anew, untimed, for every iteration: each one changes it.
void BM_Refactor(benchmark::State& state, std::vector<const char*> setup, const char* query) {
  libraries::register_libraries();
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    for (const char* statement : setup) session::execute_query(*graph, statement, {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(*graph, query, {}));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
// 100,000 relationships with two properties each, every one replaced; against the clauses that
// do the same by hand.
BENCHMARK_CAPTURE(BM_Refactor, rename_type_100k,
                  {"UNWIND range(1, 100000) AS i CREATE (:N)-[:X {a: i, b: -i}]->(:N)"},
                  "CALL apoc.refactor.rename.type('X', 'Y') YIELD total RETURN total")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Refactor, rename_type_100k_clauses,
                  {"UNWIND range(1, 100000) AS i CREATE (:N)-[:X {a: i, b: -i}]->(:N)"},
                  "MATCH (s)-[r:X]->(e) CREATE (s)-[:Y {a: r.a, b: r.b}]->(e) DELETE r")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// 1,000 nodes with 10 relationships each folded into one.
BENCHMARK_CAPTURE(BM_Refactor, merge_nodes_1000x10,
                  {"UNWIND range(0, 999) AS i CREATE (m:M) WITH m UNWIND range(1, 10) AS j "
                   "CREATE (m)-[:R]->(:O)"},
                  "MATCH (m:M) WITH collect(m) AS ms CALL apoc.refactor.mergeNodes(ms) "
                  "YIELD node RETURN id(node)")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
// 10,000 nodes and 50,000 relationships between them, copied. The nodes come as a parameter:
// every output row is a copy of its input row, and an input row holding the 10,000-node list
// would make the copies, not the procedure, the cost.
void BM_RefactorCloneSubgraph(benchmark::State& state) {
  libraries::register_libraries();
  session::ParameterMap params;
  CypherValue::List nodes;
  for (std::uint64_t id = 0; id < 10000; ++id) nodes.push_back(CypherValue::node_ref(id));
  params["ns"] = CypherValue::list(std::move(nodes));
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    session::execute_query(*graph, "CREATE INDEX s_i FOR (s:S) ON (s.i)", {});
    session::execute_query(*graph, "UNWIND range(0, 9999) AS i CREATE (:S {i: i})", {});
    session::execute_query(*graph,
                           "UNWIND range(0, 49999) AS k MATCH (a:S {i: k % 10000}) "
                           "MATCH (b:S {i: (k * 7 + 1) % 10000}) CREATE (a)-[:L]->(b)",
                           {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(
        *graph, "CALL apoc.refactor.cloneSubgraph($ns) YIELD output RETURN count(output)",
        params));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RefactorCloneSubgraph)->Unit(benchmark::kMillisecond)->Iterations(5);
// 100,000 nodes holding 100 distinct values moved into category nodes.
BENCHMARK_CAPTURE(BM_Refactor, categorize_100k,
                  {"UNWIND range(0, 99999) AS i CREATE (:V {c: i % 100})"},
                  "CALL apoc.refactor.categorize('c', 'IN', true, 'Cat', 'name') RETURN 1")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Refactor, rename_label_1m, {"UNWIND range(1, 1000000) AS i CREATE (:Old)"},
                  "CALL apoc.refactor.rename.label('Old', 'New') YIELD total RETURN total")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- Tail procedures: weighted and simple paths, metadata rows, distinct values.

// A 1,000 x 1,000 grid with relationships right and down, each with a random Float weight w:
// the far corner is the dearest node, so the search settles nearly every node before it.
void BM_DijkstraGrid1000(benchmark::State& state, const char* query) {
  libraries::register_libraries();
  constexpr std::uint64_t kSide = 1000;
  core::GraphStore graph;
  for (std::uint64_t i = 0; i < kSide * kSide; ++i) graph.create_node({"G"}, {});
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> weight(1.0, 10.0);
  for (std::uint64_t r = 0; r < kSide; ++r) {
    for (std::uint64_t c = 0; c < kSide; ++c) {
      const std::uint64_t id = r * kSide + c;
      if (c + 1 < kSide) graph.create_edge(id, id + 1, "E", {{"w", core::PropertyValue(weight(random))}});
      if (r + 1 < kSide) graph.create_edge(id, id + kSide, "E", {{"w", core::PropertyValue(weight(random))}});
    }
  }
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK_CAPTURE(BM_DijkstraGrid1000, weights,
                  "MATCH (s), (t) WHERE id(s) = 0 AND id(t) = 999999 "
                  "CALL apoc.algo.dijkstra(s, t, 'E>', 'w') YIELD weight RETURN weight")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// The same search with every relationship costing 1.0 (no property is read): the search's own
// share of the time.
BENCHMARK_CAPTURE(BM_DijkstraGrid1000, no_weights,
                  "MATCH (s), (t) WHERE id(s) = 0 AND id(t) = 999999 "
                  "CALL apoc.algo.dijkstra(s, t, 'E>', 'absent') YIELD weight RETURN weight")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Every simple path of at most 5 relationships between two nodes of a 10-regular graph of
// 100,000 nodes (five relationships out of each node, walked both ways).
void BM_AllSimplePaths10Regular(benchmark::State& state) {
  libraries::register_libraries();
  constexpr std::uint64_t kNodes = 100'000;
  core::GraphStore graph;
  for (std::uint64_t i = 0; i < kNodes; ++i) graph.create_node({"V"}, {});
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    for (std::uint64_t k = 0; k < 5; ++k) graph.create_edge(i, (i + 97 * k + 1) % kNodes, "T", {});
  }
  const char* query = "MATCH (s), (t) WHERE id(s) = 0 AND id(t) = 3 "
                      "CALL apoc.algo.allSimplePaths(s, t, '', 6) YIELD path RETURN count(path)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_AllSimplePaths10Regular)->Unit(benchmark::kMillisecond);

// 1,000,000 nodes in 20 labels, two properties each: the metadata rows (sampled) and, for
// comparison, the type-properties rows they are made of.
core::GraphStore& labelled_million() {
  static std::unique_ptr<core::GraphStore> graph;
  if (!graph) {
    graph = std::make_unique<core::GraphStore>();
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
      graph->create_node({"L" + std::to_string(i % 20)},
                         {{"i", core::PropertyValue(i)}, {"s", core::PropertyValue("x")}});
    }
  }
  return *graph;
}

void BM_Tail1M(benchmark::State& state, const char* query) {
  libraries::register_libraries();
  core::GraphStore& graph = labelled_million();
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK_CAPTURE(BM_Tail1M, meta_data, "CALL apoc.meta.data() YIELD label RETURN count(label)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tail1M, node_type_properties,
                  "CALL apoc.meta.nodeTypeProperties() YIELD nodeType RETURN count(nodeType)")
    ->Unit(benchmark::kMillisecond);

// Every node of one label of 1,000,000, holding 1,000 distinct values.
void BM_DistinctCount1M(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  for (std::int64_t i = 0; i < 1'000'000; ++i) graph.create_node({"V"}, {{"v", core::PropertyValue(i % 1000)}});
  const char* query = "CALL apoc.schema.properties.distinctCount('V', 'v') YIELD count "
                      "RETURN sum(count)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_DistinctCount1M)->Unit(benchmark::kMillisecond);

// Virtual values, grouping, generators and truncation.

// 1,000,000 nodes in 1,000 groups of one property k, 3,000,000 relationships of one type: one
// property read per node and one adjacency walk per node. Local: node i links to i + 1, i + 2 and
// i + 3, so 3,000 group pairs; random: random ends, so nearly every one of the 1,000,000 pairs of
// groups becomes a virtual relationship and a row.
void BM_NodesGroup1M(benchmark::State& state, bool random_ends) {
  libraries::register_libraries();
  core::GraphStore graph;
  std::mt19937_64 random(7);
  constexpr std::uint64_t kNodes = 1'000'000;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    graph.create_node({"N"}, {{"k", core::PropertyValue(static_cast<std::int64_t>(i % 1000))}});
  }
  for (std::uint64_t i = 0; i < 3 * kNodes; ++i) {
    const std::uint64_t from = random_ends ? random() % kNodes : i / 3;
    const std::uint64_t to = random_ends ? random() % kNodes : (i / 3 + i % 3 + 1) % kNodes;
    graph.create_edge(from, to, "R", {});
  }
  const char* query = "CALL apoc.nodes.group(['*'], ['k']) YIELD node RETURN count(node)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK_CAPTURE(BM_NodesGroup1M, local, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_NodesGroup1M, random, true)->Unit(benchmark::kMillisecond)->Iterations(3);

// A generated graph into a fresh store per iteration; the UNWIND form creates the same nodes and
// relationships as the complete graph does, for comparison.
void BM_Generate(benchmark::State& state, std::vector<const char*> setup, const char* query) {
  libraries::register_libraries();
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    for (const char* statement : setup) session::execute_query(*graph, statement, {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(*graph, query, {}));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_Generate, ba_100k_3, std::vector<const char*>{},
                  "CALL apoc.generate.ba(100000, 3)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Generate, complete_1000, std::vector<const char*>{},
                  "CALL apoc.generate.complete(1000)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Generate, complete_1000_by_unwind,
                  std::vector<const char*>{"UNWIND range(0, 999) AS i CREATE (:Person {i: i})",
                                           "CREATE INDEX FOR (n:Person) ON (n.i)"},
                  "UNWIND range(0, 998) AS i MATCH (a:Person {i: i}) "
                  "UNWIND range(i + 1, 999) AS j MATCH (b:Person {i: j}) CREATE (a)-[:FRIEND_OF]->(b)")
    ->Unit(benchmark::kMillisecond);

// 1,000,000 nodes and 2,000,000 relationships emptied; the graph is built untimed.
void BM_Truncate1M(benchmark::State& state) {
  libraries::register_libraries();
  std::mt19937_64 random(11);
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    for (std::int64_t i = 0; i < 1'000'000; ++i) graph->create_node({"N"}, {});
    for (std::int64_t i = 0; i < 2'000'000; ++i) {
      graph->create_edge(random() % 1'000'000, random() % 1'000'000, i % 2 ? "A" : "B", {});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(*graph, "CALL apoc.periodic.truncate()", {}));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Truncate1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 maps into virtual nodes.
void BM_VirtualNodes100k(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  const char* query = "CALL apoc.create.vNodes(['V'], $maps) YIELD node RETURN count(node)";
  CypherValue::List maps;
  for (std::int64_t i = 0; i < 100'000; ++i) {
    CypherValue::Map map;
    map.emplace("i", CypherValue::integer(i));
    maps.push_back(CypherValue::map(std::move(map)));
  }
  session::ParameterMap params;
  params.emplace("maps", CypherValue::list(std::move(maps)));
  const session::PreparedQuery prepared = session::prepare_query(graph, query, params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  }
}
BENCHMARK(BM_VirtualNodes100k)->Unit(benchmark::kMillisecond);

// ---- Path trees, virtual graphs, documents, node lists and JSON properties.

// 10,000 paths of five relationships from one root, each over nodes of its own: one tree of
// 50,001 nodes, every node read from the store once.
void BM_ToTree10kPaths(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  const std::uint64_t root = graph.create_node({"R"}, {});
  CypherValue::List paths;
  for (int p = 0; p < 10'000; ++p) {
    PathValue path;
    path.nodes.push_back(CypherValue::node_ref(root));
    std::uint64_t previous = root;
    for (int step = 0; step < 5; ++step) {
      const std::uint64_t next = graph.create_node({"N"}, {{"i", core::PropertyValue(step)}});
      const std::uint64_t edge = graph.create_edge(previous, next, "NEXT", {});
      const std::uint32_t type = graph.interner().lookup("NEXT").value_or(0);
      path.edges.push_back(CypherValue::edge_ref({edge, type, previous, next}));
      path.nodes.push_back(CypherValue::node_ref(next));
      previous = next;
    }
    paths.push_back(CypherValue::path(std::move(path)));
  }
  session::ParameterMap params;
  params.emplace("ps", CypherValue::list(std::move(paths)));
  const char* query = "CALL apoc.convert.toTree($ps) YIELD value RETURN value._id AS id";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, params);
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
}
BENCHMARK(BM_ToTree10kPaths)->Unit(benchmark::kMillisecond);

// About 1 MB of JSON: 5,000 items, each holding one nested object, 10,001 objects in all.
std::string document_1mb() {
  std::string text = R"({"type": "Root", "items": [)";
  for (int i = 0; i < 5'000; ++i) {
    if (i > 0) text += ", ";
    text += R"({"id": )" + std::to_string(i) +
            R"(, "type": "Item", "name": "item number )" + std::to_string(i) +
            R"(", "tags": ["a", "b", "c"], "score": 0.5, "text": "lorem ipsum dolor sit amet )"
            R"(consectetur adipiscing elit sed do eiusmod tempor incididunt", "part": {"id": )" +
            std::to_string(i) + R"(, "weight": 12.25, "note": "a nested object with a few )"
            R"(words of text in it to fill the line"}})";
  }
  return text + "]}";
}

void BM_FromDocument1MB(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  session::ParameterMap params;
  params.emplace("doc", CypherValue::string(document_1mb()));
  const char* query =
      "CALL apoc.graph.fromDocument($doc) YIELD graph RETURN graph.name AS n";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, params);
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(params.at("doc").as_string().size()));
}
BENCHMARK(BM_FromDocument1MB)->Unit(benchmark::kMillisecond);

// The reader alone on the same text, for the ratio.
void BM_ParseDocument1MB(benchmark::State& state) {
  const std::string text = document_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(functions::parse_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseDocument1MB)->Unit(benchmark::kMillisecond);

// The cycles through 100 nodes of a 4-regular graph of 10,000 nodes (i -> i + 1 and i -> i + 7).
void BM_Cycles4Regular(benchmark::State& state) {
  libraries::register_libraries();
  constexpr std::uint64_t kNodes = 10'000;
  core::GraphStore graph;
  for (std::uint64_t i = 0; i < kNodes; ++i) graph.create_node({"V"}, {});
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    graph.create_edge(i, (i + 1) % kNodes, "T", {});
    graph.create_edge(i, (i + 7) % kNodes, "T", {});
  }
  const char* query = "MATCH (n:V) WHERE id(n) < 100 WITH collect(n) AS ns "
                      "CALL apoc.nodes.cycles(ns) YIELD path RETURN count(path)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_Cycles4Regular)->Unit(benchmark::kMillisecond);

// A million nodes, of which the first 10,000 are taken.
void BM_FromDB1M(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  for (int i = 0; i < 1'000'000; ++i) graph.create_node({"V"}, {});
  const char* query = "CALL apoc.graph.fromDB() YIELD graph RETURN size(graph.nodes)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_FromDB1M)->Unit(benchmark::kMillisecond);

// A small map stored as JSON text on each of 100,000 nodes.
void BM_SetJsonProperty100k(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph = graph_of("UNWIND range(1, 100000) AS i CREATE (:L {i: i})");
  const char* query =
      "MATCH (n:L) CALL apoc.convert.setJsonProperty(n, 'j', {i: n.i, tags: ['a', 'b']}) "
      "RETURN count(*)";
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(graph, query, {}));
}
BENCHMARK(BM_SetJsonProperty100k)->Unit(benchmark::kMillisecond);

// ---- Procedures that reach outside the graph: log lines, paths by distance, static values, the
// example graph, JSON over loopback HTTP.

std::vector<std::string> ten_thousand_log_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 10'000; ++i) {
      out.push_back("2026-01-01T00:00:00.000000Z  INFO lumivale_server::bolt: line " +
                    std::to_string(i));
    }
    return out;
  }();
  return lines;
}

void BM_LogStream(benchmark::State& state, bool from_file) {
  libraries::register_libraries();
  lumivale::apoc::set_log_lines_source(&ten_thousand_log_lines);
  const std::string file =
      (std::filesystem::temp_directory_path() / "apoc_bench_log_stream.log").string();
  if (from_file) {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : ten_thousand_log_lines()) out << line << '\n';
  }
  core::GraphStore graph;
  const std::string query = "CALL apoc.log.stream('" + (from_file ? file : "nosuchfile") +
                            "') YIELD line RETURN count(line)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
  lumivale::apoc::set_log_lines_source(nullptr);
  std::filesystem::remove(file);
}
BENCHMARK_CAPTURE(BM_LogStream, buffer10k, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LogStream, file10k, true)->Unit(benchmark::kMillisecond);

// 10,000 paths of 10 nodes, each node with a point, handed over as a parameter.
void BM_SortByDistance10kPaths(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  session::execute_query(graph,
                         "UNWIND range(0, 99999) AS i CREATE (:P {name: i, "
                         "p: point({x: toFloat(i % 97), y: toFloat(i % 89)})})",
                         {});
  std::vector<std::uint64_t> ids;
  for (const auto& record :
       session::execute_query(graph, "MATCH (n:P) RETURN id(n) ORDER BY n.name", {}).records) {
    ids.push_back(static_cast<std::uint64_t>(record[0].as_int()));
  }
  CypherValue::List paths;
  for (std::size_t path = 0; path < 10'000; ++path) {
    PathValue value;
    for (std::size_t i = 0; i < 10; ++i) {
      value.nodes.push_back(CypherValue::node_ref(ids[path * 10 + i]));
    }
    paths.push_back(CypherValue::path(std::move(value)));
  }
  session::ParameterMap params;
  params.emplace("ps", CypherValue::list(std::move(paths)));
  const char* query =
      "CALL apoc.spatial.sortByDistance($ps) YIELD distance RETURN count(distance)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  }
}
BENCHMARK(BM_SortByDistance10kPaths)->Unit(benchmark::kMillisecond);

void fill_static_store() {
  static const bool filled = [] {
    for (int i = 0; i < 100'000; ++i) {
      functions::static_store_set("bench." + std::to_string(i), CypherValue::integer(i));
    }
    return true;
  }();
  benchmark::DoNotOptimize(filled);
}

void BM_StaticList100k(benchmark::State& state) {
  libraries::register_libraries();
  fill_static_store();
  core::GraphStore graph;
  const char* query = "CALL apoc.static.list('bench.') YIELD key RETURN count(key)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_StaticList100k)->Unit(benchmark::kMillisecond);

// The store's lookup of one key among 100,000, then the same through a whole statement.
void BM_StaticGetOneKey(benchmark::State& state) {
  fill_static_store();
  for (auto _ : state) benchmark::DoNotOptimize(functions::static_store_get("bench.4242"));
}
BENCHMARK(BM_StaticGetOneKey);

void BM_StaticGetStatement(benchmark::State& state) {
  libraries::register_libraries();
  fill_static_store();
  core::GraphStore graph;
  const char* query = "CALL apoc.static.get('bench.4242') YIELD value RETURN value";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_StaticGetStatement)->Unit(benchmark::kMicrosecond);

void BM_ExampleMovies(benchmark::State& state) {
  libraries::register_libraries();
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<core::GraphStore>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::execute_query(*graph, "CALL apoc.example.movies()", {}));
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExampleMovies)->Unit(benchmark::kMillisecond);

// A JSON array of about 1 MB from a loopback server, through the client and the JSON reader.
void BM_JsonParams1MB(benchmark::State& state) {
  libraries::register_libraries();
  std::string array = "[";
  for (int i = 0; array.size() < 1'000'000; ++i) {
    array += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"name\":\"item-" +
             std::to_string(i) + "\"}";
  }
  array += "]";
  cypher::testing::LoopbackHttp server(
      [&](const cypher::testing::SeenRequest&) { return cypher::testing::ok(array); });
  core::GraphStore graph;
  const std::string query = "CALL apoc.load.jsonParams('" + server.url("/a") +
                            "', null, null) YIELD value RETURN count(value)";
  const session::PreparedQuery prepared = session::prepare_query(graph, query, {});
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, {}));
}
BENCHMARK(BM_JsonParams1MB)->Unit(benchmark::kMillisecond);

}  // namespace
