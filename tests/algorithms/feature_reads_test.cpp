// Node properties as algorithm features: a catalog graph keeps the node properties its projection
// names, so algorithms on it read them; a NaN or an infinity is refused like any other value that
// is no number, naming the setting, the property, the kind and the node, instead of turning
// results NaN or dropping them unseen.
#include <gtest/gtest.h>

#include <string>

#include "algorithms/catalog/graph_catalog.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "libraries/register_libraries.h"

namespace lumivale::algorithms {

using cypher::CypherError;

namespace {

class FeatureReads : public ::testing::Test {
 protected:
  void SetUp() override {
    libraries::register_libraries();
    cypher::session::set_session_database(db_);
    run("CREATE (:Other {a: 9.0}), (:N {a: 1.0, b: 1}), (:N {a: 2.0, b: 2}), (:N {a: 4.0, b: 3})");
  }
  void TearDown() override {
    graph_catalog().drop_database(db_);
    cypher::session::set_session_database(std::nullopt);
  }

  // Records as "(v;v;)" in order, or "error: " and the text.
  std::string run(const std::string& text) {
    try {
      const cypher::session::QueryResult result = cypher::session::execute_query(graph_, text, {});
      std::string out;
      for (const auto& record : result.records) {
        out += "(";
        for (const auto& v : record) out += cypher::values::fmt_value(v) + ";";
        out += ")";
      }
      return out;
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  }

  core::GraphStore graph_;
  std::string db_ = "feature-reads";
};

TEST_F(FeatureReads, ProjectionsKeepTheNodePropertiesTheyName) {
  const std::string held =
      "CALL gds.graph.nodeProperty.stream('g', 'a') YIELD nodeId, propertyValue "
      "RETURN nodeId, propertyValue ORDER BY nodeId";
  const std::string knn =
      "CALL gds.knn.stream('g', {nodeProperties: ['a'], topK: 1}) YIELD node1 RETURN count(*)";
  for (const char* projection : {"CALL gds.graph.project('g', 'N', '*', {nodeProperties: ['a']})",
                                 "CALL gds.graph.project('g', 'N', '*', {nodeProperties: 'a'})",
                                 "CALL gds.graph.project('g', {N: {properties: ['a']}}, '*')",
                                 "CALL gds.graph.project('g', {N: {properties: {a: {}}}}, '*')"}) {
    SCOPED_TRACE(projection);
    ASSERT_EQ(run(projection + std::string(" YIELD graphName RETURN graphName")), "(\"g\";)");
    // The :Other node is no part of the projection.
    EXPECT_EQ(run(held), "(1;1.0;)(2;2.0;)(3;4.0;)");
    EXPECT_EQ(run(knn), "(3;)");
  }
  // Only what was named is kept; a name no node holds is refused when an algorithm reads it.
  run("CALL gds.graph.project('g', 'N', '*', {nodeProperties: ['a', 'zzz']})");
  EXPECT_EQ(run("CALL gds.graph.nodeProperty.stream('g', 'b') YIELD nodeId RETURN count(*)"),
            "error: semantic error: gds.graph.nodeProperty.stream: property `b` does not exist on "
            "graph `g` (mutate it first: CALL gds.<algo>.mutate('g', {mutateProperty: 'b'}))");
  EXPECT_EQ(run("CALL gds.knn.stream('g', {nodeProperties: ['zzz']}) YIELD node1 RETURN count(*)"),
            "error: runtime error: gds.knn.stream: invalid algorithm config: nodeProperties names "
            "'zzz', which no node of the projection holds");
  EXPECT_EQ(run("CALL gds.graph.project('g', 'N', '*', {nodeProperties: ['a', 3]})"),
            "error: type error: gds.graph.project: nodeProperties expects strings, got INTEGER");
}

// NaN and both infinities, alone and in a list, on a live run and on a projection.
TEST_F(FeatureReads, NonFiniteFloatsAreRefusedLikeOtherNonNumbers) {
  const std::string node = run("MATCH (n:N {b: 2}) RETURN id(n)");
  const std::string id = node.substr(1, node.size() - 3);
  struct Value {
    const char* expression;
    const char* kind;
  };
  for (const Value& value :
       {Value{"0.0 / 0.0", "a Float NaN"}, Value{"1.0 / 0.0", "a Float Infinity"},
        Value{"-1.0 / 0.0", "a Float -Infinity"}}) {
    SCOPED_TRACE(value.expression);
    run(std::string("MATCH (n:N {b: 2}) SET n.a = ") + value.expression + ", n.v = [1.0, " +
        value.expression + "]");
    run("CALL gds.graph.project('g', 'N', '*', {nodeProperties: ['a', 'v']})");
    const std::string kind = value.kind;
    struct Case {
      std::string statement;
      std::string error;
    };
    const Case cases[] = {
        {"CALL lumivale.graphSage.stream({nodeLabels: ['N'], featureProperties: ['a']}) "
         "YIELD embedding RETURN count(*)",
         "error: runtime error: algorithm `lumivale.graphSage.stream` failed: invalid algorithm "
         "config: featureProperties names 'a', which holds " +
             kind + " on node " + id + "; features must be numbers"},
        {"CALL gds.knn.stream('g', {nodeProperties: ['a'], topK: 1}) YIELD node1 RETURN count(*)",
         "error: runtime error: gds.knn.stream: invalid algorithm config: nodeProperties names "
         "'a', which holds " +
             kind + " on node " + id + "; features must be numbers or lists of numbers"},
        {"CALL gds.knn.stream('g', {nodeProperties: ['v'], topK: 1}) YIELD node1 RETURN count(*)",
         "error: runtime error: gds.knn.stream: invalid algorithm config: nodeProperties names "
         "'v', which holds a List holding " +
             kind + " on node " + id + "; features must be numbers or lists of numbers"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.statement), c.error) << c.statement;
  }
}

}  // namespace
}  // namespace lumivale::algorithms
