// OPTIONAL MATCH expanded a batch of input rows at a time: the same rows in the same order as the
// fixed answers and as the unoptimised plan, across the batch boundaries, and a statement whose
// rows pass through it holds a batch, not its input, against the memory limit.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/join_operators.h"
#include "cypher/session/session.h"
#include "scripted_memory_limit.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::run_statement;

// a -[:R {w: 1}]-> b, a -[:R {w: 2}]-> c, b -[:S]-> c, c -[:R {w: 3}]-> c (a self-loop), d alone.
void make_small(core::GraphStore& graph) {
  const auto node = [&](const char* name) {
    return graph.create_node({"N"}, {{"name", std::string(name)}});
  };
  const auto a = node("a"), b = node("b"), c = node("c");
  node("d");
  graph.create_edge(a, b, "R", {{"w", std::int64_t{1}}});
  graph.create_edge(a, c, "R", {{"w", std::int64_t{2}}});
  graph.create_edge(b, c, "S", {});
  graph.create_edge(c, c, "R", {{"w", std::int64_t{3}}});
}

TEST(OptionalExpand, FixedAnswers) {
  core::GraphStore graph;
  make_small(graph);
  struct Case {
    const char* text;
    const char* rows;
  };
  const Case cases[] = {
      // Rows with matches and rows without.
      {"MATCH (x:N) OPTIONAL MATCH (x)-[:R]->(y) RETURN x.name, y.name ORDER BY x.name, y.name",
       "('a';'b';)('a';'c';)('b';null;)('c';'c';)('d';null;)"},
      // A filter on the optional part keeps the row when it removes every match.
      {"MATCH (x:N) OPTIONAL MATCH (x)-[r:R]->(y) WHERE r.w >= 2 "
       "RETURN x.name, r.w ORDER BY x.name, r.w",
       "('a';2;)('b';null;)('c';3;)('d';null;)"},
      // Nothing matches at all: every row kept alone.
      {"MATCH (x:N) OPTIONAL MATCH (x)-[:Missing]->(y) RETURN x.name, y ORDER BY x.name",
       "('a';null;)('b';null;)('c';null;)('d';null;)"},
      // Within one pattern a relationship is used once: the self-loop is not walked twice.
      {"MATCH (x:N {name: 'c'}) OPTIONAL MATCH (x)-[r1:R]->(y)-[r2:R]->(z) RETURN count(r1)",
       "(0;)"},
      // Across clauses it may be used again: r2 is the earlier MATCH's r.
      {"MATCH (x)-[r:R]->(y:N {name: 'b'}) OPTIONAL MATCH (x)-[r2:R]->(y) "
       "RETURN r2 = r, r2.w",
       "(true;1;)"},
      // A bound path, null where nothing matched.
      {"MATCH (x:N) OPTIONAL MATCH p = (x)-[:S]->() RETURN x.name, length(p) ORDER BY x.name",
       "('a';null;)('b';1;)('c';null;)('d';null;)"},
      // Nested OPTIONAL MATCH: the second expands from the first's rows, nulls included.
      {"MATCH (x:N) OPTIONAL MATCH (x)-[:R]->(y) OPTIONAL MATCH (y)-[:S]->(z) "
       "RETURN x.name, y.name, z.name ORDER BY x.name, y.name",
       "('a';'b';'c';)('a';'c';null;)('b';null;null;)('c';'c';null;)"
       "('d';null;null;)"},
      // The optional variables bound by an earlier clause stay as they were.
      {"MATCH (x:N {name: 'a'}), (y:N {name: 'd'}) OPTIONAL MATCH (x)-->(y) RETURN y.name",
       "('d';)"},
      // An error inside the optional part ends the statement.
      {"MATCH (x:N) OPTIONAL MATCH (x)-[r:R]->(y) WHERE r.w / 0 = 1 RETURN count(*)",
       "error: type error: division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run_statement(graph, c.text), c.rows);
    EXPECT_EQ(run_statement(graph, c.text, {.optimize = false}), c.rows);
  }
}

// 3,000 :A nodes (more than ten input blocks), node i with i % 5 :R relationships to :B nodes
// (up to four, so a batch is handed on part-way through a block), and a :B node with :S to a :C.
void make_fan(core::GraphStore& graph) {
  std::vector<std::uint64_t> bs;
  for (std::int64_t j = 0; j < 7; ++j) bs.push_back(graph.create_node({"B"}, {{"j", j}}));
  const auto c = graph.create_node({"C"}, {});
  graph.create_edge(bs[3], c, "S", {});
  for (std::int64_t i = 0; i < 3000; ++i) {
    const auto a = graph.create_node({"A"}, {{"i", i}});
    for (std::int64_t k = 0; k < i % 5; ++k) {
      graph.create_edge(a, bs[(i + k) % bs.size()], "R", {{"k", k}});
    }
  }
}

TEST(OptionalExpand, ManyBatchesGiveTheUnoptimisedPlansRowsInOrder) {
  static_assert(operators::OptionalExpandOperator::kInputBlock < 3000);
  static_assert(operators::OptionalExpandOperator::kBatchRows < 6000);
  core::GraphStore graph;
  make_fan(graph);
  const char* const cases[] = {
      "MATCH (a:A) OPTIONAL MATCH (a)-[r:R]->(b) RETURN a.i, r.k, b.j",
      "MATCH (a:A) OPTIONAL MATCH (a)-[r:R]->(b) WHERE r.k % 2 = 1 RETURN a.i, b.j",
      "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) OPTIONAL MATCH p = (b)-[:S]->(c) "
      "RETURN a.i, b.j, length(p)",
      "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) RETURN count(*), count(b), sum(b.j)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const std::string optimised = run_statement(graph, text);
    EXPECT_EQ(optimised.rfind("error", 0), std::string::npos) << optimised;
    EXPECT_EQ(optimised, run_statement(graph, text, {.optimize = false}));
  }
  // Every :A row, with its i % 5 matches or alone: 600 * (1 + 1 + 2 + 3 + 4) rows.
  EXPECT_EQ(run_statement(graph,
                          "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) RETURN count(*), count(b)"),
            "(6600;6000;)");
}

// Only what the statement holds counts against the small limit.
using OptionalExpandMemoryTest = testing::ScriptedMemoryLimitTest;

TEST_F(OptionalExpandMemoryTest, RowsPassingThroughHoldABatchNotTheInput) {
  core::GraphStore graph;
  std::vector<std::uint64_t> ends;
  for (int j = 0; j < 10; ++j) ends.push_back(graph.create_node({"B"}, {}));
  for (int i = 0; i < 2000; ++i) {
    const auto a = graph.create_node({"A"}, {});
    if (i % 2 == 0) graph.create_edge(a, ends[i % ends.size()], "R", {});
  }
  // A million rows into the optional part, half of them matching; all of them at once are far
  // over the limit.
  const std::string text =
      "MATCH (a:A) UNWIND range(1, 500) AS k OPTIONAL MATCH (a)-[:R]->(b) "
      "RETURN count(*) AS n, count(b) AS m";
  for (const bool optimize : {true, false}) {
    SCOPED_TRACE(optimize);
    EXPECT_EQ(run_statement(graph, text, {.optimize = optimize}), "(1000000;500000;)");
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  }
  // Held whole by what follows, the same rows still fail with the memory error.
  EXPECT_EQ(run_statement(graph,
                          "MATCH (a:A) UNWIND range(1, 500) AS k OPTIONAL MATCH (a)-[:R]->(b) "
                          "WITH a, k, b ORDER BY k DESC RETURN count(*) AS n"),
            std::string("error: runtime error: ") + eval::kMemoryLimitMessage);
  EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
}

}  // namespace
}  // namespace lumivale::cypher
