// Grouped counts, sums, averages and DISTINCT aggregates over chains (OPTIONAL steps among them,
// keyed by either end or a middle node) answered by walking each group's starts: the same rows,
// in the same order, as the unoptimised plan on a skewed graph with null ages, self-loops,
// parallel and mutual relationships, with and without indexes on the start's properties, the
// same errors where the plain rows raise; and proof that the walk answered the grouped forms.
#include "cypher/operators/folded_groups.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <span>
#include <utility>

#include "aggregation_shapes.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_group_classes.h"
#include "route_answers_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// The walk over each group's starts is under test here: the classes, which would answer some
// of its shapes first, are left aside for this suite's tests.
struct WalkUnderTest : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    operators::folded_group_classes_allowed() =
        std::string_view(info.test_suite_name()) != "FoldedGroups";
  }
};
const bool kWalkUnderTest =
    (::testing::UnitTest::GetInstance()->listeners().Append(new WalkUnderTest), true);

// How many times the statement's aggregation walked each group's starts.
std::uint64_t group_walks(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text, [] { return operators::folded_group_runs(); });
  } catch (const CypherError&) {
    return 0;  // the plain rows raised: the walk answered none
  }
}

struct Shape {
  const char* text;
  bool walked;  // the walk over each group's starts answers it
};

// Grouped by the start's property (unique names: a group per start; ages: few groups with nulls),
// by the end's, with filters on one, two or three nodes and on relationships, in every direction.
const Shape kShapes[] = {
    // A group per start.
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN n.name AS k, "
     "count(DISTINCT m) AS c",
     true},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN n.name AS k, "
     "count(DISTINCT m) AS c ORDER BY c DESC, k LIMIT 5",
     true},
    {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.name AS k, "
     "collect(DISTINCT m.name) AS c",
     true},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN n.name AS k, "
     "collect(DISTINCT m.age)[0..2] AS c, count(*) AS p, count(DISTINCT x) AS d",
     true},
    {"MATCH (n:User)-[:Friend]-(x)-[:Friend]-(m) RETURN n.name AS k, count(DISTINCT m) AS c, "
     "count(m) AS p, min(m.age) AS lo, max(x.age) AS hi",
     true},
    {"MATCH (n:User)<-[]-(x)-[]->(m) RETURN n.name AS k, count(DISTINCT m.age) AS c, "
     "sum(DISTINCT m.age) AS s, count(DISTINCT x) + 1 AS d",
     true},
    // Few groups, a null one among them.
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN n.age AS k, "
     "count(DISTINCT m) AS c",
     true},
    {"MATCH (n:User)-[:Friend]-(x)-[:Friend]-(m) RETURN n.age % 7 AS k, "
     "collect(DISTINCT m.name) AS c, count(DISTINCT x.age) AS d",
     true},
    // Filters on the middle, on the end, on both, on all three nodes, on relationships.
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE x.age >= 30 AND x.age < 45 "
     "AND m.age > 40 RETURN n.age AS k, count(*) AS c",
     false},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE x.age >= 30 AND x.age < 45 "
     "AND m.age > 40 RETURN n.age AS k, count(DISTINCT m) AS c, count(*) AS p",
     false},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE m.age > 40 RETURN n.name AS k, "
     "count(DISTINCT m) AS c, count(*) AS p",
     true},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE n.age < 30 AND x:Admin AND "
     "m.age IS NULL RETURN n.name AS k, count(DISTINCT m) AS c",
     false},
    {"MATCH (n:User)-[r:Friend]->(x)-[s]->(m) WHERE r.since > 2005 AND s.since IS NULL "
     "RETURN n.name AS k, collect(DISTINCT m.name) AS c",
     true},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE x.age > 50 "
     "RETURN n.name AS k, count(DISTINCT m) AS c ORDER BY k",
     false},
    // Started from a filtered middle node, or grouped by the end: the counts per group answer
    // where the groups are few (below), the walk back from the end where they are many; items
    // showing only which starts are reached take each group's nodes level by level.
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN m.name AS k, "
     "count(DISTINCT n) AS c, count(*) AS p",
     true},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:Admin) RETURN m.age AS k, "
     "count(DISTINCT n) AS c",
     true},
    {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:Admin) RETURN m.age AS k, "
     "count(DISTINCT n) AS c, count(*) AS p",
     false},
    // Three and four steps: the walk answers where there are too many groups to count each.
    {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(y)-[:Friend]->(m) RETURN n.name AS k, "
     "count(DISTINCT m) AS c, count(*) AS p",
     true},
    {"MATCH (n:User)-[]-(x)-[]-(y)-[]-(m) RETURN n.name AS k, collect(DISTINCT y.name) AS c", true},
    {"MATCH (n:User)-[]-(a)-[]-(b)-[]-(c)-[]-(m) WHERE b.age > 50 RETURN n.name AS k, "
     "count(DISTINCT m) AS c, count(DISTINCT a) AS d",
     true},
    {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(y)-[:Friend]->(m) RETURN n.age AS k, "
     "count(DISTINCT m) AS c",
     false},
    // Separate MATCH clauses: no uniqueness between their relationships.
    {"MATCH (n:User)-[:Friend]-(x) MATCH (x)-[:Friend]-(m) RETURN n.name AS k, "
     "count(DISTINCT m) AS c, count(*) AS p",
     true},
    // One step with an OPTIONAL part: walked where the counts per node do not answer.
    {"MATCH (n:User)-[:Friend]->(x) OPTIONAL MATCH (x)-[:Follows]->(o) RETURN n.name AS k, "
     "count(DISTINCT o) AS c",
     true},
};

// The unoptimised plan's rows (as a set where no ORDER BY fixes their order: the optimised plan
// may start elsewhere), and the same plan's rows with nothing counted, in their order.
void expect_plain_answers(const core::GraphAccess& graph, const std::string& text,
                          bool may_raise = false) {
  const bool ordered = text.find("ORDER BY") != std::string::npos;
  const std::string expected = testing::run_statement(
      graph, text,
      {.optimize = false, .shortcuts = false, .sorted = !ordered, .timeout_ms = std::nullopt});
  if (!may_raise) {
    ASSERT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
  }
  operators::counted_expansion_allowed() = false;
  const std::string in_order = testing::run_statement(graph, text, {.shortcuts = false});
  operators::counted_expansion_allowed() = true;
  for (const bool shortcuts : {true, false}) {
    testing::RunOptions engine;
    engine.shortcuts = shortcuts;
    engine.sorted = !ordered;
    EXPECT_EQ(testing::run_statement(graph, text, engine), expected) << text;
    engine.sorted = false;
    EXPECT_EQ(testing::run_statement(graph, text, engine), in_order) << "order: " << text;
  }
}

// Each shape's plain answers, and whether the walk over each group's starts answered it.
void expect_shapes(const core::GraphAccess& graph, std::span<const Shape> shapes) {
  for (const Shape& shape : shapes) {
    expect_plain_answers(graph, shape.text);
    EXPECT_EQ(group_walks(graph, shape.text), shape.walked ? 1u : 0u) << shape.text;
  }
}

// expect_shapes with the pool taking every walk, however little work it has.
void expect_shapes_on_the_pool(const core::GraphAccess& graph, std::span<const Shape> shapes) {
  const std::uint64_t least = operators::folded_chain_parallel_work();
  operators::folded_chain_parallel_work() = 0;
  expect_shapes(graph, shapes);
  operators::folded_chain_parallel_work() = least;
}

TEST(FoldedGroups, AnswersEqualTheUnoptimisedPlan) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  expect_shapes(graph, kShapes);
}

// Walked on the pool's workers however few the groups (a group per worker), the positions'
// Filters asked by each worker on its own: the same answers in the same order, Filters that
// raise included.
TEST(FoldedGroups, FewGroupsOnThePoolGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const std::uint64_t least = operators::folded_chain_parallel_work();
  operators::folded_chain_parallel_work() = 0;
  expect_shapes(graph, kShapes);
  const Shape filtered[] = {
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) WHERE x.age % 3 = 1 AND m.age > 40 "
       "RETURN n.age AS k, count(DISTINCT m) AS c, max(m.age) AS hi",
       true},
      {"MATCH (n:User)-[]-(x)<-[]-(m) WHERE m.age < 30 RETURN n.age AS k, "
       "sum(DISTINCT m.age) AS s",
       true},
      {"MATCH (n:User)-[:Friend]->(x)<-[:Friend]-(y)<-[:Friend]-(m) WHERE m.age > 26 "
       "RETURN n.age AS k, count(DISTINCT y.age) AS c",
       true},
  };
  expect_shapes(graph, filtered);
  operators::folded_chain_parallel_work() = least;
}

// Started from an index seek or range of the start's property, or from the middle node's: the
// same answers, and the grouped forms still walk each group's starts.
TEST(FoldedGroups, IndexStartsGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  testing::run_statement(graph, "CREATE INDEX user_age FOR (u:User) ON (u.age)");
  testing::run_statement(graph, "CREATE INDEX user_name FOR (u:User) ON (u.name)");
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE n.age < 30 "
       "RETURN n.name AS k, collect(DISTINCT m.name)[0..3] AS c ORDER BY k LIMIT 20",
       true},
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE n.age >= 40 "
       "RETURN n.age AS k, count(DISTINCT m) AS c, count(*) AS p",
       true},
      {"MATCH (n:User {age: 33})-[:Friend]-(x)-[:Friend]-(m) RETURN n.name AS k, "
       "count(DISTINCT m) AS c, collect(DISTINCT x.name) AS d",
       true},
      {"MATCH (n:User)-[]->(x)-[]->(m) WHERE n.name IN ['u1', 'u2', 'u1', 'u40'] "
       "RETURN n.name AS k, count(DISTINCT m) AS c, count(*) AS p",
       true},
      {"MATCH (n:User)-[]->(x)-[]->(m) WHERE x.name IN ['u1', 'u2', 'u1', 'u3'] "
       "RETURN m.age AS k, count(DISTINCT n) AS c, count(*) AS p",
       false},
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE x.age = 44 "
       "RETURN n.name AS k, count(DISTINCT m) AS c",
       false},
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE m.age > 65 "
       "RETURN n.age AS k, count(DISTINCT m) AS c, count(*) AS p",
       true},
      // Keys reading two nodes.
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) WHERE n.age = 30 RETURN n.id % 3 AS k, "
       "m.age AS g, count(DISTINCT x) AS d, sum(m.id) AS s",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) WHERE n.age IN [31, 18] RETURN m.age AS g, "
       "n.name AS k, count(*) AS p",
       true},
  };
  expect_shapes(graph, shapes);
}

// More groups than the counts per group take, the plan starting from a filtered middle node or
// grouped by the far end: walked from the keys' end, counts only, in the plain rows' order.
TEST(FoldedGroups, ManyGroupsWalkFromTheKeysEnd) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 1500, 6000, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE x.age > 30 AND m.age < 60 "
       "RETURN n.name AS k, count(DISTINCT m) AS c, count(*) AS p",
       true},
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN m.name AS k, "
       "count(DISTINCT n) AS c, count(*) AS p",
       true},
      {"MATCH (n:User)-[:Friend]-(x)-[:Friend]->(m) WHERE x.age < 25 RETURN m.name AS k, "
       "count(DISTINCT n.age) AS c",
       true},
      // The least of values equal across types is the one met first: walked in another order
      // only where no float is among them (see below).
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE x.age > 30 "
       "RETURN n.name AS k, min(DISTINCT m.age) AS c",
       true},
  };
  expect_shapes(graph, shapes);
}

TEST(FoldedGroups, ManyRowsKeyedByTwoNodesArePlacedAsThePlainRowsMeetThem) {
  // Over 65,536 rows keyed by a start's and an end's properties: put in their places on the pool.
  core::GraphStore graph;
  testing::make_shape_graph(graph, 4000, 24000, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN m.age AS k0, n.id AS k1, "
       "count(m) AS a0",
       true},
      {"MATCH (n:User)-[:Friend]-()<-[:Friend]-(m:User) RETURN m.age AS k0, n.id AS k1, "
       "sum(m.id) AS a0 ORDER BY k0 DESC, k1",
       true},
  };
  const std::string rows = testing::run_statement(graph, shapes[0].text, {.sorted = false});
  EXPECT_GT(std::count(rows.begin(), rows.end(), ')'), 65536);  // one per row
  expect_shapes(graph, shapes);
}

// Each text answers as the plain rows do, on a shape graph and on the same graph with a float
// among the ages; walked per group once without the float, left to the counts per group (few
// groups) or the plain rows with it.
void expect_walked_unless_a_float(std::span<const char* const> texts) {
  for (const bool with_float : {false, true}) {
    core::GraphStore graph;
    testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
    if (with_float)
      testing::run_statement(graph, "MATCH (n:User) WHERE n.age = 33 SET n.age = 33.0");
    for (const char* text : texts) {
      expect_plain_answers(graph, text);
      EXPECT_EQ(group_walks(graph, text), with_float ? 0u : 1u) << text;
    }
  }
}

// Grouped by one end, items reading only which nodes of the other end are reached: each group's
// nodes taken level by level, the middle's nodes each once with the relationship first reached
// over (a path back over that same relationship is none: the mutual, parallel and self-loop
// relationships of the graph tell). A float among the values of a sum or a least value, fed in
// another order than the plain rows', leaves the statement to them.
TEST(FoldedGroups, ReachedEndsAreTakenLevelByLevel) {
  const char* const texts[] = {
      "MATCH (n:User)-[:Friend]-(x:User)-[:Friend]->(m:User) RETURN m.age AS k, "
      "sum(DISTINCT n.age) AS s ORDER BY k",
      "MATCH (n:User)-[]-(x)-[]-(m) RETURN m.age % 5 AS k, count(DISTINCT n) AS c, "
      "min(n.age) AS lo, max(n.name) AS hi, avg(DISTINCT n.age) AS v",
      "MATCH (n:User)<-[]-(x)-[]->(m) RETURN n.name AS k, "
      "count(DISTINCT m.age) AS c, max(m.age) AS hi",
      "MATCH (n:User)-[:Friend]->(x)-[:Friend]-(m) RETURN n.age AS k, count(DISTINCT m) AS c, "
      "sum(DISTINCT m.age) AS s",
  };
  expect_walked_unless_a_float(texts);
}

// Over three steps, items showing only which nodes one or two steps from the keys' end are
// reached: each group's starts walked, in the plain rows' order or not, the walk stopping at each
// node reached there once a path goes on from it; a float among the values of a sum leaves the
// statement to the plain rows.
TEST(FoldedGroups, NodesReachedNearTheKeysEndAreWalkedFirst) {
  const char* const texts[] = {
      "MATCH (n:User)-[:Friend]->(x)<-[:Friend]-(m)-[:Friend]->(y) RETURN n.age AS k, "
      "sum(DISTINCT m.age) AS s ORDER BY k DESC",
      "MATCH (n:User)-[:Friend]-(x)-[:Friend]->(y)-[:Friend]-(m) RETURN n.age % 4 AS k, "
      "count(DISTINCT x.age) AS c, max(x.name) AS hi",
      "MATCH (n:User)-[]->(x)-[]-(y)<-[]-(m) RETURN m.age AS k, min(y.age) AS lo, "
      "avg(DISTINCT y.age) AS v",
  };
  expect_walked_unless_a_float(texts);
}

// Plain sums, averages and counts of a node's value beside DISTINCT aggregates and least values:
// each node reached weighs its paths (value times paths), negative values, nulls, expressions of
// aggregates and positions read on either side of the chain among them; walked from either end.
TEST(FoldedGroups, PlainSumsWeighTheNodesPaths) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)<-[:Friend]-(x)<-[:Friend]-(m) WHERE x.age >= 15 RETURN n.name AS k, "
       "sum(m.id) AS s, sum(DISTINCT m.age) AS d ORDER BY k DESC",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.name AS k, sum(m.age - 40) AS s, "
       "avg(x.age - 40) AS v, count(m.age) AS c, min(m.name) AS lo",
       true},
      {"MATCH (n:User)-[]-(x)-[]-(m) RETURN n.age AS k, avg(m.age) AS v, min(x.age) AS lo, "
       "sum(x.id) + count(*) AS e, sum(DISTINCT x.age) AS d",
       true},
      {"MATCH (n:User)-[:Friend]->(x)<-[:Friend]-(y)-[:Friend]->(m) WHERE m.age > 30 "
       "RETURN n.name AS k, sum(y.age) AS s, count(DISTINCT m) AS c, avg(m.id) AS v",
       true},
      {"MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN m.name AS k, "
       "sum(n.age) AS s, avg(n.id) AS v, max(n.age) AS hi ORDER BY k",
       true},
  };
  expect_shapes(graph, shapes);
}

// An OPTIONAL step hanging off a node of the chain (the keys' node, a middle one, the far end):
// a path through a node it has no match from is one row with its end null, one with matches a
// row per match; aggregates reading its end take them from the nodes it hangs off, the others
// count each path as many times as its rows. One-step chains among them.
TEST(FoldedGroups, OptionalStepsWeighTheirMatches) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]-(x)-[:Friend]->(m) WHERE m.age > 21 OPTIONAL MATCH "
       "(n)<-[]-(o) WHERE o.age > 30 RETURN m.name AS k, count(DISTINCT x.age) AS c ORDER BY k",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) OPTIONAL MATCH (x)-[:Follows]->(o) "
       "RETURN n.name AS k, count(*) AS p, count(o) AS c, sum(m.age) AS s, "
       "count(DISTINCT o) AS d, collect(DISTINCT o.name) AS names",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) OPTIONAL MATCH (m)-[r:Friend]->(o:Admin) "
       "WHERE r.since > 2010 RETURN n.age AS k, max(o.age) AS hi, avg(o.id) AS v, "
       "sum(m.id) AS s, count(o.name) AS c",
       true},
      {"MATCH (n:User)<-[:Friend]-(x)<-[:Friend]-(m) OPTIONAL MATCH (n)-[:Follows]-(o) "
       "RETURN n.name AS k, count(*) AS p, sum(DISTINCT m.age) AS d, count(o.age) AS c, "
       "sum(coalesce(o.age, 1000)) AS z",
       true},
      {"MATCH (n:User)-[:Friend]->(x) OPTIONAL MATCH (x)-[:Follows]->(o) RETURN n.name AS k, "
       "count(*) AS p, count(DISTINCT o) AS c, sum(o.age) AS s",
       true},
  };
  expect_shapes(graph, shapes);
  // On the pool's workers, a group per chunk: each asks the OPTIONAL step's matches on its own.
  expect_shapes_on_the_pool(graph, shapes);
  // One step: the walk or the counts per node, whichever answers first.
  for (const char* text :
       {"MATCH (n:User)-[:Friend]->(x) WHERE n <> x OPTIONAL MATCH (n)-[:Friend]->(o) "
        "RETURN n.name AS k, count(o.name) AS c, sum(DISTINCT o.age) AS s ORDER BY k",
        "MATCH (n:User)-[:Friend]-(x) WHERE x.id <= 100 OPTIONAL MATCH (x)-[:Friend]->() "
        "RETURN x.id AS k, min(n.age) AS lo ORDER BY k"}) {
    expect_plain_answers(graph, text);
  }
}

// Keyed by a middle node of the chain: each start's paths to one end listed, the walk to the
// other end joining each to those taking none of its relationships (the self-loops, parallel and
// mutual relationships of the graph tell), items reading either side or both, weighed or not, an
// OPTIONAL step on either side, separate MATCH clauses sharing relationships.
TEST(FoldedGroups, MiddleKeysWalkBothWays) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)<-[:Friend]-(x:User)<-[]-(y)<-[:Friend]-(m) OPTIONAL MATCH "
       "(x)-[:Friend]->() RETURN x.name AS k, sum(DISTINCT m.age) AS s ORDER BY k",
       true},
      {"MATCH (n:User)-[:Friend]-(x)<-[:Friend]-(y)-[:Friend]->(z:User)-[:Friend]->(m) "
       "RETURN x.id AS k, sum(DISTINCT m.age) AS s ORDER BY k",
       true},
      {"MATCH (n:User)<-[:Friend]-(x)-[:Friend]-(a)-[:Friend]-(y)-[:Friend]->(m:User) WHERE "
       "m.age IS NULL AND y.age >= 37 OPTIONAL MATCH (m)-[:Friend]->(o) RETURN x.name AS k, "
       "max(o.age) AS hi",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[]-(m) RETURN x.name AS k, count(*) AS p, "
       "sum(n.age) AS s, min(m.age) AS lo, count(DISTINCT m) AS c",
       true},
      {"MATCH (n:User)-[]-(x)-[]-(m) RETURN x.name AS k, count(*) AS p, count(DISTINCT n) AS c, "
       "avg(m.id) AS v",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(y)-[:Friend]->(m) OPTIONAL MATCH "
       "(n)-[:Follows]->(o) RETURN y.name AS k, count(*) AS p, count(o) AS c, sum(m.age) AS s, "
       "max(o.name) AS hi",
       true},
      {"MATCH (n:User)-[:Friend]-(x) MATCH (x)-[:Friend]-(m) RETURN x.name AS k, count(*) AS p, "
       "count(DISTINCT m) AS c, sum(n.id) AS s",
       true},
      // The node read one step short of the walk's end: enough ways on from it, and a far half
      // taking none of the path's relationships, leave a path.
      {"MATCH (n:User)-[:Friend]-(a)-[:Friend]-(x)-[:Friend]->(m) RETURN x.name AS k, "
       "count(DISTINCT a) AS c, min(a.age) AS lo",
       true},
      // The OPTIONAL step off a far half's node: its end's greatest value per group walked,
      // where sums alone are the folded chain's weighed counts.
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(y)-[:Friend]->(m) OPTIONAL MATCH "
       "(n)-[:Follows]->(o) RETURN x.name AS k, count(*) AS p, sum(m.age) AS s, count(o) AS c, "
       "max(o.age) AS hi",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(y)-[:Friend]->(m) OPTIONAL MATCH "
       "(n)-[:Follows]->(o) RETURN x.name AS k, count(*) AS p, sum(m.age) AS s, count(o) AS c",
       false},
      // Only the far end's nodes reached: each node short of it walked on once per group, but
      // again where a path's relationships kept an end out or joined it to no far half.
      {"MATCH (n:User)<-[:Friend]-(x)-[]-(a)-[:Friend]-(y)-[:Friend]->(m) WHERE y.age > 40 "
       "OPTIONAL MATCH (m)-[:Friend]->(o) RETURN x.name AS k, max(o.age) AS hi, "
       "count(DISTINCT o) AS c",
       true},
      {"MATCH (n:User)-[]-(x)<-[]-(y)-[:Friend]->(z)-[]-(m) WHERE m.age < 30 RETURN x.id AS k, "
       "count(DISTINCT m) AS c",
       true},
  };
  expect_shapes(graph, shapes);
  // On the pool's workers, each listing its starts' far halves on its own.
  expect_shapes_on_the_pool(graph, std::span(shapes).last(5));
  // Keyed one step short of the far end, few groups: walked first where the items read at most
  // two steps away, else after the counts per group.
  const Shape few[] = {
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]-(x)-[:Friend]->(y)-[:Friend]->(m) WHERE "
       "m.id <= 200 AND x.age < 44 AND n.age >= 30 RETURN y.name AS k, count(DISTINCT x) AS c "
       "ORDER BY k DESC",
       true},
  };
  expect_shapes(graph, few);
  expect_plain_answers(graph,
                       "MATCH (n:User)-[:Friend]-(x:User)<-[:Friend]-(y)-[:Friend]->(z)-[:Friend]->"
                       "(m) WHERE m.age IS NULL AND x.id <= 250 AND n.age > 40 RETURN z.id AS k, "
                       "sum(DISTINCT x.age) AS s");
}

// Items reading only which far-end nodes are reached over three and four steps: a node one step
// short of the far end is walked on once per group, but again where a relationship of the path
// kept one of its ends out the first time (self-loops, parallel and mutual relationships).
TEST(FoldedGroups, NodesShortOfTheFarEndAreWalkedOnOncePerGroup) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)-[]-(x)-[]-(y)-[]-(m) RETURN n.name AS k, count(DISTINCT m) AS c", true},
      {"MATCH (n:User)-[:Friend]->(a)<-[:Friend]-(b)-[:Friend]->(c)-[:Friend]-(m) WHERE "
       "m.age = 25 OR m.age IS NULL RETURN n.id AS k, count(DISTINCT m) AS c, "
       "sum(DISTINCT m.id) AS s",
       true},
      {"MATCH (n:User)<-[:Friend]-(x)-[:Friend]-(y)-[r]-(m) WHERE r.since > 2005 "
       "RETURN n.name AS k, max(m.age) AS hi, count(DISTINCT m.age) AS c",
       true},
      {"MATCH (n:User)-[:Friend]-(a)-[]-(b:Admin)-[]-(c)-[:Friend]-(m) WHERE m.age > 55 "
       "RETURN n.name AS k, count(DISTINCT m) AS c",
       true},
  };
  expect_shapes(graph, shapes);
  expect_shapes_on_the_pool(graph, shapes);
}

// A node walked on from with a path's relationship kept out deeper down is walked on again:
// `a`'s self-loop and the relationship from the first start lead to the end only from the second
// start, whose group the first start shares.
TEST(FoldedGroups, ANodeWalkedOnWithAnEndKeptOutIsWalkedOnAgain) {
  core::GraphStore graph;
  const std::uint64_t first = graph.create_node({"User"}, core::PropertyMap{{"age", 30}});
  const std::uint64_t second = graph.create_node({"User"}, core::PropertyMap{{"age", 30}});
  const std::uint64_t a = graph.create_node({"Other"}, {});
  const std::uint64_t end = graph.create_node({"Other"}, {});
  graph.create_edge(first, a, "Friend", {});
  graph.create_edge(second, a, "Friend", {});
  graph.create_edge(a, a, "Friend", {});
  graph.create_edge(first, end, "Friend", {});
  // Groups enough that the counts per group leave the statement to the walk, each a start
  // with a path of its own.
  for (std::int64_t i = 0; i < 400; ++i) {
    std::uint64_t x[5];
    x[0] = graph.create_node({"User"}, core::PropertyMap{{"age", 100 + i}});
    for (int j = 1; j < 5; ++j) x[j] = graph.create_node({"Other"}, {});
    graph.create_edge(x[0], x[1], "Friend", {});
    graph.create_edge(x[1], x[2], "Friend", {});
    graph.create_edge(x[3], x[2], "Friend", {});
    graph.create_edge(x[3], x[4], "Friend", {});
  }
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)<-[:Friend]-(c)-[:Friend]->(m) "
       "RETURN n.age AS k, count(DISTINCT m) AS c",
       true},
  };
  expect_shapes(graph, shapes);
}

// Keys reading two nodes of the chain (both ends, an end and a middle node, the second keys'
// node read by the aggregates or not, or another node read): each group of the first node's
// keys split by the second's keys of the nodes it reaches, the parts in the order the plain rows
// first meet them, with null keys, the self-loops, parallel and mutual relationships of the graph,
// an OPTIONAL step weighing its matches, and walked from either end.
TEST(FoldedGroups, KeysReadingTwoNodesSplitEachGroup) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      // Both ends, paths counted or the far end's values.
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m:User) RETURN m.age AS k0, n.id AS k1, "
       "count(m) AS c ORDER BY k0 DESC, k1",
       true},
      {"MATCH (n:User)-[:Friend]-(x)<-[:Friend]-(m:User) RETURN m.age AS k0, n.id AS k1, "
       "sum(m.id) AS s",
       true},
      {"MATCH (n:User)-[]-(x)-[]-(m) RETURN n.age % 5 AS k0, m.age AS k1, count(*) AS p, "
       "count(DISTINCT m) AS c, min(m.name) AS lo, avg(m.age) AS v",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m:User) WHERE n.age = 54 RETURN n.name AS k0, "
       "m.name AS k1, count(DISTINCT m.age) AS c, min(m.age) AS lo",
       true},
      // The aggregates reading a third node: the middle, the walk's start.
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.age AS k0, m.age AS k1, "
       "count(DISTINCT x) AS c, sum(x.id) AS s, max(n.name) AS hi",
       true},
      {"MATCH (n:User)<-[:Friend]-(x)-[]->(m) RETURN n.age AS k0, m.age % 3 AS k1, "
       "collect(DISTINCT x.age) AS c, count(n.name) AS p",
       true},
      // A middle node's keys beside an end's; aggregates beyond it.
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]-(b)-[:Friend]->(m) WHERE m.age % 3 = 0 AND "
       "a.age > 40 RETURN b.id AS k0, n.name AS k1, min(m.age) AS lo, count(*) AS p",
       true},
      // Started from the filtered middle node: the groups in the plain rows' order by each one's
      // least path among them.
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]-(b)-[:Friend]->(m) WHERE m.age % 3 = 0 AND "
       "a.age = 46 RETURN b.id AS k0, n.name AS k1, min(m.age) AS lo",
       true},
      {"MATCH (n:User)<-[:Friend]-(a)-[]-(m) WHERE a.id = 7 RETURN m.age AS k0, n.age AS k1, "
       "count(*) AS p, sum(DISTINCT m.id) AS s",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[r:Friend]->(y)-[]->(m) OPTIONAL MATCH (m)<-[:Friend]-() "
       "RETURN n.age AS k0, y.age AS k1, sum(DISTINCT y.age) AS s, count(*) AS p",
       true},
      {"MATCH (n:User)-[]->(x)-[]-(y)<-[]-(m) RETURN m.age AS k0, x.age AS k1, count(*) AS p, "
       "sum(DISTINCT n.age) AS s ORDER BY k0, k1",
       true},
      // Null keys and an expression over aggregates.
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) WHERE m.age IS NULL "
       "RETURN n.age AS k0, m.age AS k1, count(*) + sum(m.id) AS e",
       true},
  };
  expect_shapes(graph, shapes);
  // On the pool's workers, a group per chunk: the same rows in the same order.
  expect_shapes_on_the_pool(graph, shapes);
  // A float among the values of a plain sum, and a total past 64 bits: the plain rows answer.
  const Shape declined[] = {
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.age AS k0, m.age AS k1, "
       "sum(m.id * 1000000000000000000) AS s",
       false},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.age AS k0, m.age AS k1, "
       "sum(x.age * 0.5) AS s",
       false},
  };
  for (const Shape& shape : declined) {
    expect_plain_answers(graph, shape.text, true);
    EXPECT_EQ(group_walks(graph, shape.text), 0u) << shape.text;
  }
}

// Keys reading both ends, counts, sums and averages of the far end's values with an OPTIONAL
// step hanging off the far end (Filters on its end, its relationship, a label; hubs, self-loops
// and mutual relationships among its matches): each end's steps folded once weigh its matches,
// at least one, and a path's own relationships kept out weigh theirs too.
TEST(FoldedGroups, FarEndOptionalMatchesWeighTheEndsFoldedOnce) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m:User) OPTIONAL MATCH (m)-[:Friend]->(o) "
       "RETURN n.age AS k0, m.age AS k1, count(*) AS p, sum(m.id) AS s, avg(m.age) AS v "
       "ORDER BY k0, k1",
       true},
      {"MATCH (n:User)-[]-(x)<-[:Friend]-(m) OPTIONAL MATCH (m)<-[r:Friend]-(o) WHERE "
       "r.since > 2010 RETURN n.id % 7 AS k0, m.age AS k1, count(m.age) AS c, sum(m.id) AS s "
       "ORDER BY k0, k1",
       true},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]-(y)-[:Friend]->(m) OPTIONAL MATCH "
       "(m)-[:Follows]-(o:Admin) WHERE o.age > 30 RETURN n.age AS k0, m.name AS k1, "
       "count(*) AS p, avg(m.id) AS v ORDER BY k0, k1",
       true},
      {"MATCH (n:User)-[:Friend]-(x)-[:Friend]-(m:User) OPTIONAL MATCH (m)-[:Friend]-() "
       "RETURN n.age AS k0, m.age AS k1, count(*) AS p, sum(m.age) AS s",
       true},
  };
  expect_shapes(graph, shapes);
  expect_shapes_on_the_pool(graph, shapes);
}

// The node read two steps from the keys' end and walked on from: `a` walked on from the first
// start reaches `first` only over the first start's own relationship to go on, so `a` is walked on
// again from the second start of the group, whose path goes on from `first`.
TEST(FoldedGroups, ANodeWalkedOnShortOfTheReadOneWithAWayOnKeptOutIsWalkedOnAgain) {
  core::GraphStore graph;
  const std::uint64_t first = graph.create_node({"User"}, core::PropertyMap{{"age", 30}});
  const std::uint64_t second = graph.create_node({"User"}, core::PropertyMap{{"age", 30}});
  const std::uint64_t a = graph.create_node({"Other"}, {});
  graph.create_edge(first, a, "Friend", {});
  graph.create_edge(second, a, "Friend", {});
  graph.create_edge(a, first, "Friend", {});
  // Groups enough that the counts per group leave the statement to the walk.
  for (std::int64_t i = 0; i < 400; ++i) {
    std::uint64_t x[4];
    x[0] = graph.create_node({"User"}, core::PropertyMap{{"age", 100 + i}});
    for (int j = 1; j < 4; ++j) x[j] = graph.create_node({"Other"}, {});
    for (int j = 0; j < 3; ++j) graph.create_edge(x[j], x[j + 1], "Friend", {});
  }
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]->(c) RETURN n.age AS k, "
       "count(DISTINCT b) AS d",
       true},
  };
  expect_shapes(graph, shapes);
}

// Keys reading both ends, the far end's nodes taken a class of their keys at once from each node
// one step short of them: a path coming back over its own relationship takes none, so a class
// whose first node it would be is met at its next node, after another class (`a`'s paths meet
// age 2 before age 1; from `b` and `c` age 1 comes first).
TEST(FoldedGroups, AClassMetFirstOverThePathsOwnRelationshipIsMetLater) {
  core::GraphStore graph;
  const auto user = [&](std::int64_t id, std::int64_t age) {
    return graph.create_node({"User"}, core::PropertyMap{{"id", id}, {"age", age}});
  };
  const std::uint64_t a = user(1, 1), c = user(2, 2), b = user(3, 1), x = user(4, 5);
  graph.create_edge(a, x, "Friend", {});
  graph.create_edge(c, x, "Friend", {});
  graph.create_edge(b, x, "Friend", {});
  graph.create_edge(x, x, "Friend", {});
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]-(y)<-[:Friend]-(m:User) RETURN n.id AS k1, m.age AS k0, "
       "count(*) AS p, sum(m.id) AS s, avg(m.id) AS v",
       true},
      {"MATCH (n:User)-[:Friend]->(y)<-[:Friend]-(m) RETURN m.age AS k0, n.id AS k1, "
       "count(m) AS c",
       true},
  };
  expect_shapes(graph, shapes);
}

// Where the weighed values leave the plain rows a different answer to give (a float sum, whose
// total their order makes; an average of integers too large to add exactly as floats) or an error
// to raise (an integer total past 64 bits), the walk leaves the statement to them.
TEST(FoldedGroups, FloatSumsAndOverflowsAreLeftToThePlainRows) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const Shape shapes[] = {
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.age AS k, "
       "sum(m.age * 100000000000000000) AS s",
       false},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.name AS k, "
       "sum(m.age * 0.1) AS s, count(DISTINCT m) AS c",
       false},
      {"MATCH (n:User)-[]-(x)-[]-(m) RETURN n.name AS k, avg(m.age * 1000000000000000) AS v",
       false},
      {"MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.name AS k, "
       "sum(m.age) * 0.5 + count(DISTINCT m.age) AS s",
       true},
  };
  for (const Shape& shape : shapes) {
    expect_plain_answers(graph, shape.text, true);
    EXPECT_EQ(group_walks(graph, shape.text), shape.walked ? 1u : 0u) << shape.text;
  }
  // A float among the values: left to the plain rows.
  const char* const texts[] = {
      "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) RETURN n.name AS k, sum(m.age) AS s, "
      "sum(DISTINCT m.age) AS d",
      "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN m.name AS k, "
      "avg(n.age) AS v, min(x.age) AS lo",
  };
  expect_walked_unless_a_float(texts);
}

// A Filter that raises on a node some start reaches: the plain rows' error, or their answer where
// they never ask it of that node.
TEST(FoldedGroups, FiltersRaiseWhereThePlainRowsDo) {
  for (const bool reached : {false, true}) {
    core::GraphStore graph;
    testing::make_shape_graph(graph, 120, 500, testing::kShapeSeed, 2.0);
    const std::uint64_t odd =
        graph.create_node({"User"}, core::PropertyMap{{"age", std::string("old")}});
    if (reached) graph.create_edge(graph.all_node_ids()[3], odd, "Friend", {});
    expect_plain_answers(graph,
                         "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) WHERE m.age % 5 = 1 "
                         "RETURN n.name AS k, count(DISTINCT m) AS c",
                         true);
    expect_plain_answers(graph,
                         "MATCH (n:User)-[:Friend]->(x)-[:Friend]->(m) WHERE x.age % 5 = 1 AND "
                         "n.age > 20 RETURN n.name AS k, count(DISTINCT m) AS c",
                         true);
  }
}

// A node one step short of the far end that many groups reach lists its steps there once for all
// of them: each group still keeps out the ends over its own path's relationships, and the far
// end's Filters hold for every group. `hub` has parallel relationships to one end, a self-loop, an
// end pointing at it (met over an undirected step only), an end of null age, and ends that are the
// middle nodes of some groups' paths (reached back over the path's own relationship or another).
TEST(FoldedGroups, StepsToTheFarEndListedOnceKeepEachPathsOwnRelationshipsOut) {
  core::GraphStore graph;
  const std::uint64_t hub = graph.create_node({"Other"}, {});
  std::uint64_t ends[4];
  const core::PropertyMap ages[4] = {core::PropertyMap{{"age", 30}}, core::PropertyMap{},
                                     core::PropertyMap{{"age", 30}},
                                     core::PropertyMap{{"age", 70}}};
  for (int i = 0; i < 4; ++i) ends[i] = graph.create_node({"User"}, ages[i]);
  graph.create_edge(hub, ends[0], "Friend", {});
  graph.create_edge(hub, ends[0], "Friend", {});
  graph.create_edge(hub, hub, "Friend", {});
  graph.create_edge(ends[1], hub, "Friend", {});
  graph.create_edge(hub, ends[2], "Friend", {});
  graph.create_edge(ends[2], hub, "Friend", {});
  graph.create_edge(hub, ends[3], "Friend", {});
  // Groups enough that the counts per group leave the statement to the walk.
  for (std::int64_t i = 0; i < 600; ++i) {
    const std::uint64_t n = graph.create_node(
        {"User"}, core::PropertyMap{{"age", 100 + i}, {"name", "n" + std::to_string(i)}});
    // Through a middle node of its own, one of the ends, or the hub itself.
    const std::uint64_t a = i % 3 == 0   ? graph.create_node({"Other"}, {})
                            : i % 3 == 1 ? ends[2]
                                         : hub;
    graph.create_edge(n, a, "Friend", {});
    if (i % 3 == 0) graph.create_edge(a, hub, "Friend", {});
  }
  const char* const shapes[] = {
      "MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]-(m) RETURN n.age AS k, "
      "count(DISTINCT m) AS c",
      "MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]-(m:User) WHERE m.age > 20 OR "
      "m.age IS NULL RETURN n.age AS k, count(DISTINCT m) AS c, min(m.age) AS lo",
      "MATCH (n:User)-[:Friend]->(a)-[:Friend]-(b)-[:Friend]->(m) RETURN n.name AS k, "
      "sum(DISTINCT m.age) AS s, max(m.age) AS hi",
      "MATCH (n:User)-[:Friend]-(a)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(m) RETURN n.age AS k, "
      "count(DISTINCT m) AS c",
  };
  const std::uint64_t least = operators::folded_chain_parallel_work();
  for (const std::uint64_t work : {least, std::uint64_t{0}}) {
    operators::folded_chain_parallel_work() = work;
    for (const char* text : shapes) {
      expect_plain_answers(graph, text);
      EXPECT_EQ(group_walks(graph, text), 1u) << text;
    }
  }
  operators::folded_chain_parallel_work() = least;
}

// A node one step short of the far end with many ends there has them OR-ed into each group's
// marks as bits where only which ends are reached matters (and not their order): the same
// answers as the plain rows. `hub` has parallel relationships to one end, a self-loop, ends
// pointing at it (met over undirected or incoming steps only), ends of null age, ends that are
// starts or middle nodes of some groups' paths (reached back over the path's own relationship, a
// parallel one, or another), middle nodes with two relationships to it; a collection, whose
// order the merge would not keep, is left to the ends taken one by one.
TEST(FoldedGroups, ManyEndsMergedAsBitsKeepEachPathsOwnRelationshipsOut) {
  core::GraphStore graph;
  const std::uint64_t hub = graph.create_node({"Other"}, {});
  std::vector<std::uint64_t> ends;
  for (std::int64_t i = 0; i < 48; ++i) {
    ends.push_back(graph.create_node(
        {"User"}, i % 5 == 0 ? core::PropertyMap{} : core::PropertyMap{{"age", 20 + i % 7}}));
    if (i % 4 == 3) {
      graph.create_edge(ends.back(), hub, "Friend", {});
    } else {
      graph.create_edge(hub, ends.back(), "Friend", {});
    }
  }
  graph.create_edge(hub, ends[0], "Friend", {});
  graph.create_edge(hub, hub, "Friend", {});
  graph.create_edge(ends[3], hub, "Friend", {});
  for (std::int64_t i = 0; i < 600; ++i) {
    const bool an_end = i % 7 == 0;  // the start one of the hub's ends too
    const std::uint64_t n = graph.create_node(
        {"User"}, core::PropertyMap{{"age", 100 + i}, {"name", "n" + std::to_string(i)}});
    if (an_end) graph.create_edge(hub, n, "Friend", {});
    // Through a middle node of its own (one or two relationships to the hub), one of the ends
    // (mutual with the hub or pointing at it), or the hub itself.
    const std::uint64_t a = i % 3 == 0   ? graph.create_node({"Other"}, {})
                            : i % 3 == 1 ? ends[static_cast<std::size_t>(i % 8)]
                                         : hub;
    graph.create_edge(n, a, "Friend", {});
    if (i % 3 == 0) graph.create_edge(a, hub, "Friend", {});
    if (i % 6 == 3) graph.create_edge(a, hub, "Friend", {});
  }
  struct Case {
    const char* text;
    bool merged;
  };
  const Case cases[] = {
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]-(m) RETURN n.age AS k, "
       "count(DISTINCT m) AS c",
       true},
      {"MATCH (n:User)-[:Friend]-(a)-[:Friend]-(b)-[:Friend]-(m:User) WHERE m.age > 21 OR "
       "m.age IS NULL RETURN n.name AS k, count(DISTINCT m) AS c, sum(DISTINCT m.age) AS s, "
       "avg(DISTINCT m.age) AS v, count(DISTINCT m.age) AS d",
       true},
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)<-[:Friend]-(m) RETURN n.age AS k, "
       "count(DISTINCT m) AS c, count(n.name) AS p",
       true},
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]-(b)-[:Friend]-(m) RETURN n.age AS k, "
       "count(DISTINCT m) AS c, min(m.age) AS lo, max(m.name) AS hi",
       true},
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]-(m) RETURN n.age AS k, "
       "count(DISTINCT m) AS c, collect(DISTINCT m.age) AS ages",
       false},
      // Keys reading the far end and the start: each part's rows need the start that first met
      // each end, which merged bits do not record.
      {"MATCH (n:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]-(m) RETURN m.age AS j, "
       "n.age AS k, count(DISTINCT m) AS c",
       false},
      {"MATCH (n:User)-[:Friend]-(a)-[:Friend]-(b)-[:Friend]-(m:User) WHERE m.age IS NOT NULL "
       "RETURN m.name AS j, n.name AS k, count(DISTINCT m) AS c",
       false},
  };
  const std::uint64_t least = operators::folded_chain_parallel_work();
  for (const std::uint64_t work : {least, std::uint64_t{0}}) {
    operators::folded_chain_parallel_work() = work;
    for (const Case& c : cases) {
      expect_plain_answers(graph, c.text);
      EXPECT_EQ(group_walks(graph, c.text), 1u) << c.text;
      const std::uint64_t before = operators::folded_group_merged_ends();
      (void)testing::run_statement(graph, c.text, {});
      EXPECT_EQ(operators::folded_group_merged_ends() > before, c.merged) << c.text;
    }
  }
  operators::folded_chain_parallel_work() = least;
}

// Only which far nodes are reached mattering, each node's steps on from the depths walked once
// per group are listed once for every group (keyed by a middle node too, each end still joined
// to the far halves), or for each group again once their room is taken, or short of the far end
// where the next position leaves out too few of them (every such list kept, or only those
// leaving out all): the same rows in the same order over a skewed graph (hubs, self-loops,
// parallel and mutual relationships), with many ends or few, on one thread and on the pool.
TEST(FoldedGroups, StepsListedOnceForEveryGroupGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  // What the next position leaves out of the steps short of the far end: no telling, nothing,
  // most.
  enum class Left { Some, None, Most };
  struct Case {
    const char* text;
    Left left;
  };
  const Case cases[] = {
      // Keyed by an end: the steps short of the far end listed for every group too.
      {"MATCH (n:User)-[]-(x)-[]-(y)-[]-(m) RETURN n.name AS k, count(DISTINCT m) AS c",
       Left::None},
      {"MATCH (n:User)-[:Friend]->(a)<-[:Friend]-(b)-[:Friend]->(c)-[:Friend]-(m) WHERE "
       "m.age = 25 OR m.age IS NULL RETURN n.id AS k, count(DISTINCT m) AS c, "
       "sum(DISTINCT m.id) AS s",
       Left::Some},
      {"MATCH (n:User)<-[:Friend]-(x)-[:Friend]-(y)-[r]-(m) WHERE r.since > 2005 "
       "RETURN n.name AS k, max(m.age) AS hi, count(DISTINCT m.age) AS c",
       Left::Some},
      {"MATCH (n:User)-[:Friend]-(a)-[]-(b:Admin)-[]-(c)-[:Friend]-(m) WHERE m.age > 55 "
       "RETURN n.name AS k, count(DISTINCT m) AS c",
       Left::Most},
      // Keyed by a middle node.
      {"MATCH (n:User)<-[:Friend]-(x)-[:Friend]-(a)-[:Friend]-(y)-[:Friend]->(m:User) WHERE "
       "m.age IS NULL AND y.age >= 37 OPTIONAL MATCH (m)-[:Friend]->(o) RETURN x.name AS k, "
       "max(o.age) AS hi",
       Left::Some},
      {"MATCH (n:User)<-[:Friend]-(x)-[:Friend]-(a)-[:Friend]-(y)-[:Friend]->(m:User) WHERE "
       "y.age >= 30 OPTIONAL MATCH (m)-[:Friend]->(o) RETURN x.name AS k, min(o.age) AS lo, "
       "count(DISTINCT o.age) AS c",
       Left::Some},
      // Keyed by both ends of a path to a node with a step on, nothing left out short of it.
      {"MATCH (n:User)-[:Friend]->()-[r:Friend]->(m)-[]->(o) WHERE type(r) = 'Friend' "
       "OPTIONAL MATCH (o)<-[:Friend]-() RETURN n.age AS k, m.age AS j, sum(DISTINCT m.age) AS s",
       Left::None},
  };
  const std::int64_t room = operators::folded_group_shared_steps_room();
  const std::size_t percent = operators::folded_group_shared_steps_percent();
  const std::uint64_t least = operators::folded_chain_parallel_work();
  for (const Case& c : cases) {
    const char* text = c.text;
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = true, .timeout_ms = std::nullopt});
    // The steps taken from the shared lists on one thread, per room and share kept.
    std::map<std::pair<std::int64_t, std::size_t>, std::uint64_t> taken;
    for (const std::int64_t r : {room, std::int64_t{0}}) {
      operators::folded_group_shared_steps_room() = r;
      for (const std::size_t share : {percent, std::size_t{100}, std::size_t{0}}) {
        operators::folded_group_shared_steps_percent() = share;
        for (const std::uint64_t work : {least, std::uint64_t{0}}) {
          operators::folded_chain_parallel_work() = work;
          EXPECT_EQ(testing::run_statement(graph, text, {.sorted = false}),
                    testing::run_statement(graph, text, {.shortcuts = false, .sorted = false}))
              << text;
          EXPECT_EQ(testing::run_statement(graph, text, {.sorted = true}), expected) << text;
          EXPECT_EQ(group_walks(graph, text), 1u) << text;
          const std::uint64_t before = operators::folded_group_shared_steps();
          (void)testing::run_statement(graph, text, {});
          if (work == least) taken[{r, share}] = operators::folded_group_shared_steps() - before;
        }
      }
    }
    const auto at = [&](std::int64_t r, std::size_t share) { return taken[{r, share}]; };
    // Those short of the far end listed again where the room is taken, and where the next
    // position leaves out too little of a node's steps (the workers may list a node on their own
    // while another lists it for every group: only the orders of the counts tell).
    EXPECT_GT(at(room, 100), 0u) << text;
    EXPECT_LE(at(0, 100), at(room, 100)) << text;
    if (c.left == Left::None) {
      EXPECT_LT(at(room, percent), at(room, 100)) << text;
    }
    if (c.left == Left::Most) {
      EXPECT_LT(at(room, 0), at(room, percent)) << text;
    }
  }
  operators::folded_group_shared_steps_room() = room;
  operators::folded_group_shared_steps_percent() = percent;
  operators::folded_chain_parallel_work() = least;
}

}  // namespace
}  // namespace lumivale::cypher
