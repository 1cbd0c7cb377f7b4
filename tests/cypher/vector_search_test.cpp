// SEARCH over a vector index: the checks in their order (a LIMIT of 0 hides everything after
// it), one search per input row, filtered searches that fetch more until enough candidates pass,
// and the score bound as a float.
#include "cypher/operators/vector_search.h"

#include <gtest/gtest.h>

#include <string>

#include "core/graph/sample_graphs.h"
#include "cypher/cypher_error.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

std::string search(core::GraphStore& graph, const std::string& clause, const std::string& tail) {
  return testing::run_statement(graph,
                                "MATCH (n:L) SEARCH n IN (VECTOR INDEX " + clause + ") " + tail);
}

TEST(VectorSearch, ChecksComeInOrderAndEmptyAnswersAreNoErrors) {
  core::GraphStore graph;
  core::build_indexed_graph(graph, 100);
  struct Case {
    const char* clause;
    const char* rows;
  };
  const Case cases[] = {
      {"vix FOR [1, 2, 3] LIMIT -1",
       "error: type error: the LIMIT in a SEARCH clause must be a non-negative INTEGER, got "
       "Integer(-1)"},
      {"vix FOR 'x' LIMIT 2.5",
       "error: type error: the LIMIT in a SEARCH clause must be a non-negative INTEGER, got "
       "Float(2.5)"},
      {"vix FOR [1, 2, 3] LIMIT null",
       "error: type error: the LIMIT in a SEARCH clause must be a non-negative INTEGER, got Null"},
      // LIMIT 0 looks at nothing else.
      {"nope FOR 'x' LIMIT 0", "(0;)"},
      {"nope FOR null LIMIT 3", "(0;)"},
      {"vix FOR 'x' LIMIT 3",
       "error: type error: the query vector in a SEARCH clause must be a LIST<FLOAT | INTEGER>, "
       "got STRING"},
      {"vix FOR [1, null, 3] LIMIT 3",
       "error: type error: vector query element must be numeric, got NULL"},
      {"nope FOR [1, 2, 3] LIMIT 3",
       "error: semantic error: there is no such vector schema index: nope"},
      {"VIX FOR [1, 2, 3] LIMIT 3",
       "error: semantic error: there is no such vector schema index: VIX"},
      {"L_s FOR [1, 2, 3] LIMIT 3",
       "error: semantic error: there is no such vector schema index: L_s"},
      {"vix FOR [1, 2] LIMIT 5",
       "error: semantic error: Vector index vix has a configured dimensionality of 3, but the "
       "provided vector has a dimension 2"},
      {"vix FOR [1, 2.5, 3] LIMIT 5", "(5;)"},
      // More than the index holds: every indexed node, once.
      {"vix FOR [1, 2, 3] LIMIT 1000", "(100;)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search(graph, c.clause, "RETURN count(*)"), c.rows) << c.clause;
  }
}

TEST(VectorSearch, EachInputRowSearchesWithItsOwnVectorAndLimit) {
  core::GraphStore graph;
  core::build_indexed_graph(graph, 100);
  // Nodes 3, 4 and 5 hold e = [4, 3, 3], [5, 4, 4] and [6, 5, 5]: each is its own best match.
  EXPECT_EQ(testing::run_statement(
                graph,
                "UNWIND [[3, 1], [4, 2], [5, 0]] AS q MATCH (x:L {v: q[0]}) "
                "MATCH (n) SEARCH n IN (VECTOR INDEX vix FOR x.e LIMIT q[1]) SCORE AS s "
                "RETURN q[0], n.v = x.v, s > 0.99 LIMIT 2"),
            "(3;true;true;)(4;true;true;)");
  // A missing property gives a null vector: no rows for that input row, no error.
  EXPECT_EQ(testing::run_statement(
                graph,
                "MATCH (x:L {v: 7}) MATCH (n) SEARCH n IN (VECTOR INDEX vix FOR x.none "
                "LIMIT 3) RETURN count(*)"),
            "(0;)");
  // The score is a float; without a score variable the row gains only the node.
  EXPECT_EQ(search(graph, "vix FOR [1, 2, 3] LIMIT 1", "SCORE AS s RETURN valueType(s)"),
            "('FLOAT NOT NULL';)");
}

TEST(VectorSearch, FilteredSearchesFetchMoreUntilEnoughPass) {
  core::GraphStore graph;
  core::build_indexed_graph(graph, 1000);
  struct Case {
    const char* clause;
    const char* rows;
  };
  const Case cases[] = {
      // Three nodes of a thousand pass: found however far down the ranking they sit.
      {"vix FOR [1, 2, 3] WHERE n.v IN [998, 5, 500] LIMIT 10", "([5, 500, 998];)"},
      {"vix FOR [1, 2, 3] WHERE n.v IN [998, 5, 500] LIMIT 2", "(2;)"},
      // Null and non-boolean tests keep nothing; nothing passing ends without rows.
      {"vix FOR [1, 2, 3] WHERE n.none LIMIT 3", "([];)"},
      {"vix FOR [1, 2, 3] WHERE n.v LIMIT 3", "([];)"},
      {"vix FOR [1, 2, 3] WHERE n.v < 0 LIMIT 3", "([];)"},
  };
  for (const Case& c : cases) {
    const bool counted = std::string(c.clause).find("LIMIT 2") != std::string::npos;
    const std::string tail =
        counted ? "RETURN count(*)" : "WITH n ORDER BY n.v RETURN collect(n.v)";
    EXPECT_EQ(search(graph, c.clause, tail), c.rows) << c.clause;
  }
}

TEST(VectorSearch, QueryVectorsAreThirtyTwoBitFloats) {
  const std::vector<float> v = operators::query_vector_from_value(
      {CypherValue::integer(16777217), CypherValue::floating(0.1), CypherValue::integer(-3)});
  EXPECT_EQ(v, (std::vector<float>{16777216.0f, 0.1f, -3.0f}));
  EXPECT_TRUE(operators::query_vector_from_value({}).empty());
  try {
    operators::query_vector_from_value({CypherValue::integer(1), CypherValue::string("x")});
    ADD_FAILURE() << "a string element passed";
  } catch (const CypherError& e) {
    EXPECT_EQ(std::string(e.what()),
              "type error: vector query element must be numeric, got STRING");
  }
}

}  // namespace
}  // namespace lumivale::cypher
