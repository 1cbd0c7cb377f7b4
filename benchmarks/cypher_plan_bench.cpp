// Planning a typical read query, deep-copying a plan and one identity pass of the mapper; the
// parse and plan times of a conditional query with many WHEN branches and of one SET with many
// items.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/parser/parse_query.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/query_planner.h"
#include "cypher/session/session.h"

namespace {

using lumivale::cypher::ast::RegularQuery;
using namespace lumivale::cypher::planner;

// Three pattern parts, a variable-length relationship, WHERE, aggregation and ORDER BY.
const std::string kQuery =
    "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b:Person), (b)-[:LIVES_IN]->(c:City), "
    "(c)<-[:IN]-(d:Shop) WHERE b.age > 30 AND d.open "
    "RETURN c.name AS city, count(DISTINCT b) AS people ORDER BY people DESC LIMIT 10";

void BM_PlanQuery(benchmark::State& state) {
  const auto parsed = lumivale::cypher::parser::parse_query(kQuery);
  const RegularQuery& query = *parsed.statement.as<RegularQuery>();
  const LabelPropertySet hints{{"Person", "name"}};
  for (auto _ : state) {
    LogicalPlan plan = plan_query(query, hints);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanQuery);

// Filters over expansions over a scan: `nodes` plan nodes in all.
LogicalPlan chain_plan(std::size_t nodes) {
  LogicalPlan plan = AllNodesScan{"n0", std::string("L")};
  for (std::size_t i = 1; i < nodes; ++i) {
    if (i % 2 == 1) {
      plan = ExpandAll{{box(std::move(plan)),
                        "n" + std::to_string(i - 1),
                        "r" + std::to_string(i),
                        "n" + std::to_string(i),
                        {"T"},
                        std::nullopt,
                        {}}};
    } else {
      lumivale::cypher::ast::Property prop{
          lumivale::cypher::ast::box(lumivale::cypher::ast::Variable{"n" + std::to_string(i)}),
          "x"};
      plan = Filter{box(std::move(plan)), std::move(prop)};
    }
  }
  return plan;
}

// Only the copy is timed; releasing it is not part of the measure.
void BM_ClonePlan200(benchmark::State& state) {
  const LogicalPlan plan = chain_plan(200);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    LogicalPlan copy = plan.clone();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(copy);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}
BENCHMARK(BM_ClonePlan200)->UseManualTime();

void BM_IdentityRewrite10000(benchmark::State& state) {
  LogicalPlan plan = chain_plan(10000);
  const auto identity = [](LogicalPlan p) { return p; };
  for (auto _ : state) {
    plan = LogicalPlan::rewrite_bottom_up_with(std::move(plan), identity);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_IdentityRewrite10000);

// The whole compile of `text` on an empty graph; counters split it into parsing and planning.
void compile_timed(benchmark::State& state, const std::string& text) {
  const lumivale::core::GraphStore graph;
  double parse_ms = 0, plan_ms = 0;
  for (auto _ : state) {
    auto traced = lumivale::cypher::session::prepare_query_timed(graph, text, {});
    benchmark::DoNotOptimize(traced);
    parse_ms += std::chrono::duration<double, std::milli>(traced.parsing_time).count();
    plan_ms += std::chrono::duration<double, std::milli>(traced.planning_time).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["plan_ms"] = plan_ms / n;
}

// WHEN $x = 0 THEN RETURN 0 AS v ... WHEN $x = N-1 THEN RETURN N-1 AS v ELSE RETURN -1 AS v
void BM_CompileConditionalBranches(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string n = std::to_string(i);
    text += "WHEN $x = " + n + " THEN RETURN " + n + " AS v ";
  }
  compile_timed(state, text + "ELSE RETURN -1 AS v");
}
BENCHMARK(BM_CompileConditionalBranches)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// MATCH (a) SET a.p0 = 0, ..., a.pN-1 = N-1
void BM_CompileSetItems(benchmark::State& state) {
  std::string text = "MATCH (a) SET ";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    if (i > 0) text += ", ";
    text += "a.p" + std::to_string(i) + " = " + std::to_string(i);
  }
  compile_timed(state, text);
}
BENCHMARK(BM_CompileSetItems)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
