// Aggregations over chains whose start the plan seeks through an index or by id: every kind of
// seeking leaf, the sought node first, in the middle or last, with an OPTIONAL step or grouping
// keys, gives the unoptimised plan's answer, and the fold answers where the sought nodes' paths
// run together (the plain rows where they hardly do).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/eval/query_context.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_groups.h"
#include "cypher/planner/plan_render.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

constexpr int kCore = 10;
constexpr int kOuter = 100;
constexpr int kLine = 30;
constexpr int kAlone = 400;

// :User nodes with `name`, created in number order, all but the last ones with `id` (their number)
// and `age` (the core's their number, the others' 50 and up, none for every 37th). A dense core
// (0..9: i -> j for every i != j, a self-loop at 5, 1 -> 2 twice), outer nodes (10..109) each with
// two relationships into the core and every tenth one out of it, a line (110..139) of one
// relationship from each node to the next, whose paths never meet, and nodes without relationships
// or properties: few enough sought nodes among them all for the fold to weigh their paths first.
core::GraphStore make_graph(bool composite, bool indexes = true) {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < kCore + kOuter + kLine + kAlone; ++i) {
    core::PropertyMap props{{"name", "u" + std::to_string(i % 7)}};
    if (i < kCore + kOuter + kLine) props.emplace("id", std::int64_t{i});
    if (i < kCore || (i % 37 != 0 && i < kCore + kOuter + kLine)) {
      props.emplace("age", std::int64_t{i < kCore ? i : 50 + i % 50});
    }
    ids.push_back(graph.create_node({"User"}, std::move(props)));
  }
  const auto rel = [&](int a, int b) { graph.create_edge(ids[a], ids[b], "Friend", {}); };
  for (int i = 0; i < kCore; ++i) {
    for (int j = 0; j < kCore; ++j) {
      if (i != j) rel(i, j);
    }
  }
  rel(5, 5);
  rel(1, 2);
  for (int o = kCore; o < kCore + kOuter; ++o) {
    rel(o, o % kCore);
    rel(o, (o * 3 + 1) % kCore);
    if (o % 10 == 0) rel((o / 10) % kCore, o);
  }
  for (int l = kCore + kOuter; l + 1 < kCore + kOuter + kLine; ++l) rel(l, l + 1);
  if (!indexes) return graph;
  graph.create_index("user_id", "User", "id");
  graph.create_index("user_age", "User", "age");
  if (composite) {
    const std::vector<std::string> keys{"id", "age"};
    graph.create_composite_index("user_id_age", "User", keys, false);
  }
  return graph;
}

// How many times this thread's folds answered: per node of a chain, or walked per group.
std::uint64_t fold_runs() {
  return operators::folded_chain_runs() + operators::folded_group_runs();
}

struct SeekRun {
  std::string plan;  // the plan tree
  bool folded = false;
};

// The statement's plan and whether, run on this thread, a fold answered it.
SeekRun run_here(const core::GraphAccess& graph, const std::string& text) {
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  const executor::CompiledQuery compiled = executor::compile_query(text, graph);
  SeekRun run;
  run.plan = planner::render_plan_tree(compiled.plan);
  frame::FrameLayout layout;
  executor::bind_plan_variables(compiled.plan, layout);
  const std::uint64_t before = fold_runs();
  auto op = operators::build_operator(compiled.plan);
  operators::drain_operator(*op, graph, layout);
  run.folded = fold_runs() > before;
  eval::reset_query_thread_state();
  return run;
}

// The statement's answer is the unoptimised plan's (its groups in any order where no ORDER BY
// fixes them, then in the order the optimised plan's plain rows first meet them).
void expect_plain_answer(const core::GraphAccess& graph, const std::string& text) {
  const bool ordered = text.find("ORDER BY") != std::string::npos;
  const std::string expected = testing::run_statement(
      graph, text, {.optimize = false, .shortcuts = false, .sorted = !ordered});
  ASSERT_NE(expected.rfind("error:", 0), 0u) << text << "\n" << expected;
  EXPECT_EQ(testing::run_statement(graph, text, {.sorted = !ordered}), expected) << text;
  if (!ordered) {
    EXPECT_EQ(testing::run_statement(graph, text),
              testing::run_statement(graph, text, {.shortcuts = false}))
        << "groups in the plain rows' order: " << text;
  }
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
  return text;
}

// Each leaf the planner makes for the sought node `s`, with the predicate it comes from.
struct Seek {
  const char* predicate;  // on `s`
  const char* leaf;       // in the plan tree
};
constexpr Seek kSeeks[] = {
    {"s.id = 3", "NodeIndexScan"},
    {"s.age = 5", "NodeIndexScan"},
    {"s.id IN [1, 4, 7, 2500]", "NodeIndexScan"},
    {"s.id >= 2 AND s.id < 6", "NodeIndexRangeScan"},
    {"s.age <= 2", "NodeIndexRangeScan"},
    {"id(s) = 3", "NodeByIdSeek"},
    {"id(s) IN [1, 4, 700]", "NodeByIdSeek"},
    {"id(s) < 4", "NodeByIdRangeScan"},
};

// Chains with the sought node first, in the middle and last, over steps each way, with grouping
// keys or none, an OPTIONAL step, and aggregates over any position.
constexpr const char* kChains[] = {
    "MATCH (s:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]->(c) WHERE {S} "
    "RETURN count(*) AS n, sum(c.age) AS total, max(a.age) AS m",
    "MATCH (s:User)-[:Friend]-(a)-[:Friend]->(b)<-[:Friend]-(c) WHERE {S} "
    "RETURN b.age % 5 AS k, count(*) AS n, count(DISTINCT c) AS d ORDER BY k",
    "MATCH (a)-[:Friend]->(s:User)-[:Friend]->(b)-[:Friend]-(c) WHERE {S} "
    "RETURN a.age % 4 AS k, count(*) AS n, min(c.age) AS m",
    "MATCH (a)-[:Friend]->(b)-[:Friend]->(c)-[:Friend]->(s:User) WHERE {S} "
    "RETURN count(*) AS n, avg(a.age) AS v, count(DISTINCT b) AS d",
    "MATCH (s:User)-[:Friend]->(a)-[:Friend]->(b) WHERE {S} OPTIONAL MATCH (b)-[:Friend]->(o) "
    "RETURN count(*) AS n, count(o) AS c, max(o.age) AS m",
    "MATCH (s:User)<-[:Friend]-(a)-[:Friend]->(b)-[:Friend]->(c) WHERE {S} AND c.age < b.age "
    "RETURN s.id AS k, count(*) AS n",
};

// Every chain from every kind of seek gives the unoptimised plan's answer, from the fold: the
// sought nodes reach the dense core, where their paths run together.
TEST(FoldedSeeds, EverySeekingLeafFoldsIntoThePlainAnswers) {
  const core::GraphStore graph = make_graph(false);
  for (const char* chain : kChains) {
    for (const Seek& seek : kSeeks) {
      const std::string text = replaced(chain, "{S}", seek.predicate);
      const SeekRun run = run_here(graph, text);
      EXPECT_NE(run.plan.find(seek.leaf), std::string::npos) << text << "\n" << run.plan;
      EXPECT_TRUE(run.folded) << text << "\n" << run.plan;
      expect_plain_answer(graph, text);
    }
  }
}

// A composite index's seek, seeks of a value or id listed twice or beside null, and a seek of
// nothing: the plain answers, folded where a node is sought (a seek of nothing has no paths to
// fold: whichever form answers, it answers nothing).
TEST(FoldedSeeds, CompositeAndRepeatedSeeksGiveThePlainAnswers) {
  const core::GraphStore graph = make_graph(true);
  struct Case {
    const char* predicate;
    const char* leaf;
    bool sought;  // a node is sought: the fold answers
  };
  const Case cases[] = {
      {"s.id = 3 AND s.age = 3", "NodeIndexScan", true},
      {"s.id IN [3, 3, 6]", "NodeIndexScan", true},
      {"id(s) IN [3, 3, 6]", "NodeByIdSeek", true},
      {"s.id IN [null, 3]", "NodeIndexScan", true},
      {"s.id = 5000", "NodeIndexScan", false},
  };
  for (const char* chain : kChains) {
    for (const Case& c : cases) {
      const std::string text = replaced(chain, "{S}", c.predicate);
      const SeekRun run = run_here(graph, text);
      EXPECT_NE(run.plan.find(c.leaf), std::string::npos) << text << "\n" << run.plan;
      if (c.sought) EXPECT_TRUE(run.folded) << text << "\n" << run.plan;
      expect_plain_answer(graph, text);
    }
  }
}

// From a few sought nodes on the line, whose paths never meet, the plain rows answer; from as
// many in the core, the fold.
TEST(FoldedSeeds, FewSoughtNodesFoldOnlyWherePathsRunTogether) {
  const core::GraphStore graph = make_graph(false);
  struct Case {
    const char* predicate;
    bool folded;
  };
  const Case cases[] = {
      {"s.id IN [112, 120, 130]", false},
      {"s.id >= 132", false},
      {"s.id IN [4, 6, 8]", true},
      {"s.id < 3", true},
  };
  const char* const chains[] = {
      "MATCH (s:User)-[:Friend]->(a)-[:Friend]->(b)-[:Friend]->(c) WHERE {S} "
      "RETURN c.age AS k, count(*) AS n ORDER BY k",
      "MATCH (s:User)-[:Friend]->(a)-[:Friend]->(b) WHERE {S} OPTIONAL MATCH (b)-[:Friend]->(o) "
      "RETURN count(o) AS n, sum(b.age) AS total",
  };
  for (const char* chain : chains) {
    for (const Case& c : cases) {
      const std::string text = replaced(chain, "{S}", c.predicate);
      const SeekRun run = run_here(graph, text);
      EXPECT_NE(run.plan.find("NodeIndex"), std::string::npos) << text << "\n" << run.plan;
      EXPECT_EQ(run.folded, c.folded) << text << "\n" << run.plan;
      expect_plain_answer(graph, text);
    }
  }
}

// A chain whose later node an index seeks by an equality, its first node filtered too, is planned
// from the seek (not reversed back for the first node's Filter), with the answers of the graph
// without indexes.
TEST(FoldedSeeds, AnIndexedEqualityLaterInTheChainIsWhereThePlanStarts) {
  const core::GraphStore indexed = make_graph(false);
  const core::GraphStore plain = make_graph(false, false);
  const char* const cases[] = {
      "MATCH (a:User)-[:Friend]->(b:User)-[:Friend]->(c) WHERE b.id = 3 AND a.age < 50 "
      "RETURN c.age AS k, count(*) AS n ORDER BY k",
      "MATCH (a:User)-[:Friend]->(b)-[:Friend]->(s:User) WHERE s.id = 4 AND a.age > 2 "
      "RETURN count(*) AS n, sum(a.age) AS total",
      "MATCH (a:User)<-[:Friend]-(s:User) WHERE s.age = 6 AND a.age <> 3 "
      "RETURN a.age AS k, count(*) AS n ORDER BY k",
  };
  for (const char* text : cases) {
    const SeekRun run = run_here(indexed, text);
    EXPECT_NE(run.plan.find("NodeIndexScan"), std::string::npos) << text << "\n" << run.plan;
    EXPECT_EQ(run.plan.find("AllNodesScan"), std::string::npos) << text << "\n" << run.plan;
    expect_plain_answer(indexed, text);
    expect_plain_answer(plain, text);
  }
}

}  // namespace
}  // namespace lumivale::cypher
