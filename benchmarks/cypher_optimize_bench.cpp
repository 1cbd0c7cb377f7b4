// The optimizer: the whole pass sequence on a three-part read query with statistics, join
// ordering of 8 leaves and 12 predicates, costing a 1,000-node left-deep plan, and the wide
// patterns: 1,000 parts, and 30 labelled parts over a million nodes without statistics.
#include <benchmark/benchmark.h>

#include <string>

#include "core/graph/graph_store.h"
#include "cypher/optimizer/join_order/cost_model.h"
#include "cypher/optimizer/join_order/join_ordering.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/parser/parse_query.h"
#include "cypher/planner/plan_render.h"
#include "cypher/planner/plan_statement.h"

namespace {

using namespace lumivale::cypher;
using lumivale::core::GraphStore;
using planner::box;
using planner::LogicalPlan;

const std::string kQuery =
    "MATCH (a:Person)-[:KNOWS]->(b:Person), (c:City), (d:Shop)-[:IN]->(c) "
    "WHERE a.name = $name AND b.age > 30 AND b.city = c.name AND d.open AND id(a) > 3 "
    "RETURN c.name AS city, count(DISTINCT b) AS people ORDER BY people DESC LIMIT 10";

GraphStore& stats_graph() {
  static GraphStore* g = [] {
    auto* store = new GraphStore();
    std::uint64_t prev = 0;
    for (int i = 0; i < 2000; ++i) {
      const char* label = i % 4 == 0 ? "Person" : i % 4 == 1 ? "City" : i % 4 == 2 ? "Shop" : "X";
      const std::uint64_t id = store->create_node({label}, {});
      if (i > 0) store->create_edge(prev, id, i % 2 == 0 ? "KNOWS" : "IN", {});
      prev = id;
    }
    store->analyze_statistics({});
    return store;
  }();
  return *g;
}

void BM_OptimizePlan(benchmark::State& state) {
  const auto parsed = parser::parse_query(kQuery);
  const planner::LabelPropertySet hints{{"Person", "name"}};
  const LogicalPlan planned = planner::plan_statement(parsed.statement, hints);
  GraphStore& g = stats_graph();
  for (auto _ : state) {
    LogicalPlan plan = optimizer::optimize_plan(planned.clone(), g, hints);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_OptimizePlan)->Unit(benchmark::kMicrosecond);

// The clone alone, to subtract from the figure above.
void BM_ClonePlan(benchmark::State& state) {
  const auto parsed = parser::parse_query(kQuery);
  const LogicalPlan planned = planner::plan_statement(parsed.statement, {});
  for (auto _ : state) {
    LogicalPlan plan = planned.clone();
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_ClonePlan)->Unit(benchmark::kMicrosecond);

ast::Expr equality(const std::string& a, const std::string& b, const std::string& key) {
  ast::Comparison c;
  c.first = ast::box(ast::Property{ast::box(ast::Variable{a}), key});
  c.chain.emplace_back(ast::ComparisonOperator::Eq, ast::Property{ast::box(ast::Variable{b}), key});
  return c;
}

void BM_OrderJoins(benchmark::State& state) {
  GraphStore& g = stats_graph();
  const char* labels[] = {"Person", "City", "Shop", "X"};
  LogicalPlan block = planner::AllNodesScan{"v0", std::string(labels[0])};
  for (int i = 1; i < 8; ++i) {
    block = planner::CartesianProduct{
        box(std::move(block)),
        box(planner::AllNodesScan{"v" + std::to_string(i), std::string(labels[i % 4])})};
  }
  for (int k = 0; k < 12; ++k) {
    block = planner::Filter{box(std::move(block)),
                            equality("v" + std::to_string(k % 8), "v" + std::to_string((k + 3) % 8),
                                     "p" + std::to_string(k))};
  }
  for (auto _ : state) {
    LogicalPlan out = optimizer::order_joins(block.clone(), g);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OrderJoins)->Unit(benchmark::kMillisecond);

void BM_EstimateCost(benchmark::State& state) {
  GraphStore& g = stats_graph();
  LogicalPlan plan = planner::AllNodesScan{"n", std::string("Person")};
  for (int i = 1; i < 1000; ++i) {
    if (i % 2 == 0) {
      planner::ExpandAll e;
      e.input = box(std::move(plan));
      e.from = "n";
      e.rel = "r";
      e.to = "m";
      e.types = {"KNOWS"};
      plan = std::move(e);
    } else {
      plan = planner::Filter{box(std::move(plan)), equality("n", "m", "p")};
    }
  }
  for (auto _ : state) {
    auto c = optimizer::estimate_cost(plan, g);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_EstimateCost)->Unit(benchmark::kMicrosecond);

// Optimizing the plan of 1,000 unlabelled parts (greedy join ordering over 1,000 leaves).
void BM_OptimizeThousandParts(benchmark::State& state) {
  std::string text = "MATCH (n0)";
  for (int i = 1; i < 1000; ++i) text += ", (n" + std::to_string(i) + ")";
  const auto parsed = parser::parse_query(text + " RETURN 1 AS y");
  const LogicalPlan planned = planner::plan_statement(parsed.statement, {});
  GraphStore& g = stats_graph();
  for (auto _ : state) {
    LogicalPlan plan = optimizer::optimize_plan(planned.clone(), g, {});
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_OptimizeThousandParts)->Unit(benchmark::kMillisecond);

// Optimizing 30 labelled parts over 1,000,000 labelled nodes without statistics: every estimate
// counts a label's members, which must not copy them.
void BM_OptimizeThirtyPartsOverAMillionNodes(benchmark::State& state) {
  static GraphStore* g = [] {
    auto* store = new GraphStore();
    for (int i = 0; i < 1'000'000; ++i) store->create_node({i % 2 == 0 ? "A" : "B"}, {});
    return store;
  }();
  std::string text = "MATCH ";
  for (int i = 0; i < 30; ++i) {
    text += (i == 0 ? "(n" : ", (n") + std::to_string(i) + (i % 2 == 0 ? ":A)" : ":B)");
  }
  const auto parsed = parser::parse_query(text + " RETURN 1 AS y");
  const LogicalPlan planned = planner::plan_statement(parsed.statement, {});
  for (auto _ : state) {
    LogicalPlan plan = optimizer::optimize_plan(planned.clone(), *g, {});
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_OptimizeThirtyPartsOverAMillionNodes)->Unit(benchmark::kMillisecond);

// Planning a statement with many predicates over a few parts: each predicate is weighed for
// where it may stand (join ordering, chain reversal, the index union) against the plan below it.
void BM_OptimizeManyPredicates(benchmark::State& state) {
  const int predicates = static_cast<int>(state.range(0));
  std::string text =
      "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(e:Person), (c:City), (d:Shop)-[:IN]->(c) "
      "WHERE a.name = $name";
  const char* vars[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < predicates; ++i) {
    const std::string l = vars[i % 5];
    const std::string r = vars[(i + 2) % 5];
    const std::string k = "p" + std::to_string(i);
    text += i % 3 == 0   ? " AND " + l + "." + k + " = " + r + "." + k
            : i % 3 == 1 ? " AND " + l + "." + k + " > " + std::to_string(i)
                         : " AND " + l + "." + k + " / 2 < " + r + "." + k;
  }
  text += " RETURN c.name AS city, count(DISTINCT b) AS people";
  const auto parsed = parser::parse_query(text);
  const planner::LabelPropertySet hints{{"Person", "name"}};
  const LogicalPlan planned = planner::plan_statement(parsed.statement, hints);
  GraphStore& g = stats_graph();
  for (auto _ : state) {
    LogicalPlan plan = optimizer::optimize_plan(planned.clone(), g, hints);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_OptimizeManyPredicates)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
