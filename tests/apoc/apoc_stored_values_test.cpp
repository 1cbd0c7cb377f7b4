// Values stored by procedures: the property maps of both modes (the Cypher writers keep maps only
// as points; procedures keep any map and refuse graph values), the label and node-id arguments,
// and property maps written onto and read from stored nodes.
#include <gtest/gtest.h>

#include <string>

#include "apoc/property_conversion.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/session/session.h"
#include "tests/cypher/eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

CypherValue value_of(const core::GraphAccess& graph, std::string_view text) {
  const ast::Expr expr = cypher::testing::parse_expr(text);
  return eval::eval_expr(expr, frame::Row{}, graph, frame::FrameLayout{});
}

std::string map_text(const core::PropertyMap& map) {
  std::string out = "{";
  for (const auto& [k, v] : map) out += k + ": " + core::property_value_text(v) + ", ";
  return out + "}";
}

template <class Fn>
std::string outcome(Fn&& fn) {
  try {
    return map_text(fn());
  } catch (const CypherError& e) {
    return e.what();
  }
}

TEST(ApocStoredValues, PropertyMapsOfWritersAndOfProcedures) {
  core::GraphStore graph;
  session::execute_query(graph, "CREATE (:N {k: 'v'})", {});
  struct Case {
    const char* value;
    const char* writer;
    const char* procedure;
  };
  const Case cases[] = {
      {"{a: null, b: 1}", "{b: Int(1), }", "{b: Int(1), }"},
      {"{m: {a: 1, n: null}}", "type error: InvalidPropertyType",
       R"({m: Map({"a": Int(1), "n": Null}), })"},
      {"{l: [1, {a: 1}]}", "type error: InvalidPropertyType",
       R"({l: List([Int(1), Map({"a": Int(1)})]), })"},
      {"{p: {x: 1.5, y: 2.5, srid: 7203}}", "{p: Point2D { x: 1.5, y: 2.5, srid: 7203 }, }",
       "{p: Point2D { x: 1.5, y: 2.5, srid: 7203 }, }"},
      {"{d: date('2020-01-02')}", R"({d: String("__cypher_date:2020-01-02"), })",
       R"({d: String("__cypher_date:2020-01-02"), })"},
      {"null", "type error: expected map for properties, got NULL",
       "type error: expected map for properties, got NULL"},
      {"[1]", "type error: expected map for properties, got LIST",
       "type error: expected map for properties, got LIST"},
  };
  for (const Case& c : cases) {
    const CypherValue v = value_of(graph, c.value);
    EXPECT_EQ(outcome([&] { return eval::value_to_property_map(v); }), c.writer) << c.value;
    EXPECT_EQ(outcome([&] { return lumivale::apoc::procedure_property_map(v); }), c.procedure)
        << c.value;
  }
  // Graph values, also deep inside a map or a list, are refused by both.
  for (const CypherValue& v :
       {CypherValue::map({{"ref", CypherValue::node_ref(0)}}),
        CypherValue::map(
            {{"l", CypherValue::list({CypherValue::integer(1), CypherValue::node_ref(0)})}}),
        CypherValue::map({{"m", CypherValue::map({{"r", CypherValue::edge_ref({})}})}})}) {
    const char* refused = "type error: graph types not supported as property values";
    EXPECT_EQ(outcome([&] { return eval::value_to_property_map(v); }), refused);
    EXPECT_EQ(outcome([&] { return lumivale::apoc::procedure_property_map(v); }), refused);
  }
  // A full node gives a copy of its properties; a reference is not a map.
  const CypherValue node =
      eval::materialize_node(*graph.get_node(graph.nodes_with_label("N").front()), graph);
  EXPECT_EQ(outcome([&] { return lumivale::apoc::procedure_property_map(node); }),
            R"({k: String("v"), })");
  EXPECT_EQ(
      outcome([&] { return lumivale::apoc::procedure_property_map(CypherValue::node_ref(0)); }),
      "type error: expected map for properties, got NODE");
}

TEST(ApocStoredValues, LabelsAndNodeIds) {
  core::GraphStore graph;
  EXPECT_EQ(lumivale::apoc::labels_from_value(value_of(graph, "['A', 1, 'B', 'A']")),
            (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(lumivale::apoc::labels_from_value(value_of(graph, "'A'")),
            std::vector<std::string>{"A"});
  EXPECT_TRUE(lumivale::apoc::labels_from_value(CypherValue::null()).empty());
  const CypherValue::List values = {CypherValue::node_ref(3), CypherValue::integer(4),
                                    CypherValue::edge_ref({5, 0, 1, 2}), CypherValue::node_ref(3)};
  EXPECT_EQ(lumivale::apoc::collect_node_ids(values), (std::vector<std::uint64_t>{3, 3}));
}

TEST(ApocStoredValues, PropertyMapsWrittenOntoANodeKeepItsIndexCurrent) {
  core::GraphStore graph;
  session::execute_query(graph, "CREATE INDEX i FOR (n:N) ON (n.a)", {});
  session::execute_query(graph, "CREATE (:N {a: 1, keep: true})", {});
  const std::uint64_t id = graph.nodes_with_label("N").front();
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  lumivale::apoc::apply_property_map(graph, id, value_of(graph, "{a: 5, b: null, m: {x: 1}}"));
  EXPECT_EQ(context.statistics.properties_set, 3u);
  EXPECT_EQ(map_text(lumivale::apoc::node_property_map(graph, id, {})),
            R"({a: Int(5), b: Null, keep: Bool(true), m: Map({"x": Int(1)}), })");
  // The index follows the change: the old value is gone from it, the new one found.
  EXPECT_EQ(graph.index_seek("N", "a", core::IndexKey(std::int64_t{1}))->size(), 0u);
  EXPECT_EQ(graph.index_seek("N", "a", core::IndexKey(std::int64_t{5}))->size(), 1u);
  // A graph value changes nothing and counts nothing; not a map: nothing at all.
  EXPECT_THROW(
      lumivale::apoc::apply_property_map(
          graph, id,
          CypherValue::map({{"a", CypherValue::integer(9)}, {"z", CypherValue::node_ref(id)}})),
      CypherError);
  lumivale::apoc::apply_property_map(graph, id, CypherValue::integer(1));
  EXPECT_EQ(context.statistics.properties_set, 3u);
  const std::string skip[] = {"m", "keep"};
  EXPECT_EQ(map_text(lumivale::apoc::node_property_map(graph, id, skip)), "{a: Int(5), b: Null, }");
  EXPECT_EQ(map_text(lumivale::apoc::node_property_map(graph, id + 100, {})), "{}");
}

TEST(ApocStoredValues, AReadOnlyViewRefusesAPropertyMapWrite) {
  core::GraphStore store;
  session::execute_query(store, "CREATE (:N {a: 1})", {});
  core::SharedGraph shared(std::move(store));
  core::ReadTx tx = shared.begin_read();
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  EXPECT_THROW(
      lumivale::apoc::apply_property_map(tx, tx.all_node_ids().front(), value_of(tx, "{a: 2}")),
      core::GraphError);
  EXPECT_EQ(context.statistics.properties_set, 0u);
}

}  // namespace
