// The gds.* functions: similarities of number lists, link-prediction scores over a small graph
// with parallel relationships and a self-loop, and the utilities.
#include "tests/apoc/scalar_functions/apoc_text_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class GdsFunctions : public cypher::testing::ApocTextTable {
 protected:
  // a→z twice, b→z, z→q, a→a, a→b; c has the Integer community 1, d the Float 1.0; e is alone.
  void SetUp() override {
    a = graph.create_node({"N"}, {{"community", core::PropertyValue(std::int64_t{1})},
                                  {"team", core::PropertyValue("x")}});
    b = graph.create_node({"N"}, {{"community", core::PropertyValue(std::int64_t{1})},
                                  {"team", core::PropertyValue("y")}});
    z = graph.create_node({"N"}, {{"community", core::PropertyValue(1.0)}});
    q = graph.create_node({"N"}, {});
    e = graph.create_node({"N"}, {});
    graph.create_edge(a, z, "R", {});
    graph.create_edge(a, z, "R", {});
    graph.create_edge(b, z, "S", {});
    graph.create_edge(z, q, "R", {});
    graph.create_edge(a, a, "R", {});
    graph.create_edge(a, b, "R", {});
  }
  std::string call(std::string_view function, std::uint64_t x, std::uint64_t y,
                   std::string_view extra = "") {
    return eval("gds.linkprediction." + std::string(function) + "(" + std::to_string(x) + ", " +
                std::to_string(y) + std::string(extra) + ")");
  }
  std::uint64_t a = 0, b = 0, z = 0, q = 0, e = 0;
};

TEST_F(GdsFunctions, Similarities) {
  check({
      {"gds.similarity.cosine([1, 2, 3], [1, 2])", "0.5976143046671968"},
      {"gds.similarity.cosine([1, 2], [2, 4])", "0.9999999999999998"},
      {"gds.similarity.cosine([3, 4], [3, 4])", "1.0"},
      {"gds.similarity.cosine([0, 0], [1, 2])", "0.0"},
      {"gds.similarity.cosine([], [])", "0.0"},
      {"gds.similarity.jaccard([1, 1, 2], [2.0, 3])", "0.3333333333333333"},
      {"gds.similarity.jaccard([0.0], [-0.0])", "0.0"},
      {"gds.similarity.jaccard([], [])", "0.0"},
      {"gds.similarity.jaccard([1, 2, 3, 4], [2])", "0.25"},
      {"gds.similarity.overlap([1, 2, 3, 4], [2, 9])", "0.5"},
      {"gds.similarity.overlap([], [1])", "0.0"},
      {"gds.similarity.pearson([1, 2, 3], [2, 4, 6])", "0.9999999999999998"},
      {"gds.similarity.pearson([1, 2, 3], [3, 2, 1])", "-0.9999999999999998"},
      {"gds.similarity.pearson([0, 0, 2, 2], [0, 0, 2, 2])", "1.0"},
      {"gds.similarity.pearson([1, 1, 1], [1, 2, 3])", "0.0"},
      {"gds.similarity.pearson([], [1])", "0.0"},
      // Cut to the shorter length: the first two positions alone.
      {"gds.similarity.pearson([1, 2, 100], [5, 7])", "0.9999999999999998"},
      {"gds.similarity.euclidean([], [])", "1.0"},
      {"gds.similarity.euclidean([0, 0], [3, 4])", "0.16666666666666666"},
      {"gds.similarity.euclideandistance([], [])", "-0.0"},
      {"gds.similarity.euclideandistance([0, 0], [3, 4, 99])", "5.0"},
      {"gds.similarity.cosine([1, 2])", "null"},
      {"gds.similarity.cosine(null, [1])", "null"},
      {"gds.similarity.cosine([1], 'x')", "null"},
      {"gds.similarity.jaccard([1, 'x'], [1])", "null"},
      {"gds.similarity.overlap([1], [null])", "null"},
      {"gds.similarity.cosine([1], [1], 'ignored')", "1.0"},
  });
  EXPECT_EQ(eval("isNaN(gds.similarity.pearson([0.0 / 0.0, 1], [1, 2]))"), "true");
}

TEST_F(GdsFunctions, LinkPrediction) {
  // N(a) = {b, z}, N(b) = {a, z}, common {z}; deg(z) = 4 (two from a, one from b, one to q);
  // deg(a) = 2 to z + 2 for the self-loop + 1 to b = 5, deg(b) = 2.
  EXPECT_EQ(call("commonneighbors", a, b), "1.0");
  EXPECT_EQ(eval("gds.linkprediction.adamicadar(" + std::to_string(a) + ", " + std::to_string(b) +
                 ") = 1 / log(4)"),
            "true");
  EXPECT_EQ(call("resourceallocation", a, b), "0.25");
  EXPECT_EQ(call("preferentialattachment", a, b), "10.0");
  EXPECT_EQ(call("totalneighbors", a, b), "3.0");
  EXPECT_EQ(call("totalneighbors", a, a), "2.0");
  // Joined by relationships but sharing no neighbour: empty sums are -0.0.
  EXPECT_EQ(call("commonneighbors", z, q), "0.0");
  EXPECT_EQ(call("adamicadar", z, q), "-0.0");
  EXPECT_EQ(call("resourceallocation", z, q), "-0.0");
  EXPECT_EQ(call("totalneighbors", z, q), "4.0");
  EXPECT_EQ(call("preferentialattachment", z, q), "4.0");
  // q's only neighbour z has degree 4; a common neighbour of degree 1 adds nothing.
  EXPECT_EQ(call("commonneighbors", q, a), "1.0");
  // Nodes that do not exist.
  for (const char* f :
       {"commonneighbors", "preferentialattachment", "totalneighbors", "samecommunity"}) {
    EXPECT_EQ(call(f, 900, 901), "0.0") << f;
  }
  EXPECT_EQ(call("adamicadar", 900, 901), "-0.0");
  EXPECT_EQ(call("resourceallocation", 900, 901), "-0.0");
  // Stored-value equality: Integer 1 and Float 1.0 differ.
  EXPECT_EQ(call("samecommunity", a, b), "1.0");
  EXPECT_EQ(call("samecommunity", a, z), "0.0");
  EXPECT_EQ(call("samecommunity", a, b, ", 'team'"), "0.0");
  EXPECT_EQ(call("samecommunity", a, a, ", 'team'"), "1.0");
  EXPECT_EQ(call("samecommunity", a, b, ", {k: 1}"), "1.0");
  EXPECT_EQ(call("samecommunity", a, e), "0.0");
  check({
      {"gds.linkprediction.commonneighbors()", "null"},
      {"gds.linkprediction.commonneighbors(1)", "null"},
      {"gds.linkprediction.commonneighbors(null, 1)", "null"},
      {"gds.linkprediction.commonneighbors(-1, 1)", "null"},
      {"gds.linkprediction.commonneighbors('0', 1)", "null"},
      {"gds.linkprediction.nosuch(1, 2)",
       "semantic error: Unknown function: gds.linkprediction.nosuch (not among the supported "
       "gds.* functions)"},
      {"gds.linkprediction.nosuch(null, 2)", "null"},
      {"gds.linkprediction.nosuch(1)", "null"},
      {"gds.similarity.nosuch([1], [1])",
       "semantic error: Unknown function: gds.similarity.nosuch (not among the supported gds.* "
       "functions)"},
  });
}

TEST_F(GdsFunctions, Utilities) {
  const std::string missing = std::to_string(e + 100);
  check({
      {"gds.util.isfinite(1)", "true"},
      {"gds.util.isfinite(1.5)", "true"},
      {"gds.util.isfinite('1')", "false"},
      {"gds.util.isfinite(gds.util.infinity())", "false"},
      {"gds.util.isfinite(gds.util.nan())", "false"},
      {"gds.util.isfinite(null)", "false"},
      {"gds.util.isfinite()", "false"},
      {"gds.util.isinfinite(gds.util.nan())", "false"},
      {"gds.util.isinfinite(-gds.util.infinity())", "true"},
      {"gds.util.isinfinite(1)", "false"},
      {"gds.util.infinity(1, 2)", "inf"},
      {"isNaN(gds.util.nan())", "true"},
      {"gds.util.asnode(-1)", "null"},
      {"gds.util.asnode(null)", "null"},
      {"gds.util.asnode('0')", "null"},
      {"gds.util.asnode()", "null"},
      {"gds.util.asnodes(null)", "[]"},
      {"gds.util.asnodes()", "[]"},
  });
  EXPECT_EQ(eval("gds.util.asnode(" + missing + ")"), "null");
  EXPECT_EQ(eval("gds.util.asnode(" + std::to_string(q) + ")"),
            eval("gds.util.asnodes([" + std::to_string(q) + "])[0]"));
  EXPECT_EQ(eval("gds.util.asnodes([" + std::to_string(q) + ", 'x', -5, " + missing + "])[1..]"),
            "[null, null, null]");
  const CypherValue node = value("gds.util.asnode(" + std::to_string(q) + ")");
  ASSERT_TRUE(node.is(ValueKind::NodeRef));
  EXPECT_EQ(node.as_node_ref().id, q);
  const CypherValue again = value("gds.util.asnode(gds.util.asnode(" + std::to_string(q) + "))");
  EXPECT_TRUE(again.is(ValueKind::NodeRef));
}

}  // namespace
