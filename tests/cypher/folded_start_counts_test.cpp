// Plain counts of the keys' node (count(*), count of the node or of its property) beside DISTINCT
// aggregates, least and greatest values of another node: the counts taken from the paths through
// each start while the per-group walk answers the other items alone. The same rows, in
// the same order, as the unoptimised plan over chains of two to four steps on a graph whose walks
// take relationships twice (triangles, parallel and mutual relationships, self-loops), with nulls
// and integers beside floats; and proof that the counts were taken so.
#include "cypher/operators/folded_start_counts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "aggregation_shapes.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_group_classes.h"
#include "cypher/operators/folded_groups.h"
#include "route_answers_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

std::uint64_t start_count_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_start_count_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

std::uint64_t answers_by_classes(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_class_path_sum_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

using testing::expect_plain_answers;

// Chains with `K` for the keys' node and `A` for the aggregated one.
const char* const kChains[] = {
    "MATCH (K:User)-[:Friend]->()-[:Friend]->(A:User)",
    "MATCH (K:User)-[:Friend]-(x)<-[:Friend]-(A)",
    "MATCH (K:User)-[:Friend]-(x)-[:Friend]->()-[:Friend]-(A:User) WHERE x.age >= 22",
    "MATCH (K:User)<-[:Friend]-()-[:Friend]->(x)-[:Friend]->(A:User)",
    "MATCH (n0:User)-[:Friend]-(K)<-[:Friend]-()-[:Friend]->(A)",
    "MATCH (K:User)-[:Friend]-()-[:Friend]-()-[:Friend]-()-[:Friend]-(A)",
    "MATCH (K:User)-[:Friend]->(x)-[:Friend]-(y)-[:Friend]->(z)-[:Friend]-(A) WHERE y.age < 29",
};

// Keys over the keys' node; plain counts of it beside items over the aggregated one.
const char* const kItems[] = {
    "K.name AS k, count(DISTINCT A) AS c, count(*) AS n",
    "K.age AS k, count(K.age) AS n, count(DISTINCT A.age) AS c, max(A.age) AS hi ORDER BY k",
    "K.id AS k, K.name AS k2, min(A.age) AS lo, count(K.name) AS n",
    "K.id % 3 AS k, count(*) AS n, sum(DISTINCT A.age) AS s, count(K) AS m",
    "K.name AS k, count(DISTINCT A.score) AS c, count(K.score) AS n, min(A.score) AS lo",
    "K.age AS k, count(K.score) AS n, count(DISTINCT A.age % 3) AS c ORDER BY k DESC",
};

std::vector<std::string> statements() { return testing::chain_item_statements(kChains, kItems); }

// Triangles (one with a mutual side), parallel relationships, self-loops, chains hanging off
// them; ages with nulls, scores mixing integers and floats (1 beside 1.0) and nulls.
void make_cycles(core::GraphStore& graph) {
  const std::string made = testing::run_statement(
      graph,
      "CREATE (a:User {id: 1, name: 'a', age: 20, score: 1}), "
      "(b:User {id: 2, name: 'b', age: 21, score: 1.0}), (c:User {id: 3, name: 'c', age: 22}), "
      "(d:User {id: 4, name: 'a', age: 23, score: 2}), (e:User {id: 5, name: 'e', score: 2.5}), "
      "(f:User {id: 6, name: 'f', age: 25, score: 3}), (g:User {id: 7, age: 26, score: 1}), "
      "(h:User {id: 8, name: 'h', age: 20}), (i:User {id: 9, name: 'i', age: 28, score: 4}), "
      "(j:User {id: 10, name: 'j', age: 29, score: 0.5}), "
      "(a)-[:Friend]->(b), (b)-[:Friend]->(c), (c)-[:Friend]->(a), (b)-[:Friend]->(a), "
      "(c)-[:Friend]->(d), (d)-[:Friend]->(e), (d)-[:Friend]->(e), (e)-[:Friend]->(e), "
      "(e)-[:Friend]->(f), (f)-[:Friend]->(f), (f)-[:Friend]->(g), (g)-[:Friend]->(h), "
      "(h)-[:Friend]->(i), (i)-[:Friend]->(g), (j)-[:Friend]->(j), (j)-[:Friend]->(a), "
      "(i)-[:Friend]->(a), (a)-[:Friend]->(i)");
  ASSERT_EQ(made.rfind("error:", 0), std::string::npos) << made;
}

TEST(FoldedStartCounts, ShortCyclesGiveThePlainAnswers) {
  core::GraphStore graph;
  make_cycles(graph);
  std::size_t answered = 0;
  for (const std::string& text : statements()) {
    expect_plain_answers(graph, text);
    answered += start_count_runs(graph, text);
  }
  // The walk answers where it goes first (chains walked from the keys' end, reach items).
  EXPECT_GE(answered, statements().size() / 5);
}

TEST(FoldedStartCounts, SkewedGraphGivesThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  std::size_t answered = 0, by_classes = 0;
  for (const std::string& text : statements()) {
    expect_plain_answers(graph, text);
    by_classes += answers_by_classes(graph, text);
    // The classes left aside (over the longer chains they answer with the counts beside): the
    // counts from the paths through each start.
    operators::folded_group_classes_allowed() = false;
    expect_plain_answers(graph, text);
    answered += start_count_runs(graph, text);
    operators::folded_group_classes_allowed() = true;
  }
  EXPECT_GE(answered, statements().size() / 2);
  EXPECT_GE(by_classes, 1u);
}

// Started from an index seek of the keys' node (one id sought twice) or of another node: the
// same answers, the counts weighing each start once.
TEST(FoldedStartCounts, IndexStartsGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  testing::run_statement(graph, "CREATE INDEX user_age FOR (u:User) ON (u.age)");
  testing::run_statement(graph, "CREATE INDEX user_id FOR (u:User) ON (u.id)");
  const std::string texts[] = {
      "MATCH (k:User)-[:Friend]-(x)-[:Friend]->()-[:Friend]-(a:User) WHERE x.age >= 60 "
      "RETURN k.age AS k0, k.id AS k1, count(DISTINCT a) AS c, count(k.name) AS n",
      "MATCH (k:User)-[:Friend]-(x)<-[:Friend]-(a) WHERE k.id IN [3, 5, 3, 80] "
      "RETURN k.id AS k, count(*) AS n, count(DISTINCT a) AS c",
      "MATCH (k:User)-[:Friend]->()-[:Friend]->(a) WHERE k.age < 30 "
      "RETURN k.age AS k, count(k) AS n, max(a.age) AS hi ORDER BY k",
  };
  for (const std::string& text : texts) expect_plain_answers(graph, text);
}

// On the pool: the walk's groups split among the workers, the counts' levels too.
TEST(FoldedStartCounts, PoolWorkersGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 20000, 60000, testing::kShapeSeed, 1.5);
  const std::string texts[] = {
      "MATCH (k:User)-[:Friend]-(x)-[:Friend]->()-[:Friend]-(a:User) WHERE x.age >= 60 "
      "RETURN k.age AS k0, k.id AS k1, count(DISTINCT a) AS c, count(k.name) AS n",
      "MATCH (k:User)-[:Friend]->(x)-[:Friend]->(a) WHERE x.age < 20 "
      "RETURN k.name AS k, count(*) AS n, max(a.age) AS hi ORDER BY k",
  };
  for (const std::string& text : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(start_count_runs(graph, text), 1u) << text;
  }
}

// Only plain counts, or a count beside an item of another kind (a plain sum of another node),
// are not split: no other form's items remain, or they are not the ones it answers alone.
TEST(FoldedStartCounts, OnlyCountsOfTheKeysNodeAreSplitOff) {
  core::GraphStore graph;
  make_cycles(graph);
  const std::pair<std::string, bool> texts[] = {
      {"MATCH (k:User)-[:Friend]-(x)-[:Friend]-(a) RETURN k.name AS k, count(*) AS n, "
       "count(DISTINCT a) AS c",
       true},
      {"MATCH (k:User)-[:Friend]-(x)-[:Friend]-(a) RETURN k.name AS k, count(*) AS n, "
       "count(k.age) AS m",
       false},
      {"MATCH (k:User)-[:Friend]-(x)-[:Friend]-(a) RETURN k.name AS k, count(a) AS n, "
       "count(DISTINCT a) AS c",
       false},
      {"MATCH (k:User)-[:Friend]-(x)-[:Friend]-(a) RETURN k.name AS k, count(DISTINCT k.age) AS "
       "n, count(DISTINCT a) AS c",
       false},
  };
  for (const auto& [text, split] : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(start_count_runs(graph, text) != 0, split) << text;
  }
}

}  // namespace
}  // namespace lumivale::cypher
