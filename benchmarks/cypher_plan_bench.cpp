// Planning a typical read query, deep-copying a plan and one identity pass of the mapper.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "cypher/parser/parse_query.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/query_planner.h"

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

}  // namespace
