// Join ordering on hand-built blocks over small stores: the shapes chosen, where predicates
// land, the switch to the greedy search, and the walk that finds the blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/optimizer/join_order/join_ordering.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

using optimizer::order_joins;
using planner::box;
using planner::LogicalPlan;
using testing::lines_in_order;

LogicalPlan scan(const std::string& v, const std::string& label) {
  return planner::AllNodesScan{v, label};
}
LogicalPlan product(LogicalPlan l, LogicalPlan r) {
  return planner::CartesianProduct{box(std::move(l)), box(std::move(r))};
}
ast::Expr prop(const std::string& v, const std::string& key) {
  return ast::Property{ast::box(ast::Variable{v}), key};
}
ast::Expr eq(ast::Expr a, ast::Expr b) {
  ast::Comparison c;
  c.first = ast::box(std::move(a));
  c.chain.emplace_back(ast::ComparisonOperator::Eq, std::move(b));
  return c;
}
LogicalPlan filter(ast::Expr p, LogicalPlan in) {
  return planner::Filter{box(std::move(in)), std::move(p)};
}
std::string text(const LogicalPlan& p) { return planner::render_plan_tree(p); }

class JoinOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 100; ++i) graph.create_node({"L0"}, {});
    for (int i = 0; i < 1000; ++i) graph.create_node({"L1"}, {});
    graph.create_node({"L2"}, {});
  }
  core::GraphStore graph;
};

TEST_F(JoinOrder, ThreeLeavesByCost) {
  const LogicalPlan block = product(product(scan("a", "L0"), scan("b", "L1")), scan("c", "L2"));
  EXPECT_TRUE(
      lines_in_order(text(order_joins(block.clone(), graph)),
                     {"CartesianProduct", "  AllNodesScan { variable: \"b\"", "  CartesianProduct",
                      "    AllNodesScan { variable: \"a\"", "    AllNodesScan { variable: \"c\""}));
}

TEST_F(JoinOrder, TwoLeavesKeepTheirOrderAndPredicatesLandLowest) {
  // Filter(a.id = b.id) over Filter(a.x = 1) over the product: a.x = 1 goes onto a's scan,
  // the equality directly above the product; leaf 0 stays on the left.
  LogicalPlan block = filter(eq(prop("a", "id"), prop("b", "id")),
                             filter(eq(prop("a", "x"), ast::Literal::integer(1)),
                                    product(scan("b", "L1"), scan("a", "L0"))));
  const std::string t = text(order_joins(std::move(block), graph));
  EXPECT_TRUE(
      lines_in_order(t, {"Filter { predicate: Comparison(Property(Variable(\"a\"), \"id\")",
                         "  CartesianProduct", "    AllNodesScan { variable: \"b\"",
                         "    Filter { predicate: Comparison(Property(Variable(\"a\"), \"x\")",
                         "      AllNodesScan { variable: \"a\""}))
      << t;
}

TEST_F(JoinOrder, PredicatesWithoutOrOutsideTheLeaves) {
  // No dependencies: above every leaf. An unbound variable: above the whole result.
  LogicalPlan block =
      filter(eq(prop("z", "q"), ast::Literal::integer(1)),
             filter(ast::Parameter{"flag"}, product(scan("a", "L0"), scan("b", "L1"))));
  const std::string t = text(order_joins(std::move(block), graph));
  EXPECT_TRUE(lines_in_order(
      t, {"Filter { predicate: Comparison(Property(Variable(\"z\")", "  CartesianProduct",
          "    Filter { predicate: Parameter(\"flag\")", "      AllNodesScan { variable: \"a\"",
          "    Filter { predicate: Parameter(\"flag\")", "      AllNodesScan { variable: \"b\""}))
      << t;
}

TEST_F(JoinOrder, FilteredLeafTravelsWithItsScan) {
  LogicalPlan block = product(filter(eq(prop("a", "x"), ast::Literal::integer(1)), scan("a", "L0")),
                              scan("b", "L1"));
  const std::string t = text(order_joins(std::move(block), graph));
  EXPECT_TRUE(
      lines_in_order(t, {"CartesianProduct", "  Filter", "    AllNodesScan { variable: \"a\"",
                         "  AllNodesScan { variable: \"b\""}))
      << t;
}

TEST_F(JoinOrder, NineLeavesSwitchToGreedy) {
  // Nine leaves: greedy, left-deep, starting from the cheapest leaf (the one L2 node).
  LogicalPlan block = scan("v0", "L1");
  for (int i = 1; i < 9; ++i) {
    block = product(std::move(block), scan("v" + std::to_string(i), i == 5 ? "L2" : "L1"));
  }
  const LogicalPlan out = order_joins(std::move(block), graph);
  const LogicalPlan* p = &out;
  int depth = 0;
  while (const auto* cp = p->as<planner::CartesianProduct>()) {
    EXPECT_NE(cp->right->kind(), LogicalPlan::Kind::CartesianProduct);
    p = cp->left.get();
    ++depth;
  }
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(p->as<planner::AllNodesScan>()->variable, "v5");
}

TEST_F(JoinOrder, NestedProductsAndTheWalk) {
  // A product below an expansion inside a leaf is ordered on its own.
  planner::ExpandAll e;
  e.input = box(product(product(scan("a", "L0"), scan("b", "L1")), scan("c", "L2")));
  e.from = "a";
  e.rel = "r";
  e.to = "d";
  LogicalPlan block = product(std::move(e), scan("x", "L2"));
  const std::string t = text(order_joins(std::move(block), graph));
  EXPECT_TRUE(lines_in_order(t, {"CartesianProduct", "  Expand(All)", "    CartesianProduct",
                                 "      AllNodesScan { variable: \"b\""}))
      << t;
  // Below an UNWIND the product is found but not walked into.
  LogicalPlan unwind = planner::Unwind{box(product(scan("a", "L0"), scan("b", "L1"))),
                                       ast::ListLiteral{}, "u", false};
  EXPECT_TRUE(optimizer::plan_contains_cartesian_product(unwind));
  const std::string before = text(unwind);
  EXPECT_EQ(text(optimizer::join_ordering_step(std::move(unwind), graph)), before);
  EXPECT_FALSE(optimizer::plan_contains_cartesian_product(scan("a", "L0")));
}

}  // namespace
}  // namespace lumivale::cypher
