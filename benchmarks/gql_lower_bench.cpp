// The GQL runner against the Cypher chain: compiling a ten-clause program in both dialects,
// expanding a two-step group of 1 to 10 repetitions, and one count over a million relationships
// run as GQL and as Cypher.
#include <benchmark/benchmark.h>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/session/session.h"
#include "gql/lower/lower.h"
#include "gql/gql_parser/parser.h"
#include "gql/runner/runner.h"

namespace lumivale {
namespace {

constexpr const char* kGqlProgram =
    "MATCH (a:P)-[:K]->(b) FILTER a.n > 1 LET c = a.n + b.n FOR x IN [1, 2] "
    "LET d = c * x FILTER d > 2 WITH a, d ORDER BY d LIMIT 10 MATCH (a)-[:K]->(e) "
    "LET f = e.n RETURN a.n AS n, d, f";
constexpr const char* kCypherText =
    "MATCH (a:P)-[:K]->(b) WITH * WHERE a.n > 1 WITH a, b, a.n + b.n AS c UNWIND [1, 2] AS x "
    "WITH a, b, c, x, c * x AS d WITH * WHERE d > 2 WITH a, d ORDER BY d LIMIT 10 "
    "MATCH (a)-[:K]->(e) WITH a, d, e, e.n AS f RETURN a.n AS n, d, f";

void BM_PrepareGqlTenClauses(benchmark::State& state) {
  core::GraphStore graph;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gql::prepare_gql_program(graph, kGqlProgram, {}));
  }
}
BENCHMARK(BM_PrepareGqlTenClauses)->Unit(benchmark::kMicrosecond);

void BM_CompileCypherTenClauses(benchmark::State& state) {
  core::GraphStore graph;
  for (auto _ : state) {
    cypher::eval::QueryContext context;
    cypher::eval::QueryContextGuard guard(context);
    benchmark::DoNotOptimize(cypher::executor::compile_query(kCypherText, graph));
  }
}
BENCHMARK(BM_CompileCypherTenClauses)->Unit(benchmark::kMicrosecond);

void BM_ExpandTwoStepGroupTenBodies(benchmark::State& state) {
  const gql::ProgramParse parsed =
      gql::parse_gql_program("MATCH (s:S)((a)-[:R]->(m)-[:R]->(b)){1,10} RETURN count(*) AS c");
  const auto& match = std::get<gql::MatchClause>(
      std::get<gql::CompositeQuery>(parsed.program->statements.front().node)
          .body.clauses.front()
          .node);
  for (auto _ : state) {
    std::size_t budget = gql::lower::kExpansionBudget;
    benchmark::DoNotOptimize(gql::lower::expand_ranged_match(match, budget));
  }
}
BENCHMARK(BM_ExpandTwoStepGroupTenBodies)->Unit(benchmark::kMicrosecond);

core::SharedGraph& million_edges() {
  static core::SharedGraph shared{core::GraphStore{}};
  static const bool built = [] {
    core::WriteTx tx = shared.begin_write();
    cypher::session::execute_query(
        tx, "UNWIND range(1, 1000000) AS i CREATE (:P {n: i})-[:K]->(:Q)", {});
    tx.commit();
    return true;
  }();
  (void)built;
  return shared;
}

void BM_CountMillionEdges(benchmark::State& state) {
  core::SharedGraph& shared = million_edges();
  const bool gql = state.range(0) == 1;
  const char* text = "MATCH (a:P)-[:K]->(b) RETURN count(*)";
  for (auto _ : state) {
    core::ReadTx tx = shared.begin_read();
    if (gql) {
      benchmark::DoNotOptimize(gql::run_gql_program(tx, text, {}));
    } else {
      benchmark::DoNotOptimize(cypher::session::execute_query(tx, text, {}));
    }
  }
  state.SetLabel(gql ? "gql" : "cypher");
}
BENCHMARK(BM_CountMillionEdges)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale

BENCHMARK_MAIN();
