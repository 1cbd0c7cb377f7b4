// The graph-aware apoc.* functions over a small stored graph, one table per family: the
// expression (nodes named by their ids) and its value or exact error.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "cypher/functions/graph_functions/call_graph_function.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

struct Case {
  const char* expression;
  const char* expected;
};

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Node 0 Ann (Person, Employee), 1 Bob, 2 a Person without a name, 3 labelled B then A, 4 with 25
// self-loops, 5 with 26; relationships 0 Ann-KNOWS->Bob, 1 Bob-LIKES->Ann, 2 Ann-KNOWS->Ann.
class GraphFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    using core::PropertyMap;
    ASSERT_EQ(graph.create_node({"Person", "Employee"}, PropertyMap{{"name", "Ann"},
                                                                    {"age", std::int64_t{30}},
                                                                    {"doc", R"({"a": [10, 20]})"},
                                                                    {"bad", "{"},
                                                                    {"num", std::int64_t{7}}}),
              0u);
    ASSERT_EQ(
        graph.create_node({"Person"}, PropertyMap{{"name", "Bob"}, {"age", std::int64_t{50}}}), 1u);
    ASSERT_EQ(graph.create_node({"Person"}, PropertyMap{{"age", std::int64_t{40}}}), 2u);
    ASSERT_EQ(graph.create_node({"B", "A"}, PropertyMap{{"name", "x"}}), 3u);
    ASSERT_EQ(graph.create_node({"Loops"}, {}), 4u);
    ASSERT_EQ(graph.create_node({"Loops"}, {}), 5u);
    ASSERT_EQ(graph.create_edge(0, 1, "KNOWS", PropertyMap{{"since", std::int64_t{2020}}}), 0u);
    ASSERT_EQ(graph.create_edge(1, 0, "LIKES", {}), 1u);
    ASSERT_EQ(graph.create_edge(0, 0, "KNOWS", {}), 2u);
    for (int i = 0; i < 25; ++i) graph.create_edge(4, 4, "SELF", {});
    for (int i = 0; i < 26; ++i) graph.create_edge(5, 5, "SELF", {});
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(cypher::testing::eval_text(c.expression, row, graph, layout), c.expected)
          << c.expression;
    }
  }
  std::string eval(std::string_view text) {
    return cypher::testing::eval_text(text, row, graph, layout);
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row = frame::acquire_row(0);
};

TEST_F(GraphFunctions, EntityAccessorsAndConversions) {
  check({
      {"apoc.node.id(5)", "5"},
      {"apoc.node.id(-1)", "null"},
      {"apoc.node.id('5')", "null"},
      {"apoc.node.id()", "null"},
      {"apoc.convert.tonode(99)", "NodeRef(99)"},
      {"apoc.rel.id(apoc.convert.torelationship(apoc.convert.torelationship(null)))", "null"},
      {"apoc.rel.id(1)", "null"},
      {"apoc.node.labels(0)", "['Person', 'Employee']"},
      {"apoc.node.labels(3)", "['B', 'A']"},
      {"apoc.node.labels(99)", "null"},
      {"apoc.label.exists(0, 'Person')", "true"},
      {"apoc.label.exists(0, 'person')", "false"},
      {"apoc.label.exists(99, 'Person')", "false"},
      {"apoc.label.exists('x', 'Person')", "null"},
      {"apoc.label.exists(0)", "null"},
      {"apoc.label.exists()",
       "semantic error: Unknown function: apoc.label.exists (not among the supported apoc.* "
       "functions)"},
      {"apoc.any.property(apoc.convert.tonode(0), 'name')", "'Ann'"},
      // An integer names a node only where a function takes node-like arguments.
      {"apoc.any.property(0, 'name')", "null"},
      {"apoc.any.property({a: 1}, 'a')", "1"},
      {"apoc.any.property(0, 'nope')", "null"},
      {"apoc.any.property(99, 'name')", "null"},
      {"apoc.any.properties(apoc.convert.tonode(1))", "{age: 50, name: 'Bob'}"},
      {"apoc.any.properties({a: 1, `3`: 2, c: 3}, ['a', 3])", "{3: 2, a: 1}"},
      {"apoc.any.properties({a: 1}, [])", "{}"},
      {"apoc.any.properties({a: 1}, 'b')", "{a: 1}"},
      {"apoc.any.properties('x')", "null"},
      {"apoc.convert.tonodelist(null)", "null"},
      {"apoc.convert.tonodelist(1)", "[1]"},
      {"apoc.convert.torelationshiplist([1, 'x'])", "[1, 'x']"},
      {"apoc.convert.tonodelist()", "null"},
      {"apoc.diff.nodes({a: 1, b: 2, c: 3}, {a: 1.0, b: 5, d: 4})",
       "{different: {b: {left: 2, right: 5}}, inCommon: {a: 1}, leftOnly: {c: 3}, rightOnly: "
       "{d: 4}}"},
      {"apoc.diff.nodes({a: 1}, 'x')", "null"},
      {"apoc.diff.nodes({a: 1})", "null"},
      {"apoc.meta.nodes.count(['Person', 'Employee'])", "3"},
      {"apoc.meta.nodes.count(['Nope'])", "0"},
      {"apoc.meta.nodes.count([])", "6"},
      {"apoc.meta.nodes.count('Person')", "6"},
      {"apoc.map.fromnodes('Person', 'name')", "{Ann: NodeRef(0), Bob: NodeRef(1)}"},
      {"apoc.map.fromnodes('Person', 1)", "null"},
      {"apoc.coll.sortnodes([0, 1, 2, {age: 45}, 'x', {age: 50}], 'age')",
       "['x', 1, {age: 50}, {age: 45}, 2, 0]"},
      {"apoc.coll.sortnodes('x', 'age')", "null"},
  });
}

TEST_F(GraphFunctions, RelationshipsReadTheStoredRecord) {
  // An Edge reached through MATCH would be a reference; build them from ids the graph holds.
  check({
      {"apoc.rel.type(apoc.convert.torelationship(apoc.convert.torelationship(null)))", "null"},
  });
  std::vector<CypherValue> args = {CypherValue::edge_ref({1, 0, 0, 0})};
  auto type = functions::call_graph_function("apoc.rel.type", args, graph);
  ASSERT_TRUE(type);
  EXPECT_EQ(debug_value_text(*type), "'LIKES'");
  auto start = functions::call_graph_function("apoc.rel.startnode", args, graph);
  EXPECT_EQ(debug_value_text(*start), "NodeRef(1)");
  auto end = functions::call_graph_function("apoc.rel.endnode", args, graph);
  EXPECT_EQ(debug_value_text(*end), "NodeRef(0)");
  auto id = functions::call_graph_function("apoc.rel.id", args, graph);
  EXPECT_EQ(debug_value_text(*id), "1");
  auto as_ref = functions::call_graph_function("apoc.convert.torelationship", args, graph);
  ASSERT_TRUE(as_ref && as_ref->is(ValueKind::EdgeRef));
  EXPECT_EQ(as_ref->as_edge_ref().source, 1u);
  EXPECT_EQ(as_ref->as_edge_ref().target, 0u);
  // The type an Edge value carries does not count once the relationship is gone.
  EdgeValue gone;
  gone.id = 999;
  gone.edge_type = "KNOWS";
  std::vector<CypherValue> deleted = {CypherValue::edge(gone)};
  EXPECT_EQ(debug_value_text(*functions::call_graph_function("apoc.rel.type", deleted, graph)),
            "null");
  EXPECT_FALSE(functions::call_graph_function("apoc.rel.nosuch", args, graph));
}

TEST_F(GraphFunctions, JsonOfValuesAndProperties) {
  check({
      {"apoc.convert.tojson({b: 1, a: [2.0, 'x']})", "'{\"a\":[2.0,\"x\"],\"b\":1}'"},
      {"apoc.convert.tojson(0.0 / 0.0)", "'null'"},
      {"apoc.convert.tojson()", "'null'"},
      {"apoc.convert.tojson([1e16, 0.00001, -0.0, 'a\"b'])", "'[1e+16,0.00001,-0.0,\"a\\\"b\"]'"},
      {"apoc.convert.tojson([apoc.convert.tonode(1), apoc.convert.tonode(99)])",
       "'[\"(id=1:Person {age: 50, name: \\\"Bob\\\"})\",null]'"},
      // Temporal values as their display text; points are maps and become objects.
      {"apoc.convert.tojson([date('2024-03-05'), duration('PT1.5S'), point({x: 1, y: 2})])",
       "'[\"2024-03-05\",\"PT1.5S\",{\"crs\":\"cartesian\",\"srid\":7203,\"x\":1.0,"
       "\"y\":2.0}]'"},
      {"apoc.convert.getjsonproperty(0, 'doc', '$.a[1]')", "20"},
      {"apoc.convert.getjsonproperty(0, 'doc')", "{a: [10, 20]}"},
      {"apoc.convert.getjsonproperty(0, 'doc', '')", "{a: [10, 20]}"},
      {"apoc.convert.getjsonproperty(0, 'doc', '$.b')", "null"},
      {"apoc.convert.getjsonpropertymap(0, 'doc', '$.a')", "[10, 20]"},
      {"apoc.convert.getjsonproperty(0, 'num')", "null"},
      {"apoc.convert.getjsonproperty(0, 'missing')", "null"},
      {"apoc.convert.getjsonproperty(99, 'doc')", "null"},
      {"apoc.convert.getjsonproperty(0, 1)", "null"},
      {"apoc.convert.getjsonproperty(0, 'bad')",
       "semantic error: invalid JSON: EOF while parsing an object at line 1 column 1"},
  });
  std::vector<CypherValue> bytes = {CypherValue::bytes({0x00, 0xFF, 0x10, 0x41})};
  EXPECT_EQ(debug_value_text(*functions::call_graph_function("apoc.convert.tojson", bytes, graph)),
            "'\"AP8QQQ==\"'");
}

TEST_F(GraphFunctions, DegreesAndRelationshipExistence) {
  check({
      {"apoc.node.degree(0)", "4"},
      {"apoc.node.degree(0, 'KNOWS>')", "2"},
      {"apoc.node.degree(0, '<KNOWS')", "1"},
      {"apoc.node.degree(0, 'KNOWS')", "3"},
      {"apoc.node.degree(0, ' > ')", "2"},
      {"apoc.node.degree(0, '<')", "2"},
      {"apoc.node.degree(0, '')", "4"},
      {"apoc.node.degree(0, 'KNOWS|LIKES')", "0"},
      {"apoc.node.degree(0, '<KNOWS>')", "0"},
      {"apoc.node.degree(99)", "0"},
      {"apoc.node.degree('x')", "null"},
      {"apoc.node.degree.in(0)", "2"},
      {"apoc.node.degree.out(0)", "2"},
      {"apoc.node.degree.out(0, 'LIKES')", "0"},
      {"apoc.node.degree.in(0, 'LIKES')", "1"},
      {"apoc.node.degree.out(0, 'KNOWS>')", "0"},
      {"apoc.nodes.isdense(4)", "false"},
      {"apoc.nodes.isdense(5)", "true"},
      {"apoc.nodes.isdense(-1)", "null"},
      {"apoc.node.relationship.exists(1, 'KNOWS>')", "false"},
      {"apoc.node.relationship.exists(1, '<KNOWS')", "true"},
      {"apoc.node.relationship.exists(2)", "false"},
      {"apoc.node.relationships.exist(0, 'KNOWS>| <LIKES |  |LIKES>')",
       "{<LIKES: true, KNOWS>: true, LIKES>: false}"},
      {"apoc.node.relationships.exist(0)", "{}"},
      {"apoc.node.relationship.types(0)", "['KNOWS', 'LIKES']"},
      {"apoc.node.relationship.types(1)", "['LIKES', 'KNOWS']"},
      {"apoc.node.relationship.types(99)", "[]"},
      {"apoc.nodes.relationship.types([1, null, 'x', -3, 2])",
       "[{node: NodeRef(1), types: ['LIKES', 'KNOWS']}, {node: NodeRef(2), types: []}]"},
      {"apoc.nodes.relationship.types(1)", "[{node: NodeRef(1), types: ['LIKES', 'KNOWS']}]"},
      {"apoc.nodes.relationship.types()", "[]"},
      {"apoc.nodes.relationships.exist([0, 2], 'LIKES>')",
       "[{exists: {LIKES>: false}, node: NodeRef(0)}, {exists: {LIKES>: false}, node: "
       "NodeRef(2)}]"},
      {"apoc.nodes.relationships.exist([1])", "[{exists: {}, node: NodeRef(1)}]"},
      {"apoc.nodes.connected(1, 0, 'KNOWS>')", "true"},
      {"apoc.nodes.connected(0, 1, '')", "true"},
      {"apoc.nodes.connected(0, 2)", "false"},
      {"apoc.nodes.connected(0, 1, 'FOLLOWS|LIKES')", "true"},
      {"apoc.nodes.connected(0, 1, 'FOLLOWS')", "false"},
      {"apoc.nodes.connected(0, 'x')", "null"},
  });
}

TEST_F(GraphFunctions, FingerprintsFeedContentWithoutSeparators) {
  const std::string empty = md5_hex("");
  const std::string of_one = md5_hex("1");
  check({
      {"apoc.hashing.fingerprint('abc')", "'ebd9f4c7b06cb0aaf5d13d80e49d8b90'"},
  });
  EXPECT_EQ(eval("apoc.hashing.fingerprint(1)"), quoted(of_one));
  EXPECT_EQ(eval("apoc.hashing.fingerprint(1.0)"), quoted(md5_hex("1.0")));
  EXPECT_EQ(eval("apoc.hashing.fingerprint()"), quoted(md5_hex("null")));
  EXPECT_EQ(eval("apoc.hashing.fingerprint({a: 1})"), quoted(md5_hex("a" + of_one)));
  EXPECT_EQ(eval("apoc.hashing.fingerprint({a: 1}, ['a'])"), quoted(empty));
  EXPECT_EQ(eval("apoc.hashing.fingerprinting({a: 1}, {allNodesDisallowMap: ['a']})"),
            quoted(md5_hex("a" + of_one)));
  EXPECT_EQ(eval("apoc.hashing.fingerprint({m: {a: 1, b: 2}}, ['a'])"),
            quoted(md5_hex("m" + md5_hex("b" + md5_hex("2")))));
  // Labels sorted, then each property as key and display text.
  EXPECT_EQ(eval("apoc.hashing.fingerprint(apoc.convert.tonode(3))"),
            quoted(md5_hex("ABname\"x\"")));
  EXPECT_EQ(eval("apoc.hashing.fingerprint(apoc.convert.tonode(99))"), quoted(empty));
  EXPECT_EQ(eval("apoc.hashing.fingerprint(apoc.create.virtual.fromnode(3, ['name']))"),
            quoted(empty));
  std::vector<CypherValue> edge = {CypherValue::edge_ref({0, 0, 0, 1})};
  EXPECT_EQ(
      debug_value_text(*functions::call_graph_function("apoc.hashing.fingerprint", edge, graph)),
      quoted(md5_hex("KNOWSsince2020")));
}

TEST_F(GraphFunctions, GraphFingerprintIgnoresIdsAndStoreOrder) {
  core::GraphStore empty;
  EXPECT_EQ(cypher::testing::eval_text("apoc.hashing.fingerprintgraph()", row, empty, layout),
            "'d41d8cd98f00b204e9800998ecf8427e'");
  // The same content created in another order (other ids, types first seen in another order).
  core::GraphStore a, b;
  a.create_node({"L"}, {{"k", std::int64_t{1}}});
  a.create_node({"L"}, {{"k", std::int64_t{2}}});
  a.create_edge(0, 1, "Z", {});
  a.create_edge(1, 0, "A", {{"w", std::int64_t{1}}});
  b.create_node({"L"}, {{"k", std::int64_t{2}}});
  b.create_node({"L"}, {{"k", std::int64_t{1}}});
  b.create_edge(1, 0, "A", {{"w", std::int64_t{1}}});
  b.create_edge(0, 1, "Z", {});
  const std::string print_a =
      cypher::testing::eval_text("apoc.hashing.fingerprintgraph()", row, a, layout);
  EXPECT_EQ(print_a, cypher::testing::eval_text("apoc.hashing.fingerprintgraph()", row, b, layout));
  EXPECT_NE(print_a,
            cypher::testing::eval_text("apoc.hashing.fingerprintgraph(['w'])", row, a, layout));
}

TEST_F(GraphFunctions, VirtualNodesTakeConsecutiveIdsAndTheNamedProperties) {
  std::vector<CypherValue> args = {
      CypherValue::integer(0),
      CypherValue::list({CypherValue::string("name"), CypherValue::string("nope")})};
  auto first = functions::call_graph_function("apoc.create.virtual.fromnode", args, graph);
  auto second = functions::call_graph_function("apoc.create.virtual.fromnode", args, graph);
  ASSERT_TRUE(first && first->is(ValueKind::Node));
  const NodeValue& node = first->as_node();
  EXPECT_GE(node.id, 6917529027641081856ULL);
  EXPECT_EQ(second->as_node().id, node.id + 1);
  EXPECT_EQ(node.labels, (std::vector<std::string>{"Person", "Employee"}));
  ASSERT_EQ(node.properties.size(), 1u);
  EXPECT_EQ(node.properties.at("name").as_string(), "Ann");
  check({
      {"apoc.create.virtual.fromnode(99, ['name'])", "null"},
      {"apoc.create.virtual.fromnode('x')", "null"},
  });
}

TEST_F(GraphFunctions, SchemaExistence) {
  const std::vector<std::string> ab = {"a", "b"};
  graph.create_composite_index("comp", "L", ab, false);
  graph.create_index("single", "L", "c");
  graph.create_edge_index("rel", "T", std::string_view("p"));
  graph.create_edge_index("typeonly", "U", std::nullopt);
  graph.create_node_constraint("nc", "T", "q", core::ConstraintKind::unique());
  graph.create_edge_constraint("ec", "L", "r", core::ConstraintKind::exists());
  check({
      {"apoc.schema.node.indexexists('L', ['a', 'b'])", "true"},
      {"apoc.schema.node.indexexists('L', ['b', 'a'])", "false"},
      {"apoc.schema.node.indexexists('L', ['a'])", "false"},
      {"apoc.schema.node.indexexists('L', ['c'])", "true"},
      {"apoc.schema.node.indexexists('L', [])", "false"},
      {"apoc.schema.node.indexexists('L', 'c')", "null"},
      {"apoc.schema.node.indexexists('L')", "null"},
      {"apoc.schema.relationship.indexexists('T', ['p'])", "true"},
      {"apoc.schema.relationship.indexexists('U', [])", "false"},
      {"apoc.schema.node.constraintexists('T', ['q'])", "true"},
      {"apoc.schema.relationship.constraintexists('T', ['q'])", "false"},
      {"apoc.schema.relationship.constraintexists('L', ['r'])", "true"},
      {"apoc.schema.node.constraintexists('L', ['r'])", "false"},
  });
}

}  // namespace
