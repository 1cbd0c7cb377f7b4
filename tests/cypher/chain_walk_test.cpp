// Aggregations over chains whose Filters compare nodes apart, or whose items read several nodes,
// answered by walking the paths with each tuple of alike values weighing its paths: the
// unoptimised plan's rows (values, groups in their order, errors) on a graph of the corners
// relationship uniqueness and the comparisons meet, and proof that the walk answered.
#include "cypher/operators/chain_walk.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "aggregation_shapes.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/folded_chain.h"
#include "route_answers_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// An order across a step going either way is folded before it reaches the walk: left to it here.
const bool kOrientedFoldsOff = testing::oriented_folds_off_in("ChainWalk");

// a..h :User with ages (f none, g the string "35"), integer scores on some, weights on a and h
// (h's a float), integer levels with ties (f none); :Friend a->b,
// b->a, a->b (parallel), b->c, c->a (a triangle with the pair), c->c, d->d (self-loops), c->d,
// d->e, e->d, e->f, b->e, f->f, g->a, a->g, h->b, b->h; one :Follows b->g.
void make_corners(core::GraphStore& graph) {
  std::vector<std::uint64_t> ids;
  const std::int64_t ages[] = {20, 35, 50, 35, 61, -1, -2, 44};
  for (int i = 0; i < 8; ++i) {
    core::PropertyMap props{{"name", std::string(1, static_cast<char>('a' + i))}};
    if (ages[i] >= 0) props.emplace("age", ages[i]);
    if (ages[i] == -2) props.emplace("age", std::string("35"));
    if (i < 4 || i == 7) props.emplace("score", std::int64_t{10 * i + 1});
    if (i == 0) props.emplace("weight", std::int64_t{3});
    if (i == 7) props.emplace("weight", 2.5);
    const std::int64_t levels[] = {1, 2, 2, 1, 3, 0, 2, 1};
    if (i != 5) props.emplace("level", levels[i]);
    ids.push_back(graph.create_node({"User"}, std::move(props)));
  }
  const auto rel = [&](int a, int b, const char* type) {
    graph.create_edge(ids[a], ids[b], type, {});
  };
  for (const auto& [a, b] : {std::pair{0, 1},
                             {1, 0},
                             {0, 1},
                             {1, 2},
                             {2, 0},
                             {2, 2},
                             {3, 3},
                             {2, 3},
                             {3, 4},
                             {4, 3},
                             {4, 5},
                             {1, 4},
                             {5, 5},
                             {6, 0},
                             {0, 6},
                             {7, 1},
                             {1, 7}}) {
    rel(a, b, "Friend");
  }
  rel(1, 6, "Follows");
}

// Whether the statement's aggregation, run on this thread, was answered by the walk.
bool walked(const core::GraphAccess& graph, const char* text) {
  return testing::answered_by(graph, text, [] { return operators::chain_walk_runs(); });
}

// Each text gives the unoptimised rows' answer in their order, with the shortcuts and without;
// `by_walk`: the walk answered it.
void expect_plain_answers(const core::GraphAccess& graph, std::span<const char* const> cases,
                          bool by_walk) {
  testing::expect_plain_answers(
      graph, cases, [] { return operators::chain_walk_runs(); }, by_walk);
}

// Statements the walk answers.
const char* const kWalked[] = {
    // An order between the chain's ends, integers beside a missing and a string value.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.age < c.age "
    "RETURN a.name AS k, count(*) AS n",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE c.age >= a.age "
    "RETURN c.name AS k, count(b) AS n, sum(b.score) AS s",
    // Equal values across the chain, the walk over an OPTIONAL step's matches.
    "MATCH (a:User)<-[:Friend]-()<-[:Friend]-(c) WHERE c.age = a.age "
    "OPTIONAL MATCH (c)-[:Friend]->() RETURN c.name AS k, count(*) AS n",
    // The nodes themselves, over steps going either way (relationships kept apart).
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c) WHERE a <> c "
    "RETURN b.name AS k, count(*) AS n, min(c.name) AS m",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a = d "
    "RETURN a.name AS k, count(*) AS n",
    // An order across a step going either way.
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c) WHERE a.age < b.age "
    "RETURN c.name AS k, count(DISTINCT a.age) AS n, max(a.age) AS m",
    // Three steps, the comparison two apart, keys on two nodes, no ORDER BY.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c)<-[:Friend]-(d) WHERE b.age <> d.age "
    "RETURN d.name AS k0, a.age AS k1, count(DISTINCT c) AS n, avg(a.score) AS s",
    // Grouped by a node apart from the compared ones, under an ORDER BY.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) WHERE a.age <= c.age "
    "RETURN d.age AS k, count(*) AS n ORDER BY k DESC",
};

TEST(ChainWalk, FiltersComparingNodesApartGiveThePlainRowsInTheirOrder) {
  core::GraphStore graph;
  make_corners(graph);
  expect_plain_answers(graph, kWalked, true);
}

// The same statements walked on the pool's workers; on a generated graph of a few thousand users
// the starts go in several ranges, each range's tuples merged after the ranges before.
TEST(ChainWalk, ThePoolsRangesGiveTheOneThreadsRows) {
  const std::size_t least = operators::chain_walk_pool_starts();
  operators::chain_walk_pool_starts() = 1;
  core::GraphStore corners;
  make_corners(corners);
  expect_plain_answers(corners, kWalked, true);
  core::GraphStore graph;
  testing::make_shape_graph(graph, 5000, 9000, 11, 1.5);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a.age < c.age "
      "RETURN c.age % 5 AS k, a.age % 7 AS j, count(*) AS n, sum(b.age % 3) AS s",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]-(d) WHERE a <> d "
      "RETURN d.age % 3 AS k, count(DISTINCT a.age % 4) AS n, min(c.age % 5) AS m",
  };
  expect_plain_answers(graph, cases, true);
  operators::chain_walk_pool_starts() = least;
}

// Whether the statement's walk stopped a step before the far end, each path weighing the last
// step's count at its node.
bool last_step_counted(const core::GraphAccess& graph, const char* text) {
  return testing::answers_while_run(graph, text,
                                    [] { return operators::chain_walk_last_step_counted(); }) == 1;
}

// Statements whose items and Filters comparing nodes apart leave the far end alone: the walk
// stops at the node before it. Each last step goes another way against the one before it (back
// over the same relationship or not), over the corners' parallel relationships, self-loops and
// triangle.
const char* const kLastStepCounted[] = {
    // Both steps arriving: the last takes the one before's relationship only as a self-loop.
    "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE a.age < c.age "
    "RETURN c.age AS k, count(c.name) AS n ORDER BY k",
    // The last step may go back over the relationship arrived by; groups in the plain order.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)<-[:Friend]-(d) WHERE a.age <= c.age "
    "RETURN c.name AS k, count(*) AS n, min(b.name) AS m",
    // Steps going either way, the nodes themselves compared, an earlier relationship at the
    // node the last step leaves.
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a <> c "
    "RETURN b.name AS k, count(*) AS n",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a = c "
    "RETURN a.name AS k, count(DISTINCT b) AS n, count(*) AS m",
    // Equal values, the OPTIONAL step hanging off the far end and counted with the last step.
    "MATCH (a:User)<-[:Friend]-(b)<-[:Friend]-(c)-[:Friend]->(d) WHERE c.age = a.age "
    "OPTIONAL MATCH (d)-[:Friend]->(e) RETURN c.name AS k, count(*) AS n",
    // ... and off a node the walk reaches.
    "MATCH (a:User)<-[:Friend]-(b)<-[:Friend]-(c)-[:Friend]-(d) WHERE c.age <> a.age "
    "OPTIONAL MATCH (b)-[:Friend]->(e) RETURN b.name AS k, count(*) AS n",
    // Four steps, compared nodes two and three apart, integers beside a float and missing values.
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c)-[:Friend]-(d)-[:Friend]->(e) "
    "WHERE a <> c AND b.age > d.age RETURN count(DISTINCT b) AS n, count(*) AS m",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c)-[:Friend]-(d)-[:Friend]-(e) "
    "WHERE a.weight < d.age RETURN d.name AS k, count(*) AS n ORDER BY k DESC",
};

TEST(ChainWalk, TheLastStepsCountGivesThePlainRows) {
  core::GraphStore graph;
  make_corners(graph);
  expect_plain_answers(graph, kLastStepCounted, true);
  for (const char* text : kLastStepCounted) EXPECT_TRUE(last_step_counted(graph, text)) << text;
  // An item or a comparison at the far end: walked to it.
  const char* const to_the_end[] = {
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE a.age < d.age "
      "RETURN c.age AS k, count(*) AS n",
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE a.age < c.age "
      "RETURN c.age AS k, count(d.age) AS n",
  };
  expect_plain_answers(graph, to_the_end, true);
  for (const char* text : to_the_end) EXPECT_FALSE(last_step_counted(graph, text)) << text;
}

// On the pool's workers, and where few paths pass the comparison, each nearly a group of its own
// (the walk still takes fewer steps than the plain rows).
TEST(ChainWalk, TheLastStepsCountOnThePoolGivesThePlainRows) {
  const std::size_t least = operators::chain_walk_pool_starts();
  operators::chain_walk_pool_starts() = 1;
  core::GraphStore corners;
  make_corners(corners);
  expect_plain_answers(corners, kLastStepCounted, true);
  core::GraphStore graph;
  testing::make_shape_graph(graph, 5000, 9000, 11, 1.5);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE d.age > 19 AND "
      "a.age < c.age RETURN c.age AS k, count(c.name) AS n ORDER BY k",
      "MATCH (a:User)<-[:Friend]-()<-[:Friend]-(c) WHERE c.age = a.age "
      "OPTIONAL MATCH (c)-[:Friend]->() RETURN c.name AS k, count(*) AS n",
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a <> c AND b.age < c.age "
      "RETURN b.age % 4 AS k, count(*) AS n",
  };
  expect_plain_answers(graph, cases, true);
  EXPECT_TRUE(last_step_counted(graph, cases[0]));
  operators::chain_walk_pool_starts() = least;
}

// Whether the statement's paths were counted per value of the first node (none walked).
bool counted_by_values(const core::GraphAccess& graph, const char* text) {
  return testing::answers_while_run(graph, text,
                                    [] { return operators::chain_walk_classes_counted(); }) == 1;
}

// Statements comparing the first node (or its value) with the node two steps on, the items reading
// only that node (groups in any order, or found in the plain rows' order): each comparison, the
// first step taken back by the second, the last step taking back the second's relationship or a
// first one (self-loops, the parallel pair), the OPTIONAL step off each position, a missing level.
const char* const kCountedByValues[] = {
    "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE a.level < c.level "
    "RETURN c.level AS k, count(c.name) AS n ORDER BY k",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)<-[:Friend]-(d) WHERE a.level <= c.level "
    "RETURN c.name AS k, count(*) AS n ORDER BY k",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a.level >= c.level "
    "RETURN count(*) AS n, count(DISTINCT c) AS m",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE c.level = a.level "
    "RETURN c.name AS k, count(*) AS n ORDER BY k DESC",
    "MATCH (a:User)<-[:Friend]-()<-[:Friend]-(c) WHERE c.level = a.level "
    "OPTIONAL MATCH (c)-[:Friend]->() RETURN c.name AS k, count(*) AS n ORDER BY k",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c) WHERE a.level <> c.level "
    "OPTIONAL MATCH (a)-[:Friend]->(o) RETURN count(*) AS n",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c)-[:Friend]->(d) WHERE c.level > a.level "
    "OPTIONAL MATCH (b)<-[:Friend]-(o) "
    "RETURN c.level AS k, sum(c.score) AS s, count(*) AS n ORDER BY k DESC",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)<-[:Friend]-(d) WHERE a.level < c.level "
    "OPTIONAL MATCH (d)-[:Friend]->(o) RETURN count(*) AS n, min(c.level) AS m",
    // The nodes themselves: back to the first node, or any other.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a = c "
    "OPTIONAL MATCH (c)-[:Friend]-(o) RETURN c.name AS k, count(*) AS n ORDER BY k",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a <> c "
    "RETURN count(*) AS n, count(DISTINCT c) AS m",
    "MATCH (a:User)<-[:Friend]-(b)-[:Friend]-(c)-[:Friend]->(d) WHERE c = a "
    "RETURN c.level AS k, count(*) AS n ORDER BY k",
    // Groups in the plain rows' order, each showing its first row's node.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.level < c.level "
    "RETURN c.name AS k, count(*) AS n",
    "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE a.level <> c.level "
    "RETURN c.level AS k, count(*) AS n, max(c.name) AS m",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c) WHERE a <> c "
    "OPTIONAL MATCH (c)-[:Friend]->(o) RETURN c.level AS k, count(*) AS n",
};

// Walked: a string or a float among the values, an item reading another node.
const char* const kWalkedInstead[] = {
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.age < c.age RETURN count(*) AS n",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.weight < c.level "
    "RETURN count(*) AS n",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.level < c.level "
    "RETURN count(DISTINCT b) AS n",
};

TEST(ChainWalk, CountsPerValueOfTheFirstNodeGiveThePlainRows) {
  core::GraphStore graph;
  make_corners(graph);
  expect_plain_answers(graph, kCountedByValues, true);
  for (const char* text : kCountedByValues) EXPECT_TRUE(counted_by_values(graph, text)) << text;
  expect_plain_answers(graph, kWalkedInstead, true);
  for (const char* text : kWalkedInstead) EXPECT_FALSE(counted_by_values(graph, text)) << text;
}

TEST(ChainWalk, CountsPerValueOnThePoolGiveThePlainRows) {
  const std::size_t least = operators::chain_walk_pool_starts();
  operators::chain_walk_pool_starts() = 1;
  core::GraphStore corners;
  make_corners(corners);
  expect_plain_answers(corners, kCountedByValues, true);
  // Those the counts turn down are walked on the pool after all.
  expect_plain_answers(corners, kWalkedInstead, true);
  for (const char* text : kWalkedInstead) EXPECT_FALSE(counted_by_values(corners, text)) << text;
  core::GraphStore graph;
  testing::make_shape_graph(graph, 5000, 9000, 11, 1.5);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE d.age > 19 AND "
      "a.age < c.age RETURN c.age AS k, count(c.name) AS n ORDER BY k",
      "MATCH (a:User)<-[:Friend]-()<-[:Friend]-(c) WHERE c.age = a.age "
      "OPTIONAL MATCH (c)-[:Friend]->() RETURN c.name AS k, count(*) AS n ORDER BY k",
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a.age >= c.age "
      "RETURN count(*) AS n, count(DISTINCT c.age) AS m",
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c)-[:Friend]-(d) WHERE a <> c "
      "RETURN c.age % 5 AS k, count(*) AS n ORDER BY k",
      "MATCH (a:User)<-[:Friend]-()<-[:Friend]-(c) WHERE c.age = a.age "
      "RETURN c.age % 7 AS k, count(*) AS n",
      // Relationship Filters on the first step and on the last.
      "MATCH (a:User)-[r:Friend]->(b)<-[:Friend]-(c) WHERE r.since IS NOT NULL AND "
      "a.age <= c.age RETURN c.age % 3 AS k, count(*) AS n",
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)<-[r:Friend]-(d) WHERE r.since IS NULL AND "
      "a.age > c.age RETURN c.age AS k, count(*) AS n ORDER BY k",
  };
  expect_plain_answers(graph, cases, true);
  for (const char* text : cases) EXPECT_TRUE(counted_by_values(graph, text)) << text;
  operators::chain_walk_pool_starts() = least;
}

TEST(ChainWalk, FloatTotalsAndErrorsAreLeftToThePlainRows) {
  core::GraphStore graph;
  make_corners(graph);
  const char* const cases[] = {
      // A float in a sum: another order could sum it otherwise.
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.name <> c.name "
      "RETURN b.name AS k, sum(a.score) AS s, sum(c.weight) AS t",
      // The comparison raises on a path (a string's age in arithmetic).
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.age + 1 < c.age - 1 "
      "RETURN a.name AS k, count(*) AS n",
  };
  expect_plain_answers(graph, cases, false);
}

TEST(ChainWalk, AWalkPastItsStepsGivesWayToThePlainRows) {
  core::GraphStore graph;
  make_corners(graph);
  const char* const text =
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a.age < d.age "
      "RETURN b.name AS k, count(*) AS n";
  const std::uint64_t most = operators::chain_walk_most_steps();
  operators::chain_walk_most_steps() = 8;
  expect_plain_answers(graph, std::span<const char* const>(&text, 1), false);
  operators::chain_walk_most_steps() = most;
  expect_plain_answers(graph, std::span<const char* const>(&text, 1), true);
}

}  // namespace
}  // namespace lumivale::cypher
