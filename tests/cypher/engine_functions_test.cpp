// The engine's own functions (label tests, the relationship uniqueness test between the parts of
// one MATCH, composite index keys) run where the parser, planner and optimizer put them, while a
// statement that names them is refused like any unknown function.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

TEST(EngineFunctions, StatementsCannotCallThemButTheEngineStillDoes) {
  core::GraphStore graph;
  for (const char* setup :
       {"CREATE INDEX ab FOR (n:L) ON (n.a, n.b)",
        "CREATE (:L:A {a: 1, b: 2})-[:T]->(:B {a: 1})-[:T]->(:L {a: 1, b: 3})"}) {
    ASSERT_EQ(testing::run_statement(graph, setup), "") << setup;
  }
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // Named by a statement, in any spelling or place.
      {"MATCH (n) RETURN __has_label(n, 'A') AS x",
       "error: syntax error at position 0: Unknown function: __has_label"},
      {"MATCH (n) WHERE __has_label(n, 'A') RETURN n",
       "error: syntax error at position 0: Unknown function: __has_label"},
      {"RETURN `__has_label`(null, 'A') AS x",
       "error: syntax error at position 0: Unknown function: __has_label"},
      {"RETURN `has_label`(null, 'A') AS x",
       "error: syntax error at position 0: Unknown function: has_label"},
      {"RETURN __rels_apart([], []) AS x",
       "error: syntax error at position 0: Unknown function: __rels_apart"},
      {"RETURN __composite_key(1, 2) AS x",
       "error: syntax error at position 0: Unknown function: __composite_key"},
      {"RETURN [x IN [1] | __composite_key(x)] AS x",
       "error: syntax error at position 0: Unknown function: __composite_key"},
      // Put there by the engine.
      {"MATCH (n) WHERE n:A|B RETURN count(n) AS c", "(2;)"},
      {"MATCH (n:L&!A) RETURN n.b AS b", "(3;)"},
      {"MATCH (n) WHERE n:$('B') RETURN n.a AS a", "(1;)"},
      {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN count(*) AS c", "(2;)"},
      {"MATCH (n:L) WHERE n.a = 1 AND n.b = 3 RETURN n.b AS b", "(3;)"},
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
