// Ungrouped totals over a folded chain summed straight off the paths through each node, and the
// level walks those counts come from (walked back from a few nodes on the pool, a labelled
// position decided before the walk): the unoptimised plan's answers, on one thread and with
// every walk on the pool's workers, on a graph whose levels span many parallel chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aggregation_shapes.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/folded_chain.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// Users with ages (some missing) and :Friend relationships, more users than a parallel walk cuts
// into one chunk; `n.v` of both signs, every fifth node a float `n.f` among integers, `n.big`
// near 2^62, a few :Admin.
void make_many(core::GraphStore& graph) {
  testing::make_shape_graph(graph, 20000, 24000, testing::kShapeSeed, 1.0);
  testing::run_statement(graph,
                         "MATCH (n) SET n.v = n.id % 7 - 3, n.f = CASE n.id % 5 WHEN 0 THEN 0.5 "
                         "ELSE n.id END, n.big = 4611686018427387904");
  testing::run_statement(graph, "MATCH (n) WHERE n.id % 97 = 0 SET n:Admin");
}

// Whether the statement's aggregation, run on this thread, took the folded chain (false where
// it raises).
bool folded(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(
               graph, text, [] { return operators::folded_chain_runs(); }, true) == 1;
  } catch (const CypherError&) {
    return false;
  }
}

// Each text gives the unoptimised rows' answer (or their error), with the shortcuts and without,
// on one thread and with every level walked on the pool; `by_fold`: the fold answered.
void expect_plain_totals(const core::GraphAccess& graph, const std::string& text, bool by_fold) {
  const std::string expected = testing::run_statement(
      graph, text,
      {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
  const std::uint64_t least = operators::folded_chain_parallel_work();
  for (const std::uint64_t work : {least, std::uint64_t{0}}) {
    operators::folded_chain_parallel_work() = work;
    for (const bool shortcuts : {true, false}) {
      testing::RunOptions engine;
      engine.shortcuts = shortcuts;
      EXPECT_EQ(testing::run_statement(graph, text, engine), expected)
          << text << " work " << work << " shortcuts " << shortcuts;
    }
    EXPECT_EQ(folded(graph, text), by_fold) << text << " work " << work;
  }
  operators::folded_chain_parallel_work() = least;
}

// Sums, counts and averages of one node's values without grouping keys, at every position of
// chains of two to four steps in mixed directions, several positions' at once, with an OPTIONAL
// step multiplying the paths, values of both signs and nulls, and no path at all.
TEST(FoldedChainTotals, UngroupedTotalsAtEveryPositionGiveThePlainAnswers) {
  core::GraphStore graph;
  make_many(graph);
  const char* const chains[] = {
      "MATCH (a:User)<-[:Friend]-(b)<-[:Friend]-(c)",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c)",
      "MATCH (a)-[]-(b)<-[:Friend]-(c)-[:Friend]->(d)",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)<-[:Friend]-(d)-[]->(e)",
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c) OPTIONAL MATCH (b)-[:Friend]->(o)",
      "MATCH (a)-[:Friend]-(b)-[:Friend]->(c) WHERE c.age > 60",
  };
  const char* const items[] = {
      "sum(a.age) AS s, sum(c.age) AS t",
      "count(*) AS n, count(b.age) AS c, avg(b.age) AS m",
      "sum(b.v) AS s, avg(c.v) AS m, count(a) AS n",
      "sum(a.age * 3 - 100) AS s, count(c) AS n",
  };
  for (const char* chain : chains) {
    for (const char* item : items) {
      expect_plain_totals(graph, std::string(chain) + " RETURN " + item, true);
    }
  }
  expect_plain_totals(
      graph,
      "MATCH (a)-[:Friend]->(b)-[:Friend]->(c) WHERE c.age > 1000 RETURN sum(a.age) AS s, "
      "avg(b.age) AS m, count(*) AS n",
      true);
}

// Totals the plain rows' order could change (a float among the values), or that could pass the
// range the plain rows keep exactly (they raise on an overflow), or of values a sum refuses (a
// string): left to the other forms, with the plain rows' answer or their error.
TEST(FoldedChainTotals, TotalsMeetingAFloatOrAnOverflowAreLeftToThePlainRows) {
  core::GraphStore graph;
  make_many(graph);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN sum(a.f) AS s",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN avg(c.f) AS m",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN sum(b.big) AS s",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN sum(b.name) AS s",
  };
  for (const char* text : cases) expect_plain_totals(graph, text, false);
  // Counted, those values weigh as any other.
  expect_plain_totals(graph,
                      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) RETURN count(a.f) AS f, "
                      "count(b.big) AS b, count(c.name) AS n",
                      true);
}

// Far levels much smaller than the levels below them, walked back from their nodes (on the pool
// where the work is large), with the paths crossing the asked position over one relationship
// taken off there; labelled positions (every node of a label, or a few) decided before a walk
// visits the adjacency; steps one way, the other and either way.
TEST(FoldedChainTotals, WalksBackFromFewNodesAndLabelledPositionsGiveThePlainAnswers) {
  core::GraphStore graph;
  make_many(graph);
  const char* const cases[] = {
      "MATCH (a)-[:Friend]->(b)-[:Friend]->(c:Admin) RETURN sum(a.age) AS s, sum(b.age) AS t",
      "MATCH (a)<-[:Friend]-(b)<-[:Friend]-(c:Admin) RETURN sum(b.v) AS s, count(*) AS n",
      "MATCH (a)-[:Friend]-(b)-[:Friend]-(c) WHERE c.age < 19 RETURN sum(b.age) AS s, "
      "count(*) AS n",
      "MATCH (a)-[:Friend]->(b:Admin)-[:Friend]-(c)-[:Friend]->(d) RETURN sum(a.age) AS s, "
      "sum(c.v) AS t",
      "MATCH (a:User)<-[:Friend]-(b:Admin)-[:Friend]->(c) RETURN sum(a.age) AS s, count(*) AS n",
      "MATCH (a:Admin)-[:Friend]-(b)-[:Friend]->(c)<-[:Friend]-(d:Admin) RETURN count(*) AS n, "
      "sum(b.age) AS s",
  };
  for (const char* text : cases) expect_plain_totals(graph, text, true);
}

}  // namespace
}  // namespace lumivale::cypher
