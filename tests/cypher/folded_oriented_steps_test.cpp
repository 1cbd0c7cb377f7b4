// Filters reading a step's two nodes in an order (a.age < b.age) over a step going either way:
// each relationship is read once per way round it is walked, so the grouped classes and the
// folded chain's levels give the plain rows' answers whichever way a walk takes the step, over
// self-loops, relationships both ways between two nodes, parallel relationships and nulls in the
// compared values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "aggregation_shapes.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_group_classes.h"
#include "cypher/operators/folded_groups.h"
#include "route_answers_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// The classes answer however few the starts, for the scope's statements.
struct ClassesAlways {
  ClassesAlways() { operators::folded_group_classes_always() = true; }
  ~ClassesAlways() { operators::folded_group_classes_always() = false; }
};

std::uint64_t class_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text, [] { return operators::folded_class_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

// Whether the folded chain (its levels or its classes) answered.
bool folded(const core::GraphAccess& graph, const std::string& text) {
  return testing::answered_by(graph, text, [] { return operators::folded_chain_runs(); });
}

using testing::expect_plain_answers;

// Two nodes joined both ways and by a parallel pair, a triangle through them, self-loops (one on
// a node without an age), equal ages, nulls, a rank beside the age, and relationships with and
// without a weight.
void make_turns(core::GraphStore& graph) {
  const std::string made = testing::run_statement(
      graph,
      "CREATE (a:User {id: 1, name: 'a', age: 30, rank: 2}), "
      "(b:User {id: 2, name: 'b', age: 40, rank: 30}), (c:User {id: 3, name: 'c', age: 40}), "
      "(d:User {id: 4, name: 'd', rank: 40}), (e:User {id: 5, name: 'e', age: 20, rank: 20}), "
      "(f:User {id: 6, name: 'f', age: 50, rank: 1}), (g:User {id: 7, name: 'g', age: 35}), "
      "(a)-[:Friend {w: 5}]->(b), (b)-[:Friend {w: 1}]->(a), (a)-[:Friend]->(b), "
      "(b)-[:Friend {w: 20}]->(c), (c)-[:Friend {w: 3}]->(c), (d)-[:Friend {w: 2}]->(d), "
      "(c)-[:Friend {w: 8}]->(d), (d)-[:Friend {w: 40}]->(e), (e)-[:Friend {w: 1}]->(a), "
      "(e)-[:Friend {w: 9}]->(f), (f)-[:Friend {w: 9}]->(e), (f)-[:Friend]->(g), "
      "(g)-[:Friend {w: 15}]->(b), (a)-[:Friend {w: 4}]->(a), (c)-[:Friend {w: 6}]->(a)");
  ASSERT_EQ(made.rfind("error:", 0), std::string::npos) << made;
}

// Chains whose step going either way is walked up and down (the keys K at either end or in the
// middle), with `F` for a Filter on that step's lower node L and its higher node H; the steps
// are named r.
const char* const kChains[] = {
    "MATCH (L:User)-[r:Friend]-(H:User)<-[:Friend]-()-[:Friend]-(A:User) WHERE F",
    "MATCH (A:User)-[:Friend]->(x)-[:Friend]-(L)-[r:Friend]-(H) WHERE F",
    "MATCH (K:User)-[:Friend]-(L)-[r]-(H)-[:Friend]->(A) WHERE F",
    "MATCH (K:User)<-[:Friend]-(L)-[r:Friend]-(H)-[:Friend]-(y)-[:Friend]-(A) WHERE F",
    "MATCH (A:User)-[:Friend]-(L)-[r:Friend]-(H)<-[:Friend]-(K:User) WHERE F",
    "MATCH (L:User)-[r:Friend]-(H)-[:Friend]-(K)-[:Friend]->(A) WHERE F",
    "MATCH (A:User)<-[:Friend]-(x)-[:Friend]-(H)-[r:Friend]-(L)-[:Friend]->(K) WHERE F",
    "MATCH (K:User)-[:Friend]-(x)-[:Friend]-(L)-[r:Friend]-(H)-[:Friend]-(A) WHERE F",
};

// Each of the comparisons read both ways round, some reading the relationship too.
const char* const kFilters[] = {
    "L.age < H.age",
    "L.age <= H.age",
    "L.age = H.rank",
    "L.rank <> H.age",
    "H.age > L.rank",
    "L.age >= H.age",
    "r.w < H.age",
    "L.age < H.age OR r.w > L.rank",
    "L.age < H.age AND r.w > 1",
};

// Keys over K (L where the chain names no K) and items over A.
const char* const kItems[] = {
    "K.name AS k, count(DISTINCT A.age) AS c",
    "K.age AS k, max(A.name) AS m, min(A.age) AS lo ORDER BY k",
    "K.name AS k, count(DISTINCT A) AS c",
};

std::vector<std::string> statements() {
  std::vector<std::string> out;
  for (std::string chain : kChains) {
    for (const std::string filter : kFilters) {
      std::string text = chain;
      text.replace(text.find(" F"), 2, " " + filter);
      for (std::string items : kItems) {
        // No keys' node: the step's lower node stands in.
        if (text.find("(K") == std::string::npos) {
          for (std::size_t at; (at = items.find("K.")) != std::string::npos;) items[at] = 'L';
        }
        std::string statement = text + " RETURN " + items;
        for (const auto& [from, to] : {std::pair{'K', "kk"}, std::pair{'A', "aa"},
                                       std::pair{'L', "ll"}, std::pair{'H', "hh"}}) {
          for (std::size_t at = 0; at < statement.size(); ++at) {
            const bool alone =
                statement[at] == from &&
                (at == 0 || !std::isalnum(static_cast<unsigned char>(statement[at - 1]))) &&
                (at + 1 == statement.size() ||
                 !std::isalnum(static_cast<unsigned char>(statement[at + 1])));
            if (alone) statement.replace(at, 1, to);
          }
        }
        out.push_back(statement);
      }
    }
  }
  return out;
}

TEST(FoldedOrientedSteps, OrdersAcrossAStepGoingEitherWayGiveThePlainAnswers) {
  core::GraphStore graph;
  make_turns(graph);
  const ClassesAlways always;
  for (const std::string& text : statements()) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(class_runs(graph, text), 1u) << text;
  }
}

// The same over a generated graph with hubs, mutual and parallel relationships and self-loops,
// large enough for the pool's workers to ask the relationships as they list them.
TEST(FoldedOrientedSteps, PoolWorkersReadEachWayRound) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 20000, 60000, testing::kShapeSeed, 1.5);
  const std::string texts[] = {
      "MATCH (k:User)-[:Friend]-(b:User)<-[:Friend]-()-[:Friend]-(a:User) WHERE "
      "a.age IS NOT NULL AND k.age < b.age AND a.age % 3 = 0 "
      "RETURN k.name AS k, count(DISTINCT a.age) AS c ORDER BY k",
      "MATCH (a:User)-[:Friend]->(x)-[:Friend]-(b)-[r:Friend]-(k) WHERE b.age >= k.age + 10 "
      "RETURN k.age AS k, count(DISTINCT a.age) AS c, max(a.age) AS m",
      "MATCH (k:User)-[:Friend]-(b)-[r]-(c)-[:Friend]->(a:User) WHERE c.age > b.age AND "
      "r.since < 2010 RETURN k.age AS k, min(a.age) AS m ORDER BY k DESC",
      "MATCH (k:User)-[r:Friend]-(b) WHERE k.id < b.id OPTIONAL MATCH (b)-[:Friend]->(o) "
      "RETURN k.age AS k, count(DISTINCT o.age) AS c",
      // Counts over the paths: the levels on the pool.
      "MATCH (a:User)-[]-(b)-[r]-(c)-[:Friend]->(d) WHERE b.age < c.age AND r.since > 2005 "
      "RETURN count(*) AS n, sum(d.age) AS s",
      "MATCH (a:User)-[:Friend]->(b)-[]-(c)-[]-(d) WHERE c.age >= d.age RETURN a.age AS k, "
      "count(*) AS n",
  };
  for (const std::string& text : texts) expect_plain_answers(graph, text);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(class_runs(graph, texts[i]), 1u) << texts[i];
  for (std::size_t i = 4; i < 6; ++i) EXPECT_TRUE(folded(graph, texts[i])) << texts[i];
}

// Counts and sums over the paths, grouped or not, from the folded chain's levels: over one to
// four steps (the relationships of a path apart, repeated ones taken off), with an OPTIONAL step.
TEST(FoldedOrientedSteps, CountsOverThePathsReadEachWayRound) {
  core::GraphStore graph;
  make_turns(graph);
  const char* const chains[] = {
      "MATCH (L)-[r]-(H)-[]-(c) WHERE F",
      "MATCH (c)-[]->(L)-[r]-(H) WHERE F",
      "MATCH (a)-[]-(L)-[r:Friend]-(H)-[]->(d) WHERE F",
      "MATCH (a)-[]-(b)-[]-(L)-[r]-(H) WHERE F",
      "MATCH (L:User)-[r]-(H)-[]-(c)-[]-(d)-[]-(e) WHERE F",
      "MATCH (a)-[]-(b)<-[]-(L)-[r]-(H)-[]-(e) WHERE F",
      "MATCH (L)-[r]-(H)-[]-(c) WHERE F OPTIONAL MATCH (c)-[]->(o)",
  };
  const char* const filters[] = {"L.age < H.age", "L.age <= H.rank", "r.w < H.age",
                                 "L.rank <> H.age OR r.w > L.age"};
  const char* const items[] = {
      "count(*) AS n",
      "L.name AS k, count(*) AS n, sum(H.age) AS s",
      "H.age AS k, count(L) AS n ORDER BY k",
  };
  std::size_t answered = 0, statements = 0;
  for (std::string chain : chains) {
    for (const std::string filter : filters) {
      for (const std::string item : items) {
        std::string text = chain;
        text.replace(text.find(" F"), 2, " " + filter);
        text += " RETURN " + item;
        expect_plain_answers(graph, text);
        answered += folded(graph, text) ? 1 : 0;
        ++statements;
      }
    }
  }
  EXPECT_EQ(answered, statements);
}

// Each group's starts walked on their own (the classes left aside), from the keys' node at
// either end or in the middle.
TEST(FoldedOrientedSteps, GroupWalksReadEachWayRound) {
  core::GraphStore graph;
  make_turns(graph);
  operators::folded_group_classes_allowed() = false;
  const char* const cases[] = {
      "MATCH (k:User)-[r:Friend]-(b)-[:Friend]-(m) WHERE k.age < b.age RETURN k.name AS k, "
      "count(DISTINCT m) AS c, count(*) AS p",
      "MATCH (k:User)-[:Friend]->(b)-[r]-(m) WHERE b.age <= m.rank RETURN k.name AS k, "
      "count(DISTINCT m) AS c, min(m.age) AS lo",
      "MATCH (m:User)-[r:Friend]-(b)-[:Friend]-(k) WHERE r.w < b.age RETURN k.name AS k, "
      "count(DISTINCT m.age) AS c",
      "MATCH (a:User)-[:Friend]-(k)-[r:Friend]-(b)-[:Friend]->(m) WHERE k.age >= b.age "
      "RETURN k.name AS k, count(DISTINCT m) AS c",
      "MATCH (a:User)-[r:Friend]-(k)-[:Friend]-(b)-[:Friend]->(m) WHERE a.age < k.age "
      "RETURN k.name AS k, count(DISTINCT m) AS c",
      "MATCH (m:User)<-[:Friend]-(b)-[:Friend]-(k)-[r:Friend]-(a) WHERE a.rank <= k.age "
      "RETURN k.name AS k, count(DISTINCT m) AS c",
  };
  for (const std::string text : cases) {
    expect_plain_answers(graph, text);
    EXPECT_TRUE(testing::answered_by(graph, text, [] { return operators::folded_group_runs(); }))
        << text;
  }
  operators::folded_group_classes_allowed() = true;
}

}  // namespace
}  // namespace lumivale::cypher
