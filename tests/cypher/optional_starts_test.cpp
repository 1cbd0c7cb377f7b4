// Aggregations over an OPTIONAL MATCH of a chain counted per start: the same rows, in the same
// order, as the unoptimised plan and as the plain OPTIONAL rows, on a small skewed graph with
// starts that match nothing, groups whose starts all match nothing, null and mixed-kind grouping
// keys, self-loops and parallel relationships; and proof of which shapes were counted per start
// and which were left to the plain OPTIONAL rows.
#include "cypher/operators/optional_starts.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::run_statement;
using testing::RunOptions;

// Starts a and b share group 1; c (2) and e (2.0) group together, c matching nothing over two
// steps and e first matching; d and h have no group value; f (3) matches nothing at all; g (4)
// reaches only a dead end. a has two parallel relationships to b, d a self-loop, and b and e a
// pair both ways.
core::GraphStore skewed_graph() {
  core::GraphStore g;
  (void)run_statement(
      g,
      "CREATE (a:U {g: 1, v: 1}), (b:U {g: 1, v: 2, s: 'x'}), (c:U {g: 2, v: 3}), "
      "(d:U {v: 4}), (e:U {g: 2.0, v: 5.5}), (f:U {g: 3, v: 6}), (g:U {g: 4}), (h:U {v: 8}), "
      "(end:W {v: 9}), "
      "(e)-[:F]->(b), (a)-[:F]->(b), (a)-[:F]->(b), (b)-[:F]->(e), (b)-[:F]->(d), "
      "(d)-[:F]->(d), (e)-[:F]->(a), (h)-[:F]->(a), (g)-[:F]->(end), (c)-[:F]->(end), "
      "(b)-[:X]->(c), (end)-[:X]->(f)");
  return g;
}

struct Shape {
  std::string text;
  bool counted;  // counted per start, not over the plain OPTIONAL rows
};

const std::string kTwo = "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) ";

std::vector<Shape> shapes() {
  return {
      // Every start counts once at least; keyless and grouped.
      {kTwo + "RETURN count(*) AS c", true},
      {kTwo + "RETURN n.g AS k, count(*) AS c", true},
      {kTwo + "RETURN n.g AS k, count(*) AS c ORDER BY k", true},
      {kTwo + "RETURN n AS k, count(*) AS c, count(m) AS p", true},
      // Aggregates ignoring nulls over the optional part, with count(*) beside them.
      {kTwo + "RETURN n.g AS k, count(m) AS c, sum(m.v) AS s, min(m.v) AS lo, max(m.v) AS hi, "
              "avg(m.v) AS mean",
       true},
      {kTwo + "RETURN n.g AS k, collect(m.v) AS c, count(DISTINCT m) AS d, "
              "collect(DISTINCT x.v) AS e, count(*) AS p",
       true},
      {kTwo + "RETURN n.g AS k, sum(DISTINCT m.v) AS s, count(x) AS c", true},
      {kTwo + "RETURN n.v AS v, n.g AS k, Count(*) AS c, COLLECT(m.g) AS gs", true},
      // A text among the summed values fails as the plain rows fail.
      {kTwo + "RETURN n.g AS k, sum(m.s) AS s, count(*) AS c", true},
      // Filters in the OPTIONAL's WHERE, on the start, the end, and between them.
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) WHERE n.v > 1 "
       "RETURN n.g AS k, count(*) AS c, count(m) AS p",
       true},
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) WHERE m.v > 2 "
       "RETURN n.g AS k, count(*) AS c, collect(m.v) AS vs",
       true},
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m:U) WHERE m.v > n.v "
       "RETURN n.g AS k, count(*) AS c, max(m.v) AS hi",
       true},
      // Rows before the OPTIONAL MATCH filtered, or walked over a step of their own.
      {"MATCH (n:U) WHERE n.v < 6 OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) "
       "RETURN n.g AS k, count(*) AS c",
       true},
      {"MATCH (p:U)-[:F]->(n) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) "
       "RETURN p.g AS k, count(*) AS c, count(DISTINCT m) AS d",
       true},
      {"MATCH (n:U) WITH n, n.g AS g OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) "
       "RETURN g, count(*) AS c, collect(m.v) AS vs",
       true},
      {"MATCH (n:U) WHERE id(n) IN [0, 2, 4, 5] OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) "
       "RETURN n.g AS k, count(*) AS c",
       true},
      // A part returning to its start, which is no chain of new nodes.
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(n) RETURN n.g AS k, count(*) AS c", true},
      // Other directions, types and lengths.
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]-(x)-[:F]-(m) RETURN n.g AS k, count(*) AS c", true},
      {"MATCH (n:U) OPTIONAL MATCH (n)<-[:F]-(x)<-[:F]-(m) RETURN n.g AS k, count(*) AS c, "
       "min(m.v) AS lo",
       true},
      {"MATCH (n:U) OPTIONAL MATCH (n)-->(x)-->(m) RETURN n.g AS k, count(*) AS c", true},
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->()-[:F]->()-[:F]->(m) "
       "RETURN n.g AS k, count(*) AS c, count(m) AS p",
       true},
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)<-[:F]-(m) RETURN count(*) AS c", true},
      // Declined: an aggregate over a name bound before the OPTIONAL MATCH counts each start once
      // per match; a key reading the optional part; a value not null where nothing matched.
      {kTwo + "RETURN n.g AS k, sum(n.v) AS s, count(m) AS c", false},
      {kTwo + "RETURN n.g AS k, count(n) AS c", false},
      {kTwo + "RETURN m.g AS k, count(*) AS c", false},
      {kTwo + "RETURN n.g AS k, count(coalesce(m.v, 0)) AS c", false},
      {kTwo + "RETURN n.g AS k, count(m.v + n.v) AS c", false},
      // Declined: one step (folded with the rows before it), a range of steps, a key that changes
      // between evaluations.
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(m) RETURN n.g AS k, count(*) AS c", false},
      {"MATCH (n:U) OPTIONAL MATCH (n)-[:F*2..3]->(m) RETURN n.g AS k, count(*) AS c", false},
      {kTwo + "RETURN n.g + toInteger(rand() * 0) AS k, count(*) AS c", false},
      // Left to the plan's own rewrite: only aggregates ignoring nulls, no key.
      {kTwo + "RETURN count(m) AS c", false},
  };
}

TEST(OptionalStarts, AnswersEqualThePlainOptionalRowsAndCountPerStartWhereTheyMay) {
  const core::GraphStore g = skewed_graph();
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.text);
    RunOptions unoptimised;
    unoptimised.optimize = false;
    const std::string expected = run_statement(g, shape.text, unoptimised);
    const std::uint64_t before = operators::optional_start_runs();
    const std::string answered = run_statement(g, shape.text);
    const std::uint64_t runs = operators::optional_start_runs() - before;
    EXPECT_EQ(answered, expected);
    RunOptions general;
    general.shortcuts = false;
    const std::uint64_t general_before = operators::optional_start_runs();
    EXPECT_EQ(run_statement(g, shape.text, general), expected);
    EXPECT_EQ(operators::optional_start_runs(), general_before);
    // A statement that fails is answered by the plain rows, raising their error.
    const bool fails = expected.rfind("error: ", 0) == 0;
    EXPECT_EQ(runs != 0, shape.counted && !fails);
  }
}

// The fixture's answers themselves, so that a fault shared by every form shows too: each start
// counts max(1, its paths) (a 4, b 3, e 4, h 2; d's self-loop is not taken twice; c, f and g reach
// nothing over two steps), groups whose starts all match nothing stay with 0 and [], and the
// group of 2 and 2.0 shows its first start's key, c's 2, though only e matches.
TEST(OptionalStarts, GroupsOfStartsMatchingNothingStay) {
  const core::GraphStore g = skewed_graph();
  EXPECT_EQ(run_statement(g, kTwo + "RETURN count(*) AS c"), "(17;)");
  EXPECT_EQ(run_statement(g, kTwo + "RETURN n.g AS k, count(m) AS c, collect(m.v) AS vs, "
                                    "count(*) AS p"),
            "(1;7;[5.5, 4, 5.5, 4, 2, 1, 4];7;)(2;4;[5.5, 4, 2, 2];5;)(null;2;[2, 2];3;)"
            "(3;0;[];1;)(4;0;[];1;)");
}

// Over a plain scan of enough starts the starts are counted in ranges on the pool: a graph of
// 20,000 starts where every fifth has no relationship out, every seventh only a self-loop and the
// rest one or two relationships to others, some of which lead nowhere; labels and filters on the
// chain's nodes, a label no node has, and both directions, where a start with one relationship
// must not take it back.
TEST(OptionalStarts, StartsOfALargeScanCountedOnThePoolAsThePlainRows) {
  core::GraphStore g;
  (void)run_statement(g,
                      "UNWIND range(0, 19999) AS i CREATE (:U {i: i, v: i % 13, "
                      "w: CASE WHEN i % 3 = 0 THEN 'x' ELSE null END})");
  (void)run_statement(g,
                      "MATCH (a:U) WHERE a.i % 5 <> 0 AND a.i % 7 <> 0 "
                      "MATCH (b:U) WHERE b.i = (a.i * 7 + 3) % 20000 CREATE (a)-[:F]->(b)");
  (void)run_statement(g,
                      "MATCH (a:U) WHERE a.i % 11 = 1 "
                      "MATCH (b:U) WHERE b.i = (a.i * 3 + 1) % 20000 CREATE (a)-[:F]->(b)");
  (void)run_statement(g, "MATCH (a:U) WHERE a.i % 7 = 0 AND a.i % 5 <> 0 CREATE (a)-[:F]->(a)");
  (void)run_statement(g, "MATCH (a:U) WHERE a.i % 17 = 0 SET a:W");
  (void)run_statement(g,
                      "MATCH (a:U) WHERE a.i % 13 = 2 "
                      "MATCH (b:U) WHERE b.i = (a.i * 5 + 2) % 20000 CREATE (a)-[:G]->(b)");
  const std::vector<std::string> shapes = {
      kTwo + "RETURN count(*) AS c",
      kTwo +
          "RETURN count(*) AS c, count(m) AS p, sum(m.v) AS s, min(m.v) AS lo, "
          "max(m.v) AS hi, count(DISTINCT m) AS d, collect(DISTINCT m.v) AS vs",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]-(x)-[:F]-(m) RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)<-[:F]-(x)<-[:F]-(m) RETURN count(*) AS c, avg(m.v) AS a",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x:W)-[:F]->(m) RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m:W) RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m:Nowhere) RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) WHERE x.v > 6 RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) WHERE m.w IS NOT NULL "
      "RETURN count(*) AS c, count(m.w) AS p",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->()-[:F]->()-[:F]->(m) RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[r:F]->(x)-[:F]->(m) WHERE id(r) % 2 = 0 "
      "RETURN count(*) AS c",
      // The last step's type asked of each relationship, or several types, or any.
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[r]->(m) WHERE type(r) = 'G' RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F|G]-(m) RETURN count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[]->(x)<-[]-(m) RETURN count(*) AS c",
      // Grouped by the start's values: each start's answer taken on the pool for its row.
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) "
      "RETURN n.v AS k, count(*) AS c, count(m) AS p, sum(m.v) AS s",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]-(x)-[:F]-(m:W) RETURN n.w AS k, count(*) AS c",
      "MATCH (n:U) OPTIONAL MATCH (n)-[:F]->()-[:F]->()-[:F]->(m) "
      "RETURN n.v % 4 AS k, count(*) AS c ORDER BY k",
      // Starts asking another label than the scan's, and a scan of every node.
      "MATCH (n:U) OPTIONAL MATCH (n:W)-[:F]->(x)-[:F]->(m) RETURN count(*) AS c",
      "MATCH (n) OPTIONAL MATCH (n)-[:F]->(x)-[:F]->(m) RETURN count(*) AS c",
  };
  const bool pooled = tbb::this_task_arena::max_concurrency() > 1;
  // The lists as written, then folded into compact arrays of type runs; then with ids no node
  // holds any longer and nodes without the label among the scanned ones; then with one type
  // left, every node a U (the count of the matched paths then counts each node's last step).
  for (const std::string_view state : {"written", "compacted", "with gaps", "one type"}) {
    if (state == "compacted") g.compact_adjacency();
    if (state == "with gaps") {
      (void)run_statement(g, "MATCH (a:U) WHERE a.i % 97 = 4 DETACH DELETE a");
      (void)run_statement(g,
                          "MATCH (a:U) WHERE a.i % 89 = 3 "
                          "CREATE (a)-[:F]->(:V)-[:F]->(:V)<-[:F]-(a)");
    }
    if (state == "one type") {
      (void)run_statement(g, "MATCH ()-[r:G]->() DELETE r");
      (void)run_statement(g, "MATCH (v:V) DETACH DELETE v");
    }
    for (const std::string& text : shapes) {
      SCOPED_TRACE(text + " (" + std::string(state) + ")");
      RunOptions unoptimised;
      unoptimised.optimize = false;
      const std::string expected = run_statement(g, text, unoptimised);
      ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
      const std::uint64_t before = operators::optional_start_pooled_runs();
      EXPECT_EQ(run_statement(g, text), expected);
      EXPECT_EQ(operators::optional_start_pooled_runs() - before, pooled ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
