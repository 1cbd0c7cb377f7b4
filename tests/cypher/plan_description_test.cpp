// EXPLAIN's plan description: each plan kind's operator name, its details with their presence
// rules and text forms, and its children in order.
#include <gtest/gtest.h>

#include "cypher/executor/describe_plan.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::planner;
using cypher::testing::parse_expr;

namespace {

std::string described(const LogicalPlan& plan) {
  return debug_value_text(executor::describe_plan(plan));
}

PlanBox empty() { return box(LogicalPlan(EmptyRow{})); }

constexpr const char* kEmpty = "{args: {}, children: [], operatorType: 'EmptyRow'}";

std::string unary(const std::string& name, const std::string& args) {
  return "{args: {" + args + "}, children: [" + kEmpty + "], operatorType: '" + name + "'}";
}

std::string leaf(const std::string& name, const std::string& args) {
  return "{args: {" + args + "}, children: [], operatorType: '" + name + "'}";
}

TEST(PlanDescription, KindsDetailsAndChildren) {
  struct Case {
    LogicalPlan plan;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({LogicalPlan(EmptyRow{}), kEmpty});
  cases.push_back({LogicalPlan(AllNodesScan{"n", std::string("L")}),
                   leaf("AllNodesScan", "label: 'L', variable: 'n'")});
  cases.push_back(
      {LogicalPlan(AllNodesScan{"n", std::nullopt}), leaf("AllNodesScan", "variable: 'n'")});
  {
    ExpandAll e;
    e.input = empty();
    e.from = "a";
    e.to = "b";
    e.types = {"A", "B"};
    cases.push_back(
        {LogicalPlan(std::move(e)), unary("Expand(All)", "from: 'a', to: 'b', types: 'A|B'")});
  }
  {
    ExpandBoth e;
    e.input = empty();
    e.from = "a";
    e.rel = "r";
    e.to = "b";
    cases.push_back(
        {LogicalPlan(std::move(e)), unary("Expand(Both)", "from: 'a', rel: 'r', to: 'b'")});
  }
  {
    DistinctExpand d;
    d.input = empty();
    d.from = "a";
    d.to = "b";
    d.min_hops = 0;
    d.max_hops = 3;
    d.direction = Direction::Both;
    d.global_dedup = true;
    d.target_filter = parse_expr("true");
    cases.push_back({LogicalPlan(std::move(d)),
                     unary("DistinctExpand",
                           "direction: 'Both', from: 'a', global_dedup: 'true', max_hops: 3, "
                           "min_hops: 0, target_filter: 'true', to: 'b'")});
  }
  {
    Filter f;
    f.input = empty();
    f.predicate = parse_expr("n.v > 1");
    cases.push_back({LogicalPlan(std::move(f)),
                     unary("Filter",
                           "predicate: 'Comparison(Property(Variable(\"n\"), \"v\"), [(Gt, "
                           "Literal(Integer(1)))])'")});
  }
  {
    Projection p;
    p.input = empty();
    p.columns.push_back({parse_expr("n"), std::nullopt, std::string("n")});
    p.columns.push_back({parse_expr("n.v"), std::string("v"), std::nullopt});
    cases.push_back({LogicalPlan(std::move(p)), unary("Projection", "columns: 'n, v'")});
  }
  {
    Sort s;
    s.input = empty();
    s.items.push_back({parse_expr("x"), true});
    cases.push_back({LogicalPlan(std::move(s)), unary("Sort", "")});
  }
  {
    Limit l;
    l.input = empty();
    l.count = parse_expr("3");
    cases.push_back({LogicalPlan(std::move(l)), unary("Limit", "")});
  }
  {
    Union u;
    u.left = empty();
    u.right = box(LogicalPlan(AllNodesScan{"n", std::nullopt}));
    u.all = false;
    cases.push_back({LogicalPlan(std::move(u)),
                     std::string("{args: {all: false}, children: [") + kEmpty + ", " +
                         leaf("AllNodesScan", "variable: 'n'") + "], operatorType: 'Union'}"});
  }
  {
    Unwind u;
    u.input = empty();
    u.alias = "x";
    cases.push_back({LogicalPlan(std::move(u)), unary("Unwind", "alias: 'x'")});
  }
  {
    CreateNode c;
    c.input = empty();
    c.labels = {"A", "B"};
    cases.push_back({LogicalPlan(std::move(c)), unary("CreateNode", "labels: 'A:B'")});
  }
  {
    Delete d;
    d.input = empty();
    cases.push_back({LogicalPlan(std::move(d)), unary("Delete", "")});
  }
  {
    NodeByIdRangeScan r;
    r.variable = "n";
    r.upper = parse_expr("5");
    cases.push_back({LogicalPlan(std::move(r)),
                     leaf("NodeByIdRangeScan",
                          "lower: '-\u221e', upper: 'Literal(Integer(5))', variable: 'n'")});
  }
  {
    EdgeTypeScan e;
    e.from = "a";
    e.to = "b";
    cases.push_back(
        {LogicalPlan(std::move(e)), leaf("EdgeTypeScan",
                                         "direction: 'Outgoing', edge_types: '', from: 'a', "
                                         "to: 'b'")});
  }
  {
    CreateConstraint c;
    c.name = "c";
    c.label = "T";
    c.property = "p";
    c.extra_properties = {"q"};
    c.kind = "UNIQUE";
    c.on_relationship = true;
    cases.push_back({LogicalPlan(std::move(c)),
                     leaf("CreateConstraint",
                          "name: 'c', property: 'p, q', relationshipType: 'T', type: 'UNIQUE'")});
  }
  {
    CallSubquery c;
    c.input = empty();
    c.body = empty();
    c.imports = std::vector<std::string>{};
    cases.push_back({LogicalPlan(std::move(c)), std::string("{args: {imports: []}, children: [") +
                                                    kEmpty + ", " + kEmpty +
                                                    "], operatorType: 'CallSubquery'}"});
  }
  {
    ShortestPath s;
    s.input = empty();
    s.from = "a";
    s.to = "b";
    s.all = true;
    cases.push_back(
        {LogicalPlan(std::move(s)), unary("AllShortestPaths", "all: true, from: 'a', to: 'b'")});
  }
  cases.push_back({LogicalPlan(ShowIndexes{}), leaf("ShowIndexes", "")});
  for (const Case& c : cases) EXPECT_EQ(described(c.plan), c.expected);
}

}  // namespace
