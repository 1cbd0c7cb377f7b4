// The apoc.* chain: routing names through the four dispatchers, node creation by procedure
// against the CREATE clause, the nested statement runner, a runMany of 100 statements, and the
// updating procedures: merges by scan, property setting against SET, atomic adds and schema
// assertion.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/apoc_procedures/chain/dispatch.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/nested_query.h"
#include "cypher/libraries/register_libraries.h"
#include "cypher/procedure/apoc_names.h"
#include "cypher/session/session.h"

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
    for (const std::string& n : names) benchmark::DoNotOptimize(apoc_procedures::apoc_route(n));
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

}  // namespace
