// One step grouped by one of its nodes, each keyed node's ends folded into its group: the plain
// rows' answers in their order, whichever end the plan scans, over a hub, self-loops, parallel
// and mutual relationships, nulls, nodes without the label, Filters on either end and on the
// relationship (some comparing the two ends), DISTINCT aggregates, keys unique per node and not;
// on this thread and with every walk, listing and fold on the pool's workers.
#include "cypher/operators/one_step_groups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "aggregation_shapes.h"
#include "cypher/operators/aggregate/node_groups.h"
#include "cypher/operators/folded_chain.h"
#include "route_answers_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

bool by_one_step(const core::GraphAccess& graph, const std::string& text) {
  return testing::answered_by(graph, text, [] { return operators::one_step_group_runs(); });
}

// A hub every other user knows (and which knows some back), self-loops (one on a node without an
// age), a parallel pair, a mutual pair, equal ages, nulls, a node without the label, and
// relationships with and without a weight and of another type.
void make_hub(core::GraphStore& graph) {
  const std::string made = testing::run_statement(
      graph,
      "CREATE (h:User {id: 1, name: 'h', age: 40}), (a:User {id: 2, name: 'a', age: 30}), "
      "(b:User {id: 3, name: 'b', age: 40}), (c:User {id: 4, name: 'c'}), "
      "(d:User {id: 5, name: 'a', age: 20}), (e:User {name: 'e', age: 30}), "
      "(x:Other {id: 7, name: 'x', age: 50}), "
      "(a)-[:Friend {w: 1}]->(h), (b)-[:Friend {w: 5}]->(h), (c)-[:Friend]->(h), "
      "(d)-[:Friend {w: 3}]->(h), (e)-[:Friend {w: 4}]->(h), (x)-[:Friend {w: 9}]->(h), "
      "(h)-[:Friend {w: 2}]->(a), (h)-[:Friend {w: 7}]->(b), (h)-[:Friend {w: 7}]->(b), "
      "(h)-[:Friend {w: 6}]->(h), (c)-[:Friend {w: 1}]->(c), (a)-[:Friend {w: 8}]->(b), "
      "(b)-[:Friend]->(a), (d)-[:Friend {w: 2}]->(x), (e)-[:Likes {w: 3}]->(a), "
      "(c)-[:Friend {w: 5}]->(d)");
  ASSERT_EQ(made.rfind("error:", 0), std::string::npos) << made;
}

// One step each way, the keys' node K scanned or reached, A the node aggregated, with Filters on
// either end, on the relationship, and comparing the two ends.
const char* const kChains[] = {
    "MATCH (K:User)-[:Friend]->(A)",
    "MATCH (A:User)-[:Friend]->(K)",
    "MATCH (K:User)<-[:Friend]-(A:User)",
    "MATCH (A:User)<-[r:Friend]-(K) WHERE r.w > 2",
    "MATCH (K:User)-[:Friend]-(A)",
    "MATCH (A:User)-[r]-(K:User) WHERE A.age > 20 AND K.age IS NOT NULL",
    "MATCH (K:User)-[r:Friend]->(A) WHERE K <> A AND type(r) = 'Friend'",
    "MATCH (A:User)-[:Friend]->(K) WHERE A.age < K.age",
};

// Chains planned over a scan of their relationships: the groups come in the scan's order, which
// the form leaves to the plain rows but under an ORDER BY of the keys.
const char* const kScannedChains[] = {
    "MATCH (K)-[:Friend]->(A:User) WHERE K.id % 2 = 0",
    "MATCH (A)<-[r:Friend]-(K:User) WHERE r.w <> K.age",
};

// Keys unique per node and not, of integers, nodes and strings, with aggregates of the other end
// (and some of the keys' node), DISTINCT and not, and an ORDER BY of the keys.
const char* const kItems[] = {
    "K.id AS k, max(A.age) AS m",
    "K.id AS k, count(A) AS c, count(*) AS n, sum(A.age) AS s",
    "K AS k, count(DISTINCT A.age) AS c, avg(A.age) AS v",
    "K.age AS k, K.id AS j, min(A.id) AS lo, sum(DISTINCT A.age) AS s ORDER BY k, j DESC",
    "K.name AS k, count(A.name) AS c, max(K.age) AS top",
    "K.age AS k, count(DISTINCT A) AS c, sum(K.id) AS s ORDER BY k DESC",
};

// The ends listed from the end the scope names, for the scope.
struct WalkFrom {
  explicit WalkFrom(operators::OneStepWalk walk) : was(operators::one_step_groups_walk()) {
    operators::one_step_groups_walk() = walk;
  }
  ~WalkFrom() { operators::one_step_groups_walk() = was; }
  operators::OneStepWalk was;
};

constexpr operators::OneStepWalk kWalks[] = {operators::OneStepWalk::FromKeys,
                                             operators::OneStepWalk::FromOthers,
                                             operators::OneStepWalk::Cheaper};

// Whether the statement's ends were listed from the other end.
bool from_others(const core::GraphAccess& graph, const std::string& text) {
  return testing::answered_by(graph, text,
                              [] { return operators::one_step_group_other_end_runs(); });
}

// Every chain and item with the ends listed from either end, and from the end the sample picks.
void expect_table(const core::GraphAccess& graph) {
  for (const operators::OneStepWalk walk : kWalks) {
    WalkFrom from(walk);
    for (const std::string& text : testing::chain_item_statements(kChains, kItems)) {
      testing::expect_plain_answers(graph, text);
      EXPECT_TRUE(by_one_step(graph, text)) << text;
      if (walk != operators::OneStepWalk::Cheaper) {
        EXPECT_EQ(from_others(graph, text), walk == operators::OneStepWalk::FromOthers) << text;
      }
    }
    for (const std::string& text : testing::chain_item_statements(kScannedChains, kItems)) {
      testing::expect_plain_answers(graph, text);
      EXPECT_EQ(by_one_step(graph, text), text.find("ORDER BY") != std::string::npos) << text;
    }
  }
}

// The walks, the lists of ends, their folds and the rows each on the pool's workers however
// small the graph, for the scope.
struct OnThePool {
  OnThePool()
      : nodes(operators::one_step_groups_parallel_nodes()),
        rows(operators::node_groups_parallel_rows()) {
    operators::one_step_groups_parallel_nodes() = 1;
    operators::node_groups_parallel_rows() = 0;
  }
  ~OnThePool() {
    operators::one_step_groups_parallel_nodes() = nodes;
    operators::node_groups_parallel_rows() = rows;
  }
  std::size_t nodes, rows;
};

TEST(OneStepGroups, HubSelfLoopsAndNullsGiveThePlainAnswers) {
  core::GraphStore graph;
  make_hub(graph);
  expect_table(graph);
  OnThePool pool;
  expect_table(graph);
}

TEST(OneStepGroups, GeneratedGraphGivesThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  expect_table(graph);
}

// Thousands of nodes: several chunks of starts and of keyed nodes, each listing its ends on its
// own worker, the ends marked and the groups folded in ranges.
TEST(OneStepGroups, ChunksOnThePoolGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 6000, 24000, testing::kShapeSeed + 1, 1.5);
  OnThePool pool;
  for (const char* text : {
           "MATCH (n0:User)<-[:Friend]-(n1:User) RETURN n1.id AS k0, max(n0.age) AS a0",
           "MATCH (n0:User)-[:Friend]->(n1) RETURN n0.id AS k, count(n1) AS c, "
           "sum(DISTINCT n1.age) AS s",
           "MATCH (n0:User)-[r:Friend]-(n1) WHERE n0.age IS NOT NULL RETURN n1 AS k, "
           "count(DISTINCT n0.age) AS c, min(n0.id) AS lo",
           "MATCH (n0:User)-[:Friend]->(n1:User) WHERE n0.id <= 4000 AND n1.age IS NULL "
           "RETURN n1.id AS k0, n1.age AS k1, count(DISTINCT n0) AS a0 ORDER BY k0, k1",
       }) {
    testing::expect_plain_answers(graph, text);
    EXPECT_TRUE(by_one_step(graph, text)) << text;
  }
}

// The end the ends are listed from, by the sample: the other end where its Filters admit few
// nodes (whichever end the plan scans, the plain rows' group order kept or an ORDER BY
// following), the keys' end where its own do; both answers the plain rows'.
TEST(OneStepGroups, ListsFromTheEndAdmittingFewerRelationships) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 6000, 24000, testing::kShapeSeed + 2, 1.5);
  struct Case {
    const char* text;
    bool from_others;
  };
  const Case cases[] = {
      {"MATCH (n0:User)-[:Friend]->(n1) WHERE n1.age > 68 RETURN n0.id AS k0, count(n1.name) AS a0",
       true},
      {"MATCH (n1)<-[:Friend]-(n0:User) WHERE n1.age = 25 RETURN n0.id AS k0, "
       "sum(DISTINCT n1.age) AS a0",
       true},
      {"MATCH (n0:User)<-[:Friend]-(n1:Admin) WHERE n1.age < 14 RETURN n0.id AS k0, "
       "max(n1.id) AS a0 ORDER BY k0 DESC",
       true},
      {"MATCH (n0:User)-[:Friend]-(n1) WHERE n1.age = 30 RETURN n0.id AS k0, min(n1.id) AS a0",
       true},
      {"MATCH (n0:User)-[:Friend]->(n1) WHERE n0.age > 68 RETURN n0.id AS k0, count(n1.name) AS a0",
       false},
      {"MATCH (n0:User)<-[:Friend]-(n1) WHERE n0.age = 25 AND n1.age > 20 RETURN n0.id AS k0, "
       "avg(n1.age) AS a0",
       false},
  };
  for (const bool pooled : {false, true}) {
    std::optional<OnThePool> pool;
    if (pooled) pool.emplace();
    for (const Case& c : cases) {
      testing::expect_plain_answers(graph, c.text);
      EXPECT_TRUE(by_one_step(graph, c.text)) << c.text;
      EXPECT_EQ(from_others(graph, c.text), c.from_others) << c.text;
      for (const operators::OneStepWalk walk : kWalks) {
        WalkFrom from(walk);
        testing::expect_plain_answers(graph, c.text);
      }
    }
  }
}

// What the form leaves to the other routes: aggregates of the keys' node alone (the counted
// steps weigh it by its ends), keys reading both nodes or the relationship, an item reading both
// nodes, collections, floats summed, and strings compared; their answers stay the plain rows'.
TEST(OneStepGroups, DeclinesWhatOtherRoutesAnswer) {
  core::GraphStore graph;
  make_hub(graph);
  ASSERT_EQ(
      testing::run_statement(graph, "MATCH (n:User {id: 2}) SET n.score = 1.5").rfind("error:", 0),
      std::string::npos);
  for (const char* text : {
           "MATCH (n:User)-[:Friend]->(m) RETURN n.id AS k, count(*) AS c, max(n.age) AS top",
           "MATCH (n:User)-[:Friend]->(m) RETURN n.id AS k, m.id AS j, count(*) AS c",
           "MATCH (n:User)-[r:Friend]->(m) RETURN r.w AS k, count(m) AS c",
           "MATCH (n:User)-[:Friend]->(m) RETURN n.id AS k, max(n.age + m.age) AS top",
           "MATCH (n:User)-[:Friend]->(m) RETURN n.id AS k, collect(DISTINCT m.age) AS ages",
           "MATCH (n:User)-[:Friend]->(m) RETURN m.id AS k, sum(n.score) AS s",
           "MATCH (n:User)-[:Friend]->(m) RETURN m.id AS k, max(n.name) AS top",
           "MATCH (n:User)-[:Friend]->(m) OPTIONAL MATCH (m)-[:Friend]->(o) "
           "RETURN n.id AS k, count(o) AS c",
       }) {
    testing::expect_plain_answers(graph, text);
    EXPECT_FALSE(by_one_step(graph, text)) << text;
  }
}

}  // namespace
}  // namespace lumivale::cypher
