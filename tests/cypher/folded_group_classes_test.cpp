// Grouped DISTINCT aggregates, least and greatest values of a property some steps from the keys'
// node answered by the classes each group reaches: the same rows, in the same order, as the
// unoptimised plan over chains of two to four steps (directions mixed, keyed at an end or in the
// middle, with and without Filters) on graphs whose walks take relationships twice (triangles,
// parallel and mutual relationships, self-loops), with null, string and float values; and proof
// of which form answered.
#include "cypher/operators/folded_group_classes.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aggregation_shapes.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain.h"
#include "route_answers_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// The small graphs here have few starts: the classes answer all the same.
struct ClassesAlways : ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    operators::folded_group_classes_always() =
        std::string_view(info.test_suite_name()) == "FoldedGroupClasses";
  }
};
const bool kClassesAlways =
    (::testing::UnitTest::GetInstance()->listeners().Append(new ClassesAlways), true);

// How many times the statement was answered by classes (by sets of more than two words).
std::uint64_t class_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text, [] { return operators::folded_class_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}
std::uint64_t wide_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_class_wide_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

std::uint64_t turned_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_class_turned_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

// The turned form first for the scope's statements.
struct TurnedFirst {
  TurnedFirst() { operators::folded_group_classes_turned_first() = true; }
  ~TurnedFirst() { operators::folded_group_classes_turned_first() = false; }
};

// The wide sets' classes as lists of members for the scope's statements.
struct ListsAlways {
  ListsAlways() { operators::folded_group_classes_lists_always() = true; }
  ~ListsAlways() { operators::folded_group_classes_lists_always() = false; }
};

// The sets at least `words` words wide for the scope's statements.
struct LeastWords {
  explicit LeastWords(std::size_t words) { operators::folded_group_classes_least_words() = words; }
  ~LeastWords() { operators::folded_group_classes_least_words() = 0; }
};

// Every chain of the table below with every item list.
std::vector<std::string> statements();

using testing::expect_plain_answers;

// Runs the statements against the plain answers: how many the classes answered, and how many
// had rows.
std::pair<std::size_t, std::size_t> expect_statements(const core::GraphAccess& graph) {
  std::size_t answered = 0, with_rows = 0;
  for (const std::string& text : statements()) {
    if (expect_plain_answers(graph, text).find('(') != std::string::npos) ++with_rows;
    answered += class_runs(graph, text);
  }
  return {answered, with_rows};
}

// Chains with `K` for the keys' node and `A` for the aggregated one.
const char* const kChains[] = {
    // Two steps.
    "MATCH (K:User)-[:Friend]->()-[:Friend]->(A:User)",
    "MATCH (K:User)-[:Friend]-(x)<-[:Friend]-(A)",
    "MATCH (A:User)<-[:Friend]-(K)-[:Friend]->(y)",
    // Three steps, keyed at an end or in the middle.
    "MATCH (K:User)-[:Friend]->()-[:Friend]-()-[:Friend]->(A:User)",
    "MATCH (K:User)<-[:Friend]-()-[:Friend]->(x)-[:Friend]->(A:User)",
    "MATCH (n0:User)-[:Friend]-(K)<-[:Friend]-()-[:Friend]->(A)",
    "MATCH (A:User)-[:Friend]-(x)-[:Friend]-(K)-[:Friend]-(y)",
    "MATCH (K:User)-[]-(x)-[]-(y)-[]-(A) WHERE x.age > 20",
    // Four steps.
    "MATCH (n0:User)-[:Friend]-(K)<-[:Friend]-()-[:Friend]->(:User)-[:Friend]->(A)",
    "MATCH (n0:User)-[:Friend]-(A:User)<-[:Friend]-()-[:Friend]->(K)-[:Friend]->(n4) "
    "WHERE n0.age > 30",
    "MATCH (K:User)-[:Friend]-()-[:Friend]-()-[:Friend]-()-[:Friend]-(A)",
    "MATCH (A:User)-[]-()-[]->(K)-[]-()-[]-(y)",
    "MATCH (K:User)-[:Friend]->(x)-[:Friend]-(y)-[:Friend]->(z)-[:Friend]-(A) WHERE y.age < 50",
    // Relationships of separate MATCH clauses may be the same.
    "MATCH (K:User)-[:Friend]-(x) MATCH (x)-[:Friend]-(y)-[:Friend]-(A)",
};

// Keys over the keys' node and items over the aggregated one.
const char* const kItems[] = {
    "K.name AS k, sum(DISTINCT A.age) AS s",
    "K.age AS k, count(DISTINCT A.age) AS c, max(A.age) AS hi",
    "K.id % 4 AS k, min(A.age) AS lo, avg(DISTINCT A.age) AS a",
    "K.name AS k, max(A.name) AS m, count(DISTINCT A.age % 5) AS c",
    "K.age AS k, min(A.age) AS lo ORDER BY k DESC",
    // The node itself: each its own class.
    "K.name AS k, count(DISTINCT A) AS c",
    "K.age AS k, count(DISTINCT A) AS c, max(A.age) AS hi ORDER BY k",
};

std::vector<std::string> statements() { return testing::chain_item_statements(kChains, kItems); }

// A graph made for walks taking a relationship twice: triangles (one with a mutual side), a
// pair of parallel relationships, self-loops, a chain hanging off each, ages with nulls and a
// value met only around a triangle.
void make_cycles(core::GraphStore& graph) {
  const std::string made = testing::run_statement(
      graph,
      "CREATE (a:User {id: 1, name: 'a', age: 20}), (b:User {id: 2, name: 'b', age: 21}), "
      "(c:User {id: 3, name: 'c', age: 22}), (d:User {id: 4, name: 'd', age: 23}), "
      "(e:User {id: 5, name: 'e'}), (f:User {id: 6, name: 'f', age: 25}), "
      "(g:User {id: 7, name: 'g', age: 26}), (h:User {id: 8, name: 'h', age: 20}), "
      "(i:User {id: 9, name: 'i', age: 28}), (j:User {id: 10, name: 'j', age: 29}), "
      "(a)-[:Friend]->(b), (b)-[:Friend]->(c), (c)-[:Friend]->(a), (b)-[:Friend]->(a), "
      "(c)-[:Friend]->(d), (d)-[:Friend]->(e), (d)-[:Friend]->(e), (e)-[:Friend]->(e), "
      "(e)-[:Friend]->(f), (f)-[:Friend]->(f), (f)-[:Friend]->(g), (g)-[:Friend]->(h), "
      "(h)-[:Friend]->(i), (i)-[:Friend]->(g), (j)-[:Friend]->(j), (j)-[:Friend]->(a)");
  ASSERT_EQ(made.rfind("error:", 0), std::string::npos) << made;
}

// The generated graph of 300 users with a skewed degree the class tests share.
void skewed_graph(core::GraphStore& graph) {
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
}

// The skewed graph, or the small cycles of make_cycles.
void fixture_graph(core::GraphStore& graph, bool skewed) {
  if (skewed) {
    skewed_graph(graph);
  } else {
    make_cycles(graph);
  }
}

TEST(FoldedGroupClasses, ShortCyclesGiveThePlainAnswers) {
  core::GraphStore graph;
  make_cycles(graph);
  const auto [answered, with_rows] = expect_statements(graph);
  EXPECT_GE(answered, statements().size() * 3 / 4);
  EXPECT_GE(with_rows, statements().size() / 2);
}

// The same statements over sets of many words: the walks taking a relationship twice are taken
// out alike.
TEST(FoldedGroupClasses, ShortCyclesOverWideSetsGiveThePlainAnswers) {
  core::GraphStore graph;
  make_cycles(graph);
  const LeastWords wide(8);
  std::size_t answered = 0;
  for (const std::string& text : statements()) {
    expect_plain_answers(graph, text);
    answered += wide_runs(graph, text);
  }
  EXPECT_GE(answered, statements().size() * 3 / 4);
  // And each node's classes as lists of members.
  const ListsAlways lists;
  for (const std::string& text : statements()) expect_plain_answers(graph, text);
}

TEST(FoldedGroupClasses, SkewedGraphGivesThePlainAnswers) {
  core::GraphStore graph;
  skewed_graph(graph);
  const auto [answered, with_rows] = expect_statements(graph);
  EXPECT_GE(answered, statements().size() * 3 / 4);
  EXPECT_GE(with_rows, statements().size() * 3 / 4);
}

// On the pool: groups split among the workers, the levels' nodes too.
TEST(FoldedGroupClasses, PoolWorkersGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 20000, 60000, testing::kShapeSeed, 1.5);
  const std::string texts[] = {
      "MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-()-[:Friend]->(:User)-[:Friend]->(a) "
      "RETURN k.id AS k, sum(DISTINCT a.age) AS s ORDER BY k",
      "MATCH (n0:User)-[:Friend]-(a:User)<-[:Friend]-()-[:Friend]->(k)-[:Friend]->(n4) "
      "WHERE n4.age IS NULL RETURN k.id AS k, sum(DISTINCT a.age) AS s",
      "MATCH (k:User)-[:Friend]->()-[:Friend]-()-[:Friend]->(a:User) WHERE k.age < 41 "
      "RETURN k.age AS k, max(a.age) AS m ORDER BY k DESC",
      // Items on two nodes: each node's classes on the pool, the rows joined.
      "MATCH (k:User)-[:Friend]->(b)-[:Friend]-()-[:Friend]->(a:User) WHERE k.age < 41 "
      "RETURN k.age AS k, max(a.age) AS m, count(DISTINCT b.age) AS c",
      // Sums over the paths beside, from the folded chain's counts.
      "MATCH (k:User)<-[:Friend]-(b)-[:Friend]->(a:User) WHERE b.age > 30 "
      "RETURN k.name AS k, sum(a.id) AS s, count(*) AS n, min(a.age) AS m",
      // Steps with Filters of their own, asked as the workers list the steps' relationships:
      // comparing the step's two nodes (one way and the other), reading the relationship.
      "MATCH (k:User)-[:Friend]->(b:User)<-[:Friend]-()-[:Friend]-(a:User) WHERE "
      "a.age IS NOT NULL AND k.age < b.age AND a.age % 3 = 0 "
      "RETURN k.name AS k, count(DISTINCT a.age) AS c ORDER BY k",
      "MATCH (k:User)<-[:Friend]-(b:User)<-[r:Friend]-(c)-[:Friend]-(a:User) WHERE "
      "k.age >= b.age AND r.since > 2010 AND c.age <> a.age "
      "RETURN k.age AS k, count(DISTINCT a.age) AS c, max(a.age) AS m",
  };
  for (const std::string& text : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(class_runs(graph, text), 1u) << text;
  }
}

// Started from an index seek or range of the keys' node or another node: the same answers.
TEST(FoldedGroupClasses, IndexStartsGiveThePlainAnswers) {
  core::GraphStore graph;
  skewed_graph(graph);
  testing::run_statement(graph, "CREATE INDEX user_age FOR (u:User) ON (u.age)");
  testing::run_statement(graph, "CREATE INDEX user_id FOR (u:User) ON (u.id)");
  const std::string texts[] = {
      "MATCH (k:User)-[:Friend]->()-[:Friend]-()-[:Friend]->(a:User) WHERE k.age < 30 "
      "RETURN k.id AS k, max(a.age) AS m",
      "MATCH (k:User)-[:Friend]-(x)<-[:Friend]-(a) WHERE k.id IN [3, 5, 3, 80] "
      "RETURN k.id AS k, sum(DISTINCT a.age) AS s",
      "MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-()-[:Friend]->(a) WHERE n0.age = 33 "
      "RETURN k.name AS k, count(DISTINCT a.age) AS c, min(a.age) AS lo",
      "MATCH (a:User)-[:Friend]-(x)-[:Friend]->(k:User) WHERE a.id <= 40 "
      "RETURN k.age AS k, avg(DISTINCT a.age) AS v ORDER BY k",
      "MATCH (k:User)-[:Friend]-(x)<-[:Friend]-(a) WHERE k.id IN [3, 5, 3, 80] "
      "RETURN k.id AS k, sum(DISTINCT a.age) AS s, min(x.age) AS lo",
  };
  for (const std::string& text : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(class_runs(graph, text), 1u) << text;
  }
}

// A few starts on a larger graph: their paths are walked (by the per-group walk), with the same
// answers.
TEST(FoldedGroupClasses, FewStartsAreLeftToTheWalk) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 2000, 8000, testing::kShapeSeed, 1.5);
  operators::folded_group_classes_always() = false;
  const std::string text =
      "MATCH (k:User)<-[]-(x)<-[]-(a) WHERE k.id = 68 RETURN k.age AS k, sum(DISTINCT a.age) AS s";
  expect_plain_answers(graph, text);
  EXPECT_EQ(class_runs(graph, text), 0u);
  operators::folded_group_classes_always() = true;
  EXPECT_EQ(class_runs(graph, text), 1u);
}

// More classes than one word holds take two, more than two words' as many as they need.
TEST(FoldedGroupClasses, ManyClassesGiveThePlainAnswers) {
  core::GraphStore graph;
  skewed_graph(graph);
  const std::pair<std::string, bool> texts[] = {
      {"MATCH (k:User)-[:Friend]-()<-[:Friend]-()-[:Friend]->(a) RETURN k.age AS k, "
       "count(DISTINCT a.id % 100) AS c, max(a.id % 100) AS m",
       true},
      {"MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-()-[:Friend]->(a) RETURN k.name AS k, "
       "sum(DISTINCT a.id % 120) AS s",
       true},
      {"MATCH (k:User)-[:Friend]-()<-[:Friend]-()-[:Friend]->(a) RETURN k.age AS k, "
       "sum(DISTINCT a.id % 200) AS s",
       true},
  };
  for (const auto& [text, classes] : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(class_runs(graph, text), classes ? 1u : 0u) << text;
  }
}

// Walks reaching a value only by taking a relationship twice: around a triangle, back over a
// parallel relationship, over a self-loop; the value must not show.
TEST(FoldedGroupClasses, ValuesReachedOnlyOverARepeatedRelationshipDoNotShow) {
  core::GraphStore graph;
  const std::string made = testing::run_statement(
      graph,
      "CREATE (a:User {name: 'a', age: 1}), (b:User {name: 'b', age: 2}), "
      "(c:User {name: 'c', age: 3}), (p:User {name: 'p', age: 4}), (q:User {name: 'q', age: 5}), "
      "(s:User {name: 's', age: 6}), (t:User {name: 't', age: 7}), "
      "(a)-[:Friend]->(b), (b)-[:Friend]->(c), (c)-[:Friend]->(a), "
      "(p)-[:Friend]->(q), (p)-[:Friend]->(q), (s)-[:Friend]->(t), (t)-[:Friend]->(t)");
  ASSERT_EQ(made.rfind("error:", 0), std::string::npos) << made;
  const std::string texts[] = {
      // a-b-c-a-b only around the triangle: no path of four steps.
      "MATCH (k:User)-[:Friend]-()-[:Friend]-()-[:Friend]-()-[:Friend]-(x) "
      "RETURN k.name AS k, collect(x.name) AS all, max(x.age) AS m",
      "MATCH (k:User)-[:Friend]-()-[:Friend]-()-[:Friend]-()-[:Friend]-(x) "
      "RETURN k.name AS k, max(x.age) AS m",
      "MATCH (k:User)-[:Friend]-(y)-[:Friend]-()-[:Friend]-()-[:Friend]-(x) "
      "RETURN y.name AS k, count(DISTINCT x.age) AS m",
      // p-q-p-q over the parallel pair: three steps need a third relationship.
      "MATCH (k:User)-[:Friend]-()-[:Friend]-()-[:Friend]-(x) RETURN k.name AS k, min(x.age) AS m",
      // s-t-t-s over the self-loop.
      "MATCH (k:User)-[:Friend]-()-[:Friend]-()-[:Friend]-(x) "
      "RETURN k.name AS k, sum(DISTINCT x.age) AS m",
  };
  for (const std::string& text : texts) expect_plain_answers(graph, text);
  EXPECT_EQ(class_runs(graph, texts[1]), 1u);
  EXPECT_EQ(class_runs(graph, texts[4]), 1u);
}

// Floats, values of another kind and too many classes leave the statement to another form, with
// the same answers.
TEST(FoldedGroupClasses, OtherValuesGiveThePlainAnswers) {
  core::GraphStore graph;
  make_cycles(graph);
  testing::run_statement(graph, "MATCH (u:User) WHERE u.id % 3 = 0 SET u.score = u.id * 0.5");
  testing::run_statement(graph, "MATCH (u:User) WHERE u.id % 3 = 1 SET u.score = u.id");
  const std::pair<std::string, bool> texts[] = {
      {"MATCH (k:User)-[:Friend]-()-[:Friend]-(x) RETURN k.name AS k, sum(DISTINCT x.score) AS s",
       false},
      {"MATCH (k:User)-[:Friend]-()-[:Friend]-(x) RETURN k.name AS k, max(x.score) AS s", false},
      {"MATCH (k:User)-[:Friend]-()-[:Friend]-(x) RETURN k.name AS k, min([x.age]) AS s", false},
      {"MATCH (k:User)-[:Friend]-()-[:Friend]-()-[:Friend]-(x) RETURN k.name AS k, "
       "count(DISTINCT x.id) AS s",
       true},
      {"MATCH (k:User)-[:Friend]-()-[:Friend]-(x) RETURN k.name AS k, sum(DISTINCT x.name) AS s",
       false},
  };
  for (const auto& [text, classes] : texts) {
    const std::string expected = testing::run_statement(
        graph, text, {.optimize = false, .shortcuts = false, .sorted = true});
    EXPECT_EQ(testing::run_statement(graph, text, {.sorted = true}), expected) << text;
    EXPECT_EQ(class_runs(graph, text), classes ? 1u : 0u) << text;
  }
}

// A DISTINCT count of the aggregated node, each of the few hundred nodes a class of its own: over
// two to four steps, keyed at an end or in the middle, with Filters on the aggregated node and
// others, answered by the wide sets.
TEST(FoldedGroupClasses, NodesOfTheirOwnClassGiveThePlainAnswers) {
  core::GraphStore graph;
  skewed_graph(graph);
  const std::string texts[] = {
      "MATCH (k:User)-[:Friend]->()-[:Friend]-(a:User) RETURN k.id AS k, count(DISTINCT a) AS c",
      "MATCH (k:User)-[:Friend]-()<-[:Friend]-()-[:Friend]->(a) WHERE a.age < 60 "
      "RETURN k.age AS k, count(DISTINCT a) AS c ORDER BY k",
      "MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-()-[:Friend]->(a) "
      "RETURN k.name AS k, count(DISTINCT a) AS c, min(a.age) AS lo",
      "MATCH (a:User)-[:Friend]-(x)-[:Friend]-(k)-[:Friend]-(y) WHERE x.age > 20 "
      "RETURN k.id % 7 AS k, count(DISTINCT a) AS c",
      "MATCH (n0:User)-[:Friend]->(n1)<-[:Friend]-()-[:Friend]->(:User)-[:Friend]-(a) "
      "WHERE n0.age < 50 AND n1.age < 60 RETURN n0.id AS k, count(DISTINCT a) AS c",
      "MATCH (n0:User)-[:Friend]-(a:User)<-[:Friend]-()-[:Friend]->(k)-[:Friend]->(n4) "
      "RETURN k.age AS k, count(DISTINCT a) AS c, max(a.name) AS m",
  };
  for (const std::string& text : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(wide_runs(graph, text), 1u) << text;
    const ListsAlways lists;
    expect_plain_answers(graph, text);
  }
}

// Many classes, each node's sets holding what it reaches (or words where they are dense near the
// keys' side, and lists all the same): end Filters admitting few of the aggregated position's
// nodes, thousands of them, none; a hub reaching most of them (its sets full); four steps taking
// relationships twice around cycles, keyed at an end and in the middle; on the pool's workers and
// on one thread.
TEST(FoldedGroupClasses, ListedSetsOverFewManyOrNoEndsAndAHubGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 17000, 17000, testing::kShapeSeed, 1.5);
  const std::string hub = testing::run_statement(
      graph,
      "CREATE (h:User {id: 0, name: 'hub', age: 30}) WITH h MATCH (u:User) WHERE u.id % 50 = 0 "
      "CREATE (h)-[:Friend]->(u), (u)-[:Friend]->(h)");
  ASSERT_EQ(hub.rfind("error:", 0), std::string::npos) << hub;
  const char* const ends[] = {
      "a.age = 33",                           // a few hundred
      "a.age < 18",                           // thousands
      "a.age = 1000",                         // none
      "a.id % 50 = 0 AND a.age IS NOT NULL",  // those the hub meets
  };
  const char* const chains[] = {
      "MATCH (k:User)-[:Friend]->(n1)<-[:Friend]-()-[:Friend]->(:User)-[:Friend]-(a) "
      "WHERE k.age < 30 AND n1.age < 40 AND %s RETURN k.id AS k, count(DISTINCT a) AS c",
      "MATCH (k:User)-[:Friend]-()<-[:Friend]-()-[:Friend]->(a) WHERE %s "
      "RETURN k.age AS k, count(DISTINCT a) AS c ORDER BY k",
      "MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-()-[:Friend]->(a) WHERE %s "
      "RETURN k.id % 40 AS k, count(DISTINCT a) AS c, min(a.age) AS lo",
      "MATCH (k:User)-[:Friend]->()-[:Friend]-(a:User) WHERE %s "
      "RETURN k.name AS k, count(DISTINCT a.id % 1500) AS c",
  };
  const LeastWords wide(8);
  tbb::task_arena one(1);
  std::size_t answered = 0;
  for (const char* chain : chains) {
    for (const char* end : ends) {
      std::string text = chain;
      text.replace(text.find("%s"), 2, end);
      for (const bool pooled : {true, false}) {
        SCOPED_TRACE(text + (pooled ? " (pool)" : " (one thread)"));
        const auto run = [&] {
          expect_plain_answers(graph, text);
          answered += wide_runs(graph, text);
          // Lists however dense the sets near the keys' side.
          const ListsAlways lists;
          expect_plain_answers(graph, text);
        };
        if (pooled) {
          run();
        } else {
          one.execute(run);
        }
      }
    }
  }
  // Some of the thousands are left to other forms.
  EXPECT_GE(answered, std::size(chains) * std::size(ends) * 2 * 3 / 4);
}

// More nodes than the widest sets hold turn the form round where the keys' values are fewer, and
// leave the statement to another form where they are not, with the same answers.
TEST(FoldedGroupClasses, MoreNodesThanTheWidestSetsLeaveTheClasses) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 5000, 10000, testing::kShapeSeed, 1.5);
  struct Case {
    std::string text;
    std::uint64_t classes, turned;
  };
  const Case texts[] = {
      {"MATCH (k:User)-[:Friend]->()-[:Friend]->(a:User) RETURN k.age AS k, count(DISTINCT a) AS c",
       1, 1},
      {"MATCH (k:User)-[:Friend]->()-[:Friend]->(a:User) WHERE a.age < 40 "
       "RETURN k.age AS k, count(DISTINCT a) AS c",
       1, 0},
      {"MATCH (k:User)-[:Friend]->()-[:Friend]->(a:User) RETURN k.id AS k, count(DISTINCT a) AS c",
       0, 0},
  };
  for (const auto& [text, classes, turned] : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(class_runs(graph, text), classes) << text;
    EXPECT_EQ(turned_runs(graph, text), turned) << text;
  }
  // A Filter of the aggregated node that throws: the plain error.
  const std::string throwing =
      "MATCH (k:User)-[:Friend]->()-[:Friend]->(a:User) WHERE a.age / (a.id - a.id) > 1 "
      "RETURN k.age AS k, count(DISTINCT a) AS c";
  const std::string expected = testing::run_statement(
      graph, throwing, {.optimize = false, .shortcuts = false, .sorted = true});
  EXPECT_EQ(expected.rfind("error:", 0), 0u) << expected;
  EXPECT_EQ(testing::run_statement(graph, throwing, {.sorted = true}), expected);
}

// Turned round: DISTINCT counts of a node, per class of the keys' node's values, from each of
// those nodes (a start of its own) over the chains above, keyed at an end or in the middle; keys
// of several expressions, nulls among them, and the same count twice; walks taking a
// relationship twice around triangles, over parallel relationships and self-loops.
TEST(FoldedGroupClasses, TurnedCountsGiveThePlainAnswers) {
  const char* const items[] = {
      "K.age AS k, count(DISTINCT A) AS c",
      "K.name AS k, count(DISTINCT A) AS c, count(DISTINCT A) AS d ORDER BY k DESC",
      "K.age % 3 AS k, K.age IS NULL AS n, count(DISTINCT A) AS c",
  };
  const TurnedFirst turned;
  // Relationships of separate MATCH clauses (the last chain) are no folded chain.
  const std::vector<std::string> texts =
      testing::chain_item_statements(std::span(kChains).first(std::size(kChains) - 1), items);
  for (const bool skewed : {false, true}) {
    core::GraphStore graph;
    fixture_graph(graph, skewed);
    std::size_t answered = 0;
    for (const std::string& text : texts) {
      expect_plain_answers(graph, text);
      answered += turned_runs(graph, text);
    }
    EXPECT_EQ(answered, texts.size()) << (skewed ? "skewed" : "cycles");
  }
}

// Turned round on the pool, from an index seek of another node than the counted one, and from a
// seek of the counted one listing a start twice (each node counted once).
TEST(FoldedGroupClasses, TurnedCountsOnThePoolAndFromSeeksGiveThePlainAnswers) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 20000, 60000, testing::kShapeSeed, 1.5);
  testing::run_statement(graph, "CREATE INDEX user_id FOR (u:User) ON (u.id)");
  const TurnedFirst turned;
  const std::pair<std::string, std::uint64_t> texts[] = {
      {"MATCH (n0:User)-[:Friend]->(n1)-[:Friend]->(n2)<-[:Friend]-(n3)-[]->(n4) "
       "WHERE n2.age < 62 AND n0.id <= 4000 AND n3.age >= 17 "
       "RETURN n4.age AS k, count(DISTINCT n1) AS c",
       1},
      {"MATCH (n0:User)-[:Friend]->()-[:Friend]-(n2)-[:Friend]->(n3)-[:Friend]->(n4) "
       "WHERE n4.id <= 14000 AND n2.age < 44 RETURN n3.age AS k, count(DISTINCT n2) AS c "
       "ORDER BY k DESC",
       1},
      {"MATCH (a:User)-[:Friend]->(x)-[:Friend]-(k:User) WHERE a.id IN [3, 5, 3, 80] "
       "RETURN k.age AS k, count(DISTINCT a) AS c",
       1},
  };
  for (const auto& [text, runs] : texts) {
    expect_plain_answers(graph, text);
    EXPECT_EQ(turned_runs(graph, text), runs) << text;
  }
}

// How many times the statement's groups were put in the plain rows' order level by level.
std::uint64_t ordered_by_levels(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_groups_ordered_by_levels(); });
  } catch (const CypherError&) {
    return 0;
  }
}

// Turned round with the keys on a node inside the chain (each middle position of three and four
// steps), or on an end the plan does not start from, the plain rows' order unfixed by ORDER BY:
// the groups put in the order the plain rows first meet them level by level, where listing the
// plain rows' paths up to the last group's first one takes every path. The counted node on each
// other position, Filters on several nodes, nulls among the keys, short cycles and a hub; on one
// thread and on the pool.
TEST(FoldedGroupClasses, TurnedCountsKeyedInsideTheChainComeInThePlainOrder) {
  const char* const chains[] = {
      "MATCH (n0:User)<-[:Friend]-(K)-[:Friend]-(a)-[:Friend]-(b)-[:Friend]->(A:User) "
      "WHERE A.age IS NULL AND b.age >= 37",
      "MATCH (A:User)<-[:Friend]-(k)-[:Friend]-(K)-[:Friend]-(b)-[:Friend]->(m:User) "
      "WHERE m.age IS NULL AND b.age >= 37",
      "MATCH (n0:User)<-[:Friend]-(A)-[:Friend]-(a)-[:Friend]-(K)-[:Friend]->(m:User) "
      "WHERE a.age < 50",
      "MATCH (n0:User)-[:Friend]->(K)-[]-(A)-[:Friend]->(m) WHERE m.age > 25",
      "MATCH (A:User)-[:Friend]-(x)-[:Friend]->(K)-[:Friend]-(m)",
      "MATCH (n0:User)-[:Friend]-(x)<-[:Friend]-(K)-[:Friend]->(A)",
  };
  const char* const items[] = {
      "K.name AS k, count(DISTINCT A) AS c",
      "K.age AS k, count(DISTINCT A) AS c",
  };
  const TurnedFirst turned;
  const auto expect_texts = [&](const core::GraphAccess& graph, const char* what,
                                std::span<const char* const> items) {
    const std::vector<std::string> texts = testing::chain_item_statements(chains, items);
    std::size_t levels = 0;
    for (const std::string& text : texts) {
      expect_plain_answers(graph, text);
      EXPECT_EQ(turned_runs(graph, text), 1u) << what << ": " << text;
      levels += ordered_by_levels(graph, text);
    }
    EXPECT_GE(levels, texts.size() / 2) << what;
  };
  for (const bool skewed : {false, true}) {
    core::GraphStore graph;
    fixture_graph(graph, skewed);
    expect_texts(graph, skewed ? "skewed" : "cycles", items);
  }
  // A hub among many nodes: the classes and the levels on the pool's workers (the names, each
  // its own class there, too many for the classes).
  core::GraphStore graph;
  testing::make_shape_graph(graph, 20000, 60000, testing::kShapeSeed, 1.5);
  expect_texts(graph, "pool", std::span(items).last(1));
}

std::uint64_t split_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_class_split_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

// Items reading two or three nodes: each node's items by its classes, the rows joined by group,
// over chains keyed at an end or in the middle, the nodes read next to the keys' or further,
// on both ways of the keys' node; walks taking a relationship twice, nulls among the values.
// Chains naming the keys' node k and two nodes a and b the items read.
const char* const kChainsOfTwo[] = {
    "MATCH (k:User)-[:Friend]->(a)-[:Friend]->(b)",
    "MATCH (k:User)-[:Friend]-(a)<-[:Friend]-(b)",
    "MATCH (a:User)<-[:Friend]-(k)-[:Friend]->(b)",
    "MATCH (k:User)-[:Friend]->(a)-[:Friend]-()-[:Friend]->(b:User)",
    "MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-(a)-[:Friend]->(:User)-[:Friend]->(b)",
    "MATCH (b:User)-[]-(a)-[]->(k)-[]-(c)-[]-(y) WHERE a.age > 20",
};

TEST(FoldedGroupClasses, ItemsOnSeveralNodesGiveThePlainAnswers) {
  const char* const chains[] = {
      "MATCH (k:User)-[:Friend]->(a)-[:Friend]->(b)",
      "MATCH (k:User)-[:Friend]-(a)<-[:Friend]-(b)",
      "MATCH (a:User)<-[:Friend]-(k)-[:Friend]->(b)",
      "MATCH (k:User)-[:Friend]->(a)-[:Friend]-()-[:Friend]->(b:User)",
      "MATCH (n0:User)-[:Friend]-(k)<-[:Friend]-(a)-[:Friend]->(:User)-[:Friend]->(b)",
      "MATCH (b:User)-[]-(a)-[]->(k)-[]-(c)-[]-(y) WHERE a.age > 20",
  };
  const char* const items[] = {
      "k.id AS k, sum(DISTINCT a.age) AS s, min(b.age) AS lo",
      "k.name AS k, count(DISTINCT a) AS c, max(b.name) AS m, count(DISTINCT b.age) AS d "
      "ORDER BY k",
      "k.age AS k, min(a.age) AS lo, max(a.age) AS hi, avg(DISTINCT b.age) AS v",
  };
  std::vector<std::string> texts;
  for (const char* chain : chains) {
    for (const char* item : items) texts.push_back(std::string(chain) + " RETURN " + item);
  }
  texts.push_back(std::string(chains[5]) +
                  " RETURN k.age % 3 AS k, max(a.age) AS a, min(b.age) AS b, max(c.id) AS c");
  for (const bool skewed : {false, true}) {
    core::GraphStore graph;
    fixture_graph(graph, skewed);
    std::size_t answered = 0;
    for (const std::string& text : texts) {
      expect_plain_answers(graph, text);
      answered += split_runs(graph, text);
      EXPECT_LE(class_runs(graph, text), 1u) << text;
    }
    EXPECT_EQ(answered, texts.size()) << (skewed ? "skewed" : "cycles");
  }
}

std::uint64_t path_sum_runs(const core::GraphAccess& graph, const std::string& text) {
  try {
    return testing::answers_while_run(graph, text,
                                      [] { return operators::folded_class_path_sum_runs(); });
  } catch (const CypherError&) {
    return 0;
  }
}

// Sums over the paths (count(*), counts, sums and averages of a node's values, negative ones and
// nulls among them) beside class items of one node or several: the folded chain's weighed counts
// joined to the classes' rows by group. Floats in a sum leave the statement to another form.
TEST(FoldedGroupClasses, PathSumsBesideClassesGiveThePlainAnswers) {
  const std::pair<const char*, bool> items[] = {
      {"k.name AS k, sum(a.id) AS s, sum(DISTINCT a.age) AS d ORDER BY k DESC", true},
      {"k.age AS k, count(*) AS n, count(b.age) AS c, max(a.age) AS m", true},
      {"k.id % 4 AS k, avg(b.age) AS v, min(b.age) AS lo, count(DISTINCT a) AS c, "
       "sum(a.age - 40) AS t",
       true},
      {"k.age AS k, sum(b.age * 0.5) AS s, count(DISTINCT b.age) AS c", false},
  };
  for (const bool skewed : {false, true}) {
    core::GraphStore graph;
    fixture_graph(graph, skewed);
    for (const char* chain : kChainsOfTwo) {
      for (const auto& [item, summed] : items) {
        const std::string text = std::string(chain) + " RETURN " + item;
        const std::string rows = expect_plain_answers(graph, text);
        // A statement with no rows needs no sums.
        const bool any = rows.find('(') != std::string::npos;
        EXPECT_EQ(path_sum_runs(graph, text), summed && any ? 1u : 0u) << text << "\n" << rows;
      }
    }
  }
}

// The small cycles with a hub befriending every user both ways, and users with no steps out:
// OPTIONAL steps matching nothing, once and many times, ages null among the matches.
void make_hub(core::GraphStore& graph) {
  make_cycles(graph);
  const std::string made = testing::run_statement(
      graph,
      "CREATE (hub:User {id: 11, name: 'hub', age: 40}), (:User {id: 12, name: 'l', age: 41}), "
      "(:User {id: 13, name: 'm'}) WITH hub MATCH (u:User) WHERE u <> hub AND u.id < 11 "
      "CREATE (hub)-[:Friend]->(u), (u)-[:Friend]->(hub) WITH DISTINCT hub "
      "MATCH (l:User {id: 12}), (m:User {id: 13}), (a:User {id: 1}) "
      "CREATE (l)-[:Friend]->(a), (m)-[:Friend]->(l), (l)-[:Friend]->(m)");
  ASSERT_EQ(made.rfind("error:", 0), std::string::npos) << made;
}

// An OPTIONAL step no item reads, off the keys' node, the aggregated one, a node between or
// beyond (the far half of a middle key), with Filters on its end or its relationship: only the
// sums over the paths count its matches (at least one per path), from the folded chain's
// weighed counts; the classes answer the rest over the chain alone. An item or key reading the
// step's end leaves it to the other forms.
TEST(FoldedGroupClasses, UnreadOptionalStepsWeighOnlyThePathSums) {
  const char* const chains[] = {
      "MATCH (K:User)-[:Friend]->(x)-[:Friend]->(A:User) OPTIONAL MATCH (x)-[:Friend]->()",
      "MATCH (K:User)-[:Friend]-(x)<-[:Friend]-(A) OPTIONAL MATCH (K)<-[:Friend]-(o) "
      "WHERE o.age > 21",
      "MATCH (K:User)<-[:Friend]-()-[:Friend]->(x)-[:Friend]->(A:User) OPTIONAL MATCH "
      "(A)-[r:Friend]-(o) WHERE r.since IS NULL AND o.age IS NOT NULL",
      "MATCH (n0:User)-[:Friend]->()-[:Friend]->(x)<-[:Friend]-(K)-[]-(A) OPTIONAL MATCH "
      "(x)-[:Friend]->()",
      "MATCH (n0:User)-[:Friend]-(K)<-[:Friend]-(x)-[:Friend]->(A) OPTIONAL MATCH "
      "(n0)-[]->(o:User)",
  };
  // The items, and whether the sums over the paths answer beside the classes.
  const std::pair<const char*, bool> items[] = {
      {"K.name AS k, min(A.age) AS lo, sum(DISTINCT A.age) AS d ORDER BY k", false},
      {"K.age AS k, count(DISTINCT A) AS c", false},
      {"K.id AS k, avg(A.age) AS v, min(A.age) AS lo", true},
      {"K.age AS k, count(*) AS n, count(A.age) AS c, sum(A.id) AS s, max(A.name) AS m", true},
      {"K.id % 3 AS k, sum(A.age - 30) AS t, count(DISTINCT A.age) AS c, "
       "max(A.age) AS hi ORDER BY k DESC",
       true},
  };
  std::vector<std::pair<std::string, bool>> texts;
  for (const char* chain : chains) {
    for (const auto& [item, summed] : items) {
      const char* const one[] = {chain};
      const char* const listed[] = {item};
      texts.emplace_back(testing::chain_item_statements(one, listed).front(), summed);
    }
  }
  // Sums reading the OPTIONAL step's end, at a node between or at either end, beside classes
  // that do not.
  const char* const end_sums[] = {
      "MATCH (k:User)-[:Friend]->(x)-[:Friend]->(a:User) OPTIONAL MATCH (x)-[:Friend]->(o) "
      "RETURN k.name AS k, avg(a.age) AS v, count(o) AS c, max(a.age) AS hi",
      "MATCH (n0:User)-[:Friend]->()-[:Friend]->(x)<-[:Friend]-(k)-[]-(a) OPTIONAL MATCH "
      "(x)-[:Friend]->(o) WHERE o.age > 21 RETURN k.id AS k, avg(o.age) AS v, min(a.age) AS lo",
      "MATCH (k:User)<-[:Friend]-()-[:Friend]->(a:User) OPTIONAL MATCH (a)-[r:Friend]-(o) "
      "RETURN k.age AS k, sum(o.age) AS s, count(*) AS n, count(DISTINCT a.age) AS c",
  };
  // Classes or keys reading the OPTIONAL step's end: not the classes.
  const char* const reading[] = {
      "MATCH (k:User)-[:Friend]->(x)-[:Friend]->(a:User) OPTIONAL MATCH (x)-[:Friend]->(o) "
      "RETURN k.name AS k, max(o.age) AS hi, min(a.age) AS lo",
      "MATCH (k:User)-[:Friend]->(x)-[:Friend]->(a:User) OPTIONAL MATCH (x)-[:Friend]->(o) "
      "RETURN k.name AS k, avg(o.age) AS v, count(DISTINCT o) AS c",
      "MATCH (k:User)-[:Friend]->(x)-[:Friend]->(a:User) OPTIONAL MATCH (x)-[:Friend]->(o) "
      "RETURN o.name AS k, max(a.age) AS hi",
  };
  for (const int fixture : {0, 1}) {
    core::GraphStore graph;
    if (fixture == 0) {
      make_hub(graph);
    } else {
      skewed_graph(graph);
    }
    std::size_t answered = 0;
    for (const auto& [text, summed] : texts) {
      const std::string rows = expect_plain_answers(graph, text);
      const bool any = rows.find('(') != std::string::npos;
      answered += class_runs(graph, text);
      if (summed) EXPECT_EQ(path_sum_runs(graph, text), any ? 1u : 0u) << text << "\n" << rows;
    }
    EXPECT_GE(answered, texts.size() * 3 / 4) << fixture;
    for (const char* text : end_sums) {
      const std::string rows = expect_plain_answers(graph, text);
      const bool any = rows.find('(') != std::string::npos;
      EXPECT_EQ(path_sum_runs(graph, text), any ? 1u : 0u) << text << "\n" << rows;
    }
    for (const char* text : reading) {
      expect_plain_answers(graph, text);
      EXPECT_EQ(class_runs(graph, text), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
