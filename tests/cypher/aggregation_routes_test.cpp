// Every aggregation must give the same values, kinds and row order whichever route computes it:
// each query runs with the shortcuts on and off, and both outcomes must be the expected one.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/edge_type_scan.h"
#include "eval_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;

// Nodes with integer, float, string and null values; T relationships including two self-loops,
// U relationships, and no V relationships.
struct RoutesFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;

  RoutesFixture() {
    std::vector<std::uint64_t> n;
    const core::PropertyValue values[] = {1, 2.5, "a", core::PropertyValue(), 7, "b"};
    for (const auto& v : values) n.push_back(graph.create_node({"N"}, core::PropertyMap{{"v", v}}));
    graph.create_edge(n[0], n[1], "T", core::PropertyMap{{"w", 1}});
    graph.create_edge(n[1], n[2], "T", core::PropertyMap{{"w", 2.5}});
    graph.create_edge(n[2], n[2], "T", core::PropertyMap{{"w", "x"}});
    graph.create_edge(n[3], n[3], "T", {});
    graph.create_edge(n[4], n[0], "U", core::PropertyMap{{"w", 3}});
    graph.create_edge(n[5], n[4], "T", core::PropertyMap{{"w", 4}});
    for (const char* name : {"a", "r", "b", "c", "d", "e"}) {
      layout.add_variable(name, frame::kGenericBindingKind);
    }
  }

  std::string run(std::vector<std::string> types, planner::Direction direction,
                  const std::vector<std::pair<const char*, const char*>>& keys,
                  const std::vector<std::pair<const char*, const char*>>& aggs, bool shortcuts) {
    eval::QueryContext context;
    context.aggregation_shortcuts = shortcuts;
    eval::QueryContextGuard guard(context);
    planner::EdgeTypeScan scan;
    scan.from = "a";
    scan.rel = "r";
    scan.to = "b";
    scan.edge_types = std::move(types);
    scan.direction = direction;
    planner::EagerAggregation agg;
    agg.input = std::make_unique<planner::LogicalPlan>(std::move(scan));
    for (const auto& [text, alias] : keys) {
      agg.keys.push_back(ast::ProjectionItem{parse_expr(text), std::string(alias), std::nullopt});
    }
    for (const auto& [text, alias] : aggs) {
      agg.aggregations.push_back(
          ast::ProjectionItem{parse_expr(text), std::string(alias), std::nullopt});
    }
    const auto& scan_plan = *agg.input->as<planner::EdgeTypeScan>();
    operators::EagerAggregationOperator op(
        agg, std::make_unique<operators::EdgeTypeScanOperator>(scan_plan));
    try {
      std::string out;
      for (const auto& row : operators::drain_operator(op, graph, layout)) {
        out += "(";
        for (std::size_t i = 3; i < layout.size(); ++i) {
          const CypherValue v = frame::slot_to_value(row[i]);
          out += debug_value_text(v) + ":" + std::string(v.type_name()) + ";";
        }
        out += ")";
      }
      return out;
    } catch (const CypherError& e) {
      return e.what();
    }
  }
};

TEST(AggregationRoutes, ShortcutsOnAndOffAgree) {
  using D = planner::Direction;
  struct Case {
    std::vector<std::string> types;
    D direction;
    std::vector<std::pair<const char*, const char*>> keys;
    std::vector<std::pair<const char*, const char*>> aggs;
    std::string expected;
  };
  const Case cases[] = {
      {{"T"}, D::Outgoing, {}, {{"count(r)", "c"}}, "(5:INTEGER;null:NULL;null:NULL;)"},
      {{"T"}, D::Both, {}, {{"count(r)", "c"}}, "(8:INTEGER;null:NULL;null:NULL;)"},
      {{"T"},
       D::Incoming,
       {},
       {{"count(*)", "c"}, {"count(a)", "d"}},
       "(5:INTEGER;5:INTEGER;null:NULL;)"},
      {{"T", "T"}, D::Outgoing, {}, {{"count(r)", "c"}}, "(5:INTEGER;null:NULL;null:NULL;)"},
      {{"T", "U"}, D::Both, {}, {{"count(b)", "c"}}, "(10:INTEGER;null:NULL;null:NULL;)"},
      {{"V"}, D::Outgoing, {}, {{"count(*)", "c"}}, "(0:INTEGER;null:NULL;null:NULL;)"},
      {{"V"},
       D::Both,
       {},
       {{"count(r)", "c"}, {"sum(r.w)", "d"}},
       "(0:INTEGER;0:INTEGER;null:NULL;)"},
      {{"T"}, D::Outgoing, {}, {{"count(DISTINCT a)", "c"}}, "(5:INTEGER;null:NULL;null:NULL;)"},
      {{"T"},
       D::Both,
       {},
       {{"count(DISTINCT r)", "c"}, {"collect(r.w)", "d"}},
       "(5:INTEGER;[1, 1, 2.5, 2.5, 'x', 4, 4]:LIST;null:NULL;)"},
      {{"T"},
       D::Outgoing,
       {},
       {{"sum(r.w)", "c"}},
       "type error: sum() requires numeric values, got STRING"},
      {{"T", "U"},
       D::Outgoing,
       {},
       {{"min(b.v)", "c"}, {"max(b.v)", "d"}, {"avg(r.w)", "e"}},
       "type error: avg() requires numeric values, got STRING"},
      {{"T", "U"},
       D::Outgoing,
       {{"type(r)", "c"}},
       {{"count(*)", "d"}, {"collect(b.v)", "e"}},
       "('T':STRING;5:INTEGER;[2.5, 'a', 'a', 7]:LIST;)('U':STRING;1:INTEGER;[1]:LIST;)"},
      {{"T", "U"},
       D::Both,
       {{"a.v", "c"}},
       {{"count(r)", "d"}, {"percentiledisc(r.w, 0.5)", "e"}},
       "type error: percentileDisc() requires numeric values"},
      {{"T"},
       D::Outgoing,
       {{"a.v", "c"}},
       {{"stdev(r.w)", "d"}},
       // One value per group: 0.0 even for the string, which is never reached as a number.
       "(1:INTEGER;0.0:FLOAT;null:NULL;)(2.5:FLOAT;0.0:FLOAT;null:NULL;)('a':STRING;0.0:FLOAT;"
       "null:NULL;)(null:NULL;0.0:FLOAT;null:NULL;)('b':STRING;0.0:FLOAT;null:NULL;)"},
  };
  for (const auto& c : cases) {
    RoutesFixture fx;
    const std::string on = fx.run(c.types, c.direction, c.keys, c.aggs, true);
    const std::string off = fx.run(c.types, c.direction, c.keys, c.aggs, false);
    EXPECT_EQ(on, off) << c.aggs.front().first;
    EXPECT_EQ(on, c.expected) << c.aggs.front().first;
  }
}

TEST(AggregationRoutes, EdgeTypeScanRows) {
  RoutesFixture fx;
  planner::EdgeTypeScan scan;
  scan.from = "a";
  scan.rel = "r";
  scan.to = "b";
  scan.edge_types = {"T", "T"};
  scan.direction = planner::Direction::Both;
  operators::EdgeTypeScanOperator op(scan);
  // Three ordinary relationships twice each, two self-loops once each.
  EXPECT_EQ(operators::drain_operator(op, fx.graph, fx.layout).size(), 8u);
}

}  // namespace
}  // namespace lumivale::cypher
