#include <gtest/gtest.h>

#include <string>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/create_operators.h"
#include "cypher/operators/delete_operator.h"
#include "eval_test_util.h"
#include "operator_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;
using testing::rows_of;
using testing::ScriptedInput;

CypherValue i(std::int64_t v) { return CypherValue::integer(v); }

// A store, a statement context and a layout of (x, n, m, r).
struct WriteFixture {
  core::GraphStore graph;
  eval::QueryContext context;
  eval::QueryContextGuard guard{context};
  frame::FrameLayout layout;

  WriteFixture() {
    for (const char* name : {"x", "n", "m", "r"}) {
      layout.add_variable(name, frame::kGenericBindingKind);
    }
  }
  std::vector<frame::Row> xs(std::vector<CypherValue> values) {
    return rows_of(layout, 0, std::move(values));
  }
  operators::OperatorPtr input(std::vector<frame::Row> rows) {
    return std::make_unique<ScriptedInput>(std::move(rows));
  }
  std::string pull_all(operators::PhysicalOperator& op, std::size_t* count = nullptr) {
    try {
      auto rows = operators::drain_operator(op, graph, layout);
      if (count != nullptr) *count = rows.size();
      return "ok";
    } catch (const CypherError& e) {
      return e.what();
    }
  }
  const eval::QueryStatistics& stats() const { return context.statistics; }
};

planner::CreateNode create_node(std::vector<std::string> labels, const char* props,
                                std::optional<std::string> variable = std::nullopt) {
  planner::CreateNode plan;
  plan.labels = std::move(labels);
  if (props != nullptr) plan.properties = parse_expr(props);
  plan.variable = std::move(variable);
  return plan;
}

TEST(WriteOperators, CreateNodeWritesEveryRowBeforeTheFirstLeaves) {
  WriteFixture fx;
  auto plan = create_node({"N"}, "{i: x}", "n");
  operators::CreateNodeOperator op(plan, fx.input(fx.xs({i(1), i(2), i(3), i(4), i(5)})));
  op.set_limit_hint(1);
  auto first = op.next(fx.graph, fx.layout);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(fx.graph.node_count(), 5u);
  EXPECT_EQ(fx.stats().nodes_created, 5u);
  EXPECT_EQ(fx.stats().labels_added, 5u);
  EXPECT_EQ(fx.stats().properties_set, 5u);
  const CypherValue bound = frame::slot_to_value((*first)[1]);
  ASSERT_TRUE(bound.is(ValueKind::Node));
  EXPECT_EQ(bound.as_node().labels, std::vector<std::string>{"N"});
  EXPECT_EQ(bound.as_node().properties.at("i").as_int(), 1);
  std::size_t rest = 0;
  EXPECT_EQ(fx.pull_all(op, &rest), "ok");
  EXPECT_EQ(rest, 4u);
  EXPECT_FALSE(op.next(fx.graph, fx.layout).has_value());
}

TEST(WriteOperators, CreateNodeCases) {
  struct Case {
    const char* props;
    const char* dynamic_label;  // may be null
    std::vector<CypherValue> xs;
    std::string outcome;
    std::uint64_t nodes;
    std::uint64_t labels;
    std::uint64_t properties;
  };
  const Case cases[] = {
      {"{a: null, b: 1}", nullptr, {i(1)}, "ok", 1, 1, 1},
      {nullptr, "x", {CypherValue()}, "ok", 1, 1, 0},
      {nullptr, "x", {CypherValue::string("B")}, "ok", 1, 2, 0},
      {nullptr,
       "x",
       {CypherValue::string("B"), i(5)},
       "type error: dynamic label expression must evaluate to STRING, got INTEGER",
       1,
       2,
       0},
      {"[1]", nullptr, {i(1)}, "type error: expected map for properties, got LIST", 0, 0, 0},
      {"x", nullptr, {CypherValue()}, "type error: expected map for properties, got NULL", 0, 0, 0},
      {"{a: {b: 1}}", nullptr, {i(1)}, "type error: InvalidPropertyType", 0, 0, 0},
      {"{p: {x: 1.0, y: 2.0, srid: 7203}}", nullptr, {i(1)}, "ok", 1, 1, 1},
      {nullptr, nullptr, {}, "ok", 0, 0, 0},
  };
  for (const auto& c : cases) {
    WriteFixture fx;
    auto plan = create_node({"A"}, c.props);
    if (c.dynamic_label != nullptr) plan.dynamic_labels.push_back(parse_expr(c.dynamic_label));
    operators::CreateNodeOperator op(plan, fx.input(fx.xs(c.xs)));
    EXPECT_EQ(fx.pull_all(op), c.outcome) << c.props;
    EXPECT_EQ(fx.graph.node_count(), c.nodes) << c.props;
    EXPECT_EQ(fx.stats().nodes_created, c.nodes);
    EXPECT_EQ(fx.stats().labels_added, c.labels);
    EXPECT_EQ(fx.stats().properties_set, c.properties);
  }
}

TEST(WriteOperators, CreateRelationship) {
  WriteFixture fx;
  const auto a = fx.graph.create_node({"X"}, {});
  const auto b = fx.graph.create_node({"Y"}, {});
  auto bound_row = [&](std::optional<std::uint64_t> to) {
    frame::Row row = frame::acquire_row(fx.layout.size());
    row[1] = frame::slot_from_value(CypherValue::node_ref(a));
    if (to) row[2] = frame::slot_from_value(CypherValue::node_ref(*to));
    std::vector<frame::Row> rows;
    rows.push_back(std::move(row));
    return rows;
  };
  planner::CreateRelationship plan;
  plan.from = "n";
  plan.to = "m";
  plan.rel_type = "R";
  plan.variable = "r";
  plan.properties = parse_expr("{w: 1, since: null}");
  {
    operators::CreateRelationshipOperator op(plan, fx.input(bound_row(b)));
    auto row = op.next(fx.graph, fx.layout);
    ASSERT_TRUE(row.has_value());
    const CypherValue r = frame::slot_to_value((*row)[3]);
    ASSERT_TRUE(r.is(ValueKind::Edge));
    EXPECT_EQ(r.as_edge().source, a);
    EXPECT_EQ(r.as_edge().target, b);
    EXPECT_EQ(r.as_edge().edge_type, "R");
    EXPECT_EQ(fx.stats().relationships_created, 1u);
    EXPECT_EQ(fx.stats().properties_set, 1u);
  }
  {
    operators::CreateRelationshipOperator op(plan, fx.input(bound_row(std::nullopt)));
    EXPECT_EQ(fx.pull_all(op), "runtime error: CREATE cannot use variable 'm': it is null");
  }
  plan.dynamic_type = parse_expr("x");
  {
    operators::CreateRelationshipOperator op(plan, fx.input(bound_row(b)));
    EXPECT_EQ(fx.pull_all(op), "type error: dynamic edge type must evaluate to STRING, got NULL");
  }
  EXPECT_EQ(fx.graph.edge_count(), 1u);
}

TEST(WriteOperators, CreateChecksConstraints) {
  WriteFixture fx;
  fx.graph.create_node_constraint("u", "P", "k", core::ConstraintKind::unique());
  const auto first = fx.graph.create_node({"P"}, core::PropertyMap{{"k", 1}});
  auto plan = create_node({"P"}, "{k: 1.0}");
  operators::CreateNodeOperator op(plan, fx.input(fx.xs({i(1)})));
  EXPECT_EQ(fx.pull_all(op), "graph error: constraint violation: node(" + std::to_string(first) +
                                 ") already exists with label `P` and property `k`");
}

std::string delete_outcome(WriteFixture& fx, const char* target, bool detach,
                           std::vector<CypherValue> xs) {
  planner::Delete plan;
  plan.targets.push_back(parse_expr(target));
  plan.detach = detach;
  operators::DeleteOperator op(plan, fx.input(fx.xs(std::move(xs))));
  return fx.pull_all(op);
}

TEST(WriteOperators, DeletePhasesAndCounts) {
  WriteFixture fx;
  const auto a = fx.graph.create_node({"X"}, {});
  const auto b = fx.graph.create_node({"Y"}, {});
  const auto r = fx.graph.create_edge(a, b, "R", {});
  const auto loop = fx.graph.create_edge(a, a, "L", {});
  EXPECT_NE(
      delete_outcome(fx, "x", false, {CypherValue::node_ref(a)}).find("still has edges attached"),
      std::string::npos);
  EXPECT_EQ(fx.graph.node_count(), 2u);
  EXPECT_EQ(delete_outcome(fx, "x", false, {CypherValue::node_ref(b), i(3)}),
            "type error: DELETE requires node or relationship");
  EXPECT_EQ(fx.graph.node_count(), 2u);
  EXPECT_EQ(delete_outcome(fx, "x", false,
                           {CypherValue::list({CypherValue::node_ref(b), CypherValue::list({})})}),
            "type error: DELETE requires node or relationship");
  EXPECT_EQ(delete_outcome(fx, "x", false, {CypherValue()}), "ok");
  EXPECT_EQ(fx.stats().nodes_deleted, 0u);

  // DETACH DELETE a, r: r counts once (phase 2), the self-loop once, a once.
  planner::Delete plan;
  plan.targets.push_back(parse_expr("x"));
  plan.targets.push_back(parse_expr("r"));
  plan.detach = true;
  frame::Row row = frame::acquire_row(fx.layout.size());
  row[0] = frame::slot_from_value(CypherValue::node_ref(a));
  row[3] = frame::slot_from_value(CypherValue::edge_ref({r, 0, a, b}));
  frame::Row again = frame::clone_row(row.slots());
  std::vector<frame::Row> rows;
  rows.push_back(std::move(row));
  rows.push_back(std::move(again));
  operators::DeleteOperator op(plan, fx.input(std::move(rows)));
  std::size_t n = 0;
  EXPECT_EQ(fx.pull_all(op, &n), "ok");
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(fx.stats().nodes_deleted, 1u);
  EXPECT_EQ(fx.stats().relationships_deleted, 2u);
  EXPECT_EQ(fx.graph.node_count(), 1u);
  EXPECT_EQ(fx.graph.edge_count(), 0u);
  (void)loop;
}

}  // namespace
}  // namespace lumivale::cypher
