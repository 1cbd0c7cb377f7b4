// Subquery expressions on one core over an in-memory store: a pattern predicate over 1,000,000
// anchored nodes with 4 relationships each, COUNT { } over 100,000 outer rows, and a body served
// from the text map in a new statement, a bound node matched again alone; bodies whose pattern is
// pinned by an id or by an outer row's value at either end, each beside the form that reads the
// same without a body (or pinned at its first node).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/subquery/subquery_plan_cache.h"

namespace {

using namespace lumivale;

// n nodes labelled L, each with 4 relationships of type T to nodes labelled M.
core::GraphStore& anchored_graph(std::uint64_t n) {
  static std::map<std::uint64_t, core::GraphStore*> graphs;
  auto& g = graphs[n];
  if (g == nullptr) {
    g = new core::GraphStore();
    const std::uint64_t m = g->create_node({"M"}, {});
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t a = g->create_node({"L"}, {});
      for (int k = 0; k < 4; ++k) g->create_edge(a, m, "T", {});
    }
  }
  return *g;
}

void run_statement(core::GraphStore& graph, const std::string& text, benchmark::State& state) {
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const auto compiled = cypher::executor::compile_query(text, graph);
  for (auto _ : state) {
    auto result = cypher::executor::run_plan(compiled.plan, graph);
    benchmark::DoNotOptimize(result);
  }
}

void BM_PatternPredicateShortcut(benchmark::State& state) {
  run_statement(anchored_graph(1'000'000), "MATCH (a:L) WHERE (a)-[:T]->(:M) RETURN count(*)",
                state);
}
BENCHMARK(BM_PatternPredicateShortcut)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same scan, filter and count with a predicate that reads no relationship: what the pattern
// predicate costs is the difference.
void BM_PatternPredicateBaseline(benchmark::State& state) {
  run_statement(anchored_graph(1'000'000), "MATCH (a:L) WHERE a.x IS NULL RETURN count(*)", state);
}
BENCHMARK(BM_PatternPredicateBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CountSubqueryGeneral(benchmark::State& state) {
  run_statement(anchored_graph(100'000), "MATCH (a:L) RETURN sum(COUNT { (a)-->() })", state);
}
BENCHMARK(BM_CountSubqueryGeneral)->Unit(benchmark::kMillisecond)->Iterations(5);

// EXISTS and COUNT (around a comparison) nested 999 deep over one node: each level
// is planned and keyed once, so the statement grows linearly with the depth (it took seconds and
// gigabytes when every level copied and rendered everything inside it). CALL bodies nested 1000
// deep: each level's run copies its own level only (copying every level below it again took
// seconds and hundreds of megabytes). FOREACH nested 999 deep: likewise, each level's run copies
// its own body's level.
std::string nested(int levels, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += "true";
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

void BM_DeepNestedSubqueries(benchmark::State& state) {
  core::GraphStore graph;
  graph.create_node({}, {});
  std::string text;
  if (state.range(0) == 0) {
    text = "MATCH (a) RETURN " + nested(999, "EXISTS { MATCH (a) WHERE ", " }");
  } else if (state.range(0) == 1) {
    text = "MATCH (a) RETURN " + nested(999, "COUNT { MATCH (a) WHERE ", " } > 0");
  } else if (state.range(0) == 2) {
    text = "MATCH (a) ";
    for (int i = 0; i < 1000; ++i) text += "CALL { ";
    text += "SET a.x = 1";
    for (int i = 0; i < 1000; ++i) text += " }";
    text += " RETURN a";
  } else {
    text = "MATCH (a) ";
    for (int i = 0; i < 999; ++i) text += "FOREACH (x IN [1] | ";
    text += "SET a.x = x";
    for (int i = 0; i < 999; ++i) text += ")";
  }
  for (auto _ : state) {
    cypher::eval::QueryContext context;
    cypher::eval::QueryContextGuard guard(context);
    const auto compiled = cypher::executor::compile_query(text, graph);
    auto result = cypher::executor::run_plan(compiled.plan, graph);
    benchmark::DoNotOptimize(result);
    cypher::eval::reset_query_thread_state();
  }
}
BENCHMARK(BM_DeepNestedSubqueries)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Every node matched again alone in a body, over 5,000 nodes: tested in the outer row, once per
// row (a scan per row made this seconds).
void BM_BoundNodeMatchedAgain(benchmark::State& state) {
  static core::GraphStore* graph = [] {
    auto* g = new core::GraphStore();
    core::build_label_graph(*g, 5000);
    return g;
  }();
  run_statement(*graph,
                state.range(0) == 0 ? "MATCH (n) WHERE EXISTS { MATCH (n) } RETURN count(*)"
                                    : "MATCH (n) RETURN sum(COUNT { MATCH (n) })",
                state);
}
BENCHMARK(BM_BoundNodeMatchedAgain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A new statement whose body the text map already holds: one evaluation, planning skipped.
void BM_StatementCacheHit(benchmark::State& state) {
  core::GraphStore graph;
  graph.create_node({"L"}, {});
  run_statement(graph, "MATCH (a:L) RETURN EXISTS { (a)-->() }", state);
}
BENCHMARK(BM_StatementCacheHit)->Unit(benchmark::kMicrosecond);

// n nodes labelled L and nothing else.
core::GraphStore& labelled_graph(std::uint64_t n) {
  static std::map<std::uint64_t, core::GraphStore*> graphs;
  auto& g = graphs[n];
  if (g == nullptr) {
    g = new core::GraphStore();
    for (std::uint64_t i = 0; i < n; ++i) g->create_node({"L"}, {});
  }
  return *g;
}

void BM_ExistsBodyIdSeek(benchmark::State& state) {
  run_statement(labelled_graph(5000),
                "MATCH (n) WHERE EXISTS { MATCH (m) WHERE id(m) = 999999 } RETURN count(*)", state);
}
BENCHMARK(BM_ExistsBodyIdSeek)->Unit(benchmark::kMillisecond);

// The reference: the same id seek as an OPTIONAL MATCH.
void BM_OptionalMatchIdSeek(benchmark::State& state) {
  run_statement(labelled_graph(5000),
                "MATCH (n) OPTIONAL MATCH (m) WHERE id(m) = 999999 RETURN count(*)", state);
}
BENCHMARK(BM_OptionalMatchIdSeek)->Unit(benchmark::kMillisecond);

// 1,000 people with an index on id, person i linked to person i + 1 through a chain
// (i)<-[:C]-(:X)-[:R]->(:Y)-[:C]->(i + 1).
core::GraphStore& chain_graph() {
  static core::GraphStore* g = [] {
    auto* graph = new core::GraphStore();
    constexpr int kPeople = 1000;
    std::vector<std::uint64_t> people;
    for (int i = 0; i < kPeople; ++i) {
      people.push_back(graph->create_node({"Person"}, {{"id", core::PropertyValue(i)}}));
    }
    for (int i = 0; i < kPeople; ++i) {
      const std::uint64_t x = graph->create_node({"X"}, {});
      const std::uint64_t y = graph->create_node({"Y"}, {});
      graph->create_edge(x, people[i], "C", {});
      graph->create_edge(x, y, "R", {});
      graph->create_edge(y, people[(i + 1) % kPeople], "C", {});
    }
    graph->create_index("person_id", "Person", "id");
    return graph;
  }();
  return *g;
}

void BM_ComprehensionPinnedAtLastNode(benchmark::State& state) {
  run_statement(chain_graph(),
                "MATCH (p:Person) RETURN sum(size([(a:Person)<-[:C]-(:X)-[:R]->(:Y)-[:C]->"
                "(b:Person) WHERE b.id = p.id | 1]))",
                state);
}
BENCHMARK(BM_ComprehensionPinnedAtLastNode)->Unit(benchmark::kMillisecond);

// The reference: the same chain pinned at its first node.
void BM_ComprehensionPinnedAtFirstNode(benchmark::State& state) {
  run_statement(chain_graph(),
                "MATCH (p:Person) RETURN sum(size([(a:Person)<-[:C]-(:X)-[:R]->(:Y)-[:C]->"
                "(b:Person) WHERE a.id = p.id | 1]))",
                state);
}
BENCHMARK(BM_ComprehensionPinnedAtFirstNode)->Unit(benchmark::kMillisecond);

void BM_ComprehensionPinnedByEither(benchmark::State& state) {
  run_statement(chain_graph(),
                "MATCH (p:Person) RETURN sum(size([(a:Person)<-[:C]-(:X)-[:R]->(:Y)-[:C]->"
                "(b:Person) WHERE a.id = p.id OR b.id = p.id | 1]))",
                state);
}
BENCHMARK(BM_ComprehensionPinnedByEither)->Unit(benchmark::kMillisecond);

// Pinned by an OR of conjunctions whose values are computed from the outer row: a seek per
// disjunct per outer row, against the AND form's one.
void BM_ComprehensionPinnedByComputedOr(benchmark::State& state) {
  run_statement(chain_graph(),
                "MATCH (p:Person) RETURN sum(size([(a:Person)<-[:C]-(:X)-[:R]->(:Y)-[:C]->"
                "(b:Person) WHERE (a.id = p.id AND b.id = p.id + 1) OR "
                "(a.id = p.id + 1 AND b.id = p.id) | 1]))",
                state);
}
BENCHMARK(BM_ComprehensionPinnedByComputedOr)->Unit(benchmark::kMillisecond);

void BM_ComprehensionPinnedByComputedEither(benchmark::State& state) {
  run_statement(chain_graph(),
                "MATCH (p:Person) RETURN sum(size([(a:Person)<-[:C]-(:X)-[:R]->(:Y)-[:C]->"
                "(b:Person) WHERE a.id = p.id OR a.id = p.id + 1 | 1]))",
                state);
}
BENCHMARK(BM_ComprehensionPinnedByComputedEither)->Unit(benchmark::kMillisecond);

// The reference: the AND form.
void BM_ComprehensionPinnedByComputedAnd(benchmark::State& state) {
  run_statement(chain_graph(),
                "MATCH (p:Person) RETURN sum(size([(a:Person)<-[:C]-(:X)-[:R]->(:Y)-[:C]->"
                "(b:Person) WHERE a.id = p.id AND b.id = p.id + 1 | 1]))",
                state);
}
BENCHMARK(BM_ComprehensionPinnedByComputedAnd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
