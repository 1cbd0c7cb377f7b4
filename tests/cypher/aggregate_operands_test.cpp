// Aggregates inside a returned expression are computed once per group whatever operator holds
// them: string predicates and IS predicates as well as arithmetic and comparisons. A WHERE
// refuses them after WITH as after MATCH.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

TEST(AggregateOperands, EveryOperatorAroundAnAggregateGroups) {
  core::GraphStore graph;
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"UNWIND ['ab', 'ac'] AS x RETURN min(x) STARTS WITH 'a' AS m", "(true;)"},
      {"UNWIND ['ab', 'ac'] AS x RETURN max(x) ENDS WITH 'c' AS m, min(x) CONTAINS 'z' AS n",
       "(true;false;)"},
      {"UNWIND [1, 2] AS x RETURN max(x) IS NULL AS m, count(*) IS NOT NULL AS n",
       "(false;true;)"},
      {"UNWIND [1, 2] AS x RETURN max(x) IS :: INTEGER AS m, min(x) IS NOT :: STRING AS n",
       "(true;true;)"},
      {"UNWIND ['a', 'b', 'a'] AS x RETURN x, toString(count(*)) STARTS WITH '2' AS two "
       "ORDER BY x",
       "('a';true;)('b';false;)"},
      // A WHERE is no place for an aggregate, after WITH as after MATCH.
      {"UNWIND [1, 2] AS x WITH x WHERE max(x) > 1 RETURN x",
       "error: syntax error at position 0: Aggregation functions are not allowed in WHERE"},
      {"UNWIND ['a'] AS x WITH x AS y WHERE min(y) STARTS WITH 'a' RETURN y",
       "error: syntax error at position 0: Aggregation functions are not allowed in WHERE"},
  };
  for (const Case& c : cases) {
    for (const bool optimize : {false, true}) {
      EXPECT_EQ(testing::run_statement(graph, c.text, {.optimize = optimize}), c.expected)
          << c.text << (optimize ? " (optimized)" : " (planned)");
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
