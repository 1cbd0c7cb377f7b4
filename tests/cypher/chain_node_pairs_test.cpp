// Counts over chains whose Filters compare two nodes: an order across a step going either way
// (the folds count each way of it), nodes apart that must differ or be one node (the paths where
// they meet walked from there and taken off). Each answer the unoptimised plan's, on graphs with
// parallel relationships, self-loops, triangles and two-cycles, and proof of the form answering.
#include "cypher/operators/chain_node_pairs.h"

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

// An order across a step going either way is folded before it reaches the node pairs: left to
// them here.
const bool kOrientedFoldsOff = testing::oriented_folds_off_in("NodePairs");

// a..g :User (f no age, g a float age, e no name) and one :Robot h; :Friend a->b, b->a (a
// two-cycle), a->b again (parallel), b->c, c->a (a triangle), c->c (a self-loop), c->d, d->e,
// e->c (another triangle), d->d, e->f, f->e, f->g, g->g, g->a, h->a, a->h; :Knows b->d, d->b.
void make_pairs_graph(core::GraphStore& graph) {
  std::vector<std::uint64_t> ids;
  const double ages[] = {30, 25, 40, 25, 61, -1, 33.5, 19};
  for (int i = 0; i < 8; ++i) {
    core::PropertyMap props;
    if (i != 4) props.emplace("name", std::string(1, static_cast<char>('a' + i)));
    if (i == 6) {
      props.emplace("age", ages[i]);
    } else if (ages[i] >= 0) {
      props.emplace("age", static_cast<std::int64_t>(ages[i]));
    }
    ids.push_back(graph.create_node({i == 7 ? "Robot" : "User"}, std::move(props)));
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
                             {2, 3},
                             {3, 4},
                             {4, 2},
                             {3, 3},
                             {4, 5},
                             {5, 4},
                             {5, 6},
                             {6, 6},
                             {6, 0},
                             {7, 0},
                             {0, 7}}) {
    rel(a, b, "Friend");
  }
  rel(1, 3, "Knows");
  rel(3, 1, "Knows");
}

bool by_pairs(const core::GraphAccess& graph, const char* text) {
  return testing::answered_by(graph, text, [] { return operators::node_pairs_runs(); });
}

// Each text gives the unoptimised rows' answer, with the shortcuts and without; `answered`: the
// counts by node pairs answered it.
void expect_plain_answers(const core::GraphAccess& graph, std::span<const char* const> cases,
                          bool answered) {
  testing::expect_plain_answers(
      graph, cases, [] { return operators::node_pairs_runs(); }, answered);
}

// Orders across steps going either way, nodes apart unequal or equal, two to four steps in mixed
// directions, counts of the rows and of a property at an end and in the middle.
const char* const kCounted[] = {
    // An order across a step going either way: read each way round its relationships are walked,
    // one that a node and itself meet (<=, two keys) over the self-loops once.
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c) WHERE a.age < b.age RETURN count(*) AS n",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c) WHERE a.age <= b.age RETURN count(*) AS n",
    "MATCH (a:User)-[]-(b)-[:Friend]->(c:User)-[:Friend]-(d:User) WHERE a.name >= b.name AND "
    "d <> b RETURN count(*) AS n, count(c.age) AS m",
    "MATCH (a:User)-[]-(b)-[:Friend]-(c)<-[:Friend]-(d) WHERE b.age > a.age "
    "RETURN count(d.name) AS n, count(b.age) AS m",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c)-[:Friend]-(d) WHERE b.age < c.age AND "
    "d.age > c.age RETURN count(*) AS n, count(a.name) AS m",
    // Nodes two steps apart that must differ (the paths meeting over the two-cycle, the parallel
    // pair and the self-loops taken off).
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a <> c RETURN count(*) AS n",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]->(d) WHERE a <> c "
    "RETURN count(d.name) AS n, count(*) AS m",
    "MATCH (a:User)-[]-(b)-[:Friend]->(c:User)-[:Friend]-(d:User)-[:Friend]->(e) "
    "WHERE a.age < b.age AND d <> b AND c <> a RETURN count(b) AS n, count(e.name) AS m",
    "MATCH (a:User)<-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d)<-[:Friend]-(e) "
    "WHERE b <> d AND c <> a AND e <> c RETURN count(*) AS n, count(c.age) AS m",
    // The two steps past the pair counted per node: at the far end, and before the first.
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]->(d)-[:Friend]-(e) WHERE a <> c "
    "RETURN count(*) AS n, count(d.age) AS m, count(e.name) AS l",
    "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-(c)-[:Friend]-(d)-[:Friend]-(e) WHERE e <> c "
    "AND b.age < a.age RETURN count(a.name) AS n, count(b.age) AS m, count(*) AS l",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d)-[:Friend]-(e) WHERE a <> c AND "
    "d.age > c.age AND e.age < d.age RETURN count(*) AS n, count(b.name) AS m",
    // Three apart: the triangles; and one node at both ends of the chain.
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) WHERE a <> d "
    "RETURN count(*) AS n",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d)-[:Friend]-(e) WHERE a <> d "
    "AND b <> e RETURN count(*) AS n, count(e.age) AS m",
    "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) WHERE a = d "
    "RETURN count(*) AS n, count(b.name) AS m",
    "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c) WHERE c = a AND a.age > b.age "
    "RETURN count(*) AS n",
    // Types and a relationship Filter beside the comparisons.
    "MATCH (a:User)-[r]-(b)-[:Knows|Friend]-(c) WHERE type(r) = 'Friend' AND a.age > b.age AND "
    "a <> c RETURN count(*) AS n",
};

TEST(NodePairs, CountsOverComparedNodesGiveThePlainRows) {
  core::GraphStore graph;
  make_pairs_graph(graph);
  expect_plain_answers(graph, kCounted, true);
}

// On the pool's workers (each with a walk of its own), on a generated graph with hubs.
TEST(NodePairs, ThePoolsWalksGiveTheOneThreadsCounts) {
  const std::size_t least = operators::node_pairs_pool_roots();
  operators::node_pairs_pool_roots() = 1;
  core::GraphStore corners;
  make_pairs_graph(corners);
  expect_plain_answers(corners, kCounted, true);
  core::GraphStore graph;
  testing::make_shape_graph(graph, 5000, 9000, 7, 1.5);
  const char* const cases[] = {
      "MATCH (a:User)-[]-(b)-[:Friend]->(c:User)-[:Friend]-(d:User)-[:Friend]->(e) "
      "WHERE a.age < b.age AND d <> b AND c <> a RETURN count(b) AS n, count(e.name) AS m",
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c)-[:Friend]-(d) WHERE a <> d AND b <> d "
      "RETURN count(*) AS n, count(a.age) AS m",
      // Comparisons of two keys, whose values every walk reads from the ones kept for all.
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]->(c)-[:Friend]-(d) WHERE a.id < b.id AND "
      "c.age > d.age AND a <> d RETURN count(*) AS n, count(d.age) AS m",
  };
  expect_plain_answers(graph, cases, true);
  operators::node_pairs_pool_roots() = least;
}

// Left to the other forms: an order of nodes apart, keys, a DISTINCT count, a constant counted,
// an OPTIONAL step.
TEST(NodePairs, OtherShapesAreLeftToTheWalk) {
  core::GraphStore graph;
  make_pairs_graph(graph);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(c) WHERE a.age < c.age RETURN count(*) AS n",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a <> c RETURN b.name AS k, "
      "count(*) AS n",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a <> c RETURN count(DISTINCT c) AS n",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a <> c RETURN count(1) AS n",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) WHERE a <> c "
      "OPTIONAL MATCH (c)-[:Friend]->(o) RETURN count(*) AS n",
  };
  expect_plain_answers(graph, cases, false);
}

// Past its steps the walk of meeting nodes gives way, the answer the same.
TEST(NodePairs, AWalkPastItsStepsGivesWay) {
  core::GraphStore graph;
  make_pairs_graph(graph);
  const char* const text =
      "MATCH (a:User)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d) WHERE a <> c RETURN count(*) AS n";
  const std::uint64_t most = operators::chain_walk_most_steps();
  operators::chain_walk_most_steps() = 4;
  expect_plain_answers(graph, std::span<const char* const>(&text, 1), false);
  operators::chain_walk_most_steps() = most;
  expect_plain_answers(graph, std::span<const char* const>(&text, 1), true);
}

}  // namespace
}  // namespace lumivale::cypher
