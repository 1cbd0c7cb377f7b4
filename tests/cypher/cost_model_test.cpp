// The cost model's figures on hand-built plans over small stores, with and without statistics.
#include "cypher/optimizer/join_order/cost_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

using optimizer::estimate_cost;
using optimizer::estimate_rows;
using optimizer::predicate_selectivity;
using planner::box;
using planner::LogicalPlan;

LogicalPlan scan(const char* v, std::optional<std::string> label = std::nullopt) {
  return planner::AllNodesScan{v, std::move(label)};
}

LogicalPlan expand_all(LogicalPlan input, std::vector<std::string> types) {
  planner::ExpandAll e;
  e.input = box(std::move(input));
  e.from = "a";
  e.rel = "r";
  e.to = "b";
  e.types = std::move(types);
  return e;
}

ast::Expr where_of(const std::string& condition) {
  LogicalPlan plan = testing::plan_of("MATCH (a), (b) WHERE " + condition + " RETURN a");
  const auto* proj = plan.as<planner::Projection>();
  return proj->input->as<planner::Filter>()->predicate.clone();
}

TEST(CostModel, RowsWithoutStatistics) {
  core::GraphStore g;
  for (int i = 0; i < 30; ++i) g.create_node({"L"}, {});
  for (int i = 0; i < 70; ++i) g.create_node({}, {});
  EXPECT_DOUBLE_EQ(estimate_rows(scan("a", "L"), g), 30.0);
  EXPECT_DOUBLE_EQ(estimate_rows(scan("a"), g), 100.0);
  EXPECT_DOUBLE_EQ(estimate_rows(scan("a", "Nobody"), g), 1.0);  // raised to one row
  EXPECT_DOUBLE_EQ(estimate_rows(expand_all(scan("a", "L"), {"R"}), g), 60.0);
  EXPECT_DOUBLE_EQ(
      estimate_rows(planner::NodeIndexScan{"a", "L", "p", ast::Literal::integer(1)}, g), 1.0);
  core::GraphStore empty;
  EXPECT_DOUBLE_EQ(estimate_rows(scan("a"), empty), 1.0);
  // A Filter never estimates below one row.
  LogicalPlan f = planner::Filter{box(scan("a", "L")), where_of("a.x = 1")};
  EXPECT_DOUBLE_EQ(estimate_rows(f, g), 1.0);
}

TEST(CostModel, RowsWithStatistics) {
  core::GraphStore g;
  std::vector<std::uint64_t> sources;
  std::vector<std::uint64_t> targets;
  for (int i = 0; i < 10; ++i) sources.push_back(g.create_node({"S"}, {}));
  for (int i = 0; i < 50; ++i) targets.push_back(g.create_node({"D"}, {}));
  for (int i = 0; i < 100; ++i) g.create_edge(sources[i % 10], targets[i % 50], "T", {});
  g.analyze_statistics({});
  // 100 relationships, 10 sources, 50 targets.
  EXPECT_DOUBLE_EQ(estimate_rows(expand_all(scan("a", "S"), {"T"}), g), 10.0 * 10.0);
  planner::ExpandBoth both;
  both.input = box(scan("a", "S"));
  both.types = {"T"};
  EXPECT_DOUBLE_EQ(estimate_rows(LogicalPlan(std::move(both)), g), 10.0 * 10.0);
  planner::ExpandInto into;
  into.input = box(scan("a", "S"));
  into.types = {"T"};
  EXPECT_DOUBLE_EQ(estimate_rows(LogicalPlan(std::move(into)), g), 10.0 * 2.0);
  // A type the statistics lack uses the average degree, 100 / 60.
  EXPECT_DOUBLE_EQ(estimate_rows(expand_all(scan("a", "S"), {"U"}), g), 10.0 * 100.0 / 60.0);
  // Statistics of an empty graph keep the input estimate.
  core::GraphStore empty;
  empty.analyze_statistics({});
  EXPECT_DOUBLE_EQ(estimate_rows(expand_all(scan("a"), {"U"}), empty), 1.0);
  // Index seeks: no property entry gives 1% of the label.
  EXPECT_DOUBLE_EQ(
      estimate_rows(planner::NodeIndexScan{"a", "D", "p", ast::Literal::integer(1)}, g), 1.0);
  EXPECT_DOUBLE_EQ(
      estimate_rows(planner::NodeIndexRangeScan{"a", "D", "p", ast::Literal::integer(1),
                                                ast::ComparisonOperator::Gt},
                    g),
      50.0 * 0.33);
}

TEST(CostModel, LimitsSortsAndLiterals) {
  core::GraphStore g;
  for (int i = 0; i < 1000; ++i) g.create_node({}, {});
  const auto limited = [&](ast::Expr count, bool skip) {
    return skip ? LogicalPlan(planner::Skip{box(scan("a")), std::move(count)})
                : LogicalPlan(planner::Limit{box(scan("a")), std::move(count)});
  };
  EXPECT_DOUBLE_EQ(estimate_rows(limited(ast::Literal::integer(5), false), g), 5.0);
  EXPECT_DOUBLE_EQ(estimate_rows(limited(ast::Parameter{"n"}, false), g), 1000.0);
  EXPECT_DOUBLE_EQ(estimate_rows(limited(ast::Literal::floating(5.0), false), g), 1000.0);
  EXPECT_DOUBLE_EQ(estimate_rows(limited(ast::Literal::integer(2000), true), g), 0.0);
  // Sorting 1000 rows adds 1.5 r log2 r; one row adds nothing.
  LogicalPlan sorted = planner::Sort{box(scan("a")), {}};
  EXPECT_DOUBLE_EQ(estimate_cost(sorted, g).cost, 1000.0 + 1.5 * 1000.0 * std::log2(1000.0));
  LogicalPlan one =
      planner::Sort{box(planner::NodeByIdSeek{"a", std::nullopt, ast::Literal::integer(1)}), {}};
  EXPECT_DOUBLE_EQ(estimate_cost(one, g).cost, 1.0);
  // Id ranges: literal bounds, clamped at 0; a parameter upper bound assumes half the ids.
  EXPECT_DOUBLE_EQ(
      estimate_rows(planner::NodeByIdRangeScan{"a", std::nullopt, ast::Literal::integer(100),
                                               ast::Literal::integer(400)},
                    g),
      300.0);
  EXPECT_DOUBLE_EQ(estimate_rows(planner::NodeByIdRangeScan{"a", std::nullopt, std::nullopt,
                                                            ast::Expr(ast::Parameter{"p"})},
                                 g),
                   500.0);
  EXPECT_DOUBLE_EQ(
      estimate_rows(planner::NodeByIdRangeScan{"a", std::nullopt, ast::Literal::integer(-5),
                                               ast::Literal::integer(-9)},
                    g),
      1.0);
  // Point knn never passes 10 rows; a vector search with a parameter limit takes 10 per row.
  planner::NodePointIndexScan knn{"a", "L", "p", {}};
  knn.query.kind = planner::PointQuery::Kind::Knn;
  EXPECT_DOUBLE_EQ(estimate_rows(LogicalPlan(std::move(knn)), g), 10.0);
  planner::VectorSearch vs;
  vs.input = box(planner::EmptyRow{});
  vs.limit = ast::Parameter{"k"};
  EXPECT_DOUBLE_EQ(estimate_rows(LogicalPlan(std::move(vs)), g), 10.0);
}

TEST(CostModel, CostsOfJoins) {
  core::GraphStore g;
  for (int i = 0; i < 10; ++i) g.create_node({"A"}, {});
  for (int i = 0; i < 20; ++i) g.create_node({"B"}, {});
  LogicalPlan product = planner::CartesianProduct{box(scan("a", "A")), box(scan("b", "B"))};
  EXPECT_DOUBLE_EQ(estimate_cost(product, g).rows, 200.0);
  EXPECT_DOUBLE_EQ(estimate_cost(product, g).cost, 10.0 + 20.0 + 200.0);
  LogicalPlan hash = planner::HashJoin{box(scan("a", "A")), box(scan("b", "B")), {}, {}};
  EXPECT_DOUBLE_EQ(estimate_rows(hash, g), 10.0);  // max(0.01 * 200, min(10, 20))
  EXPECT_DOUBLE_EQ(estimate_cost(hash, g).cost, 10.0 + 20.0 + 15.0 + 10.0);
  // DISTINCT lowers the row estimate but not the row figure of the cost pair.
  planner::Projection proj;
  proj.input = box(scan("b", "B"));
  proj.distinct = true;
  LogicalPlan p = std::move(proj);
  EXPECT_DOUBLE_EQ(estimate_rows(p, g), 18.0);
  EXPECT_DOUBLE_EQ(estimate_cost(p, g).rows, 20.0);
  EXPECT_DOUBLE_EQ(estimate_cost(p, g).cost, 22.0);
}

TEST(CostModel, Selectivity) {
  struct Case {
    const char* condition;
    double expected;
  };
  const std::vector<Case> cases = {
      {"a.x = 1 AND b.y > 2", 0.01 * 0.33},
      {"a.x = 1 OR b.y > 2", 0.01 + 0.33 - 0.01 * 0.33},
      {"NOT a.x = 1", 0.99},
      {"1 < a.x < 5", 0.33 * 0.33},
      {"a.x <> 1", 0.99},
      {"a.x IN [1]", 0.05},
      {"a.x IS NULL", 0.05},
      {"a.x IS NOT NULL", 0.95},
      {"a.s STARTS WITH 'x'", 0.15},
      {"a.flag", 0.5},
      {"a.x + 1", 0.5},
      {"-a.x", 0.5},
      {"EXISTS { (a)-->() }", 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_NEAR(predicate_selectivity(where_of(c.condition)), c.expected, 1e-12);
  }
}

}  // namespace
}  // namespace lumivale::cypher
