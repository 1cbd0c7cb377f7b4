// Aggregations over chains counted per node of the position each item reads: the same values as
// the unoptimised plan's rows on a graph made of the corners relationship uniqueness meets (a
// mutual pair, parallel relationships, self-loops, a triangle), and proof that the counted form
// answered.
#include "cypher/operators/folded_chain.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "aggregation_shapes.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/operators/build_operator.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

// a..g :User with ages (f none), d also :Admin; :Friend a->b, b->a, a->b (parallel), b->c, c->a
// (a triangle with the pair), c->c, d->d (self-loops), c->d, d->e, e->d, e->f, b->e, f->f, g
// alone; one :Follows b->g. `since` on some.
void make_corners(core::GraphStore& graph) {
  std::vector<std::uint64_t> ids;
  const std::int64_t ages[] = {20, 35, 50, 35, 61, -1, 44};
  for (int i = 0; i < 7; ++i) {
    std::vector<std::string> labels{"User"};
    if (i == 3) labels.push_back("Admin");
    core::PropertyMap props{{"name", std::string(1, static_cast<char>('a' + i))}};
    if (ages[i] >= 0) props.emplace("age", ages[i]);
    ids.push_back(graph.create_node(labels, std::move(props)));
  }
  const auto rel = [&](int a, int b, const char* type, std::int64_t since) {
    core::PropertyMap props;
    if (since > 0) props.emplace("since", since);
    graph.create_edge(ids[a], ids[b], type, std::move(props));
  };
  rel(0, 1, "Friend", 2001);
  rel(1, 0, "Friend", 2010);
  rel(0, 1, "Friend", 0);
  rel(1, 2, "Friend", 2012);
  rel(2, 0, "Friend", 0);
  rel(2, 2, "Friend", 2003);
  rel(3, 3, "Friend", 0);
  rel(2, 3, "Friend", 2015);
  rel(3, 4, "Friend", 2008);
  rel(4, 3, "Friend", 0);
  rel(4, 5, "Friend", 2020);
  rel(1, 4, "Friend", 2006);
  rel(5, 5, "Friend", 2011);
  rel(1, 6, "Follows", 2000);
}

// Whether the statement's aggregation, run on this thread, took the counted chain.
bool folded(const core::GraphAccess& graph, const char* text, bool shortcuts) {
  return testing::answers_while_run(
             graph, text, [] { return operators::folded_chain_runs(); }, shortcuts) == 1;
}

// Each text folded (where `by_fold`, else answered by the plain rows), with or without the
// shortcuts, into the unoptimised rows' answer (which is no error), the groups in the plain rows'
// order too.
// (`by_fold` none: whichever form answers.)
void expect_folded_as_the_plain_rows(const core::GraphAccess& graph,
                                     std::span<const char* const> cases,
                                     std::optional<bool> by_fold = true) {
  for (const char* text : cases) {
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    ASSERT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
    for (const bool shortcuts : {true, false}) {
      testing::RunOptions engine;
      engine.shortcuts = shortcuts;
      EXPECT_EQ(testing::run_statement(graph, text, engine), expected) << text;
      if (by_fold) {
        EXPECT_EQ(folded(graph, text, shortcuts), *by_fold)
            << "counted or not as expected: " << text;
      }
    }
  }
}

// Each statement's answer equals the unoptimised plan's and came from the counted chain.
TEST(FoldedChain, AnswersEqualTheUnoptimisedPlan) {
  core::GraphStore graph;
  make_corners(graph);
  const char* const cases[] = {
      // Four steps both ways: relationships met again one, two and three steps on.
      "MATCH (a)-[:Friend]-(b)-[:Friend]-(c)-[:Friend]-(d)-[:Friend]-(e) RETURN count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) RETURN count(*) AS n, count(DISTINCT a) AS s, "
      "min(b.age) AS lo, max(e.age) AS hi, avg(c.age) AS mean, sum(d.age) AS total",
      // Mixed directions, grouped by a middle node.
      "MATCH (a)-[]->(b)<-[]-(c)-[]-(d)-[]->(e) RETURN c.age AS k, count(*) AS n, sum(c.age) AS s",
      "MATCH (a)-[]-(b)<-[]-(c)-[]->(d)-[]-(e) RETURN b.name AS k, count(DISTINCT b) AS n",
      // Three steps: the first relationship again as the last.
      "MATCH (a)-[r1]-(b)-[r2]-(c)-[r3]-(d) RETURN b.name AS k, count(*) AS n",
      // A conjunction with a part that could raise, split between a node and a relationship.
      "MATCH (a)-[]-(b)-[]-(c)-[r3]-(d) WHERE d.age % 3 = 2 AND r3.since IS NULL RETURN "
      "b.age AS k, count(*) AS n, min(a.age) AS m",
      "MATCH (a)-[]-(b)-[r2]-(c)-[]-(d)-[r4]-(e) WHERE r4.since % 2 = 0 AND e.age > 30 RETURN "
      "count(*) AS n, count(DISTINCT c) AS d",
      // Grouped by another node than the aggregates read.
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN a.name AS k, count(d) AS n, max(d.age) AS m",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN b.age AS k, count(a) AS n, count(d) AS m",
      // Tests of a relationship's type, either way round, of a type the graph has or not.
      "MATCH (a)-[r1]-(b)-[r2]-(c)-[r3]-(d) WHERE type(r1) = 'Friend' AND 'Follows' <> type(r3) "
      "AND type(r2) <> 'Nope' RETURN b.age AS k, count(*) AS n",
      "MATCH (a)-[r1]-(b)-[r2]-(c)-[r3]-(d) WHERE type(r2) = 'Follows' OR type(r2) = 'Friend' "
      "RETURN count(*) AS n, count(DISTINCT d) AS m",
      "MATCH (a)-[r1]->(b)-[]->(c)-[]->(d) WHERE type(r1) = 'Nope' RETURN count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c) OPTIONAL MATCH (c)-[]->(o) RETURN a.age AS k, count(c) AS n, "
      "max(o.age) AS m",
      "MATCH (a)-[]-(b)<-[]-(c)-[]-(d)-[]->(e) RETURN b.age AS k, count(DISTINCT e.age) AS d, "
      "sum(a.age) AS s, min(d.age) AS m, count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c) OPTIONAL MATCH (c)-[]->(o) RETURN a.age AS k, count(o) AS n, "
      "avg(o.age) AS m, count(DISTINCT b) AS d",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (a)-[]->(o) RETURN d.age AS k, count(*) AS n, "
      "max(b.age) AS m, count(o) AS c",
      // Many nodes of the OPTIONAL step's position sharing its ends, some with none.
      "MATCH (a)-[]-(b)-[]-(c) OPTIONAL MATCH (c)-[:Friend]->(o:Admin) RETURN a.name AS k, "
      "count(o) AS n, count(*) AS all, min(o.name) AS m, sum(o.age) AS s",
      "MATCH (a)-[]->(b)-[]-(c) OPTIONAL MATCH (c)<-[]-(o) RETURN count(o) AS n, "
      "count(DISTINCT o) AS d, max(o.name) AS m, avg(o.age) AS v",
      // Ends of equal ages (b and d) taken as one for their ages, apart for themselves.
      "MATCH (a)-[]-(b)-[]-(c) OPTIONAL MATCH (c)-[]->(o) RETURN a.name AS k, "
      "count(DISTINCT o) AS d, count(DISTINCT o.age) AS e, count(o.age) AS n, sum(o.age) AS s",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (d)<-[:Friend]-(o) RETURN b.age AS k, "
      "count(DISTINCT o) AS d, min(o.age) AS m",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) RETURN c.age AS k, max(e.age) AS m, "
      "count(DISTINCT a) AS d, count(*) AS n",
      // Grouped by another node: the paths taking a relationship twice kept per group of its node.
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) RETURN e.age AS k, max(b.age) AS m, "
      "count(DISTINCT c) AS d, sum(d.age) AS s, count(*) AS n",
      "MATCH (a)-[]->(b)-[]-(c)<-[]-(d)-[]-(e) WHERE NOT c:Admin RETURN e.name AS k, "
      "count(b) AS n, min(d.age) AS m",
      "MATCH (a)-[]->(b)<-[]-(c)-[]-(d) RETURN d.age AS k, min(a.age) AS m, count(b) AS n, "
      "count(DISTINCT c) AS d",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) OPTIONAL MATCH (e)-[]->(o) RETURN e.name AS k, "
      "count(*) AS n, max(c.age) AS m, count(o) AS c",
      // Every position below the far end read, counted back from it at once; with the OPTIONAL
      // step's end read at one of them too (that position counted with and without its matches).
      "MATCH (a)-[]-(b)-[]->(c)-[]-(d)-[]-(e) RETURN e.name AS k, min(a.age) AS m, "
      "count(DISTINCT c.age) AS d, max(b.age) AS x, sum(d.age) AS s",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (b)-[]->(o) RETURN d.age AS k, "
      "count(o) AS n, min(a.age) AS m, max(b.age) AS x, sum(c.age) AS s",
      // Steps going one way: a self-loop taken twice in a row is the only relationship met
      // again straight after, counted per group from either end.
      "MATCH (a)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) RETURN d.name AS k, count(a) AS n, "
      "max(b.age) AS m",
      "MATCH (a)<-[]-(b)<-[]-(c)<-[]-(d) RETURN a.name AS k, count(d) AS n, min(c.age) AS m",
      // The same for groups of the start and of an inner node.
      "MATCH (a)-[]-(b)-[]->(c)-[]-(d)-[]-(e) RETURN a.age AS k, max(c.age) AS m, count(e) AS n, "
      "count(DISTINCT b) AS d",
      "MATCH (a)<-[]-(b)-[]-(c)-[]-(d)-[]-(e) RETURN b.name AS k, count(a) AS n, max(e.age) AS m",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (b)-[]->(o) RETURN a.name AS k, "
      "count(*) AS n, max(c.age) AS m, sum(d.age) AS s",
      // Grouped by the start, by the end, with Filters on nodes and relationships.
      "MATCH (a:User)-[r1]-(b)-[r2:Friend]-(c)-[r3]-(d)-[r4]-(e) WHERE r2.since > 2005 AND "
      "r4.since IS NULL RETURN e.age AS k, count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) WHERE c.age > 30 AND NOT e:Admin RETURN a.age AS k, "
      "count(*) AS n, count(DISTINCT a.age) AS d",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e) RETURN count(*) AS n, count(DISTINCT e) AS d",
      // Filters on the first relationship: asked as the repeats walk its steps.
      "MATCH (a)-[r1]-(b)-[]-(c)-[]-(d)-[]-(e) WHERE r1.since > 2004 RETURN count(*) AS n, "
      "sum(d.age) AS s",
      "MATCH (a)-[]->(b)-[]-(c)-[]-(d)-[]-(e) WHERE a.age < b.age RETURN count(*) AS n, "
      "max(c.age) AS m, sum(e.age) AS s",
      // No uniqueness between separate MATCH clauses.
      "MATCH (a)-[]-(b) MATCH (b)-[]-(c) MATCH (c)-[]-(d) RETURN b.age AS k, count(*) AS n",
      // OPTIONAL parts: matches multiply the paths, no match gives one row of nulls.
      "MATCH (a:User)-[:Friend]->(b) OPTIONAL MATCH (b)-[:Follows]->(o) RETURN count(o) AS c, "
      "count(*) AS n, max(o.age) AS m",
      "MATCH (a:User)-[:Friend]->(b) OPTIONAL MATCH (b)-[:Nothing]->(o) RETURN count(o) AS c, "
      "count(*) AS n, min(o.age) AS m, sum(o.age) AS s",
      // One step whose Filter compares its two nodes: the matches would multiply the plain rows.
      "MATCH (a:User)-[:Friend]->(b) WHERE a.age < b.age OPTIONAL MATCH (b)-[:Follows]->(o) "
      "RETURN b.name AS k, count(o) AS c, count(*) AS n",
      "MATCH (a)-[]-(b) WHERE a <> b OPTIONAL MATCH (a)<-[]-(o) RETURN count(DISTINCT b) AS d, "
      "count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (c)-[:Friend]->(o) WHERE o.age > 30 RETURN "
      "c.name AS k, count(o) AS n, count(*) AS all, max(o.age) AS m",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (b)<-[]-(o) RETURN d.name AS k, count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) OPTIONAL MATCH (a)-[]->(o:Admin) RETURN count(*) AS "
      "n, count(DISTINCT o) AS d, max(e.age) AS m",
  };
  expect_folded_as_the_plain_rows(graph, cases);
}

// Each text folded, with the unoptimised rows' answer (which is no error), on one thread and with
// every level, relationship count and repeat walked on the pool's workers.
void expect_folded_alike_on_the_pool(const core::GraphAccess& graph,
                                     const std::vector<std::string>& texts) {
  const std::uint64_t least = operators::folded_chain_parallel_work();
  for (const std::string& text : texts) {
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    ASSERT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
    for (const std::uint64_t work : {least, std::uint64_t{0}}) {
      operators::folded_chain_parallel_work() = work;
      EXPECT_EQ(testing::run_statement(graph, text), expected) << text << " work " << work;
      EXPECT_TRUE(folded(graph, text.c_str(), true)) << "not counted: " << text;
    }
  }
  operators::folded_chain_parallel_work() = least;
}

// Three and four steps in every mix of directions, typed or not, on one thread and with every
// level, relationship count and repeat walked on the pool's workers: the plain rows' answers.
// The corners hold the repeats each mix can meet (relationships parallel one way and both ways,
// self-loops, a triangle), and a relationship of another type beside the chain's.
TEST(FoldedChain, EveryMixOfDirectionsGivesThePlainAnswersOnThePoolToo) {
  core::GraphStore graph;
  make_corners(graph);
  const char* const arrows[][2] = {{"-", "->"}, {"<-", "-"}, {"-", "-"}};
  std::vector<std::string> texts;
  for (const std::size_t steps : {3u, 4u}) {
    std::size_t mixes = 1;
    for (std::size_t i = 0; i < steps; ++i) mixes *= 3;
    for (std::size_t mix = 0; mix < mixes; ++mix) {
      std::string text = "MATCH (a)";
      std::size_t m = mix;
      for (std::size_t i = 0; i < steps; ++i, m /= 3) {
        const auto& arrow = arrows[m % 3];
        // Typed on every other mix: the other type's relationship then stays out.
        text += std::string(arrow[0]) + (mix % 2 == 0 ? "[:Friend]" : "[]") + arrow[1] + "(" +
                static_cast<char>('b' + i) + ")";
      }
      const std::string items =
          " RETURN count(*) AS n, sum(b.age) AS s, min(c.name) AS m, max(d.age) AS x";
      texts.push_back(text + items);
      // A start of few nodes (e alone) whose neighbours outnumber them: the repeats walked
      // from the start, not back from its neighbours.
      if (steps == 4) texts.push_back(text + " WHERE a.age > 55" + items);
    }
  }
  expect_folded_alike_on_the_pool(graph, texts);
}

// 24 :User with ages, each with a few :Friend to others picked by a fixed rule: many mutual
// pairs, parallel relationships one way and both ways, self-loops (one with a mutual pair
// beside it), triangles, and nodes meeting no repeat at all.
void make_repeats(core::GraphStore& graph) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 24; ++i) {
    ids.push_back(graph.create_node(
        {"User"}, core::PropertyMap{{"name", std::string(1, static_cast<char>('a' + i))},
                                    {"age", std::int64_t{20 + (i * 7) % 31}}}));
  }
  const auto rel = [&](int a, int b) { graph.create_edge(ids[a], ids[b], "Friend", {}); };
  for (int i = 0; i < 24; ++i) {
    const int j = (i * 5 + 3) % 24;
    rel(i, j);
    if (i % 2 == 0) rel(j, i);              // mutual
    if (i % 7 == 0) rel(i, j);              // parallel the same way
    if (i % 11 == 0) rel(j, i), rel(j, i);  // parallel both ways
    if (i % 4 == 1) rel(i, (i + 1) % 24);   // a triangle with the next when it closes
    if (i % 9 == 4) rel(i, i);              // a self-loop
  }
  rel(0, 0);  // a self-loop beside a mutual pair
}

// Four steps in every mix of directions with the items read at the first and last positions
// (the repeats taken off there walk from the other end): the plain rows' answers, on one thread
// and on the pool, on the corners and on a graph dense with repeats.
TEST(FoldedChain, RepeatsTakenOffAtEitherEndGiveThePlainAnswersInEveryMix) {
  const char* const arrows[][2] = {{"-", "->"}, {"<-", "-"}, {"-", "-"}};
  const char* const items[] = {
      " RETURN count(*) AS n, sum(a.age) AS s, min(a.name) AS m",
      " RETURN count(e) AS n, sum(e.age) AS s, max(e.name) AS m",
      " RETURN a.name AS k, count(*) AS n, sum(e.age) AS s ORDER BY k",
  };
  std::vector<std::string> texts;
  for (std::size_t mix = 0; mix < 81; ++mix) {
    std::string text = "MATCH (a)";
    std::size_t m = mix;
    for (std::size_t i = 0; i < 4; ++i, m /= 3) {
      const auto& arrow = arrows[m % 3];
      text += std::string(arrow[0]) + (mix % 2 == 0 ? "[:Friend]" : "[]") + arrow[1] + "(" +
              static_cast<char>('b' + i) + ")";
    }
    for (const char* item : items) texts.push_back(text + item);
  }
  for (const auto make : {make_corners, make_repeats}) {
    core::GraphStore graph;
    make(graph);
    expect_folded_alike_on_the_pool(graph, texts);
  }
}

// A node with far more relationships than its neighbours (its walks to them sought among its
// many, not merged), in triangles and mutual pairs with them and with a self-loop: four steps
// each way give the plain rows' answers on one thread and on the pool.
TEST(FoldedChain, AHubAmongFewGivesThePlainAnswers) {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 41; ++i) {
    ids.push_back(graph.create_node({"User"}, core::PropertyMap{{"age", std::int64_t{i}}}));
  }
  const auto rel = [&](int a, int b) { graph.create_edge(ids[a], ids[b], "Friend", {}); };
  for (int i = 1; i <= 40; ++i) {
    rel(0, i);
    if (i % 3 == 0) rel(i, 0);                // mutual with the hub
    if (i % 5 == 0 && i < 40) rel(i, i + 1);  // a triangle with the hub
  }
  rel(0, 0);
  rel(7, 8);
  rel(7, 8);  // parallel, away from the hub
  const char* const cases[] = {
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e) RETURN count(*) AS n, sum(c.age) AS s",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d)<-[]-(e) RETURN count(*) AS n, max(d.age) AS m",
      "MATCH (a)-[]-(b)-[]->(c)-[]->(d)-[]-(e) RETURN count(*) AS n, min(b.age) AS m",
      "MATCH (a)<-[]-(b)-[]-(c)<-[]-(d)-[]->(e) RETURN count(*) AS n, sum(e.age) AS s",
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d) RETURN count(*) AS n, sum(b.age) AS s",
  };
  expect_folded_alike_on_the_pool(graph,
                                  std::vector<std::string>(std::begin(cases), std::end(cases)));
}

// Steps with Filters of their own (a relationship's property, a comparison of the step's two
// nodes) and an OPTIONAL step with one: their answers asked on the pool's workers before the
// levels are walked there, each relationship's answer the one the plain rows get.
TEST(FoldedChain, StepFiltersAskedOnThePoolGiveThePlainAnswers) {
  core::GraphStore graph;
  make_corners(graph);
  const char* const cases[] = {
      "MATCH (a)-[r1]-(b)-[]-(c)-[r3]-(d) WHERE r1.since > 2004 AND r3.since IS NULL RETURN "
      "count(*) AS n, sum(d.age) AS s",
      "MATCH (a)-[]->(b)-[]-(c)-[]->(d) WHERE a.age < b.age AND c.age >= d.age RETURN "
      "count(*) AS n, max(c.age) AS m",
      "MATCH (a)-[]-(b) WHERE a <> b OPTIONAL MATCH (b)-[]->(o) RETURN b.age AS k, count(*) AS n",
      "MATCH (a)-[r]-(b) WHERE r.since % 2 = 1 OPTIONAL MATCH (b)-[q]->(o) WHERE q.since > 2003 "
      "RETURN count(o) AS c, count(*) AS n",
      "MATCH (a)-[]->(b)-[]-(c)-[]-(d) WHERE a.age > b.age OPTIONAL MATCH (d)<-[q]-(o) WHERE "
      "q.since IS NOT NULL RETURN count(*) AS n, sum(o.age) AS s",
  };
  expect_folded_alike_on_the_pool(graph,
                                  std::vector<std::string>(std::begin(cases), std::end(cases)));
}

// Grouped by another node than the aggregates read, a node whose every path takes a relationship
// twice makes no group: x->y with a self-loop on y, beside a plain path p->q->r->s.
TEST(FoldedChain, NodesWhosePathsAllRepeatARelationshipMakeNoGroup) {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  for (const char* name : {"x", "y", "p", "q", "r", "s"}) {
    ids.push_back(graph.create_node({"User"}, core::PropertyMap{{"name", std::string(name)}}));
  }
  for (const auto& [a, b] : {std::pair{0, 1}, {1, 1}, {2, 3}, {3, 4}, {4, 5}}) {
    graph.create_edge(ids[a], ids[b], "Friend", {});
  }
  const char* const cases[] = {
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN a.name AS k, count(d) AS n, max(d.name) AS m",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN d.name AS k, count(*) AS n, min(a.name) AS m",
  };
  expect_folded_as_the_plain_rows(graph, cases);
}

// Items showing only which nodes have paths (DISTINCT aggregates, the least and the greatest
// value) take each node the level tables reach once a path through it is found: a node whose
// every path takes a relationship twice (x beside the self-loop on y; the corners' self-loops
// and parallel pair) shows nowhere, however many paths the tables count through it.
TEST(FoldedChain, ItemsShowingOnlyWhichNodesHavePathsTakeTheNodesWithOne) {
  const char* const cases[] = {
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN count(DISTINCT a) AS n, min(a.name) AS lo, "
      "max(b.name) AS hi, count(DISTINCT c.name) AS c",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) RETURN count(DISTINCT c) AS n, sum(DISTINCT e.age) "
      "AS s, max(a.name) AS m",
      "MATCH (a)-[]->(b)<-[]-(c)-[]-(d) RETURN min(b.age) AS lo, max(b.age) AS hi, "
      "avg(DISTINCT d.age) AS v",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN c.age AS k, count(DISTINCT c) AS n, max(c.name) AS m",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE c.age > 30 OPTIONAL MATCH (b)-[]->(o) RETURN "
      "max(b.name) AS m, count(DISTINCT o) AS d",
      "MATCH (a)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) WHERE a.age < b.age RETURN "
      "min(d.name) AS m, count(DISTINCT b) AS n",
      // Beside an item needing the number of paths.
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN count(DISTINCT a) AS n, count(*) AS all, "
      "sum(d.age) AS s",
  };
  for (const bool corners : {true, false}) {
    core::GraphStore graph;
    if (corners) {
      make_corners(graph);
    } else {
      std::vector<std::uint64_t> ids;
      for (const char* name : {"x", "y", "p", "q", "r", "s"}) {
        ids.push_back(graph.create_node({"User"}, core::PropertyMap{{"name", std::string(name)}}));
      }
      for (const auto& [a, b] : {std::pair{0, 1}, {1, 1}, {2, 3}, {3, 4}, {4, 5}}) {
        graph.create_edge(ids[a], ids[b], "Friend", {});
      }
    }
    expect_folded_as_the_plain_rows(graph, cases);
  }
}

// The rows of nodes (or of OPTIONAL ends) whose aggregated values are alike weigh as one: equal
// integers, strings and booleans do. Where a float meets min or max (35 and 35.0 are equal, the one
// met first shows) or a DISTINCT collection shows the rows' order, the plain rows answer.
TEST(FoldedChain, NodesOfAlikeValuesGiveThePlainAnswers) {
  const char* const cases[] = {
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN a.name AS k, max(d.v) AS m, min(d.v) AS n, "
      "count(d.v) AS c, count(DISTINCT d.v) AS e, sum(d.age) AS s, count(*) AS all",
      "MATCH (a)-[]->(b)-[]-(c) RETURN c.age AS k, min(a.v) AS n, max(a.v) AS m, avg(a.age) AS v",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN max(b.v) AS m, count(DISTINCT b.v) AS d, "
      "count(b) AS n",
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d) RETURN a.name AS k, collect(DISTINCT d.name) AS m",
      // The OPTIONAL step's ends alike for their values, per node grouped by it or all together
      // (a count of the rows beside them reading nothing).
      "MATCH (a)-[]-(b) OPTIONAL MATCH (b)-[]-(o) RETURN b.name AS k, max(o.v) AS m, "
      "min(o.v) AS n, count(o.v) AS c, count(DISTINCT o.v) AS e, sum(o.age) AS s, count(b) AS all",
      "MATCH (a)-[]->(b)-[]-(c) OPTIONAL MATCH (c)<-[]-(o) RETURN max(o.v) AS m, count(c) AS n, "
      "count(DISTINCT o.v) AS d, count(o) AS c",
      "MATCH (a)-[]-(b)-[]-(c) OPTIONAL MATCH (c)-[]->(o) RETURN c.age AS k, count(o) AS n, "
      "min(o.v) AS m, count(*) AS all",
  };
  for (const bool with_float : {false, true}) {
    core::GraphStore graph;
    make_corners(graph);
    testing::run_statement(graph, std::string("MATCH (n) SET n.v = CASE n.name WHEN 'a' THEN 35 "
                                              "WHEN 'b' THEN ") +
                                      (with_float ? "35.0" : "35") +
                                      " WHEN 'c' THEN 'x' WHEN 'd' THEN true WHEN 'e' THEN 35 "
                                      "WHEN 'f' THEN 'x' ELSE null END");
    for (const char* text : cases) {
      const std::string expected = testing::run_statement(
          graph, text,
          {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
      ASSERT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
      const bool collects = std::string(text).find("collect") != std::string::npos;
      for (const bool shortcuts : {true, false}) {
        testing::RunOptions engine;
        engine.shortcuts = shortcuts;
        EXPECT_EQ(testing::run_statement(graph, text, engine), expected) << text;
        if (!with_float && !collects) {
          EXPECT_TRUE(folded(graph, text, shortcuts)) << "not counted: " << text;
        }
      }
    }
  }
}

// A position of many nodes, most of values of their own and some repeating values met before
// them (and a float among them, or not): the rows of their classes and of single nodes after give
// the plain answers, or the plain rows answer (a float found before the rows go in, or by the
// plain sums after).
TEST(FoldedChain, ManyNodesOfTheirOwnValuesGiveThePlainAnswers) {
  const char* const cases[] = {
      "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN sum(b.v) AS s, count(DISTINCT b.v) AS d, "
      "min(b.v) AS lo, max(b.v) AS hi, count(b.v) AS n, count(*) AS all",
      "MATCH (a)-[:R]->(b)<-[:R]-(c) RETURN avg(c.v) AS m, count(DISTINCT c.v) AS d",
      "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN sum(c.v) AS s, count(*) AS n",
  };
  for (const bool with_float : {false, true}) {
    core::GraphStore graph;
    constexpr int kNodes = 6000;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < kNodes; ++i) {
      core::PropertyMap props;
      if (i % 997 != 5) {
        if (with_float && i == 5500) {
          props.emplace("v", 2.5);
        } else {
          props.emplace("v", std::int64_t{i < 5000 ? i : i % 100});
        }
      }
      ids.push_back(graph.create_node({"User"}, std::move(props)));
    }
    for (int i = 0; i < kNodes; ++i) {
      graph.create_edge(ids[i], ids[(i + 1) % kNodes], "R", {});
      graph.create_edge(ids[i], ids[(i * 7 + 3) % kNodes], "R", {});
    }
    // A float among the totals: the plain rows answer.
    expect_folded_as_the_plain_rows(graph, cases, !with_float);
  }
}

// A conjunction with a part that raises on some node: the answer, or the error, is the plain
// rows' whether or not their rows meet that node.
TEST(FoldedChain, ConjunctionsRaiseWhereThePlainRowsDo) {
  const char* const text =
      "MATCH (a:Admin)-[]-(b)-[]-(c)-[r3]-(d) WHERE d.age % 3 = 2 AND r3.since IS NULL RETURN "
      "b.age AS k, count(*) AS n";
  const char* const giving_no_truth =
      "MATCH (a:Admin)-[]-(b)-[]-(c)-[r3]-(d) WHERE d.age % 3 AND r3.since IS NULL RETURN "
      "count(*) AS n";
  for (const bool reached : {false, true}) {
    core::GraphStore graph;
    make_corners(graph);
    const std::uint64_t odd =
        graph.create_node({"User"}, core::PropertyMap{{"age", std::string("old")}});
    // Met by the plain rows over a relationship the other part refuses.
    if (reached) {
      graph.create_edge(graph.all_node_ids()[1], odd, "Friend",
                        core::PropertyMap{{"since", std::int64_t{2000}}});
    }
    for (const char* q : {text, giving_no_truth}) {
      const std::string expected = testing::run_statement(
          graph, q,
          {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
      if (reached) {
        EXPECT_EQ(expected.rfind("error:", 0), 0u) << q << "\n" << expected;
      }
      for (const bool shortcuts : {true, false}) {
        testing::RunOptions engine;
        engine.shortcuts = shortcuts;
        EXPECT_EQ(testing::run_statement(graph, q, engine), expected) << q;
      }
      // The parts asked of every node and relationship on the pool's workers.
      const std::uint64_t least = operators::folded_chain_parallel_work();
      operators::folded_chain_parallel_work() = 0;
      EXPECT_EQ(testing::run_statement(graph, q), expected) << q << " on the pool";
      operators::folded_chain_parallel_work() = least;
    }
  }
}

// A Filter comparing two neighbouring nodes is asked of the relationship between them, its two
// ends bound: over a step going one way whichever the comparison, over a step going either way
// only where swapping the two leaves it as it is (a = b, a <> b). The ages give ties (b and d,
// the self-loops) and a node without one (f, its self-loop comparing null with null).
TEST(FoldedChain, FiltersComparingNeighbouringNodesAreAskedOfTheStepBetweenThem) {
  core::GraphStore graph;
  make_corners(graph);
  struct Case {
    const char* text;
    bool counted;  // answered by the fold
  };
  const Case cases[] = {
      {"MATCH (a)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) WHERE a.age < b.age RETURN "
       "count(*) AS n, max(d.age) AS m",
       true},
      {"MATCH (a)<-[]-(b)-[]-(c)-[]-(d) WHERE a.age > b.age AND c.age <> d.age RETURN b.name AS "
       "k, count(*) AS n, sum(c.age) AS s",
       true},
      {"MATCH (a)<-[:Friend]-(b)<-[:Friend]-(c)<-[:Friend]-(d) WHERE c.name < d.name RETURN "
       "a.name AS k, count(d) AS n, min(b.age) AS m",
       true},
      // Equal nodes: only over self-loops.
      {"MATCH (a)-[]->(b)-[]-(c)-[]-(d) WHERE a = b RETURN count(*) AS n, count(DISTINCT c) AS d",
       true},
      {"MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE b.age = c.age OR c = b RETURN d.name AS k, "
       "count(*) AS n",
       false},
      {"MATCH (a)-[]-(b)-[]-(c) WHERE b.age = c.age OPTIONAL MATCH (c)-[]->(o) RETURN "
       "count(*) AS n, max(o.age) AS m, count(o) AS c",
       true},
      {"MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE c <> b AND d.age <> c.age RETURN a.age AS k, "
       "count(*) AS n, count(DISTINCT d) AS e",
       true},
      // The same Filter read each way round, on two steps.
      {"MATCH (a)-[]->(b)-[]->(c)<-[]-(d) WHERE a.age <= b.age AND d.age >= c.age RETURN "
       "c.name AS k, count(*) AS n",
       true},
      // One step: the plain rows in chunks answer first.
      {"MATCH (a)<-[:Friend]-(b) WHERE a.age = b.age OPTIONAL MATCH (b)-[]-(o) RETURN "
       "count(b) AS n, count(o) AS c",
       false},
      // Not read over a step: an order over a step going either way, nodes apart, a Filter with
      // a part that may raise (asked of every relationship first, it would lack its nodes).
      {"MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE a.age < b.age RETURN count(*) AS n", false},
      {"MATCH (a)-[]->(b)-[]->(c)-[]->(d) WHERE a.age < c.age RETURN count(*) AS n", false},
      {"MATCH (a)-[]->(b)-[]->(c)-[]->(d) WHERE a.age % 7 = 6 AND a.age < b.age RETURN "
       "count(*) AS n",
       false},
  };
  for (const Case& c : cases) {
    const std::string expected = testing::run_statement(
        graph, c.text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    ASSERT_NE(expected.rfind("error:", 0), 0u) << c.text << "\n" << expected;
    for (const bool shortcuts : {true, false}) {
      testing::RunOptions engine;
      engine.shortcuts = shortcuts;
      EXPECT_EQ(testing::run_statement(graph, c.text, engine), expected) << c.text;
      if (c.counted) {
        EXPECT_TRUE(folded(graph, c.text, shortcuts)) << "not counted: " << c.text;
      }
    }
  }
  // A comparison raising on a pair the plain rows meet raises there too: b and d are 35.
  const char* const raising =
      "MATCH (a)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(d) WHERE a.age / (b.age - 35) > 0 "
      "RETURN count(*) AS n";
  const std::string expected = testing::run_statement(
      graph, raising,
      {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
  EXPECT_EQ(expected.rfind("error:", 0), 0u) << expected;
  EXPECT_EQ(testing::run_statement(graph, raising, {}), expected);
}

// A comparison of a property of a step's two nodes is answered from each node's value read once
// where both hold integers or one is missing; values of other kinds (a float between two
// integers, a string, a boolean) are compared as the Filter stands. Each comparison either way
// round, of one key or two, of a key no node has, two on one step and on two steps: the plain
// rows' answers on one thread and on the pool.
TEST(FoldedChain, ComparedNeighboursOfEveryKindGiveThePlainAnswersOnThePoolToo) {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  const std::vector<std::optional<core::PropertyValue>> ages = {
      std::int64_t{20}, std::int64_t{35}, 35.5, std::string("50"),
      std::nullopt,     std::int64_t{61}, true, std::int64_t{35}};
  for (std::size_t i = 0; i < ages.size(); ++i) {
    core::PropertyMap props{{"name", std::string(1, static_cast<char>('a' + i))},
                            {"rank", static_cast<std::int64_t>((i * 5) % 8)}};
    if (ages[i]) props.emplace("age", *ages[i]);
    ids.push_back(graph.create_node({"User"}, std::move(props)));
  }
  // Mutual pairs, a parallel pair, self-loops, and every node with a way on.
  const int rels[][2] = {{0, 1}, {1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 2}, {3, 3}, {3, 4},
                         {4, 5}, {5, 6}, {6, 7}, {7, 0}, {7, 7}, {2, 7}, {5, 1}, {6, 2}};
  for (const auto& [a, b] : rels) graph.create_edge(ids[a], ids[b], "Friend", {});
  const char* const cases[] = {
      "MATCH (a)-[]->(b)-[]->(c)-[]->(d) WHERE a.age < b.age RETURN count(*) AS n, "
      "sum(d.rank) AS s",
      "MATCH (a)-[]->(b)<-[]-(c)-[]->(d) WHERE b.age >= a.age AND c.age <> d.age RETURN "
      "b.name AS k, count(*) AS n",
      "MATCH (a)<-[]-(b)-[]-(c)-[]->(d) WHERE a.rank > b.age AND c.age = d.age RETURN "
      "count(*) AS n, max(a.rank) AS m",
      "MATCH (a)-[]->(b)-[]->(c)<-[]-(d) WHERE a.rank <= b.rank AND a.age < b.age AND "
      "c.rank <> d.rank RETURN d.rank AS k, count(*) AS n, count(DISTINCT a) AS e",
      "MATCH (a)-[]->(b)-[]-(c)-[]-(d) WHERE a.height < b.age RETURN count(*) AS n",
      "MATCH (a)-[]-(b)-[]-(c)<-[]-(d) WHERE b.name <> c.name AND c.rank < d.rank RETURN "
      "a.name AS k, count(*) AS n, min(d.age) AS m",
  };
  expect_folded_alike_on_the_pool(graph,
                                  std::vector<std::string>(std::begin(cases), std::end(cases)));
}

// A parallel pipeline hands each worker a chunk of the scanned node's ids: the chunks' counts add
// up to the whole count, also where the chain is walked from another end than the scanned one.
TEST(FoldedChain, ChunksOfTheScannedIdsAddUpToTheWholeCount) {
  core::GraphStore graph;
  make_corners(graph);
  const char* const queries[] = {
      "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-[]-(e) RETURN count(*) AS c",
      "MATCH (a)-[]-(x)-[]-(b)-[]-(c)-[]-(d) WHERE x.age > 30 RETURN count(DISTINCT b) AS c",
  };
  for (const char* text : queries) {
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    const executor::CompiledQuery compiled = executor::compile_query(text, graph);
    frame::FrameLayout layout;
    executor::bind_plan_variables(compiled.plan, layout);
    const auto count_of = [&](std::optional<std::vector<std::uint64_t>> seeds) {
      if (seeds) eval::place_seed_ids(std::move(*seeds));
      auto op = operators::build_operator(compiled.plan);
      const auto rows = operators::drain_operator(*op, graph, layout);
      EXPECT_EQ(rows.size(), 1u) << text;
      return rows.empty() ? -1 : frame::slot_to_value(rows[0][*layout.slot_of("c")]).as_int();
    };
    const std::uint64_t runs = operators::folded_chain_runs();
    const std::int64_t whole = count_of(std::nullopt);
    EXPECT_EQ(operators::folded_chain_runs(), runs + 1) << text;
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    EXPECT_EQ("(" + std::to_string(whole) + ";)", expected) << text;
    if (std::string(text).find("DISTINCT") != std::string::npos) continue;
    const std::vector<std::uint64_t> ids = graph.all_node_ids();
    EXPECT_EQ(testing::sum_over_pieces(ids, 3, count_of), whole) << text;
  }
}

// A graph of `n` :User nodes (id, name and age, some without one) whose relationships make the
// corners relationship uniqueness meets often: three :Friend relationships out of each node to
// nodes drawn from a fixed sequence, and every few nodes a mutual pair, a relationship parallel
// to another and a self-loop.
void make_tangle(core::GraphStore& graph, std::size_t n) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < n; ++i) {
    core::PropertyMap props{{"id", static_cast<std::int64_t>(i)},
                            {"name", "u" + std::to_string(i % (n - 7))}};
    if (i % 9 != 4) props.emplace("age", static_cast<std::int64_t>(18 + i * 7 % 50));
    ids.push_back(graph.create_node({"User"}, std::move(props)));
  }
  std::uint64_t seed = 12345;
  const auto draw = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  const auto rel = [&](std::size_t a, std::size_t b) {
    graph.create_edge(ids[a], ids[b], "Friend", {});
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (int r = 0; r < 3; ++r) rel(i, draw());
    if (i % 7 == 0) rel(i, (i + 1) % n), rel((i + 1) % n, i);   // mutual
    if (i % 11 == 0) rel(i, (i + 5) % n), rel(i, (i + 5) % n);  // parallel
    if (i % 13 == 0) rel(i, i);
  }
}

// Grouped by a key of one node each (far more groups than a table of the groups met on from
// every node could hold), at the scanned end, next to it or far from it, from either end of the
// chain: the groups come in the order the plain rows first meet them, found level by level,
// where a node's first path may take a relationship again (parallel ones, mutual pairs and
// self-loops) and a later one is looked for.
TEST(FoldedChain, ManyGroupsComeInThePlainRowsOrderLevelByLevel) {
  core::GraphStore graph;
  make_tangle(graph, 1500);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b)<-[:Friend]-()<-[:Friend]-() RETURN b.id AS k, "
      "count(DISTINCT b) AS n",
      "MATCH (a:User)-[:Friend]-()<-[:Friend]-()<-[:Friend]-(d) RETURN d.id AS k, "
      "sum(DISTINCT d.age) AS s",
      "MATCH (a:User)-[]-(b)-[]-(c)-[]-(d) RETURN c.name AS k, count(*) AS n, max(c.age) AS m",
      "MATCH (a:User)-[]-(b)-[]-(c)-[]-(d) RETURN a.id AS k, count(DISTINCT a) AS n",
      "MATCH (a:User)-[]->()-[]->(c)-[]->()<-[]-(e) RETURN e.id AS k, count(e.name) AS n",
      "MATCH (a:User)-[]-(b)-[]->(c)-[]-(d)<-[]-(e) RETURN b.name AS k, min(b.age) AS m",
      "MATCH (a)-[]->(b)-[]-(c)<-[]-(d:User) WHERE d.age > 30 RETURN a.id AS k, "
      "count(DISTINCT a) AS n",
      // Each group's starts walked from the far end, the order found from the scan.
      "MATCH (a:User)-[]-(b)<-[]-(:User)-[]->(d:User) WHERE d.age >= 20 RETURN d.id AS k, "
      "sum(DISTINCT b.age) AS s",
      "MATCH (a:User)<-[]-()-[]->(c)-[]->(d:User) RETURN d.name AS k, min(c.age) AS m",
  };
  const std::uint64_t steps = operators::folded_groups_walked_steps();
  for (const char* text : cases) {
    const std::string expected = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
    ASSERT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
    // Level by level only (on one thread, and asking on the pool's workers whether the paths
    // found go on), walked in the plain order only, and as it comes.
    const std::uint64_t least = operators::folded_chain_parallel_work();
    for (const std::uint64_t walked :
         {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}, steps}) {
      operators::folded_groups_walked_steps() = walked == 1 ? 0 : walked;
      operators::folded_chain_parallel_work() = walked == 1 ? 0 : least;
      const std::uint64_t ordered = operators::folded_groups_ordered_by_levels();
      EXPECT_EQ(testing::run_statement(graph, text), expected) << text << " walked " << walked;
      EXPECT_TRUE(folded(graph, text, true)) << "not counted: " << text;
      EXPECT_EQ(operators::folded_groups_ordered_by_levels(), ordered + 2) << text;
    }
    operators::folded_chain_parallel_work() = least;
  }
  operators::folded_groups_walked_steps() = steps;
}

// The levels' steps listed on the pool's workers, a range of paths each, and offered in the
// paths' order: the groups in the order the plain rows walked from the plan's scan meet them
// (the walk in their order the oracle, the plan's scan perhaps not the unoptimised plan's), on
// one thread and on the pool, where the steps' or the positions' Filters are asked on the
// workers, a second path goes on over the relationship its node's first arrived over (mutual
// pairs, parallel relationships, self-loops), the key sits at an end or in the middle, and an
// OPTIONAL step follows.
TEST(FoldedChain, ManyGroupsComeInThePlainRowsOrderWithTheLevelsOnThePool) {
  core::GraphStore graph;
  make_tangle(graph, 1500);
  const char* const cases[] = {
      "MATCH (a:User)-[]->(b)-[:Friend]->(c:User) WHERE b.age < c.age AND c.age >= 40 "
      "RETURN a.id AS k, count(c) AS n",
      "MATCH (a:User)-[:Friend]->(b:User) WHERE b.id < a.id AND b.age < 41 "
      "OPTIONAL MATCH (b)<-[]-(o) WHERE o.age > 30 RETURN a.id AS k, count(b) AS n",
      "MATCH (a:User)<-[]-(b)-[]-(c)<-[]-(d) WHERE b.age % 2 = 0 RETURN c.id AS k, "
      "count(*) AS n",
      "MATCH (a:User)-[]-(b)<-[]-(c)-[]->(d)-[]-(e) WHERE e.age IS NULL RETURN d.id AS k, "
      "sum(DISTINCT b.age) AS s",
      "MATCH (a:User)<-[r:Friend]-()-[:Friend]->()<-[]-(d)<-[:Friend]-(e) WHERE "
      "a.age IS NULL AND type(r) = 'Friend' AND d.age IS NOT NULL RETURN e.id AS k, "
      "sum(d.age) AS s",
      "MATCH (a:User)-[]-(b)-[]-(c) WHERE a.age > 20 RETURN c.id AS k, min(b.age) AS m",
  };
  const std::uint64_t steps = operators::folded_groups_walked_steps();
  const std::uint64_t least = operators::folded_chain_parallel_work();
  for (const char* text : cases) {
    const std::string plain = testing::run_statement(
        graph, text,
        {.optimize = false, .shortcuts = false, .sorted = true, .timeout_ms = std::nullopt});
    ASSERT_NE(plain.rfind("error:", 0), 0u) << text << "\n" << plain;
    operators::folded_groups_walked_steps() = ~std::uint64_t{0};
    operators::folded_chain_parallel_work() = ~std::uint64_t{0};
    const std::string expected = testing::run_statement(graph, text);
    EXPECT_EQ(testing::run_statement(graph, text, {.sorted = true}), plain) << text;
    operators::folded_groups_walked_steps() = 0;
    for (const std::uint64_t work : {~std::uint64_t{0}, std::uint64_t{0}}) {
      operators::folded_chain_parallel_work() = work;
      const std::uint64_t ordered = operators::folded_groups_ordered_by_levels();
      EXPECT_EQ(testing::run_statement(graph, text), expected) << text << " work " << work;
      EXPECT_GT(operators::folded_groups_ordered_by_levels(), ordered) << text;
    }
  }
  operators::folded_chain_parallel_work() = least;
  operators::folded_groups_walked_steps() = steps;
}

// The statement's answer as the unoptimised plan gives it, with or without the shortcuts and on
// one thread or with every level and repeat walked on the pool's workers, and whether the fold
// answered it each time (`by_fold`). The plain answer may be an error: the engine's is the same.
// With `apart`, each sum is counted apart too, after the paths counted plainly, or one beside
// them in each count.
void expect_plain_answer(const core::GraphAccess& graph, const std::string& text, bool by_fold,
                         bool apart = false) {
  const std::string expected = testing::run_statement(
      graph, text,
      {.optimize = false, .shortcuts = false, .sorted = false, .timeout_ms = std::nullopt});
  const std::uint64_t least = operators::folded_chain_parallel_work();
  const std::size_t packed = operators::folded_chain_packed_sums();
  for (const std::size_t most : {packed, std::size_t{0}, std::size_t{1}}) {
    if (most != packed && !apart) break;
    operators::folded_chain_packed_sums() = most;
    const std::string counted = " packed " + std::to_string(most);
    if (most != packed) {
      EXPECT_EQ(testing::run_statement(graph, text), expected) << text << counted;
      EXPECT_EQ(folded(graph, text.c_str(), true), by_fold) << text << counted;
    }
  }
  operators::folded_chain_packed_sums() = packed;
  for (const std::uint64_t work : {least, std::uint64_t{0}}) {
    operators::folded_chain_parallel_work() = work;
    for (const bool shortcuts : {true, false}) {
      testing::RunOptions engine;
      engine.shortcuts = shortcuts;
      EXPECT_EQ(testing::run_statement(graph, text, engine), expected)
          << text << " work " << work << " shortcuts " << shortcuts;
      if (work == least) {
        bool answered = false;
        try {
          answered = folded(graph, text.c_str(), shortcuts);
        } catch (const CypherError&) {
          answered = false;  // the plain rows raised
        }
        EXPECT_EQ(answered, by_fold) << "counted or not as expected: " << text;
      }
    }
  }
  operators::folded_chain_parallel_work() = least;
}

// Counts, sums and averages of one node's values grouped by another node's key, for more groups
// than are counted one by one (a key of each node of the tangle): chains of two to four steps
// each way, with mutual pairs, parallel relationships and self-loops (the repeats taken off
// weighing the values too), and an OPTIONAL step multiplying the paths at a node of the chain or
// at the node summed. Values negative and positive, some nodes without one.
TEST(FoldedChain, SumsOverThePathsOfManyGroupsWeighTheSummedNodes) {
  core::GraphStore graph;
  make_tangle(graph, 300);
  testing::run_statement(graph, "MATCH (n) WHERE n.id % 5 <> 3 SET n.v = (n.id * 37) % 23 - 11");
  struct Chain {
    const char* match;
    const char* names;  // the chain's nodes, in order
  };
  const Chain chains[] = {
      {"MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c)", "abc"},
      {"MATCH (a)<-[]-(b)<-[]-(c)", "abc"},
      {"MATCH (a)-[]-(b)-[]-(c)-[]-(d)", "abcd"},
      {"MATCH (a)<-[]-(b)-[]->(c)-[]-(d) WHERE a.age > 20 AND d.age < 60", "abcd"},
      {"MATCH (a)-[]-(b)-[]->(c)<-[]-(d)-[]-(e)", "abcde"},
      {"MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e)", "abcde"},
      // A Filter on a step's relationship, asked by the repeats too.
      {"MATCH (a)-[]-(b)-[]->(c)<-[]-(d)-[]-(e) WHERE c.id < d.id", "abcde"},
      {"MATCH (a)-[]-(b)-[]-(c) OPTIONAL MATCH (b)-[]->(o) WHERE o.age > 40", "abc"},
      {"MATCH (a)-[]->(b)-[]-(c)-[]-(d) OPTIONAL MATCH (d)<-[]-(o)", "abcd"},
  };
  for (const Chain& chain : chains) {
    const std::string names = chain.names;
    // The keys at either end or inside, the values at another position.
    const std::pair<char, char> uses[] = {{names.front(), names.back()},
                                          {names.back(), names.front()},
                                          {names[1], names.back()},
                                          {names.front(), names[names.size() / 2]}};
    for (const auto& [k, v] : uses) {
      const std::string key = std::string(1, k), at = std::string(1, v);
      expect_plain_answer(graph,
                          std::string(chain.match) + " RETURN " + key +
                              ".id AS k, count(*) AS n, count(" + at + ".v) AS c, sum(" + at +
                              ".v) AS s, avg(" + at + ".v) AS m, sum(" + at + ".age) AS t",
                          true, true);
    }
    // Groups of two nodes (names repeat), and the keys' own node summed beside another.
    const std::string last = std::string(1, names.back());
    expect_plain_answer(graph,
                        std::string(chain.match) + " RETURN a.name AS k, sum(" + last +
                            ".v) AS s, count(" + last +
                            ") AS n, sum(a.v) AS own, avg(a.age) AS mine, "
                            "avg(b.age) AS m",
                        true);
  }
}

// Counts, sums and averages of the OPTIONAL step's end grouped by a node of the chain, for more
// groups than are counted one by one: each node the step hangs off gives its matches' values
// (none, one or many; a hub with many, nulls among them; an expression seen over a null end too)
// to every path through it, beside parts whose paths the matches multiply. The step off either
// end or a middle node, the keys elsewhere, Filters on its end and relationship. A node's matches
// summing past 64 bits, or a float among them, leave the sums to the plain rows.
TEST(FoldedChain, SumsOfTheOptionalEndsWeighTheNodesTheyHangOff) {
  core::GraphStore graph;
  make_tangle(graph, 300);
  testing::run_statement(graph, "MATCH (n) WHERE n.id % 5 <> 3 SET n.v = (n.id * 37) % 23 - 11");
  testing::run_statement(graph,
                         "MATCH (h:User {id: 0}), (u:User) WHERE u.id % 3 = 1 "
                         "CREATE (h)-[:Friend]->(u)");
  testing::run_statement(graph,
                         "MATCH (n) SET n.big = 4611686018427387904, n.f = CASE WHEN n.id % 10 IN "
                         "[3, 4] THEN 2.5 ELSE n.id END");
  struct Case {
    const char* match;
    const char* keys;  // the keys' node, and the node the items beside the step's end read
    bool by_fold;
  };
  const Case chains[] = {
      {"MATCH (a:User)-[:Friend]->(b)-[:Friend]-(c) OPTIONAL MATCH (c)-[]->(o)", "ab", true},
      {"MATCH (a)<-[]-(b)<-[]-(c) OPTIONAL MATCH (a)<-[]-(o:User) WHERE o.age > 40", "cb", true},
      {"MATCH (a)-[]-(b)-[]-(c)-[]-(d) OPTIONAL MATCH (b)-[]-(o) WHERE o.v < 0", "da", true},
      {"MATCH (a)-[]->(b)-[]->(c)<-[]-(d) OPTIONAL MATCH (c)<-[r:Friend]-(o) "
       "WHERE o.id % 4 = 1",
       "bd", true},
      {"MATCH (a)-[]->(b)-[]-(c)-[]->(d) OPTIONAL MATCH (d)-[]->(o)", "cb", true},
  };
  const std::pair<const char*, bool> items[] = {
      {"count(o) AS n, count(o.v) AS c, sum(o.v) AS s, avg(o.v) AS m", true},
      {"count(*) AS p, sum(coalesce(o.v, 100)) AS z, sum(X.v) AS t, avg(X.age) AS xa", true},
      {"avg(o.age) AS m, count(X.v) AS c", true},
      // A node's matches past 64 bits; a float among them.
      {"sum(o.big) AS s", false},
      {"avg(o.f) AS m, count(o.f) AS c", false},
  };
  for (const Case& chain : chains) {
    for (const auto& [item, by_fold] : items) {
      std::string text =
          std::string(chain.match) + " RETURN " + chain.keys[0] + ".id AS k, " + item;
      for (std::size_t at; (at = text.find('X')) != std::string::npos;) text[at] = chain.keys[1];
      expect_plain_answer(graph, text, chain.by_fold && by_fold, by_fold);
    }
  }
}

// Where a group's sum could leave the 64-bit range the plain rows answer (raising on an overflow,
// or not where the values cancel), as they do for a float among the values summed or averaged
// (whose total depends on the rows' order) and for a value a sum refuses; counts of such values
// still weigh.
TEST(FoldedChain, SumsThatCouldOverflowOrMeetAFloatAreLeftToThePlainRows) {
  core::GraphStore graph;
  make_tangle(graph, 300);
  testing::run_statement(graph,
                         "MATCH (n) SET n.big = 4611686018427387904, n.wide = n.id * "
                         "1099511627776, n.half = CASE n.id % 2 WHEN "
                         "0 THEN 3074457345618258602 ELSE -3074457345618258602 END, n.f = CASE "
                         "n.id WHEN 17 THEN 2.5 ELSE n.id END, n.s = CASE n.id WHEN 17 THEN 'x' "
                         "ELSE 1 END");
  struct Case {
    const char* text;
    bool by_fold;
  };
  const Case cases[] = {
      // 2^62 over several paths a group: the plain rows raise.
      {"MATCH (a)-[]-(b)-[]-(c) RETURN a.id AS k, sum(c.big) AS s", false},
      // Values of both signs that could overflow together but cancel.
      {"MATCH (a)-[]-(b)-[]-(c) RETURN a.id AS k, sum(c.half) AS s, count(*) AS n", false},
      {"MATCH (a)-[]-(b)-[]-(c) RETURN a.id AS k, avg(c.big) AS m", false},
      // One float, or one string, among the values.
      {"MATCH (a)-[]->(b)-[]->(c)-[]-(d) RETURN d.id AS k, sum(a.f) AS s", false},
      {"MATCH (a)-[]->(b)-[]->(c)-[]-(d) RETURN d.id AS k, avg(a.f) AS m", false},
      {"MATCH (a)-[]->(b)-[]->(c)-[]-(d) RETURN d.id AS k, sum(a.s) AS s", false},
      // Counted, those values weigh alike.
      {"MATCH (a)-[]->(b)-[]->(c)-[]-(d) RETURN d.id AS k, count(a.f) AS n, count(a.s) AS c, "
       "count(a.big) AS b",
       true},
      // No path at all.
      {"MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE d.age > 1000 RETURN a.id AS k, sum(d.v) AS s", true},
      // Far past 32 bits, but within range.
      {"MATCH (a)-[]->(b)-[]-(c) RETURN c.id AS k, sum(a.wide) AS s, sum(b.wide) AS t", true},
  };
  for (const Case& c : cases) expect_plain_answer(graph, c.text, c.by_fold);
}

// Averages of integers whose magnitudes sum past 2^53, where a floating total would round as the
// order of its values adds it: every form divides the exact total, in whatever order and with
// whatever weights its values come.
TEST(FoldedChain, AveragesPastExactFloatsAgreeWithThePlainRows) {
  core::GraphStore graph;
  testing::make_shape_graph(graph, 300, 1500, testing::kShapeSeed, 2.0);
  const char* const cases[] = {
      "MATCH (n:User)-[]-(x)-[]-(m) RETURN n.age AS k, avg(m.age * 1000000000000000) AS v",
      "MATCH (n:User)-[]-(x)-[]-(m) RETURN m.age AS k, avg(n.age * 1000000000000000) AS v",
      "MATCH (n:User)-[]->(x)-[]->(m) RETURN n.age AS a, m.age % 3 AS b, "
      "avg(x.age * 1000000000000000) AS v",
      "MATCH (n:User)-[]->(x)-[]->(m)-[]->(o) RETURN avg(o.age * 1000000000000000) AS v, "
      "count(*) AS c",
  };
  expect_folded_as_the_plain_rows(graph, cases, std::nullopt);
}

}  // namespace
}  // namespace lumivale::cypher
