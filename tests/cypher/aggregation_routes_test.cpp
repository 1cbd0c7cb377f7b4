// Every aggregation must give the same values, kinds and row order whichever route computes it:
// each query runs with the shortcuts on and off, and both outcomes must be the expected one.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/aggregate/node_scan_route.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/edge_type_scan.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/one_step_groups.h"
#include "eval_test_util.h"
#include "statement_run_util.h"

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

// A statement over the graph `setup` makes (after the `schema` statements), run with the
// shortcuts on and off: both must give `expected`, and with them on `route` must have answered
// its aggregation and no other shortcut route (aggregations of later clauses always take the
// general route, so only a case of that route checks it).
struct RouteCase {
  const char* setup;
  const char* query;
  const char* expected;
  operators::AggregationRoute route;
  std::vector<const char*> schema = {};
};

void expect_route_cases(std::span<const RouteCase> cases) {
  using operators::AggregationRoute;
  for (const RouteCase& c : cases) {
    core::GraphStore graph;
    for (const char* schema : c.schema) testing::run_statement(graph, schema);
    testing::run_statement(graph, c.setup);
    const auto before = operators::aggregation_route_counts();
    EXPECT_EQ(testing::run_statement(graph, c.query), c.expected) << c.query;
    const auto after = operators::aggregation_route_counts();
    const auto taken = [&](AggregationRoute r) {
      return after[static_cast<std::size_t>(r)] - before[static_cast<std::size_t>(r)];
    };
    for (const AggregationRoute r : {AggregationRoute::IndexKeys, AggregationRoute::NodeScan,
                                     AggregationRoute::TwoHopCount, AggregationRoute::Expansion}) {
      EXPECT_EQ(taken(r), c.route == r ? 1u : 0u) << c.query;
    }
    if (c.route == AggregationRoute::General) {
      EXPECT_GT(taken(AggregationRoute::General), 0u) << c.query;
    }
    EXPECT_EQ(testing::run_statement(graph, c.query, {.shortcuts = false}), c.expected) << c.query;
    if (c.route == AggregationRoute::NodeScan) {
      // Unoptimized, every row is built: the reference the general path's batches follow.
      EXPECT_EQ(testing::run_statement(graph, c.query, {.optimize = false, .shortcuts = false}),
                c.expected)
          << c.query << " (rows)";
    }
    // The same lists folded into compact arrays, as a bulk commit leaves them.
    graph.compact_adjacency();
    EXPECT_EQ(testing::run_statement(graph, c.query), c.expected) << c.query << " (folded)";
  }
}

// Node-scan aggregations: each statement runs with the shortcuts on and off over the same graph;
// both must give the expected records, and the route that answered with them on is checked.
TEST(AggregationRoutes, NodeScanAgreesWithGeneral) {
  using operators::AggregationRoute;
  const char* all_stats =
      "MATCH (n:L) RETURN count(*), count(n), count(n.v), sum(n.v), min(n.v), max(n.v), avg(n.v)";
  const RouteCase cases[] = {
      // 65,537 nodes: more than one batch and one chunk, the last one short.
      {"UNWIND range(0, 65536) AS i CREATE (:L {v: i - 100})", all_stats,
       "(65537;65537;65537;2140962716;-100;65436;32668.0;)", AggregationRoute::NodeScan},
      // Absent values are skipped; a key no node has gives the empty answers.
      {"CREATE (:L {v: 3}), (:L), (:L {w: 1}), (:L {v: -4})",
       "MATCH (n:L) RETURN count(n.v), sum(n.v), min(n.v), max(n.v), avg(n.v), count(n.none), "
       "sum(n.none), min(n.none), avg(n.none)",
       "(2;-1;-4;3;-0.5;0;0;null;null;)", AggregationRoute::NodeScan},
      {"CREATE (:L {v: 1})", "MATCH (n:Missing) RETURN count(*), sum(n.v), max(n.v)", "(0;0;null;)",
       AggregationRoute::NodeScan},
      // Counts of the scan's rows come from the store's counts, deleted nodes left out.
      {"UNWIND range(1, 5) AS i CREATE (n:L {v: i}), (:M), () WITH n WHERE n.v = 3 DELETE n",
       "MATCH (n:L) RETURN count(*), count(n)", "(4;4;)", AggregationRoute::NodeScan},
      {"UNWIND range(1, 5) AS i CREATE (n:L {v: i}), (:M), () WITH n WHERE n.v = 3 DELETE n",
       "MATCH (n) RETURN count(n) AS c", "(14;)", AggregationRoute::NodeScan},
      {"CREATE (:L)", "MATCH (n:Missing) RETURN count(n)", "(0;)", AggregationRoute::NodeScan},
      {"CREATE (:L {v: 9223372036854775807}), (:L {v: 1})", "MATCH (n:L) RETURN sum(n.v)",
       "error: type error: long overflow", AggregationRoute::NodeScan},
      // A FLOAT or STRING after the first batch of integers: the values answer, from the first
      // node on.
      {"UNWIND range(1, 2000) AS i CREATE (:L {v: i}) WITH count(*) AS c "
       "CREATE (:L {v: 0.5}), (:L {v: 'x'})",
       "MATCH (n:L) RETURN count(n.v), max(n.v), min(n.v)", "(2002;2000;'x';)",
       AggregationRoute::NodeScan},
      {"UNWIND range(1, 2000) AS i CREATE (:L {v: i}) WITH count(*) AS c CREATE (:L {v: 0.5})",
       "MATCH (n:L) RETURN count(n.v), sum(n.v), avg(n.v)", "(2001;2001000.5;1000.0002498750624;)",
       AggregationRoute::NodeScan},
      {"CREATE (:L {v: 1}), (:L {v: 'a'})", "MATCH (n:L) RETURN sum(n.v)",
       "error: type error: sum() requires numeric values, got STRING", AggregationRoute::NodeScan},
      // The second chunk holds the only FLOAT, the last node a STRING: both stop the columns.
      {"UNWIND range(0, 65536) AS i CREATE (:L {v: CASE WHEN i = 65536 THEN 0.5 ELSE i END})",
       "MATCH (n:L) RETURN count(n.v), sum(n.v), min(n.v), max(n.v)",
       "(65537;2147450880.5;0;65535;)", AggregationRoute::NodeScan},
      {"UNWIND range(0, 65536) AS i CREATE (:L {v: CASE WHEN i = 65536 THEN 'x' ELSE i END})",
       "MATCH (n:L) RETURN count(n.v), min(n.v), avg(n.v)",
       "error: type error: avg() requires numeric values, got STRING", AggregationRoute::NodeScan},
      // Sums past 64 bits spread over two chunks; an exact total back in range is no overflow.
      {"UNWIND range(0, 65536) AS i CREATE (:L {v: CASE WHEN i % 65536 = 0 THEN "
       "9223372036854775807 ELSE 0 END})",
       "MATCH (n:L) RETURN sum(n.v)", "error: type error: long overflow",
       AggregationRoute::NodeScan},
      {"UNWIND range(0, 65536) AS i CREATE (:L {v: CASE i WHEN 0 THEN 9223372036854775807 "
       "WHEN 65536 THEN -9223372036854775807 ELSE 0 END})",
       "MATCH (n:L) RETURN sum(n.v), avg(n.v)", "(0;0.0;)", AggregationRoute::NodeScan},
      // Grouped by properties: groups in order of first appearance, the null group included.
      {"CREATE (:L {k: 2, v: 1}), (:L {v: 5}), (:L {k: 1, v: 2}), (:L {k: 2, v: 3, j: 1})",
       "MATCH (n:L) RETURN n.k, count(*), count(n.v), sum(n.v), avg(n.v), min(n.v), max(n.j)",
       "(2;2;2;4;2.0;1;1;)(null;1;1;5;5.0;5;null;)(1;1;1;2;2.0;2;null;)",
       AggregationRoute::NodeScan},
      {"CREATE (:L {k: 2, j: 1}), (:L {k: 2}), (:L {k: 2, j: 1}), (:L {j: 1})",
       "MATCH (n:L) RETURN n.j, n.k, count(n)", "(1;2;2;)(null;2;1;)(1;null;1;)",
       AggregationRoute::NodeScan},
      // A FLOAT, a STRING and a missing key after integer keys; 1 and 1.0 share a group.
      {"UNWIND range(1, 2000) AS i CREATE (:L {k: i % 1000}) WITH count(*) AS c "
       "CREATE (:L {k: 1.5}), (:L {k: 'x'}), (:L), (:L {k: 1.0})",
       "MATCH (n:L) WITH n.k AS k, count(*) AS c WITH collect([k, c]) AS g "
       "RETURN size(g), g[0], g[-3..]",
       "(1003;[1, 3];[[1.5, 1], ['x', 1], [null, 1]];)", AggregationRoute::NodeScan},
      // Keys 1.0 and 1 share a group shown with the first node's value; 2.5 stands alone; the
      // null group keeps its place.
      {"CREATE (:L {k: 1.0, v: 1}), (:L {v: 2}), (:L {k: 1, v: 2.5}), (:L {k: 2.5, v: 4}), "
       "(:L {k: 1, v: 'a'})",
       "MATCH (n:L) RETURN n.k, count(*), max(n.v), sum(n.k)",
       "(1.0;3;2.5;3.0;)(null;1;2;0;)(2.5;1;4;2.5;)", AggregationRoute::NodeScan},
      // Shapes the route does not take.
      {"CREATE (:L {v: 1}), (:L {v: 1})", "MATCH (n:L) RETURN count(DISTINCT n.v)", "(1;)",
       AggregationRoute::General},
  };
  expect_route_cases(cases);
}

// Aggregations over an indexed property answered from the index keys: each statement runs with
// the shortcuts on and off; an index holding another kind than INTEGER, or missing some node of
// the scan, leaves the aggregation to the nodes.
TEST(AggregationRoutes, IndexKeysAgreeWithGeneral) {
  using operators::AggregationRoute;
  constexpr AggregationRoute kIndex = AggregationRoute::IndexKeys;
  const std::vector<const char*> index = {"CREATE INDEX lv FOR (n:L) ON (n.v)"};
  const char* all_items =
      "RETURN n.v, count(*), count(n), count(n.v), sum(n.v), min(n.v), max(n.v), avg(n.v)";
  constexpr const char* kMod7 = "UNWIND range(1, 30) AS i CREATE (:L {v: i % 7})";
  const std::string grouped = std::string("MATCH (n:L) ") + all_items;
  const RouteCase cases[] = {
      // Groups in order of first appearance, the nodes without a value (a stored null among
      // them) as one null group.
      {"CREATE (:L {v: 3}), (:L), (:L {v: 1}), (:L {v: 3}), (:L {w: 1, v: null})", grouped.c_str(),
       "(3;2;2;2;6;3;3;3.0;)(null;2;2;0;0;null;null;null;)(1;1;1;1;1;1;1;1.0;)", kIndex, index},
      {"CREATE (:L {v: 5}), (:L {v: -2}), (:L)",
       "MATCH (n) RETURN count(n), count(n.v), min(n.v), max(n.v), avg(n.v), sum(n.v)",
       "(3;2;-2;5;1.5;3;)", kIndex, index},
      {"CREATE (:L), (:L)", "MATCH (n:L) RETURN count(n.v), sum(n.v), min(n.v), avg(n.v)",
       "(0;0;null;null;)", kIndex, index},
      {"CREATE (:M)", "MATCH (n:L) RETURN n.v, count(*)", "", kIndex, index},
      // A node without the label holds a value the index does not.
      {"CREATE (:L {v: 5}), ({v: 7})", "MATCH (n) RETURN count(n.v), max(n.v)", "(2;7;)",
       AggregationRoute::NodeScan, index},
      // A test on the property: the seek it plans, or the scan, with the test on each key.
      {kMod7, "MATCH (n:L) WHERE n.v >= 4 RETURN n.v, count(*), sum(n.v)",
       "(4;4;16;)(5;4;20;)(6;4;24;)", kIndex, index},
      {kMod7, "MATCH (n:L) WHERE 2.5 > n.v RETURN count(*), count(n), sum(n.v), avg(n.v)",
       "(14;14;15;1.0714285714285714;)", kIndex, index},
      {kMod7, "MATCH (n:L) WHERE n.v <> 3 RETURN max(n.v), count(*)", "(6;26;)", kIndex, index},
      {kMod7, "MATCH (n:L) WHERE n.v = 3.0 RETURN n.v, count(*)", "(3;4;)", kIndex, index},
      {kMod7, "MATCH (n:L) WHERE n.v < 0 RETURN n.v, count(*)", "", kIndex, index},
      // Values of other kinds: the index refuses, the nodes answer; 1 and 1.0 share a group.
      {"CREATE (:L {v: 1}), (:L {v: 1.0}), (:L {v: 2})",
       "MATCH (n:L) RETURN n.v, count(*), sum(n.v)", "(1;2;2.0;)(2;1;2;)",
       AggregationRoute::NodeScan, index},
      {"CREATE (:L {v: 1}), (:L {v: [1, 2]}), (:L {v: 'a'})", "MATCH (n:L) RETURN count(n.v)",
       "(3;)", AggregationRoute::NodeScan, index},
      {kMod7, "MATCH (n:L) WHERE n.v >= 'a' RETURN count(*)", "(0;)", AggregationRoute::General,
       index},
      // A value changed to another kind and back, a node that lost the label, deleted nodes.
      {"CREATE (:L {v: 1}), (:L {v: 2}) WITH count(*) AS c MATCH (n:L {v: 2}) SET n.v = 'x' "
       "WITH n SET n.v = 3",
       "MATCH (n:L) RETURN count(n.v), sum(n.v)", "(2;4;)", kIndex, index},
      {"CREATE (:L {v: 1.5}), (:L {v: 2}) WITH count(*) AS c MATCH (n:L) WHERE n.v = 1.5 "
       "REMOVE n:L",
       "MATCH (n:L) RETURN count(n.v), avg(n.v)", "(1;2.0;)", kIndex, index},
      {"UNWIND range(1, 6) AS i CREATE (:L {v: i}) WITH count(*) AS c MATCH (n:L) "
       "WHERE n.v % 2 = 0 DETACH DELETE n",
       "MATCH (n:L) RETURN n.v, count(*)", "(1;1;)(3;1;)(5;1;)", kIndex, index},
      // Sums past 64 bits and averages past exact doubles are the nodes' to answer.
      {"CREATE (:L {v: 9223372036854775807}), (:L {v: 1})", "MATCH (n:L) RETURN sum(n.v)",
       "error: type error: long overflow", AggregationRoute::NodeScan, index},
      {"CREATE (:L {v: 9007199254740993}), (:L {v: 1}), (:L {v: 2})", "MATCH (n:L) RETURN avg(n.v)",
       "(3002399751580332.0;)", AggregationRoute::NodeScan, index},
      {"CREATE (:L {v: 9223372036854775807}), (:L {v: -9223372036854775807})",
       "MATCH (n:L) RETURN n.v, sum(n.v), count(*)",
       "(9223372036854775807;9223372036854775807;1;)(-9223372036854775807;-9223372036854775807;1;)",
       kIndex, index},
      // Shapes the route does not take.
      {kMod7, "MATCH (n:L) RETURN count(DISTINCT n.v)", "(7;)", AggregationRoute::General, index},
      {kMod7, "MATCH (n:L) WHERE n.v > 4 AND n.v < 6 RETURN count(*)", "(4;)",
       AggregationRoute::General, index},
      {"CREATE (:L {v: 1, w: 2})", "MATCH (n:L) RETURN n.w, sum(n.v)", "(2;1;)",
       AggregationRoute::NodeScan, index},
  };
  expect_route_cases(cases);
}

// A statement's records and whether the index keys answered its aggregation.
std::pair<std::string, bool> run_routed(const core::GraphAccess& view, const char* query) {
  const auto at = static_cast<std::size_t>(operators::AggregationRoute::IndexKeys);
  const std::uint64_t before = operators::aggregation_route_counts()[at];
  std::string rows = testing::run_statement(view, query);
  EXPECT_EQ(testing::run_statement(view, query, {.shortcuts = false}), rows) << query;
  return {rows, operators::aggregation_route_counts()[at] > before};
}

// The index holds the store as it is: it answers a write transaction with its own changes, and a
// snapshot only while no change it must not see exists; the others read the nodes.
TEST(AggregationRoutes, IndexKeysFollowTheTransaction) {
  core::GraphStore start;
  testing::run_statement(start, "CREATE INDEX lv FOR (n:L) ON (n.v)");
  testing::run_statement(start, "UNWIND range(1, 4) AS i CREATE (:L {v: i})");
  core::SharedGraph shared(std::move(start));
  const char* query = "MATCH (n:L) RETURN n.v, count(*), sum(n.v)";
  const char* totals = "MATCH (n) RETURN count(n), count(n.v), max(n.v), avg(n.v)";
  const std::string before = "(1;1;1;)(2;1;2;)(3;1;3;)(4;1;4;)";
  {
    core::ReadTx reader = shared.begin_read();
    EXPECT_EQ(run_routed(reader, query), std::pair(before, true));
    {
      core::WriteTx w = shared.begin_write();
      testing::run_statement(w, "MATCH (n:L {v: 2}) SET n.v = 20 CREATE (:L {v: 1}), (:L)");
      EXPECT_EQ(run_routed(w, query),
                std::pair(std::string("(1;2;2;)(20;1;20;)(3;1;3;)(4;1;4;)(null;1;0;)"), true));
      EXPECT_EQ(run_routed(w, totals), std::pair(std::string("(6;5;20;5.8;)"), true));
      EXPECT_EQ(run_routed(reader, query), std::pair(before, false));
      // A value of another kind, then its rollback.
      testing::run_statement(w, "MATCH (n:L {v: 3}) SET n.v = 3.5");
      EXPECT_EQ(run_routed(w, totals), std::pair(std::string("(6;5;20;5.9;)"), false));
      w.rollback();
    }
    EXPECT_EQ(run_routed(reader, query), std::pair(before, true));
    {
      core::WriteTx w = shared.begin_write();
      testing::run_statement(w, "MATCH (n:L) WHERE n.v > 2 DETACH DELETE n");
      w.commit();
    }
    EXPECT_EQ(run_routed(reader, query), std::pair(before, false));
    EXPECT_EQ(run_routed(reader, totals), std::pair(std::string("(4;4;4;2.5;)"), false));
  }
  core::ReadTx after = shared.begin_read();
  EXPECT_EQ(run_routed(after, query).first, "(1;1;1;)(2;1;2;)");
}

// A statement's records on the general path, checked against its unoptimized rows, and whether
// the batched node-scan form answered it.
// An index range scan hands its nodes out in key order, the unoptimized scan in storage order:
// `sorted` compares the records in any order.
std::pair<std::string, bool> run_batched(const core::GraphAccess& view, const std::string& query,
                                         bool sorted = false) {
  const std::uint64_t before = operators::batched_scan_aggregation_runs();
  std::string rows = testing::run_statement(view, query, {.shortcuts = false});
  const bool batched = operators::batched_scan_aggregation_runs() > before;
  EXPECT_EQ(
      testing::run_statement(view, query,
                             {.optimize = false, .shortcuts = false, .sorted = sorted}),
      sorted ? testing::run_statement(view, query, {.shortcuts = false, .sorted = true}) : rows)
      << query << " (rows)";
  EXPECT_EQ(testing::run_statement(view, query), rows) << query << " (shortcuts)";
  return {rows, batched};
}

// Filters over a node scan or an index range feeding an aggregation: the general path answers in
// batches, with the rows' values, kinds, groups, order and errors.
TEST(AggregationRoutes, FilteredScansAgreeWithTheRows) {
  struct Case {
    const char* setup;
    const char* query;
    const char* expected;
    bool batched = true;
  };
  constexpr const char* kMixed =
      "CREATE (:L {k: 2, v: 1}), (:L {v: 5}), (:L {k: 1, v: 2.5}), (:L {k: 2, v: 3, s: 'a'}), "
      "(:L {k: 1.0, v: 'x'}), (:L {k: 3, v: null}), (:M {k: 1, v: 9})";
  const Case cases[] = {
      // Comparisons drop nulls, missing values and values of other kinds; 1 and 2.5 compare.
      {kMixed, "MATCH (n:L) WHERE n.v >= 2 RETURN n.k, count(*), sum(n.v)",
       "(null;1;5;)(1;1;2.5;)(2;1;3;)"},
      {kMixed, "MATCH (n:L) WHERE n.v < 'y' RETURN count(*), max(n.v)", "(1;'x';)"},
      {kMixed, "MATCH (n) WHERE n.k = 1 RETURN count(*), min(n.v), max(n.v), avg(n.k)",
       "(3;'x';9;1.0;)"},
      {kMixed, "MATCH (n:L) WHERE n.v IS NULL RETURN n.k, count(n)", "(3;1;)"},
      {kMixed, "MATCH (n:L) WHERE n.k > 1 AND n.v <> 3 RETURN count(*), collect(n.v)", "(1;[1];)",
       false},
      {kMixed, "MATCH (n:L) WHERE n.k > 1 AND n.v <> 3 RETURN count(*), sum(n.v)", "(1;1;)"},
      {kMixed, "MATCH (n:L:M) WHERE n.v > 0 RETURN count(*)", "(0;)"},
      {kMixed, "MATCH (n:L) WHERE n.k > 1 WITH n WHERE n.v > 1 RETURN n.k, count(*)", "(2;1;)",
       false},
      {kMixed, "MATCH (n:Missing) WHERE n.v > 0 RETURN count(*), sum(n.v)", "(0;0;)"},
      {kMixed, "MATCH (n:L) WHERE n.nothing > 0 RETURN n.k, count(*)", ""},
      // Aggregates over what passes raise the rows' errors.
      {kMixed, "MATCH (n:L) WHERE n.k IS NOT NULL RETURN sum(n.v)",
       "error: type error: sum() requires numeric values, got STRING"},
      {"CREATE (:L {v: 9223372036854775807}), (:L {v: 1}), (:L {v: -5})",
       "MATCH (n:L) WHERE n.v > 0 RETURN sum(n.v)", "error: type error: long overflow"},
      // A filter's error leaves the statement to the rows, which raise it where they meet it:
      // here the aggregate's error on the first row comes first.
      {"CREATE (:L {v: 1}), (:L {v: 0}), (:L {v: 'a'})",
       "MATCH (n:L) WHERE 10 / n.v > 1 RETURN count(*)", "error: type error: division by zero",
       false},
      {"CREATE (:L {v: 1, s: 'a'}), (:L {v: 0, s: 'b'})",
       "MATCH (n:L) WHERE 10 / n.v > 1 RETURN sum(n.s)",
       "error: type error: sum() requires numeric values, got STRING", false},
      // Shapes the batched form leaves to the rows.
      {kMixed, "MATCH (n:L) WHERE n.v > 0 RETURN n.k % 2, count(*)", "(0;2;)(null;1;)(1;1;)",
       false},
      {kMixed, "MATCH (n:L) WHERE n.v > 0 RETURN count(DISTINCT n.k)", "(2;)", false},
      // Tests read from the columns: mirrored, not equal, IS NOT NULL; keys far apart and
      // negative.
      {"UNWIND range(0, 3000) AS i CREATE (:L {k: (i % 97) * 1000003 - 50000000, v: i})",
       "MATCH (n:L) WHERE 100 <= n.v AND n.v <> 200 WITH n.k AS k, count(*) AS c, sum(n.v) AS s "
       "RETURN count(*), sum(c), sum(s)",
       "(97;2900;4496350;)"},
      {kMixed, "MATCH (n:L) WHERE n.v IS NOT NULL AND n.k > 1 RETURN n.k, count(*), max(n.v)",
       "(2;2;3;)"},
      // A FLOAT in a tested column after the first batches: the values answer.
      {"UNWIND range(0, 3000) AS i CREATE (:L {k: i % 5, v: CASE WHEN i = 2500 THEN 2500.5 ELSE "
       "i END})",
       "MATCH (n:L) WHERE n.v >= 2000 RETURN n.k, count(*), sum(n.v)",
       "(0;201;502500.5;)(1;200;499700;)(2;200;499900;)(3;200;500100;)(4;200;500300;)"},
      // More than one batch, groups first met late.
      {"UNWIND range(0, 5000) AS i CREATE (:L {k: i % 7, v: CASE WHEN i = 4999 THEN 0.5 ELSE i "
       "END})",
       "MATCH (n:L) WHERE n.v < 4000 OR n.k = 3 RETURN n.k, count(*), sum(n.v), min(n.v)",
       "(0;572;1143142;0;)(1;573;1143714.5;0.5;)(2;572;1144286;2;)(3;714;1783929;3;)"
       "(4;571;1141429;4;)(5;571;1142000;5;)(6;571;1142571;6;)"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    testing::run_statement(graph, c.setup);
    EXPECT_EQ(run_batched(graph, c.query), std::pair(std::string(c.expected), c.batched))
        << c.query;
    // Through an index range scan of the filter's property.
    core::GraphStore indexed;
    testing::run_statement(indexed, "CREATE INDEX lv FOR (n:L) ON (n.v)");
    testing::run_statement(indexed, c.setup);
    // The index hands out its ids in the property's order: the groups come in another order.
    run_batched(indexed, c.query, true);
    EXPECT_EQ(testing::run_statement(indexed, c.query, {.shortcuts = false, .sorted = true}),
              testing::run_statement(graph, c.query, {.shortcuts = false, .sorted = true}))
        << c.query << " (indexed)";
  }
}

// Rows counted per integer key over tested columns, tallied without a row record: the same
// groups, counts and order as the rows, from whole-table columns and from the ids of a label or
// an index range (whose groups come in the index's order).
TEST(AggregationRoutes, FilteredCountsAgreeWithTheRows) {
  struct Case {
    const char* setup;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      // Rows counted per key: keys past the small ones, negative, missing; groups in the order
      // of their first passing row, over several batches.
      {"UNWIND range(0, 2999) AS i CREATE (:L {k: CASE i % 5 WHEN 0 THEN 5000 + i % 3 WHEN 1 "
       "THEN -(i % 4) WHEN 2 THEN null ELSE i % 3 END, v: i})",
       "MATCH (n:L) WHERE n.v >= 7 RETURN n.k, count(*)",
       "(null;599;)(2;400;)(0;549;)(5001;200;)(-3;150;)(1;399;)(5000;199;)(5002;199;)(-1;149;)"
       "(-2;149;)"},
      // Another kind in the key column: met only on rows that do not pass, or on one that does
      // (the values answer); in a tested column behind a test the row fails.
      {"CREATE (:L {k: 'a', v: 0}), (:L {k: 1, v: 5}), (:L {k: 2.5, v: 1}), (:L {k: 1, v: 9})",
       "MATCH (n:L) WHERE n.v > 2 RETURN n.k, count(*)", "(1;2;)"},
      {"CREATE (:L {k: 'a', v: 0}), (:L {k: 1, v: 5}), (:L {k: 2.5, v: 1}), (:L {k: 1, v: 9})",
       "MATCH (n:L) WHERE n.v >= 0 RETURN n.k, count(n)", "('a';1;)(1;2;)(2.5;1;)"},
      {"CREATE (:L {k: 1, v: 'x', w: 0}), (:L {k: 2, v: 3, w: 1}), (:L {k: 2, v: 4, w: 1}), "
       "(:L {k: 3, v: 1, w: 1})",
       "MATCH (n:L) WHERE n.w = 1 AND n.v > 2 RETURN n.k, count(*)", "(2;2;)"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    testing::run_statement(graph, c.setup);
    EXPECT_EQ(run_batched(graph, c.query), std::pair(std::string(c.expected), true)) << c.query;
    core::GraphStore indexed;
    testing::run_statement(indexed, "CREATE INDEX lv FOR (n:L) ON (n.v)");
    testing::run_statement(indexed, c.setup);
    EXPECT_TRUE(run_batched(indexed, c.query, true).second) << c.query << " (indexed)";
    EXPECT_EQ(testing::run_statement(indexed, c.query, {.shortcuts = false, .sorted = true}),
              testing::run_statement(graph, c.query, {.shortcuts = false, .sorted = true}))
        << c.query << " (indexed)";
  }
}

// The batched form reads what the statement's transaction sees: a writer's own changes, and an
// older reader's snapshot after later commits.
TEST(AggregationRoutes, FilteredScansFollowTheTransaction) {
  core::GraphStore start;
  testing::run_statement(start, "UNWIND range(1, 3000) AS i CREATE (:L {k: i % 3, v: i})");
  core::SharedGraph shared(std::move(start));
  const char* query = "MATCH (n:L) WHERE n.v > 2990 RETURN n.k, count(*), sum(n.v), max(n.v)";
  const char* totals = "MATCH (n:L) WHERE n.k = 1 RETURN count(*), avg(n.v)";
  const std::string before = "(0;4;11982;3000;)(1;3;8985;2998;)(2;3;8988;2999;)";
  const std::string written = "(0;3;8982;2997;)(1;4;11980.5;2998;)(2;2;5989;2996;)(7;1;5000;5000;)";
  core::ReadTx reader = shared.begin_read();
  EXPECT_EQ(run_batched(reader, query), std::pair(before, true));
  EXPECT_EQ(run_batched(reader, totals), std::pair(std::string("(1000;1499.5;)"), true));
  {
    core::WriteTx w = shared.begin_write();
    testing::run_statement(w,
                           "MATCH (n:L {v: 2999}) SET n.v = 5000, n.k = 7 "
                           "CREATE (:L {k: 1, v: 2995.5}), (:L {k: 1}) "
                           "WITH count(*) AS c MATCH (n:L {v: 3000}) DELETE n");
    EXPECT_EQ(run_batched(w, query), std::pair(written, true));
    EXPECT_EQ(run_batched(w, totals), std::pair(std::string("(1002;1500.9945054945056;)"), true));
    EXPECT_EQ(run_batched(reader, query), std::pair(before, true));
    w.commit();
  }
  EXPECT_EQ(run_batched(reader, query), std::pair(before, true));
  EXPECT_EQ(run_batched(reader, totals), std::pair(std::string("(1000;1499.5;)"), true));
  core::ReadTx after = shared.begin_read();
  EXPECT_EQ(run_batched(after, query).first, written);
}

// Scans of every node of a table large enough for its kept columns: with and without a label
// every node carries, with a label only some carry, with records out of id order after deletions
// (the label's nodes then come in id order, the table's in storage order), with a value of
// another kind or a key nobody has, and through a writer's changes and a reader's snapshot.
TEST(AggregationRoutes, WholeTableScansAgreeWithTheRows) {
  struct Case {
    const char* setup;
    const char* query;
    const char* expected;
  };
  constexpr const char* kInts = "UNWIND range(0, 2999) AS i CREATE (:L {k: i % 7, v: i - 100})";
  constexpr const char* kMoved =
      "UNWIND range(0, 2999) AS i CREATE (:L {k: (i + 3) % 7, v: i}) "
      "WITH count(*) AS c MATCH (n:L) WHERE n.v IN [0, 1, 2, 10] DELETE n";
  const Case cases[] = {
      {kInts, "MATCH (n) RETURN count(n), count(n.v), min(n.v), max(n.v), avg(n.v), sum(n.k)",
       "(3000;3000;-100;2899;1399.5;8994;)"},
      {kInts, "MATCH (n:L) RETURN n.k, count(*), sum(n.v)",
       "(0;429;599742;)(1;429;600171;)(2;429;600600;)(3;429;601029;)(4;428;598558;)"
       "(5;428;598986;)(6;428;599414;)"},
      {kInts, "MATCH (n:L) WHERE n.v >= 2850 RETURN n.k, count(*)",
       "(3;8;)(4;7;)(5;7;)(6;7;)(0;7;)(1;7;)(2;7;)"},
      {kInts, "MATCH (n:L) RETURN count(*), count(n.missing), max(n.missing)", "(3000;0;null;)"},
      // Some nodes without the label.
      {"UNWIND range(0, 2999) AS i CREATE (n:L {k: i % 3, v: i}) WITH n, i WHERE i % 2 = 0 "
       "REMOVE n:L",
       "MATCH (n:L) RETURN n.k, count(*), sum(n.v)",
       "(1;500;749000;)(0;500;750000;)(2;500;751000;)"},
      // Deleted records moved the last ones forward (storage order 2999, 2998, 2997, 3 ...):
      // the label scan still meets the nodes in id order.
      {kMoved, "MATCH (n:L) RETURN n.k, count(*), min(n.v)",
       "(6;428;3;)(0;428;4;)(1;428;5;)(2;428;6;)(3;428;7;)(4;428;8;)(5;428;9;)"},
      {kMoved, "MATCH (n) RETURN count(*), sum(n.v), min(n.v)", "(2996;4498487;3;)"},
      {kMoved, "MATCH (n:L) WHERE n.v < 20 RETURN n.k, count(*)",
       "(6;2;)(0;3;)(1;3;)(2;2;)(3;2;)(4;2;)(5;2;)"},
      // A FLOAT among the integers: the values answer.
      {"UNWIND range(0, 2999) AS i CREATE (:L {k: i % 2, v: CASE WHEN i = 2998 THEN 0.5 ELSE i "
       "END})",
       "MATCH (n:L) RETURN n.k, count(*), sum(n.v), max(n.v)",
       "(0;1500;2245502.5;2996;)(1;1500;2250000;2999;)"},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    testing::run_statement(graph, c.setup);
    // The first run builds the columns, the second reads them.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(run_batched(graph, c.query), std::pair(std::string(c.expected), true))
          << c.query << " pass " << pass;
    }
  }
  // A writer sees its own changes, an older reader its snapshot.
  core::GraphStore start;
  testing::run_statement(start, kInts);
  core::SharedGraph shared(std::move(start));
  const char* query = "MATCH (n:L) RETURN n.k, count(*), max(n.v)";
  const std::string before =
      "(0;429;2896;)(1;429;2897;)(2;429;2898;)(3;429;2899;)(4;428;2893;)"
      "(5;428;2894;)(6;428;2895;)";
  const std::string written =
      "(0;429;2896;)(1;429;5000;)(2;429;2898;)(3;429;2899;)(4;428;2893;)"
      "(5;428;2894;)(6;428;2895;)(9;1;1;)";
  core::ReadTx reader = shared.begin_read();
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(run_batched(reader, query).first, before);
  {
    core::WriteTx w = shared.begin_write();
    testing::run_statement(w, "MATCH (n:L {v: 6}) SET n.v = 5000 CREATE (:L {k: 9, v: 1})");
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(run_batched(w, query).first, written);
    EXPECT_EQ(run_batched(reader, query).first, before);
    w.commit();
  }
  EXPECT_EQ(run_batched(reader, query).first, before);
  core::ReadTx after = shared.begin_read();
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(run_batched(after, query).first, written);
}

}  // namespace
}  // namespace lumivale::cypher

namespace lumivale::cypher {
namespace {

// Aggregations over one relationship step: each statement runs with the shortcuts on and off over
// the same graph; both must give the expected records, and the route that answered is checked.
// Keys and aggregates reading only the step's start or only its end are left to the general path,
// which counts the step per node.
// The P nodes are scanned a, b, c; K relationships carry kinds 'x', 'y', none and 5; L are
// self-loops; values mix INTEGER, FLOAT and STRING.
constexpr const char* kStepGraph =
    "CREATE (a:P {name: 'a', k: 1}), (b:P {name: 'b', k: 1.0}), (c:P {name: 'c'}), "
    "(x:Q {v: 1}), (y:Q {v: 2.5}), (z:R {v: 'str'}), (w:Q {v: 4}), "
    "(a)-[:K {kind: 'x', w: 1}]->(x), (a)-[:K]->(y), (a)-[:K {kind: 'y', w: 1.0}]->(z), "
    "(b)-[:K {kind: 'y', w: 2}]->(x), (b)-[:K {kind: 'x'}]->(w), (c)-[:K {kind: 5}]->(w), "
    "(a)-[:L]->(a), (c)-[:L]->(c), (w)-[:K]->(a)";

// 130 :Q end nodes, each joined to three :P nodes by a :K relationship either way and an :L one.
constexpr const char* kBoundEnds =
    "UNWIND range(1, 130) AS i CREATE (b:Q {v: i}) WITH b, i UNWIND range(0, 2) AS j "
    "MERGE (a:P {k: j}) CREATE (a)-[:K {w: i * 10 + j}]->(b), (b)-[:K {w: -(i * 10 + j)}]->(a), "
    "(a)-[:L {w: 1}]->(b)";

TEST(AggregationRoutes, ExpansionAgreesWithGeneral) {
  // One step grouped by a node's keys folds its ends first: off, to reach the routes here.
  operators::one_step_groups_allowed() = false;
  struct Restore {
    ~Restore() { operators::one_step_groups_allowed() = true; }
  } restore;
  using operators::AggregationRoute;
  const RouteCase cases[] = {
      {kStepGraph, "MATCH (a:P)-[:K]->(b) WHERE b:Q RETURN a.name, count(b), sum(b.v)",
       "('a';2;3.5;)('b';2;5;)('c';1;4;)", AggregationRoute::Expansion},
      // Groups in order of first appearance; 1 and 1.0 share one, shown as its first value.
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN a.k, count(*), count(DISTINCT b)",
       "(1;5;4;)(null;1;1;)", AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[r:K]->(b) RETURN r.kind, count(*), collect(b.v)",
       "('x';2;[1, 4];)(null;1;[2.5];)('y';2;['str', 1];)(5;1;[4];)", AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN a.name, min(b.v), max(b.v), collect(b)",
       // Every kind competes: strings order before numbers.
       "('a';'str';2.5;[Node(3), Node(4), Node(5)];)('b';1;4;[Node(3), Node(6)];)"
       "('c';4;4;[Node(6)];)",
       AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN avg(b.v)",
       "error: type error: avg() requires numeric values, got STRING", AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[r:K]->(b) RETURN count(DISTINCT r.w), count(r)", "(2;6;)",
       AggregationRoute::Expansion},
      // Binary items combine the finished values with the ordinary operators: 5 / 4 is 1.
      {kStepGraph,
       "MATCH (a:P)-[:K]->(b:Q) RETURN a.name, sum(b.v) + max(a.k) AS s, "
       "sum(b.v) / max(b.v) AS q, min(b.v) * min(a.k) AS m",
       "('a';4.5;1.4;1;)('b';6.0;1;1.0;)('c';null;1;null;)", AggregationRoute::Expansion},
      {"CREATE (a:P)-[:K]->(:Q {v: 7}), (a)-[:K]->(:Q {v: 0})",
       "MATCH (a:P)-[:K]->(b) RETURN sum(b.v) / max(b.v) AS q", "(1;)",
       AggregationRoute::Expansion},
      {"CREATE (a:P)-[:K]->(:Q {v: 7}), (a)-[:K]->(:Q {v: 0})",
       "MATCH (a:P)-[:K]->(b) RETURN sum(b.v) / min(b.v) AS q",
       "error: type error: division by zero", AggregationRoute::Expansion},
      // Self-loops count once, whichever way they are walked.
      {kStepGraph, "MATCH (a)-[r]-(a) RETURN count(*), count(DISTINCT a)", "(2;2;)",
       AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a)-[:L]->(a) RETURN count(*)", "(2;)", AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)<-[:L]-(b) RETURN a.name, count(b)", "('a';1;)('c';1;)",
       AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K|L|K]-(b) RETURN a.name, count(*)", "('a';5;)('b';2;)('c';2;)",
       AggregationRoute::General},
      // A relationship bound earlier in the pattern is not walked again.
      {kStepGraph, "MATCH (x:P)-[:K]->(y)<-[r:K]-(z) RETURN count(*), collect(z.name)",
       "(4;['b', 'a', 'c', 'b'];)", AggregationRoute::Expansion},
      // An end node already bound: only the relationships reaching it.
      {kStepGraph, "MATCH (b:Q) WITH b MATCH (a:P)-[:K]->(b) RETURN b.v, count(a)",
       "(1;2;)(2.5;1;)(4;2;)", AggregationRoute::Expansion},
      // No expansion: counts and sums 0, the rest null or empty; grouped, no rows.
      {kStepGraph,
       "MATCH (a:P)-[:K]->(b:Nope) RETURN count(*), sum(b.v), avg(b.v), max(b.v), collect(b.v), "
       "sum(b.v) - min(b.v)",
       "(0;0;null;null;[];null;)", AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K]->(b:Nope) RETURN a.name, count(*)", "",
       AggregationRoute::General},
      // Keys are evaluated only for expansions the WHERE keeps.
      {kStepGraph, "MATCH (a:P)-[:K]->(b:Nope) RETURN a.k / 0, count(*)", "",
       AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[:K]->(b:R) RETURN a.k / 0, count(*)",
       "error: type error: division by zero", AggregationRoute::General},
      // Writes below the step: each row's relationships as they stand when it is walked, with
      // an index on the tested property that changes meanwhile.
      {"CREATE (:Q {v: 0})",
       "UNWIND [1, 2, 3] AS i CREATE (p:P {i: i})-[:K {kind: CASE i WHEN 2 THEN 'y' ELSE 'x' END}]"
       "->(:Q {v: i}) WITH p MATCH (p)-[r:K]->(b) WHERE r.kind IN ['x'] AND b:Q "
       "RETURN count(*), sum(b.v)",
       "(2;4;)",
       AggregationRoute::Expansion,
       {"CREATE INDEX rk FOR ()-[r:K]-() ON (r.kind)"}},
      // Exact integer sums, FLOAT once a FLOAT is added.
      {"CREATE (a:P)-[:K]->(:Q {v: 9223372036854775807}), (a)-[:K]->(:Q {v: 1})",
       "MATCH (a:P)-[:K]->(b) RETURN sum(b.v)", "error: type error: long overflow",
       AggregationRoute::General},
      {"CREATE (a:P)-[:K]->(:Q {v: 9007199254740993}), (a)-[:K]->(:Q {v: 1})",
       "MATCH (a:P)-[:K]->(b) RETURN sum(b.v), sum(b.v) + min(b.v)",
       "(9007199254740994;9007199254740995;)", AggregationRoute::Expansion},
      {"CREATE (a:P)-[:K]->(:Q {v: 1.5}), (a)-[:K]->(:Q {v: 1.5}), (a)-[:K]->(:Q {v: 2})",
       "MATCH (a:P)-[:K]->(b) RETURN sum(b.v), min(b.v), max(b.v)", "(5.0;1.5;2;)",
       AggregationRoute::General},
      // The WHERE's errors are the plain Filter's.
      {kStepGraph, "MATCH (a:P)-[:K]->(b) WHERE b.v / 0 > 1 RETURN a.name, count(*)",
       "error: type error: division by zero", AggregationRoute::General},
      // A count of every path over counted steps takes the steps' counts (the general route).
      {kStepGraph, "MATCH (a:P)-[:K]->(b) WHERE b.v / 0 > 1 RETURN count(*)",
       "error: type error: division by zero", AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN ['x'] RETURN a.name, sum(b.v)",
       "error: type error: sum() requires numeric values, got STRING", AggregationRoute::Expansion},
      // Shapes the route does not take.
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN count(DISTINCT b.v)", "(4;)",
       AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN sum(b.v) % max(b.v)",
       "error: type error: sum() requires numeric values, got STRING", AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[:K*1..2]->(b) RETURN count(*)", "(8;)", AggregationRoute::General},
      // Conjuncts answered from the candidate, with and without indexes: a relationship without
      // the property fails NOT IN and IN as the plain WHERE (null) does, a non-string passes NOT
      // IN.
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN ['x'] AND b:Q RETURN a.name, count(b), "
       "sum(b.v)",
       "('b';1;1;)('c';1;4;)", AggregationRoute::Expansion},
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN ['x'] AND b:Q RETURN a.name, count(b), "
       "sum(b.v)",
       "('b';1;1;)('c';1;4;)",
       AggregationRoute::Expansion,
       {"CREATE INDEX rk FOR ()-[r:K]-() ON (r.kind)"}},
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE r.kind IN ['x', 'y'] RETURN r.kind, count(*), collect(b.v)",
       "('x';2;[1, 4];)('y';2;['str', 1];)",
       AggregationRoute::Expansion,
       {"CREATE INDEX rk FOR ()-[r:K]-() ON (r.kind)"}},
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE (r.kind = 'y' OR r.kind = 'q') AND NOT r.kind IN ['x'] "
       "RETURN a.name, count(*)",
       "('a';1;)('b';1;)", AggregationRoute::General},
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN [] AND NOT r.kind IN ['x'] RETURN count(*)",
       "(3;)", AggregationRoute::General},
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN [] AND NOT r.kind IN ['x'] "
       "RETURN a.name, count(*)",
       "('a';1;)('b';1;)('c';1;)", AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[r:K]->(b) WHERE r.kind IN [] RETURN count(*)", "(0;)",
       AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[r:K]->(b) WHERE r.kind IN [] RETURN a.name, count(*)", "",
       AggregationRoute::General},
      // Without any relationship type no bitset can answer; the values are read.
      {kStepGraph,
       "MATCH (a:P)-[r]->(b) WHERE NOT r.kind IN ['y'] RETURN a.name, count(*)",
       "('a';1;)('b';1;)('c';1;)",
       AggregationRoute::General,
       {"CREATE INDEX rk FOR ()-[r:K]-() ON (r.kind)"}},
      // An end node without the property fails <>; the index answers for the equal ones.
      {"CREATE (a:P)-[:K]->(:Q {v: 1}), (a)-[:K]->(:Q {v: 2}), (a)-[:K]->(:Q), "
       "(a)-[:K]->(:Q {v: 1.0}), (a)-[:K]->(:Q {v: '1'})",
       "MATCH (a:P)-[:K]->(b:Q) WHERE b.v <> 1 RETURN count(*), collect(b.v)",
       "(2;[2, '1'];)",
       AggregationRoute::Expansion,
       {"CREATE INDEX qv FOR (n:Q) ON (n.v)"}},
      // A test answering null lets the rest of its WHERE run, and fail; a false one does not.
      {"CREATE (a:P)-[:K]->(:Q {v: 1}), (a)-[:K {kind: 'z'}]->(:Q {v: 2})",
       "MATCH (a:P)-[r:K]->(b) WHERE r.kind IN ['q'] AND b.v / 0 = 1 RETURN count(*)",
       "error: type error: division by zero", AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) WHERE b:Nope AND b.v / 0 > 1 RETURN count(*)", "(0;)",
       AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) WHERE b.v / 0 > 1 AND b:Nope RETURN count(*)", "(0;)",
       AggregationRoute::Expansion},
      // Errors in row order: an aggregate's in an earlier row before the WHERE's in a later one,
      // also when rows are walked in batches.
      {kStepGraph,
       "MATCH (a:P)-[:K]->(b) WHERE CASE a.name WHEN 'c' THEN b.v / 0 > 0 ELSE true END "
       "RETURN a.name, sum(b.v)",
       "error: type error: sum() requires numeric values, got STRING", AggregationRoute::Expansion},
      // Bound end nodes, more of them than the walk keeps listed: each start meets its
      // relationships to the row's end in the general order, outgoing ones first.
      {kBoundEnds,
       "MATCH (a:P), (b:Q) WITH a, b MATCH (a)-[r:K]-(b) RETURN r.w % 4 AS m, count(*), sum(a.k), "
       "max(b.v)",
       "(2;130;130;130;)(-2;130;130;130;)(0;260;260;130;)(3;65;65;129;)(-3;65;65;129;)"
       "(1;65;65;130;)(-1;65;65;130;)",
       AggregationRoute::Expansion},
      {kBoundEnds,
       "MATCH (a:P), (b:Q) WITH a, b MATCH (a)<-[r:K]-(b) WHERE b.v > 120 RETURN a.k, count(*), "
       "collect(b.v)",
       "(0;10;[121, 122, 123, 124, 125, 126, 127, 128, 129, 130];)"
       "(1;10;[121, 122, 123, 124, 125, 126, 127, 128, 129, 130];)"
       "(2;10;[121, 122, 123, 124, 125, 126, 127, 128, 129, 130];)",
       AggregationRoute::Expansion},
      // Keys reading only the end node: each end's group is kept for the expansions reaching it
      // again, in order of first appearance; an end's key raises where the plain rows raise.
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN b.v AS k, count(*), collect(a.name)",
       "(1;2;['a', 'b'];)(2.5;1;['a'];)('str';1;['a'];)(4;2;['b', 'c'];)",
       AggregationRoute::Expansion},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) WHERE a.name <> 'a' RETURN b.v - 1 AS k, count(*)",
       "(0;1;)(3;2;)", AggregationRoute::General},
      {kStepGraph, "MATCH (a:P)-[:K]->(b) RETURN b.v - 1 AS k, count(*)",
       "error: type error: numeric operation on STRING and INTEGER", AggregationRoute::General},
      // One read of the relationship's value serves NOT IN and the distinct count over it.
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN ['x'] RETURN a.name, count(DISTINCT r.kind), "
       "count(DISTINCT r.w)",
       "('a';1;1;)('b';1;1;)('c';1;0;)", AggregationRoute::Expansion},
      {kStepGraph,
       "MATCH (a:P)-[r:K]->(b) WHERE NOT r.kind IN ['x'] RETURN a.name, count(DISTINCT r.kind)",
       "('a';1;)('b';1;)('c';1;)",
       AggregationRoute::Expansion,
       {"CREATE INDEX rk FOR ()-[r:K]-() ON (r.kind)"}},
  };
  expect_route_cases(cases);
}

// Two-step counts: S start nodes, M middle nodes, E end nodes with values 2, 2.0, 'x' and none;
// self-loops on a1 and m1, a step back from c3 into m1 and a U relationship beside the T ones.
constexpr const char* kTwoStepGraph =
    "CREATE (a1:S {name: 'a1'}), (a2:S {name: 'a2'}), (m1:M), (m2:M), (c1:E {p: 2}), "
    "(c2:E {p: 2.0}), (c3:E {p: 'x'}), (c4:E), (c5 {p: 2}), "
    "(a1)-[:T]->(m1), (a1)-[:T]->(m2), (a2)-[:T]->(m1), (m1)-[:T]->(c1), (m1)-[:T]->(c2), "
    "(m1)-[:T]->(c3), (m2)-[:T]->(c4), (m2)-[:T]->(c5), (m1)-[:T]->(m1), (a1)-[:T]->(a1), "
    "(m2)-[:U]->(c1), (c3)-[:T]->(m1)";

// Self-loops: one on x, two on y; parallel relationships from z to w, one back, and an end.
constexpr const char* kLoops =
    "CREATE (x:S {name: 'x'})-[:T]->(x), (y:S {name: 'y'})-[:T]->(y), (y)-[:T]->(y), "
    "(z:S {name: 'z'})-[:T]->(w {name: 'w'}), (z)-[:T]->(w), (w)-[:T]->(z), (w)-[:T]->(:E {p: "
    "1})";

// Every node an :S, w also a :Q: self-loops on x and y (two on y), parallel relationships
// from z to w and one back.
constexpr const char* kEveryoneLabelled =
    "CREATE (x:S)-[:T]->(x), (y:S)-[:T]->(y), (y)-[:T]->(y), (z:S)-[:T]->(w:S:Q), (z)-[:T]->(w), "
    "(w)-[:T]->(z), (w)-[:T]->(y)";

TEST(AggregationRoutes, TwoStepCountsAgreeWithGeneral) {
  using operators::AggregationRoute;
  constexpr AggregationRoute kTwo = AggregationRoute::TwoHopCount;
  // Grouped, the counts are the general path's weighted ends.
  constexpr AggregationRoute kGrouped = AggregationRoute::General;
  const RouteCase cases[] = {
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN count(*)", "(12;)", kTwo},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c:E) RETURN count(*), count(b)", "(7;7;)",
       kTwo},
      // 2 and 2.0 are one group, shown as the value met first; groups in order of first
      // appearance.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN c.p, count(*)",
       "(2;5;)('x';2;)(null;5;)", kGrouped},
      // A first step over a relationship scan is the single-step engine's or the general one's.
      {kTwoStepGraph, "MATCH (a)-[:T]->(b)-[:T|U]->(c:E) RETURN c.p AS p, count(c) AS n",
       "(2;9;)('x';4;)(null;1;)", AggregationRoute::General},
      // A second step back over the first step's relationship is no path.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)<-[:T]-(c) RETURN count(*)", "(6;)", kTwo},
      // a2 is met first: a1's first path through m1 would walk back over a1's own relationship.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)<-[:T]-(c) RETURN c.name, count(*)",
       "('a2';1;)(null;4;)('a1';1;)", kGrouped},
      // Both ways: self-loops are walked once per step.
      {kTwoStepGraph, "MATCH (a:S)-[:T]-(b)-[:T]-(c) RETURN count(*), count(a)", "(16;16;)", kTwo},
      // Over any start: the chain folded per node rather than walked path by path.
      {kTwoStepGraph, "MATCH (a)-[:T]-(b)-[:T]-(c) RETURN c.p, count(*)",
       "(2;14;)('x';12;)(null;30;)", AggregationRoute::General},
      // A sum meeting a float is left by the fold (its total could differ in another order):
      // walked path by path.
      {kTwoStepGraph, "MATCH (a)-[:T]-(b)-[:T]-(c:E) WHERE c.p <> 'x' RETURN a.name, sum(c.p)",
       "('a1';4.0;)('a2';4.0;)(null;16.0;)", AggregationRoute::Expansion},
      {kTwoStepGraph, "MATCH (a:M)<-[:T]-(b)-[:T]->(c) RETURN count(*)", "(7;)", kTwo},
      // Repeated start nodes: each row's steps back over its own relationship are left out.
      {kTwoStepGraph,
       "UNWIND [1, 2, 3] AS i MATCH (a:S {name: 'a1'}) WITH a MATCH (a)-[:T]->(b)<-[:T]-(c) "
       "RETURN count(*)",
       "(9;)", kTwo},
      {kTwoStepGraph,
       "UNWIND [1, 2] AS i MATCH (a:S) WITH a MATCH (a)-[:T]-(b)-[:T]-(c) RETURN c.p, count(*)",
       "(2;10;)('x';8;)(null;14;)", kGrouped},
      // Nothing matches: one row of 0 without keys, no row with one.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c:Nope) RETURN count(*)", "(0;)", kTwo},
      // One self-loop is no path, two are two; parallel relationships are paths of their own.
      {kLoops, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN count(*)", "(6;)", kTwo},
      {kLoops, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.name, count(*)",
       "('y';2;)('z';2;)(null;2;)", kGrouped},
      {kLoops, "MATCH (a:S)-[:T]-()-[:T]-(c) RETURN count(*)", "(11;)", kTwo},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:Nope]->(c) RETURN c.p, count(*)", "", kGrouped},
      // Every relationship of an admitted type and every node an end: each middle counts its
      // whole list, less the self-loops a start took as its first step.
      {kTwoStepGraph, "MATCH (a:S)-[:T|U]->(b)-[:U|T]->(c) RETURN count(*)", "(13;)", kTwo},
      {kLoops, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN count(c)", "(6;)", kTwo},
      {kEveryoneLabelled, "MATCH (a:S)-[:T]->()-[:T]->(c:S) RETURN count(*)", "(10;)", kTwo},
      // The rarer end label starts the plan there instead; the other label's test goes down to
      // the start, which the routine reads.
      {kEveryoneLabelled, "MATCH (a:S)-[:T]->()-[:T]->(c:S:Q) RETURN count(*)", "(2;)", kTwo},
      {kEveryoneLabelled, "MATCH (a:S)<-[:T]-()<-[:T]-(c:S) RETURN count(*), count(a)", "(10;10;)",
       kTwo},
      {kEveryoneLabelled, "MATCH (a:S)-[:T]->()<-[:T]-(c:S) RETURN count(*)", "(8;)", kTwo},
      // Opposite ways round both steps walk one list: each entry is taken off once, a self-loop
      // and a parallel relationship alike.
      {kEveryoneLabelled, "MATCH (a:S)<-[:T]-()-[:T]->(c:S) RETURN count(*)", "(6;)", kTwo},
      {kEveryoneLabelled, "MATCH (a:S)-[:T]->()<-[:T]-(c) RETURN count(*), count(c)", "(8;8;)",
       kTwo},
      // A first step both ways round takes back only the entries it came in over the second's way.
      {kEveryoneLabelled, "MATCH (a:S)-[:T]-()-[:T]->(c:S) RETURN count(*)", "(14;)", kTwo},
      {kEveryoneLabelled, "MATCH (a:S)-[:T]-()<-[:T]-(c) RETURN count(*)", "(14;)", kTwo},
      {kEveryoneLabelled, "MATCH (a:Q)-[:T]->()-[:T]->(c) RETURN count(*)", "(4;)", kTwo},
      {kEveryoneLabelled, "MATCH (a:S)-[:T]->(b) MATCH (b)<-[:T]-(c:S) RETURN count(*)", "(15;)",
       kTwo},
      // Deleted nodes and relationships leave nothing behind in the lists.
      {"CREATE (a:S)-[:T]->(b:S)-[:T]->(c:S), (d:S)-[:T]->(b), (b)-[:T]->(e:S), (a)-[:T]->(e) "
       "WITH d, e DETACH DELETE d, e",
       "MATCH (a:S)-[:T]->()-[:T]->(c:S) RETURN count(*)", "(1;)", kTwo},
      {"CREATE (a:S)-[:T]->(b:S)-[r:T]->(c:S), (d:S)-[:T]->(b), (b)-[:T]->(b) DELETE r",
       "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.x, count(*)", "(null;2;)", kGrouped},
      // Shapes the routine does not take: the counted steps of the general path answer them.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE c.p = 2 RETURN count(*)", "(5;)",
       AggregationRoute::General},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN count(DISTINCT c)", "(7;)",
       AggregationRoute::General},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T*1..2]->(c) RETURN count(*)", "(26;)",
       AggregationRoute::General},
  };
  expect_route_cases(cases);
}

// DISTINCT over two steps, fed one row per end node or the start rows that begin a path: the same
// rows in the same order as over every path. Self-loops, parallel relationships and a relationship
// taken twice (a path may not use one relationship for both steps).
TEST(AggregationRoutes, TwoStepDistinctAgreesWithGeneral) {
  using operators::AggregationRoute;
  struct Case {
    const char* setup;
    const char* query;
    const char* expected;
    bool routed;
  };
  const Case cases[] = {
      // Ends of each start in id order, as the distinct expansion gives them; 2 and 2.0 are one
      // value.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.p", "(null;)(2;)('x';)",
       true},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c",
       "(Node(4);)(Node(5);)(Node(6);)(Node(7);)", true},
      {kTwoStepGraph, "MATCH (a:S)-[:T]-()-[:T]-(c) RETURN DISTINCT c.name",
       "(null;)('a2';)('a1';)", true},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->()<-[:T]-(c) RETURN DISTINCT c.name",
       "('a2';)(null;)('a1';)", true},
      {kTwoStepGraph, "MATCH (a:S)-[:T|U]->()-[:U|T]->(c:Nope) RETURN DISTINCT c", "", true},
      // Starts that begin a path, in input order.
      {kTwoStepGraph, "MATCH (a)-[:T]->()-[:T]->(c:E) RETURN DISTINCT a.name",
       "('a1';)('a2';)(null;)", true},
      // A WHERE on the far end stays above the steps: the general path answers.
      {kTwoStepGraph, "MATCH (a)-[:T]->()-[:T]->(c:E) WHERE a.p > 1 RETURN DISTINCT a.p", "",
       false},
      // A WHERE on the start goes below the far end's label test, to the start.
      {kTwoStepGraph, "MATCH (c:E)<-[:T]-()<-[:T]-(a:S) WHERE c.p > 1 RETURN DISTINCT c.p", "(2;)",
       true},
      // One self-loop is no two-step path; two are two paths; parallel relationships count once.
      {kLoops, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.name", "('y';)('z';)(null;)",
       true},
      {kLoops, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT a.name", "('y';)('z';)", true},
      {kLoops, "MATCH (a:S)-[:T]->()<-[:T]-(c) RETURN DISTINCT c.name", "('y';)('z';)", true},
      {kLoops, "MATCH (a:S)-[:T]-()-[:T]-(c) RETURN DISTINCT c.name", "('y';)('z';)(null;)", true},
      // Shapes left to the general path.
      {kTwoStepGraph, "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT a.name, c.p",
       "('a1';2;)('a1';'x';)('a1';null;)('a2';2;)('a2';'x';)('a2';null;)", false},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE c.p = 2 RETURN DISTINCT c.p", "(2;)",
       false},
      {kTwoStepGraph, "MATCH (a:S)-[:T]->()-[:T*1..2]->(c:E) RETURN DISTINCT c.p",
       "('x';)(2.0;)(null;)", false},
  };
  for (const Case& c : cases) {
    core::GraphStore graph;
    testing::run_statement(graph, c.setup);
    const auto before = operators::aggregation_route_counts();
    EXPECT_EQ(testing::run_statement(graph, c.query), c.expected) << c.query;
    const auto after = operators::aggregation_route_counts();
    const auto i = static_cast<std::size_t>(AggregationRoute::TwoHopDistinct);
    EXPECT_EQ(after[i] - before[i], c.routed ? 1u : 0u) << c.query;
    EXPECT_EQ(testing::run_statement(graph, c.query, {.shortcuts = false}), c.expected) << c.query;
    // As planned, without the distinct expansion: the ends in the order the paths meet them.
    EXPECT_EQ(testing::run_statement(graph, c.query, {.optimize = false}),
              testing::run_statement(graph, c.query, {.optimize = false, .shortcuts = false}))
        << c.query;
    EXPECT_EQ(testing::run_statement(graph, c.query, {.optimize = false, .sorted = true}),
              testing::run_statement(graph, c.query, {.sorted = true}))
        << c.query;
  }
}

// Ends that the statement itself labels before the steps walk (the label read when the walk asks,
// not when the route starts), over few starts and over enough to read the label listings.
TEST(AggregationRoutes, TwoStepRoutesSeeTheStatementsOwnLabels) {
  const char* const queries[] = {
      "CREATE (a:S {n: 0})-[:T]->(:M)-[:T]->(:E {p: 5}) WITH a "
      "MATCH (a)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c.p",
      "CREATE (a:S {n: 0})-[:T]->(:M)-[:T]->(:E {p: 5}) WITH a "
      "MATCH (a)-[:T]->()-[:T]->(c:E) RETURN count(c)",
      "CREATE (a:S {n: 0})-[:T]->(:M)-[:T]->(:E {p: 5}) WITH a "
      "MATCH (a)-[:T]->()-[:T]->(c:E) RETURN c.p, count(*)",
      "MATCH (m:M) SET m:E WITH count(*) AS done "
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c.p",
      "MATCH (m:M) SET m:E WITH count(*) AS done "
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.p, count(*)",
  };
  const char* const setups[] = {
      "CREATE (:S {n: 1})",
      "UNWIND range(1, 40) AS i CREATE (a:S {n: i})-[:T]->(m:M)-[:T]->(:X {p: i}), "
      "(m)-[:T]->(m2:M)-[:T]->(m)",
  };
  for (const char* setup : setups) {
    for (const char* query : queries) {
      std::string plain;
      for (const bool shortcuts : {false, true}) {
        core::GraphStore graph;
        testing::run_statement(graph, setup);
        const std::string out =
            testing::run_statement(graph, query, {.shortcuts = shortcuts, .sorted = true});
        if (!shortcuts) plain = out;
        EXPECT_EQ(out, plain) << setup << "\n" << query;
        EXPECT_EQ(out.find("error"), std::string::npos) << query << "\n" << out;
      }
    }
  }
}

// 20,000 nodes labelled S with v = i, every third also an E: T relationships i -> i+1 except from
// every fourth node, self-loops listed first on every seventh node (so some nodes are first met
// over their own loop), two parallel ones i -> 31i+7 from even nodes, U ones i -> 13i from every
// fifth, W ones (never a loop) i -> 7i+3 and i -> i+5 from two nodes in three. Enough starts for
// the two-step DISTINCT to walk its tables on the pool.
core::GraphStore make_pooled_two_step_graph() {
  constexpr std::uint64_t kNodes = 20000;
  core::GraphStore g;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    std::vector<std::string> labels{"S"};
    if (i % 3 == 0) labels.emplace_back("E");
    ids.push_back(g.create_node(labels, core::PropertyMap{{"v", static_cast<std::int64_t>(i)}}));
  }
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    if (i % 7 == 0) g.create_edge(ids[i], ids[i], "T", {});
    if (i % 4 != 3) g.create_edge(ids[i], ids[(i + 1) % kNodes], "T", {});
    if (i % 2 == 0) {
      for (int k = 0; k < 2; ++k) g.create_edge(ids[i], ids[(31 * i + 7) % kNodes], "T", {});
    }
    if (i % 5 == 0) g.create_edge(ids[i], ids[(13 * i) % kNodes], "U", {});
    if (i % 3 != 2) {
      g.create_edge(ids[i], ids[(7 * i + 3) % kNodes], "W", {});
      g.create_edge(ids[i], ids[(i + 5) % kNodes], "W", {});
    }
  }
  return g;
}

const core::GraphStore& pooled_two_step_graph() {
  static const core::GraphStore graph = make_pooled_two_step_graph();
  return graph;
}

// The same with every thousandth node gone: ids no node holds lie among the scanned ones.
const core::GraphStore& gapped_two_step_graph() {
  static const core::GraphStore graph = [] {
    core::GraphStore g = make_pooled_two_step_graph();
    (void)testing::run_statement(g, "MATCH (n) WHERE n.v % 1000 = 17 DETACH DELETE n");
    return g;
  }();
  return graph;
}

// The records of `query` run on `arena`'s workers, and how far `counter` moved meanwhile.
template <class Counter>
std::pair<std::string, std::uint64_t> run_counted(tbb::task_arena& arena, Counter&& counter,
                                                  const core::GraphAccess& graph, const char* query,
                                                  testing::RunOptions options) {
  std::pair<std::string, std::uint64_t> out;
  arena.execute([&] {
    const std::uint64_t before = counter();
    out.first = testing::run_statement(graph, query, options);
    out.second = counter() - before;
  });
  return out;
}

// The two-step DISTINCT walked on pools of three and eight, on one worker and by the general path
// gives the same rows in the same order, planned with and without the distinct expansion: ends by
// the first start reaching them or in the order the paths first meet them, starts in input order,
// relationships that may not be taken twice (self-loops the same way round, any relationship both
// ways or against each other) left out exactly.
TEST(AggregationRoutes, TwoStepDistinctOnThePoolKeepsTheRowsOfOneThread) {
  const char* const queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c",
      "MATCH (a:S)-[:W]->()-[:W]->(c) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)<-[:W]-()<-[:W]-(c:E) RETURN DISTINCT c",
      "MATCH (a:S)-[:T]->()<-[:T]-(c:E) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)-[:T]-()-[:T|U]-(c) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)<-[:U]-()-[:T]->(c) RETURN DISTINCT c.v AS v LIMIT 50",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT a.v AS v",
      "MATCH (c:E)<-[:T]-()<-[:T]-(a:S) WHERE c.v > 100 RETURN DISTINCT c.v AS v",
      "MATCH (a:S)-[:T]-()-[:U]-(c:E) RETURN DISTINCT a.v AS v",
      // Two end labels, the first carried by every node.
      "MATCH (a:S)-[:W]->()-[:T]->(c:S:E) RETURN DISTINCT c.v AS v",
  };
  const core::GraphStore& graph = pooled_two_step_graph();
  tbb::task_arena one(1);
  tbb::task_arena three(3);
  tbb::task_arena eight(8);
  const auto i = static_cast<std::size_t>(operators::AggregationRoute::TwoHopDistinct);
  for (const char* query : queries) {
    for (const bool optimize : {true, false}) {
      SCOPED_TRACE(std::string(query) + (optimize ? "" : " (unoptimised)"));
      std::string plain;
      eight.execute([&] {
        plain = testing::run_statement(graph, query, {.optimize = optimize, .shortcuts = false});
      });
      EXPECT_GT(plain.size(), 300u);
      EXPECT_EQ(plain.find("error"), std::string::npos) << plain.substr(0, 200);
      for (tbb::task_arena* arena : {&one, &three, &eight}) {
        SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
        const auto [routed, runs] =
            run_counted(*arena, [&] { return operators::aggregation_route_counts()[i]; }, graph,
                        query, {.optimize = optimize});
        // As planned, a WHERE stays above the steps and the general path answers.
        const bool kept_above =
            !optimize && std::string_view(query).find("WHERE") != std::string_view::npos;
        EXPECT_EQ(runs, kept_above ? 0u : 1u);
        EXPECT_EQ(routed, plain);
      }
    }
  }
}

// The statement's rows with the counted steps off, the rest as `options` says.
std::string run_plain_steps(const core::GraphAccess& graph, const char* query,
                            testing::RunOptions options) {
  operators::counted_expansion_allowed() = false;
  std::string out = testing::run_statement(graph, query, options);
  operators::counted_expansion_allowed() = true;
  return out;
}

// Each query run on pools of one and eight workers with the rows of the general path, whose text
// is at least `min_size` long; check_runs(n) with how far `counter` moved in each run.
template <class Counter, class CheckRuns>
void expect_general_rows_on_pools(const core::GraphStore& graph,
                                  std::span<const char* const> queries, std::size_t min_size,
                                  Counter&& counter, CheckRuns&& check_runs) {
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::string plain;
    // The plain rows: neither the aggregation shortcuts nor the counted steps (which the
    // shortcuts' setting leaves on).
    eight.execute([&] { plain = run_plain_steps(graph, query, {.shortcuts = false}); });
    EXPECT_GE(plain.size(), min_size);
    EXPECT_EQ(plain.find("error"), std::string::npos) << plain.substr(0, 200);
    for (tbb::task_arena* arena : {&one, &eight}) {
      SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
      const auto [out, runs] = run_counted(*arena, counter, graph, query, {});
      check_runs(runs);
      EXPECT_EQ(out, plain);
    }
  }
}

// Each query answered by `route` (once per run) on pools of one and eight workers with the rows
// of the general path, whose text is at least `min_size` long.
void expect_route_on_pools(const core::GraphStore& graph, std::span<const char* const> queries,
                           operators::AggregationRoute route, std::size_t min_size) {
  const auto i = static_cast<std::size_t>(route);
  expect_general_rows_on_pools(
      graph, queries, min_size, [&] { return operators::aggregation_route_counts()[i]; },
      [](std::uint64_t runs) { EXPECT_EQ(runs, 1u); });
}

// Counted steps to ends of two labels (the first carried by every node, the second by a third of
// them), their labels read on the pool: the groups and counts of one worker and of the general
// path.
TEST(AggregationRoutes, CountedEndsOfTwoLabelsOnThePool) {
  const char* const queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c:S:E) RETURN c.v % 10 AS k, count(*), sum(c.v)",
      "MATCH (a:S)-[:W]->()<-[:T]-(c:E:S) RETURN count(c), min(c.v), max(c.v)",
      "MATCH (a:S)-[:T]->()-[:W]->(c:S:E) RETURN count(DISTINCT c), count(*)",
  };
  expect_general_rows_on_pools(
      pooled_two_step_graph(), queries, 0, [] { return operators::counted_expansion_runs(); },
      [](std::uint64_t runs) { EXPECT_GE(runs, 1u); });
}

// Counts per start (the keys read only the start): the paths from each start, counted in chunks of
// the starts on a pool of eight, are those of one worker and of the general path, over self-loops,
// parallel relationships, a step back over the first one, several types and a Filter on the end.
TEST(AggregationRoutes, CountedPathsFromEachStartOnThePool) {
  const char* const queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN a.v % 10 AS k, count(*)",
      "MATCH (a:S)-[:T]->()<-[:T]-(c:E) RETURN a.v % 7 AS k, count(*), sum(a.v)",
      "MATCH (a:S)-[:T]-()-[:T|U]-(c) RETURN a.v % 13 AS k, count(*)",
      "MATCH (a:S)-[:W]->()-[:W]->(c) WHERE c.v > 100 RETURN a.v % 5 AS k, count(*)",
      "MATCH (a:S)<-[:U]-()-[:T]->(c:E) RETURN a.v % 3 AS k, count(*), min(a.v)",
  };
  expect_general_rows_on_pools(
      pooled_two_step_graph(), queries, 0, [] { return operators::counted_expansion_runs(); },
      [](std::uint64_t runs) { EXPECT_GE(runs, 1u); });
}

// Where every node starts a path and every relationship is a step, the two-step count is the sum
// of each middle's two list lengths multiplied, less the self-loops one relationship would be
// both steps of: summed over ranges of nodes on a pool of eight as on one worker, and as the
// general path counts the paths.
TEST(AggregationRoutes, TwoStepCountOfEveryNodeOnThePool) {
  const char* const queries[] = {
      "MATCH (a)-->()-->(c) RETURN count(c)",
      "MATCH (a:S)<--()<--(c:S) RETURN count(*)",
      "MATCH (a)-->()<--(c) RETURN count(*)",
      "MATCH (a)<--()-->(c) RETURN count(c)",
  };
  for (const core::GraphStore* graph : {&pooled_two_step_graph(), &gapped_two_step_graph()}) {
    expect_route_on_pools(*graph, queries, operators::AggregationRoute::TwoHopCount, 0);
  }
}

// 20,000 :S nodes with v = i, every third also an E, most without relationships: node 7 a hub with
// T relationships to 12,000 others and U ones to three nodes that each have U ones to 5,000
// more; from every 40th node i T relationships i -> i+1 -> i+2 (an end of its own) and i -> hub,
// so the hub is a middle too. The ranges of a walk cut by their steps hold very different numbers
// of nodes, and a walk of few middles has fewer of them than workers.
const core::GraphStore& hub_two_step_graph() {
  static const core::GraphStore graph = [] {
    constexpr std::uint64_t kNodes = 20000;
    constexpr std::uint64_t kHub = 7;
    core::GraphStore g;
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      std::vector<std::string> labels{"S"};
      if (i % 3 == 0) labels.emplace_back("E");
      ids.push_back(g.create_node(labels, core::PropertyMap{{"v", static_cast<std::int64_t>(i)}}));
    }
    for (std::uint64_t k = 0; k < 12000; ++k) {
      g.create_edge(ids[kHub], ids[(k * 7919 + 11) % kNodes], "T", {});
    }
    for (const std::uint64_t m : {101u, 9001u, 15003u}) {
      g.create_edge(ids[kHub], ids[m], "U", {});
      for (std::uint64_t k = 0; k < 5000; ++k) {
        g.create_edge(ids[m], ids[(m + k * 13) % kNodes], "U", {});
      }
    }
    for (std::uint64_t i = 0; i < kNodes; i += 40) {
      g.create_edge(ids[i], ids[i + 1], "T", {});
      g.create_edge(ids[i + 1], ids[i + 2], "T", {});
      g.create_edge(ids[i], ids[kHub], "T", {});
    }
    return g;
  }();
  return graph;
}

// On the hub graph too the two-step DISTINCT on a pool of eight gives the rows and order of one
// worker and of the general path.
TEST(AggregationRoutes, TwoStepDistinctOnThePoolKeepsTheRowsAroundAHub) {
  const char* const queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)-[:T]-()-[:T]-(c:E) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)-[:U]->()-[:U]->(c) RETURN DISTINCT c.v AS v",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT a.v AS v",
      "MATCH (a:S)<-[:T]-()-[:T|U]->(c) RETURN DISTINCT c",
  };
  expect_route_on_pools(hub_two_step_graph(), queries, operators::AggregationRoute::TwoHopDistinct,
                        301);
}

// The two-step routes inside transactions: a writer's own uncommitted changes (a relationship
// deleted and one added, a label removed from an end) are what its statements see, and a reader
// that started before them still sees the committed graph, walked through its snapshot.
TEST(AggregationRoutes, TwoStepRoutesSeeTheTransactionsView) {
  core::GraphStore store;
  testing::run_statement(store, kTwoStepGraph);
  core::SharedGraph shared(std::move(store));
  const char* queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN count(c)",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.p, count(*)",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c.p",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT a.name",
      // Every relationship's type admitted: counted from list lengths.
      "MATCH (a:S)-[:T|U]->()-[:T|U]->(c) RETURN count(*)",
  };
  const char* committed[] = {"(7;)", "(2;4;)('x';2;)(null;1;)", "(2;)('x';)(null;)",
                             "('a1';)('a2';)", "(13;)"};
  // 2.0 equals 2: both ends lose the label.
  const char* written[] = {"(4;)",           "(9;3;)(null;1;)", "(null;)(9;)",
                           "('a1';)('a2';)", "(14;)",           "(0;)"};
  core::ReadTx reader = shared.begin_read();
  core::WriteTx writer = shared.begin_write();
  testing::run_statement(writer, "MATCH (:M)-[r:T]->(:E {p: 'x'}) DELETE r");
  testing::run_statement(writer, "MATCH (c:E {p: 2}) REMOVE c:E");
  testing::run_statement(writer, "MATCH (m:M) CREATE (m)-[:T]->(:E {p: 9})");
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    for (const bool shortcuts : {true, false}) {
      EXPECT_EQ(testing::run_statement(writer, queries[i], {.shortcuts = shortcuts}), written[i])
          << queries[i];
      EXPECT_EQ(testing::run_statement(reader, queries[i], {.shortcuts = shortcuts}), committed[i])
          << queries[i];
    }
  }
}

// Chains of steps feeding counts, sums, groups and DISTINCT as one row per end node with the
// number of paths reaching it: the same values, kinds, rows and order as the plain steps of the
// same plan, which each query is also run through. `counted` says whether the counted form
// answers (the consumer reads only the end node, the aggregates allow weights) on each fixture,
// by its letter: where the planner starts elsewhere (a rarer label, a selective middle) the
// pattern is no longer one chain ending at the read node.
struct CountedCase {
  const char* query;
  const char* counted_on;
};

// A second step that may not take the first one's relationship again, leaving out the paths back
// over it by the paths to the node the first step left: over steps of other types than the first
// one's (its relationships then never the first's), one way after both ways and both ways after
// one way (a relationship listed on either side of the middle), self-loops and parallel
// relationships; counted in total, per end in any order and in the order first met, and per
// start, on pools of one and eight workers as by the plain steps of the same plan (the fold,
// which would go first for some, kept out).
TEST(AggregationRoutes, CountedStepsLeaveOutTheWayBackOnThePool) {
  const char* const queries[] = {
      "MATCH (a:S)-[:T]->()-[]-(c) WHERE c.v > 10 RETURN count(*)",
      "MATCH (a:S)-[:T|U]-()-[:T]->(c) RETURN count(*), sum(c.v)",
      "MATCH (a:S)<-[:W]-()-[:W|T]-(c) WHERE c.v % 3 = 1 RETURN count(*)",
      "MATCH (a:S)-[:T]->()-[]-(c) RETURN c.v % 10 AS k, count(*), sum(c.v)",
      "MATCH (a:S)-[]-()<-[:T|U]-(c:E) RETURN c.v % 7 AS k, count(*)",
      "MATCH (a:S)<-[:T|W]-()-[:T]-(c:E) RETURN c.v AS k, count(*) LIMIT 40",
      "MATCH (a:S)-[:U]->()-[:U|T]-(c) RETURN c.v AS k, count(*) LIMIT 40",
      "MATCH (a:S)-[:T]->()-[]-(c) RETURN a.v % 10 AS k, count(*)",
      "MATCH (a:S)-[:W|U]-()-[:W]->(c:E) RETURN a.v % 11 AS k, count(*), max(a.v)",
      // Filters on the start, the middle and the end, asked of every node on the pool.
      "MATCH (a:S)-[:T]->(b)-[:W]->(c) WHERE b.v > 3000 AND c.v % 5 <> 1 RETURN count(*)",
      "MATCH (a:S)-[:T]-(b)-[:T|W]->(c:E) WHERE b.v > 100 RETURN c.v % 10 AS k, count(*)",
      "MATCH (a:S)<-[:W]-(c) WHERE c.v >= 1000 RETURN c.v AS k, count(*) LIMIT 30",
      "MATCH (a:S)-[:T]->()-[:T]-(c) WHERE a.v > 4000 RETURN count(*), sum(c.v)",
      "MATCH (a:S)-[:T]-()-[:T]-(c) WHERE a.v > 2000 AND c.v % 3 = 1 RETURN c.v AS k, count(*) "
      "LIMIT 30",
      "MATCH (a:S)-[:T]->()-[:W]->(c) WHERE a.v > 3000 AND c.v % 4 = 1 RETURN a.v % 11 AS k, "
      "count(*)",
      "MATCH (a:S)-[:T]-()<-[:W]-(c) WHERE c.v % 4 <> 1 RETURN a.v % 11 AS k, count(*)",
      // Walked per relationship: Filters on a relationship, three steps each apart from the one
      // below and the last from the first.
      "MATCH (a:S)-[:T]->()-[r2]-(c) WHERE id(r2) % 3 <> 1 RETURN count(*), sum(c.v)",
      "MATCH (a:S)-[:T]->()-[:T|W]-()-[:T]->(c) RETURN count(*)",
      "MATCH (a:S)<-[:W]-()-[:T]-()-[:T]-(c) WHERE c.v > 100 RETURN count(*), max(c.v)",
      "MATCH (a:S)-[r:T|W]->()-[:T]-(c) WHERE id(r) % 2 = 0 RETURN a.v % 5 AS k, count(*)",
      // A Filter raising an error on a node no path reaches (nothing raised), and on one a path
      // reaches (raised as the plain steps raise it).
      "MATCH (a:S)-[:W]->()-[:W]->(c) WHERE 1000 / (c.v - 19) > 0 RETURN count(*)",
      "MATCH (a:S)-[:W]->()-[:W]->(c) WHERE 1000 / (c.v - 10) > 0 RETURN count(*)",
  };
  const core::GraphStore& graph = pooled_two_step_graph();
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::string plain;
    eight.execute([&] { plain = run_plain_steps(graph, query, {}); });
    EXPECT_EQ(plain.find("error") != std::string::npos,
              std::string_view(query).find("- 10)") != std::string_view::npos)
        << plain.substr(0, 200);
    for (tbb::task_arena* arena : {&one, &eight}) {
      SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
      std::string out;
      std::uint64_t runs = 0;
      arena->execute([&] {
        operators::folded_before_counted() = false;
        const std::uint64_t before = operators::counted_expansion_runs();
        out = testing::run_statement(graph, query, {});
        runs = operators::counted_expansion_runs() - before;
        operators::folded_before_counted() = true;
      });
      EXPECT_GE(runs, 1u);
      EXPECT_EQ(out, plain);
    }
  }
}

void expect_counted_cases(const core::GraphAccess& graph, const char* setup, char fixture,
                          std::span<const CountedCase> cases) {
  for (const CountedCase& c : cases) {
    for (const bool shortcuts : {false, true}) {
      const std::string plain = run_plain_steps(graph, c.query, {.shortcuts = shortcuts});
      // Longer chains are folded first: the same answer.
      EXPECT_EQ(testing::run_statement(graph, c.query, {.shortcuts = shortcuts}), plain)
          << setup << "\n"
          << c.query << (shortcuts ? " (shortcuts, folded first)" : " (folded first)");
      // The counted steps themselves.
      operators::folded_before_counted() = false;
      const std::uint64_t before = operators::counted_expansion_runs();
      EXPECT_EQ(testing::run_statement(graph, c.query, {.shortcuts = shortcuts}), plain)
          << setup << "\n"
          << c.query << (shortcuts ? " (shortcuts)" : "");
      operators::folded_before_counted() = true;
      if (!shortcuts) {
        const bool counted = std::string_view(c.counted_on).find(fixture) != std::string::npos;
        EXPECT_EQ(operators::counted_expansion_runs() > before, counted)
            << fixture << ": " << c.query;
      }
    }
    // As planned, without the optimizer: the same rows (their order may differ with the plan).
    EXPECT_EQ(testing::run_statement(graph, c.query, {.optimize = false, .sorted = true}),
              testing::run_statement(graph, c.query, {.shortcuts = false, .sorted = true}))
        << c.query;
  }
}

TEST(AggregationRoutes, CountedExpansionAgreesWithThePlainSteps) {
  const CountedCase cases[] = {
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN count(c)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN count(*), count(c.p), count(DISTINCT c)", "TLE"},
      // 2 and 2.0 are one group, shown as the value met first; groups in order of first meeting.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.p, count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.p", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c", "TLE"},
      // A string among the values: the sum's own error.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN sum(c.p)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) WHERE c.p <> 'x' RETURN sum(c.p), avg(c.p)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN min(c.p), max(c.name), count(*) * 2 + 1 AS x, "
       "sum(1)",
       "TLE"},
      // Counted without listing the ends: a Filter asked once per end, labels every node
      // carries or not, both ways round.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) WHERE c.p IS NOT NULL RETURN count(*)", "TLE"},
      {"MATCH (a:S)-[:T]-(b)-[:T]-(c:S) WHERE c.name <> 'y' RETURN count(c)", "TLE"},
      {"MATCH (a:S)-[:T]-(b)-[:T]-(c:S) RETURN count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->(b)<-[:T]-(c:E) RETURN count(*)", "TLE"},
      // A middle label the self-loops' nodes lack (x and y in E): what the loops bring back is
      // no path and is not taken off the others; the last step counted from list lengths or
      // asked a Filter.
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b:Q)-[:T]->(c) RETURN count(*)", "TLE"},
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b:Q)-[:T]->(c) WHERE c.p IS NULL RETURN count(c)",
       "TLE"},
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b:S)-[:T]->(c) RETURN count(*)", "TLE"},
      // Computed keys and several keys, evaluated over the ends: 2 and 2.0 apart as strings,
      // together as numbers (shown as met first); a key raising an error on 'x'.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN toString(c.p) + '!' AS s, count(*), min(c.p)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.p * 1.0 AS f, count(c), max(c.p)", "TLE"},
      {"MATCH (a:S)-[:T]-(b)-[:T]-(c) RETURN c.name, c.p, count(*), sum(c.p)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.p % 2 AS k, count(*)", "TLE"},
      // Filters on the middle node and on the end.
      {"MATCH (a:S)-[:T]->(b:M)-[:T]->(c) RETURN c.p, count(*)", "T"},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) WHERE b.name IS NULL AND c.p IS NOT NULL "
       "RETURN c.p, count(*)",
       "T"},
      {"MATCH (a:S)-[:T]->(b)-[:T|U]->(c) WHERE NOT b:M RETURN DISTINCT c.name", "TLE"},
      // Back over the first step's relationship is no path; both ways round; repeated starts.
      {"MATCH (a:S)-[:T]->(b)<-[:T]-(c) RETURN c.name, count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->(b)<-[:T]-(c) RETURN DISTINCT c.name", "TLE"},
      {"MATCH (a:S)-[:T]-(b)-[:T]-(c) RETURN c.name, count(*), sum(c.p)", "TLE"},
      {"UNWIND [1, 2, 3] AS i MATCH (a:S {name: 'a1'}) WITH a MATCH (a)-[:T]->(b)<-[:T]-(c) "
       "RETURN c.name, count(*)",
       "TLE"},
      {"UNWIND [1, 2] AS i MATCH (a:S) WITH a MATCH (a)-[:T]-(b)-[:T]-(c) RETURN c.p, count(*)",
       "TLE"},
      // One step, and three over separate MATCH clauses (no uniqueness between them).
      {"MATCH (a:S)-[:T]->(b) RETURN b.name, count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->(b) MATCH (b)-[:T]->(c) MATCH (c)-[:T]-(d) RETURN d.p, count(*)", "TLE"},
      // Reading only what the input binds: the input rows that start paths, each standing for
      // its paths, in input order.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN a.name, count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->()<-[:T]-(c) RETURN DISTINCT a.name", "TLE"},
      {"MATCH (a:S)-[:T]-()-[:T]-(c) RETURN a.name, count(*), collect(DISTINCT a.name)", "TLE"},
      {"MATCH (a:S)-[:T]->(b) WITH a, b.name AS via MATCH (a)-[:T]->()-[:T]->(c) "
       "RETURN via, count(*)",
       "TLE"},
      {"UNWIND [1, 2, 2] AS i MATCH (a:S) WITH i, a MATCH (a)-[:T]->()-[:T]->(c) "
       "RETURN i, count(*), sum(i)",
       "TLE"},
      // Shapes left to the plain steps: a longer single pattern, a relationship or middle read
      // above the steps, an aggregate that copies would change, a variable-length step.
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c)-[:T]-(d) RETURN d.p, count(*)", ""},
      {"MATCH (a:S)-[r:T]->()-[:T]->(c) RETURN count(r)", ""},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN b.name, c.p, count(*)", ""},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.p, collect(c.name)", ""},
      {"MATCH (a:S)-[:T]->()-[:T*1..2]->(c:E) RETURN count(*)", ""},
  };
  const std::pair<const char*, char> fixtures[] = {
      {kTwoStepGraph, 'T'}, {kLoops, 'L'}, {kEveryoneLabelled, 'E'}};
  for (const auto& [setup, letter] : fixtures) {
    core::GraphStore graph;
    testing::run_statement(graph, setup);
    expect_counted_cases(graph, setup, letter, cases);
  }
}

// The counted steps inside transactions: a writer's uncommitted changes and a reader's snapshot,
// each compared with the plain steps over the same view.
// Counted end nodes aggregated from integer columns, each standing for its paths: parallel
// relationships and repeated middles give weights above one; a FLOAT or STRING met among the
// values leaves the statement to the weighted rows.
TEST(AggregationRoutes, CountedEndsAggregateFromColumns) {
  core::GraphStore graph;
  testing::run_statement(
      graph,
      "UNWIND range(0, 39) AS i CREATE (:S {k: i}) WITH count(*) AS c "
      "UNWIND range(0, 9) AS j CREATE (:M {k: j}) WITH count(*) AS c "
      "UNWIND range(0, 59) AS j CREATE (:E {k: j % 4, p: CASE WHEN j % 11 = 0 THEN null ELSE "
      "j * 1000000000000000 END}) WITH count(*) AS c "
      "MATCH (a:S), (m:M) WHERE (a.k + m.k) % 3 = 0 CREATE (a)-[:T]->(m), (a)-[:T]->(m) "
      "WITH count(*) AS c MATCH (m:M), (e:E) WHERE (m.k * 7 + e.k) % 5 = 1 CREATE (m)-[:T]->(e)");
  const char* queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.k, count(*), count(c.p), sum(c.p), avg(c.p), "
      "min(c.p), max(c.p)",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN sum(c.p), avg(c.k), count(c)",
      "MATCH (a:S)-[:T]->()-[:T]->(c) WHERE c.k > 1 RETURN c.p, count(*)",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.k % 3 AS r, c.p IS NULL AS none, count(*), "
      "sum(c.p), min(c.k)",
  };
  for (const char* query : queries) {
    const std::uint64_t before = operators::batched_scan_aggregation_runs();
    const std::string out = testing::run_statement(graph, query, {.shortcuts = false});
    EXPECT_GT(operators::batched_scan_aggregation_runs(), before) << query;
    EXPECT_EQ(out, run_plain_steps(graph, query, {.shortcuts = false})) << query;
    EXPECT_EQ(testing::run_statement(graph, query, {.optimize = false, .sorted = true}),
              testing::run_statement(graph, query, {.shortcuts = false, .sorted = true}))
        << query;
  }
  // Past 64 bits through the weights: the rows' error.
  const char* overflow =
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) WHERE c.p > 50000000000000000 "
      "RETURN sum(c.p * 100)";
  EXPECT_EQ(testing::run_statement(graph, overflow, {.shortcuts = false}),
            run_plain_steps(graph, overflow, {.shortcuts = false}));
  testing::run_statement(graph, "MATCH (c:E {k: 3}) WITH c LIMIT 1 SET c.p = 0.5");
  for (const char* query : queries) {
    EXPECT_EQ(testing::run_statement(graph, query, {.shortcuts = false}),
              run_plain_steps(graph, query, {.shortcuts = false}))
        << query << " (a float)";
  }
}

// Many counted ends grouped from their columns in ranges on a pool of eight give the groups, order
// and values of one worker and of the plain steps: 20,000 ends with parallel relationships and
// self-loops (weights above one), a group per end, averages over ends met out of order, distinct
// ends counted once whatever their weights; a STRING or FLOAT among the values leaves the
// statement to the weighted rows on the pool too.
TEST(AggregationRoutes, CountedEndsGroupedOnThePool) {
  constexpr std::int64_t kNodes = 20000;
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < kNodes; ++i) {
    core::PropertyMap props{{"v", i}};
    if (i % 9 != 4) props["g"] = i % 2500;
    ids.push_back(graph.create_node(std::vector<std::string>{"S"}, props));
  }
  for (std::int64_t i = 0; i < kNodes; ++i) {
    if (i % 7 == 0) graph.create_edge(ids[i], ids[i], "T", {});
    graph.create_edge(ids[i], ids[(i + 1) % kNodes], "T", {});
    if (i % 2 == 0) {
      for (int k = 0; k < 2; ++k) graph.create_edge(ids[i], ids[(31 * i + 7) % kNodes], "T", {});
    }
    graph.create_edge(ids[i], ids[(7 * i + 3) % kNodes], "W", {});
  }
  const char* queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.v AS v, count(*), sum(c.v), min(c.v), max(c.v)",
      "MATCH (a:S)-[:T]->()<-[:W]-(c) RETURN c.g AS g, count(c), sum(c.v), avg(c.v), max(c.g)",
      "MATCH (a:S)-[:W]->()-[:T]->(c) RETURN sum(c.v), count(c), count(c.g), avg(c.g), min(c.v)",
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.g AS g, count(DISTINCT c), count(*), sum(c.v)",
      "MATCH (a:S)-[:W]->()-[:T]->(c:S) RETURN count(DISTINCT c), count(c)",
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN c.v % 10 AS k, count(*), sum(c.v), min(c.g)",
      "MATCH (a:S)-[:W]->()-[:T]->(c) RETURN c.g % 7 AS k, c.v % 3 AS j, count(c), avg(c.v)",
  };
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  const auto expect_alike = [&](const char* why, bool batched) {
    for (const char* query : queries) {
      SCOPED_TRACE(std::string(query) + why);
      std::string plain;
      eight.execute([&] { plain = run_plain_steps(graph, query, {.shortcuts = false}); });
      EXPECT_GT(plain.size(), 10u);
      if (batched) {
        EXPECT_EQ(plain.find("error"), std::string::npos) << plain.substr(0, 200);
      }
      for (tbb::task_arena* arena : {&one, &eight}) {
        SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
        const auto [routed, runs] =
            run_counted(*arena, [] { return operators::batched_scan_aggregation_runs(); }, graph,
                        query, {.shortcuts = false});
        // A statement reading no value of the ends is batched whatever the values are.
        EXPECT_EQ(runs > 0, batched || std::string_view(query).find("(c.") == std::string::npos);
        EXPECT_EQ(routed, plain);
      }
    }
  };
  expect_alike("", true);
  testing::run_statement(graph, "MATCH (c:S {v: 15001}) SET c.v = 'x', c.g = 'y'");
  expect_alike(" (a STRING)", false);
  testing::run_statement(graph, "MATCH (c:S {v: 'x'}) SET c.v = 2.5, c.g = 0.5");
  expect_alike(" (a FLOAT)", false);
}

// Ends taken in another order than the plain steps meet them are put back in it: t's end e4 is
// met first though e1 has the lowest id, e2's key 1.0 is shown for the group of 1 as met before
// e1's, and the floating total of an average depends on the order its values come in (2^53 and
// ones).
TEST(AggregationRoutes, CountedEndsKeepThePlainOrder) {
  core::GraphStore graph;
  testing::run_statement(
      graph,
      "CREATE (e1:E {v: 9007199254740992, g: 1}), (e2:E {v: 1, g: 1.0}), (e3:E {v: 1, g: 1}), "
      "(e4:E {v: 3, g: 3}), (t:S), (s:S), (m:M), (n:M), (t)-[:T]->(n), (t)-[:T]->(n), "
      "(n)-[:T]->(e4), (s)-[:T]->(m), (m)-[:T]->(e2), (m)-[:T]->(e3), (m)-[:T]->(e1)");
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN avg(c.v)", "(1801439850948200.0;)"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.g, count(*), sum(c.v), avg(c.v)",
       "(3;2;6;3.0;)(1.0;3;9007199254740994;3002399751580331.5;)"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.g % 3 AS k, count(*), avg(c.v)",
       "(0;2;3.0;)(1.0;3;3002399751580331.5;)"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.g % 3 AS k, count(*), sum(c.v)",
       "(0;2;6;)(1.0;3;9007199254740994;)"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.g % 3 AS k, c.v > 2 AS big, count(*)",
       "(0;true;2;)(1.0;false;2;)(1;true;1;)"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(run_plain_steps(graph, query, {.shortcuts = false}), expected) << query;
    for (const bool shortcuts : {false, true}) {
      EXPECT_EQ(testing::run_statement(graph, query, {.shortcuts = shortcuts}), expected)
          << query << (shortcuts ? " (shortcuts)" : "");
    }
  }
}

// An average of integers whose magnitudes add up past 2^53 divides their exact total: the same
// whichever order the rows come in, and whether a node stands for its paths at once (parallel
// relationships to e1 make two paths through it) or each path is a row. Added one by one in
// the plain rows' order, 2^53 + 1 + 1 would round to 2^53.
TEST(AggregationRoutes, AveragesOfIntegersPastExactDoublesAreExactOnEveryRoute) {
  core::GraphStore graph;
  testing::run_statement(graph,
                         "CREATE (s:S {g: 1}), (m:M), (e0:E {v: 9007199254740992, g: 1}), "
                         "(e1:E {v: 1, g: 1}), (e2:E {v: 3, g: 2}), (s)-[:T]->(m), "
                         "(m)-[:T]->(e0), (m)-[:T]->(e1), (m)-[:T]->(e1), (m)-[:T]->(e2)");
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN avg(c.v)", "(2251799813685249.0;)"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN c.g AS k, avg(c.v), count(*)",
       "(1;3002399751580331.5;3;)(2;3.0;1;)"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN a.g AS k, avg(c.v + 0)", "(1;2251799813685249.0;)"},
      {"MATCH (c:E) RETURN avg(c.v), avg(c.v * 2)", "(3002399751580332.0;6004799503160664.0;)"},
      {"MATCH (c:E)<-[:T]-() RETURN c.g % 2 AS k, avg(c.v)", "(1;3002399751580331.5;)(0;3.0;)"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(testing::run_statement(graph, query, {.optimize = false, .shortcuts = false}),
              expected)
        << query;
    for (const bool shortcuts : {false, true}) {
      EXPECT_EQ(testing::run_statement(graph, query, {.shortcuts = shortcuts}), expected)
          << query << (shortcuts ? " (shortcuts)" : "");
    }
  }
}

// A node reached only by taking the first step's relationship again (x's self-loop twice) is on
// no path: its Filter, which would divide by zero there, is never asked. (The starts are bound
// by WITH: from the end, the optimizer would ask the Filter of every node.)
TEST(AggregationRoutes, CountedStepsAskFiltersOnlyOnTheirPaths) {
  core::GraphStore graph;
  testing::run_statement(graph,
                         "CREATE (x:S {name: 'x', k: 0})-[:T]->(x), (z:S {name: 'z', k: 1})-[:T]->"
                         "(w {k: 2}), (w)-[:T]->(z), (w)-[:T]->(w)");
  const CountedCase cases[] = {
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b)-[:T]->(c) WHERE 10 / c.k > 1 "
       "RETURN a.name, count(*)",
       "K"},
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b)-[:T]->(c) WHERE 10 / c.k > 1 "
       "RETURN c.k, count(*)",
       "K"},
      {"MATCH (a:S) WITH a MATCH (a)-[:T]->(b)-[:T]->(c) WHERE 10 / c.k > 1 "
       "RETURN count(*)",
       "K"},
  };
  expect_counted_cases(graph, "loops", 'K', cases);
  EXPECT_EQ(testing::run_statement(graph, cases[0].query, {.shortcuts = false}), "('z';2;)");
}

// Beside the counted steps, a longer chain over a label few of the graph's nodes carry is walked
// by them from those nodes; over a label most carry it is folded.
TEST(AggregationRoutes, CountedStepsWalkFromARareLabel) {
  core::GraphStore graph;
  testing::run_statement(graph, "UNWIND range(1, 200) AS i CREATE (:Filler)");
  testing::run_statement(graph,
                         "CREATE (a:Rare)-[:T]->(b)-[:T]->(c)-[:T]->(d), (b)-[:T]->(e)-[:T]->(d)");
  const char* query = "MATCH (a:Rare)-[:T]->()-[:T]->()-[:T]->(d) RETURN count(*) AS n";
  std::uint64_t counted = operators::counted_expansion_runs();
  std::uint64_t folds = operators::folded_chain_runs();
  EXPECT_EQ(testing::run_statement(graph, query), "(2;)");
  EXPECT_GT(operators::counted_expansion_runs(), counted);
  EXPECT_EQ(operators::folded_chain_runs(), folds);
  testing::run_statement(graph, "MATCH (n:Filler) SET n:Rare");
  counted = operators::counted_expansion_runs();
  folds = operators::folded_chain_runs();
  EXPECT_EQ(testing::run_statement(graph, query), "(2;)");
  EXPECT_EQ(operators::counted_expansion_runs(), counted);
  EXPECT_GT(operators::folded_chain_runs(), folds);
}

TEST(AggregationRoutes, CountedExpansionSeesTheTransactionsView) {
  core::GraphStore store;
  testing::run_statement(store, kTwoStepGraph);
  core::SharedGraph shared(std::move(store));
  const CountedCase cases[] = {
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN count(c)", "TLE"},
      {"MATCH (a:S)-[:T]->(b:M)-[:T]->(c) RETURN c.p, count(*)", "T"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c.p", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) WHERE c.p IS NOT NULL RETURN count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN a.name, count(*)", "TLE"},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN toString(c.p) + '!' AS s, count(*), max(c.p)", "TLE"},
  };
  core::ReadTx reader = shared.begin_read();
  core::WriteTx writer = shared.begin_write();
  testing::run_statement(writer, "MATCH (:M)-[r:T]->(:E {p: 'x'}) DELETE r");
  testing::run_statement(writer, "MATCH (c:E {p: 2}) REMOVE c:E");
  testing::run_statement(writer, "MATCH (m:M) CREATE (m)-[:T]->(:E {p: 9}), (m)-[:T]->(m)");
  expect_counted_cases(writer, "writer", 'T', cases);
  expect_counted_cases(reader, "reader", 'T', cases);
  EXPECT_EQ(testing::run_statement(writer, cases[0].query, {.shortcuts = false}), "(4;)");
  EXPECT_EQ(testing::run_statement(reader, cases[0].query, {.shortcuts = false}), "(7;)");
}

// A last step of the only relationship type, counted from list lengths, in a writer's view (a
// relationship gone, a self-loop and a new type added) and in an older reader's snapshot.
TEST(AggregationRoutes, CountedListLengthsFollowTheTransaction) {
  core::GraphStore store;
  testing::run_statement(store, kLoops);
  core::SharedGraph shared(std::move(store));
  const CountedCase cases[] = {
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN count(*)", "L"},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN count(c), count(*)", "L"},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN a.name, count(*)", "L"},
      {"MATCH (a:S)-[:T]->(b)-[:T]->(c) RETURN c.name + '!' AS n, count(*)", "L"},
  };
  core::ReadTx reader = shared.begin_read();
  core::WriteTx writer = shared.begin_write();
  testing::run_statement(writer,
                         "MATCH ({name: 'z'})-[r:T]->({name: 'w'}) WITH r LIMIT 1 DELETE r");
  testing::run_statement(writer, "MATCH (w {name: 'w'}) CREATE (w)-[:T]->(w)");
  expect_counted_cases(writer, "writer", 'L', cases);
  expect_counted_cases(reader, "reader", 'L', cases);
  const std::string before = testing::run_statement(reader, cases[0].query, {.shortcuts = false});
  EXPECT_NE(testing::run_statement(writer, cases[0].query, {.shortcuts = false}), before);
  // Another type in the view: the step's type no longer covers every relationship.
  testing::run_statement(writer, "MATCH (w {name: 'w'}) CREATE (w)-[:U]->(w)");
  expect_counted_cases(writer, "writer with U", 'L', cases);
}

}  // namespace
}  // namespace lumivale::cypher
