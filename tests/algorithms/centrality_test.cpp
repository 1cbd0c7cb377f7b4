// The centrality algorithms (PageRank, ArticleRank, eigenvector, HITS, degree) through the session:
// per small graph the scores every setting, orientation and filter gives, over a read transaction
// (the compressed copy of the lists) and over the store (its lists in place); the frame's rows of
// the three modes with their cells, YIELD push-down and refusals; the write-back through an index;
// and the same bits under 1, 4 and 16 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "algorithms/framework/deterministic_sum.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/registry.h"
#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "tests/algorithms/centrality_fixture.h"
#include "tests/cypher/statement_run_util.h"
#include "tests/memory_limit_scope.h"

namespace lumivale::algorithms {

using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

using namespace centrality_fixture;  // NOLINT: the suites' shared vocabulary

const Fixture kOneEdge{2, {{0, 1}}};
const Fixture kCycle3{3, {{0, 1}, {1, 2}, {2, 0}}};
const Fixture kPath3{3, {{0, 1}, {1, 2}}};
const double kR2 = 1.0 / std::sqrt(2.0);
const double kR3 = 1.0 / std::sqrt(3.0);

TEST(DeterministicSum, FixedBlocksInListOrder) {
  // Terms whose sum depends on the grouping: the block structure is what fixes the bits.
  std::vector<double> terms(3 * kSumBlock + 17);
  std::mt19937_64 random(3);
  for (double& t : terms) t = std::ldexp(static_cast<double>(random() % 1000000), -int(random() % 40));
  double expected = -0.0;
  for (std::size_t b = 0; b * kSumBlock < terms.size(); ++b) {
    double block = -0.0;
    for (std::size_t i = b * kSumBlock; i < std::min(terms.size(), (b + 1) * kSumBlock); ++i)
      block += terms[i];
    expected += block;
  }
  for (const int workers : {1, 4, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      DeterministicSum sum(terms.size());
      for (int round = 0; round < 3; ++round) {
        const double got = sum([&](std::size_t i) { return terms[i]; });
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << workers << " workers";
      }
    });
  }
  // An empty list sums to -0.0.
  const double empty = deterministic_sum(0, [](std::size_t) { return 1.0; });
  EXPECT_TRUE(empty == 0.0 && std::signbit(empty));
}

TEST(PageRank, ScoresOfSmallGraphs) {
  // A self-loop counts in the out-degree and feeds its own node like any relationship; two
  // parallel relationships hand on twice the share of one.
  const Fixture loops{3, {{0, 0}, {0, 1}, {0, 1}, {1, 2}}};
  // Hand-computed: out = (3, 1, 0); one iteration from 1/3 each, dangling node 2.
  const double d = 0.85;
  const double third = 1.0 / 3;
  const double jump = (third * d) * third;
  const double base = (1 - d) * third;
  check_cases(
      {
          {"A->B, one iteration", kOneEdge, "pageRank", "{maxIterations: 1}", each({0.2875, 0.7125}), 0},
          {"A->B, defaults", kOneEdge, "pageRank", "{}", each({0.350877, 0.649123}), 1e-6},
          {"A->B, graph-catalog variant", kOneEdge, "pageRank", "{__gds_mode: true}",
           each({0.15000000000000002, 0.2775}), 0},
          {"graph-catalog variant runs one iteration fewer", kOneEdge, "pageRank",
           "{__gds_mode: true, maxIterations: 1}", each({0.15000000000000002, 0.15000000000000002}), 0},
          {"only a boolean true switches the variant", kOneEdge, "pageRank",
           "{__gds_mode: 1, maxIterations: 1}", each({0.2875, 0.7125}), 0},
          {"a text true is not a boolean", kOneEdge, "pageRank",
           "{__gds_mode: 'true', maxIterations: 1}", each({0.2875, 0.7125}), 0},
          {"one node", {1, {}}, "pageRank", "{}", each({1.0}), 0},
          {"directed 3-cycle", kCycle3, "pageRank", "{}", each({third, third, third}), 1e-15},
          {"no iteration", kPath3, "pageRank", "{maxIterations: 0}", each({third, third, third}), 0},
          {"negative cap", kPath3, "pageRank", "{maxIterations: -5, __gds_mode: true}",
           each({0.15000000000000002, 0.15000000000000002, 0.15000000000000002}), 0},
          {"no damping", kPath3, "pageRank", "{dampingFactor: 0}", each({third, third, third}), 1e-15},
          {"self-loop and parallel relationships", loops, "pageRank", "{maxIterations: 1}",
           each({((d * (third / 3)) + base) + jump, ((d * (2 * third / 3)) + base) + jump,
                 ((d * third) + base) + jump}),
           0},
          {"reversed A->B is B->A", kOneEdge, "pageRank", "{maxIterations: 1, orientation: 'REVERSE'}",
           each({0.7125, 0.2875}), 0},
          {"undirected A-B", kOneEdge, "pageRank", "{orientation: 'UNDIRECTED'}", each({0.5, 0.5}), 1e-15},
          // Node 0's self-loop counts once in its undirected degree (2) and once among its sources.
          {"undirected self-loop", {2, {{0, 0}, {0, 1}}}, "pageRank",
           "{orientation: 'UNDIRECTED', maxIterations: 1}",
           each({(d * 0.75) + (1 - d) * 0.5, (d * 0.25) + (1 - d) * 0.5}), 0},
          // Node 1 is outside: the relationships to and from it count nowhere.
          {"label mask", {3, {{0, 1}, {1, 2}, {2, 0}}, {1}}, "pageRank",
           "{nodeLabels: ['N'], maxIterations: 1}", each({0.7125, kNaN, 0.2875}), 0},
          {"type filter", {2, {{0, 1}, {1, 0, "S"}}}, "pageRank",
           "{relationshipTypes: ['R'], maxIterations: 1}", each({0.2875, 0.7125}), 0},
          {"empty projection", kOneEdge, "pageRank", "{nodeLabels: []}", each({kNaN, kNaN}), 0},
      },
      {"score"});
}

TEST(PageRank, ScoresSumToOneAndStopAtTheTolerance) {
  // Dangling nodes, a hub and parallel relationships: the walk keeps its whole mass.
  Fixture f{40, {}};
  for (std::uint64_t i = 1; i < 30; ++i) f.edges.push_back({i, (i * 7) % 40});
  for (std::uint64_t i = 0; i < 10; ++i) f.edges.push_back({i, 0});
  Loaded g(f);
  core::ReadTx read = g.shared().begin_read();
  const Answer all = numbers(read, "CALL lumivale.pageRank.stream({tolerance: 0, maxIterations: "
                                   "200}) YIELD score RETURN sum(score)");
  ASSERT_EQ(all.error, "");
  EXPECT_NEAR(all.rows[0][0], 1.0, 1e-12);
  // A larger tolerance stops sooner: fewer iterations leave a different vector.
  const Answer loose = numbers(read, "CALL lumivale.pageRank.stream({tolerance: 0.5}) YIELD "
                                     "nodeId, score RETURN nodeId, score");
  const Answer one = numbers(read, "CALL lumivale.pageRank.stream({maxIterations: 1}) YIELD "
                                   "nodeId, score RETURN nodeId, score");
  EXPECT_EQ(loose.rows, one.rows);
}

TEST(PageRank, SettingErrorsNameTheFirstBadKey) {
  Loaded g(kOneEdge);
  const std::string prefix = "error: runtime error: algorithm `lumivale.";
  for (const auto& [algorithm, settings, error] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"pageRank", "{maxIterations: 1.5}",
            "invalid algorithm config: config key `maxIterations` has wrong type (expected "
            "integer, got FLOAT)"},
           {"pageRank", "{dampingFactor: 'x', maxIterations: 1.5}",
            "invalid algorithm config: config key `dampingFactor` has wrong type (expected float, "
            "got STRING)"},
           {"pageRank", "{tolerance: null}",
            "invalid algorithm config: config key `tolerance` has wrong type (expected float, got "
            "NULL)"},
           {"pageRank", "{relationshipWeightProperty: 'w'}", "unknown property `w`"},
           {"articleRank", "{maxIterations: 20.0}",
            "invalid algorithm config: config key `maxIterations` has wrong type (expected "
            "integer, got FLOAT)"},
           {"eigenvector", "{tolerance: true}",
            "invalid algorithm config: config key `tolerance` has wrong type (expected float, got "
            "BOOLEAN)"},
           {"hits", "{maxIterations: null, tolerance: 'x'}",
            "invalid algorithm config: config key `maxIterations` has wrong type (expected "
            "integer, got NULL)"},
           {"hits", "{relationshipWeightProperty: 'nope'}", "unknown property `nope`"},
           {"degree", "{nodeLabels: ['X']}", "unknown label `X`"},
           {"degree", "{relationshipTypes: ['X']}", "unknown edge type `X`"},
       }) {
    EXPECT_EQ(g.read("CALL lumivale." + algorithm + ".stream(" + settings + ")"),
              prefix + algorithm + ".stream` failed: " + error)
        << settings;
  }
  // An integer where a float is expected is widened.
  EXPECT_EQ(g.read("CALL lumivale.pageRank.stream({dampingFactor: 1, maxIterations: 1, tolerance: "
                   "0}) YIELD score RETURN collect(score)"),
            "([0.25, 0.75];)");
}

TEST(ArticleRank, ScoresOfSmallGraphs) {
  const Fixture fork{3, {{0, 1}, {0, 2}}};
  check_cases(
      {
          {"A->B", kOneEdge, "articleRank", "{}", each({0.15000000000000002, 0.23500000000000004}), 0},
          {"graph-catalog setting changes nothing", kOneEdge, "articleRank", "{__gds_mode: true}",
           each({0.15000000000000002, 0.23500000000000004}), 0},
          {"A->B, A->C", fork, "articleRank", "{}",
           each({0.15000000000000002, 0.19781250000000003, 0.19781250000000003}), 0},
          {"one node", {1, {}}, "articleRank", "{}", each({0.15000000000000002}), 0},
          {"no outgoing relationships", {3, {}}, "articleRank", "{}",
           each({0.15000000000000002, 0.15000000000000002, 0.15000000000000002}), 0},
          {"directed 3-cycle", kCycle3, "articleRank", "{}",
           each({0.15 / (1 - 0.85 / 2), 0.15 / (1 - 0.85 / 2), 0.15 / (1 - 0.85 / 2)}), 1e-6},
          {"no iteration", kCycle3, "articleRank", "{maxIterations: 0}",
           each({0.15000000000000002, 0.15000000000000002, 0.15000000000000002}), 0},
          {"label mask", {3, {{0, 1}, {0, 2}}, {2}}, "articleRank", "{nodeLabels: ['N']}",
           each({0.15000000000000002, 0.23500000000000004, kNaN}), 0},
      },
      {"score"});
}

TEST(Eigenvector, ScoresOfSmallGraphs) {
  const double r6 = 1.0 / std::sqrt(6.0);
  // The self-loop keeps the iteration from alternating between the two sides.
  Fixture weighted{
      3, {{0, 2, "R", 1.0}, {1, 2, "R", 3.0}, {2, 0, "R", 1.0}, {2, 1, "R", 1.0}, {2, 2, "R", 2.0}}};
  Fixture doubled = weighted;
  for (Edge& e : doubled.edges) e.weight = *e.weight * 2;
  // Scores of `weighted`, by the same iteration in doubles.
  std::vector<double> x(3, kR3);
  for (int k = 0; k < 100; ++k) {
    std::vector<double> y = {x[2], x[2], x[0] + 3 * x[1] + 2 * x[2]};
    const double norm = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    for (int i = 0; i < 3; ++i) y[i] /= norm;
    x = y;
  }
  check_cases(
      {
          {"a->b", kOneEdge, "eigenvector", "{}", each({0.0, 1.0}), 0},
          {"path", kPath3, "eigenvector", "{}", each({0.0, 0.0, 1.0}), 0},
          {"path, one iteration", kPath3, "eigenvector", "{maxIterations: 1}", each({0.0, kR2, kR2}), 1e-15},
          {"directed 3-cycle", kCycle3, "eigenvector", "{}", each({kR3, kR3, kR3}), 1e-15},
          {"no relationships: the start vector", {4, {}}, "eigenvector", "{}", each({0.5, 0.5, 0.5, 0.5}), 0},
          {"no iteration", kPath3, "eigenvector", "{maxIterations: -1}", each({kR3, kR3, kR3}), 0},
          {"undirected a-b", kOneEdge, "eigenvector", "{orientation: 'UNDIRECTED'}", each({kR2, kR2}), 1e-15},
          {"undirected path alternates: even cap", kPath3, "eigenvector", "{orientation: 'UNDIRECTED'}",
           each({kR3, kR3, kR3}), 1e-15},
          {"undirected path alternates: odd cap", kPath3, "eigenvector",
           "{orientation: 'UNDIRECTED', maxIterations: 7}", each({r6, 2 * r6, r6}), 1e-15},
          {"reversed path", kPath3, "eigenvector", "{orientation: 'REVERSE'}", each({1.0, 0.0, 0.0}), 0},
          {"weights", weighted, "eigenvector", "{relationshipWeightProperty: 'w', tolerance: 0}",
           each({x[0], x[1], x[2]}), 1e-12},
          {"doubled weights, same scores", doubled, "eigenvector",
           "{relationshipWeightProperty: 'w', tolerance: 0}",
           each({x[0], x[1], x[2]}), 1e-12},
          {"a key no relationship holds weighs 1.0", kCycle3, "eigenvector",
           "{relationshipWeightProperty: 'unused'}", each({kR3, kR3, kR3}), 1e-15},
          {"label mask", {3, {{0, 1}, {1, 2}}, {0}}, "eigenvector", "{nodeLabels: ['N']}",
           each({kNaN, 0.0, 1.0}), 0},
      },
      {"score"});
}

TEST(Hits, ScoresOfSmallGraphs) {
  Fixture star{4, {{0, 1}, {0, 2}, {0, 3}}};
  check_cases(
      {
          {"a->b", kOneEdge, "hits", "{}", {{0.0, 1.0}, {1.0, 0.0}}, 1e-15},
          {"star", star, "hits", "{}", {{0.0, 1.0}, {kR3, 0.0}, {kR3, 0.0}, {kR3, 0.0}}, 1e-15},
          {"path", kPath3, "hits", "{}", {{0.0, kR2}, {kR2, kR2}, {kR2, 0.0}}, 1e-15},
          {"directed 3-cycle", kCycle3, "hits", "{}", {{kR3, kR3}, {kR3, kR3}, {kR3, kR3}}, 1e-15},
          {"no relationships: both vanish", {3, {}}, "hits", "{}", {{0, 0}, {0, 0}, {0, 0}}, 1e-15},
          {"no iteration", {3, {}}, "hits", "{maxIterations: 0}", {{kR3, kR3}, {kR3, kR3}, {kR3, kR3}}, 1e-15},
          {"a self-loop is its own hub and authority", {2, {{0, 0}}}, "hits", "{}",
           {{1.0, 1.0}, {0.0, 0.0}}, 1e-15},
          {"weights are not read", {2, {{0, 1, "R", 5.0}}}, "hits", "{relationshipWeightProperty: 'w'}",
           {{0.0, 1.0}, {1.0, 0.0}}, 1e-15},
          {"label mask", {3, {{0, 1}, {1, 2}}, {0}}, "hits", "{nodeLabels: ['N']}",
           {{kNaN, kNaN}, {0.0, 1.0}, {1.0, 0.0}}, 1e-15},
      },
      {"auth", "hub"});
}

TEST(Hits, RowsStatsAndWriteOfTwoColumns) {
  Loaded g({4, {{0, 1}, {1, 2}}, {3}});
  EXPECT_EQ(g.read("CALL lumivale.hits.stats({nodeLabels: ['N']}) YIELD nodeCount, fieldCount "
                   "RETURN nodeCount, fieldCount"),
            "(4;2;)");
  // Only the cells asked for.
  EXPECT_EQ(g.read("CALL lumivale.hits.stream({nodeLabels: ['N']}) YIELD nodeId, hub "
                   "RETURN nodeId, round(hub, 6)"),
            "(0;0.707107;)(1;0.707107;)(2;0.0;)");
  core::WriteTx w = g.shared().begin_write();
  cypher::testing::run_statement(w, "CREATE INDEX FOR (n:N) ON (n.score_auth)");
  EXPECT_EQ(cypher::testing::run_statement(
                w,
                "CALL lumivale.hits.write({writeProperty: 'score', nodeLabels: ['N']}) YIELD "
                "nodeCount, fieldCount, nodePropertiesWritten, propertiesWritten RETURN *"),
            "(4;2;3;6;)");
  EXPECT_EQ(cypher::testing::run_statement(
                w, "MATCH (n:N) WHERE n.score_auth = 0.0 RETURN n.i, n.score_hub"),
            "(0;0.7071067811865476;)");
  EXPECT_EQ(cypher::testing::run_statement(w, "MATCH (n) WHERE n.score_hub IS NULL RETURN n.i"),
            "(3;)");
  w.rollback();
}

TEST(DegreeCentrality, CountsByOrientationAndFilter) {
  // Node 0: one outgoing, two incoming relationships.
  const Fixture hub{4, {{0, 1}, {2, 0}, {3, 0}}};
  const Fixture loop{2, {{0, 0}}};
  const Fixture parallel{2, {{0, 1}, {0, 1}, {1, 0, "S", 4.0}}};
  check_cases(
      {
          {"natural", hub, "degree", "{}", each({1, 0, 1, 1}), 0},
          {"reverse", hub, "degree", "{orientation: 'REVERSE'}", each({2, 1, 0, 0}), 0},
          {"undirected", hub, "degree", "{orientation: 'UNDIRECTED'}", each({3, 1, 1, 1}), 0},
          {"self-loop natural", loop, "degree", "{}", each({1, 0}), 0},
          {"self-loop reverse", loop, "degree", "{orientation: 'REVERSE'}", each({1, 0}), 0},
          {"self-loop undirected counts once", loop, "degree", "{orientation: 'UNDIRECTED'}",
           each({1, 0}), 0},
          {"parallel relationships count one by one", parallel, "degree", "{}", each({2, 1}), 0},
          {"type filter", parallel, "degree", "{relationshipTypes: ['S']}", each({0, 1}), 0},
          {"weights are never summed", parallel, "degree", "{relationshipWeightProperty: 'w'}",
           each({2, 1}), 0},
          {"label mask", {3, {{0, 1}, {0, 2}, {2, 1}}, {1}}, "degree", "{nodeLabels: ['N']}",
           each({1, kNaN, 0}), 0},
          {"labels no node carries", hub, "degree", "{nodeLabels: ['R']}", each({kNaN, kNaN, kNaN, kNaN}), 0},
      },
      {"score"});
}

std::string cells(const AlgorithmRow& row) {
  std::string text;
  for (const auto& cell : row.cells)
    text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
  return text;
}

// The row's cells with the millisecond figures left empty.
std::string stable(const AlgorithmOutput& out) {
  std::string text = cells(out.rows.at(0));
  for (const char* key : {"computeMillis=", "writeMillis="}) {
    const auto at = text.find(key);
    if (at != std::string::npos)
      text.erase(at + std::strlen(key), text.find(';', at) - at - std::strlen(key));
  }
  return text;
}

TEST(CentralityFrame, RowsOfTheThreeModesNameTheirCellsInOrder) {
  Loaded g({3, {{0, 1}, {0, 2}}, {2}});
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const auto entry = algorithm_registry().lookup("degree");
  ASSERT_TRUE(entry);
  const ConfigMap masked{{"nodeLabels", CypherValue::list({CypherValue::string("N")})}};
  EXPECT_EQ(stable(entry->runners.stats({}, read, std::nullopt)),
            "computeMillis=;max=2.0;mean=0.6666666666666666;min=0.0;nodeCount=3;");
  // Node 2 is outside the mask: no row, no statistic.
  EXPECT_EQ(stable(entry->runners.stats(masked, read, std::nullopt)),
            "computeMillis=;max=1.0;mean=0.5;min=0.0;nodeCount=2;");
  const ConfigMap none{{"nodeLabels", CypherValue::list(CypherValue::List{})}};
  EXPECT_EQ(stable(entry->runners.stats(none, read, std::nullopt)), "computeMillis=;nodeCount=0;");
  const AlgorithmOutput empty = entry->runners.stream(none, read, std::nullopt);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.columns, (std::vector<std::string_view>{"nodeId", "score"}));
  for (const auto& [requested, expected] :
       std::vector<std::pair<RequestedColumns, std::string>>{
           {std::nullopt, "nodeId=1;score=0.0;"},
           {std::vector<std::string>{"score"}, "score=0.0;"},
           {std::vector<std::string>{"score", "nodeId"}, "nodeId=1;score=0.0;"},
           {std::vector<std::string>{"nodeId", "other"}, "nodeId=1;"}}) {
    const AlgorithmOutput out = entry->runners.stream(masked, read, requested);
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(cells(out.rows.back()), expected);
  }
  // Catalog runs read no projection keys: every node, both cells.
  const MaskedGraphView view(read, ProjectionConfig{});
  EXPECT_EQ(entry->runners.projected_stream(masked, view, std::nullopt).rows.size(), 3u);
  EXPECT_EQ(stable(entry->runners.projected_stats(masked, view, std::nullopt)),
            "computeMillis=;max=2.0;mean=0.6666666666666666;min=0.0;nodeCount=3;");
  const auto pagerank = algorithm_registry().lookup("pageRank");
  const ConfigMap bad{{"maxIterations", CypherValue::floating(1)}};
  EXPECT_THROW(pagerank->runners.projected_stats(bad, view, std::nullopt), AlgorithmError);

  core::WriteTx w = g.shared().begin_write();
  const ConfigMap write{{"writeProperty", CypherValue::string("d")},
                        {"nodeLabels", CypherValue::list({CypherValue::string("N")})}};
  EXPECT_EQ(stable(entry->runners.write(write, w, std::nullopt)),
            "max=1.0;mean=0.5;min=0.0;nodeCount=2;computeMillis=;writeMillis=;"
            "nodePropertiesWritten=2;propertiesWritten=2;");
  EXPECT_EQ(cypher::testing::run_statement(w, "MATCH (n) RETURN n.i, n.d ORDER BY n.i"),
            "(0;1.0;)(1;0.0;)(2;null;)");
  w.rollback();
  // A new transaction: a view over the store refuses to start beside uncommitted changes.
  core::WriteTx w2 = g.shared().begin_write();
  const ConfigMap write_none{{"writeProperty", CypherValue::string("e")},
                             {"nodeLabels", CypherValue::list(CypherValue::List{})}};
  EXPECT_EQ(stable(entry->runners.write(write_none, w2, std::nullopt)),
            "nodeCount=0;computeMillis=;writeMillis=;nodePropertiesWritten=0;propertiesWritten=0;");
  w2.rollback();
}

TEST(CentralityFrame, WriteBackThroughAnIndexAndItsRefusals) {
  Loaded g(kCycle3);
  {
    core::WriteTx w = g.shared().begin_write();
    cypher::testing::run_statement(w, "CREATE INDEX FOR (n:N) ON (n.p)");
    cypher::testing::run_statement(w, "MATCH (n:N {i: 1}) SET n.p = 'old'");
    w.commit();
  }
  const std::string prefix = "error: runtime error: algorithm `lumivale.";
  for (const std::string algorithm : {"pageRank", "articleRank", "eigenvector", "degree", "hits"}) {
    EXPECT_EQ(g.read("CALL lumivale." + algorithm + ".write({writeProperty: 'p'})"),
              prefix + algorithm + ".write` failed: graph error: read-only transaction");
    // The write target is tested before anything is computed: a passed deadline is not reached.
    core::ReadTx read = g.shared().begin_read();
    cypher::eval::QueryContext context;
    context.deadline_ns = 0;
    cypher::eval::QueryContextGuard guard(context);
    try {
      algorithm_registry().lookup(algorithm)->runners.write({}, read, std::nullopt);
      ADD_FAILURE() << algorithm << " wrote";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "invalid algorithm config: writeProperty is required for .write mode");
    }
  }
  EXPECT_EQ(g.read("MATCH (n:N) WHERE n.p IS NOT NULL RETURN n.i, n.p"), "(1;'old';)");
  for (const auto& [algorithm, value] : std::vector<std::pair<std::string, std::string>>{
           {"pageRank", "0.3333333333333333"}, {"degree", "1.0"}, {"articleRank", "0.2608695"}}) {
    core::WriteTx w = g.shared().begin_write();
    EXPECT_EQ(
        cypher::testing::run_statement(w, "CALL lumivale." + algorithm +
                                              ".write({writeProperty: 'p'}) YIELD nodeCount, "
                                              "nodePropertiesWritten, propertiesWritten RETURN *"),
        "(3;3;3;)")
        << algorithm;
    EXPECT_EQ(cypher::testing::run_statement(w, "MATCH (n:N) WHERE n.p = 'old' RETURN count(n)"),
              "(0;)");
    // The index answers the new Float values.
    const std::string found = cypher::testing::run_statement(
        w, "MATCH (n:N) WHERE n.p > 0.0 WITH n ORDER BY n.p RETURN count(n), collect(n.p)[0]");
    EXPECT_EQ(found.substr(0, 3 + value.size()), "(3;" + value) << algorithm << ": " << found;
    w.rollback();
  }
}

TEST(CentralityFrame, DeadlineCancelsAtTheFirstCheck) {
  Loaded g(kCycle3);
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;  // long past
  cypher::eval::QueryContextGuard guard(context);
  const auto run = [&](const std::string& algorithm, const ConfigMap& settings) {
    try {
      const AlgorithmOutput out =
          algorithm_registry().lookup(algorithm)->runners.stream(settings, read, std::nullopt);
      return std::to_string(out.rows.size()) + " rows";
    } catch (const AlgorithmError& error) {
      return error.text();
    }
  };
  for (const std::string algorithm : {"pageRank", "articleRank", "eigenvector", "hits", "degree"})
    EXPECT_EQ(run(algorithm, {}), "algorithm cancelled: timeout") << algorithm;
  // No iteration, no check: the start vectors answer even past the deadline; an empty projection
  // is answered before any check too.
  const ConfigMap no_iteration{{"maxIterations", CypherValue::integer(0)}};
  const ConfigMap empty{{"nodeLabels", CypherValue::list(CypherValue::List{})}};
  for (const std::string algorithm : {"pageRank", "articleRank", "eigenvector", "hits"}) {
    EXPECT_EQ(run(algorithm, no_iteration), "3 rows") << algorithm;
    EXPECT_EQ(run(algorithm, empty), "0 rows") << algorithm;
  }
}

TEST(CentralityFrame, MemoryLimitCancelsAtTheFirstCheck) {
  Loaded g(kCycle3);
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  // Far below what the process holds, with a current sample to compare; put back however the
  // test ends, as the limit is the whole process's.
  const lumivale::testing::MemoryLimitScope limit(1);
  core::sample_working_set_now();
  std::vector<std::string> answers;
  for (const std::string algorithm : {"pageRank", "articleRank", "eigenvector", "hits", "degree"}) {
    try {
      algorithm_registry().lookup(algorithm)->runners.stats({}, read, std::nullopt);
      answers.push_back(algorithm + " answered");
    } catch (const AlgorithmError& error) {
      answers.push_back(algorithm + ": " + error.text());
    }
  }
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "pageRank: algorithm cancelled: memory limit exceeded",
                         "articleRank: algorithm cancelled: memory limit exceeded",
                         "eigenvector: algorithm cancelled: memory limit exceeded",
                         "hits: algorithm cancelled: memory limit exceeded",
                         "degree: algorithm cancelled: memory limit exceeded"}));
}

TEST(CentralityFrame, SameBitsUnderOneFourAndSixteenWorkers) {
  // A random multigraph with dangling nodes, self-loops, parallel relationships and a hub, large
  // enough for several summing blocks and a split of every parallel loop.
  std::mt19937_64 random(11);
  Fixture f{20000, {}};
  for (int e = 0; e < 50000; ++e) {
    const std::uint64_t a = random() % 15000;  // ids 15000.. only receive: dangling
    const std::uint64_t b = e % 9 == 0 ? a : random() % 20000;
    f.edges.push_back({a, e % 7 == 0 ? 12 : b, "R", static_cast<double>(random() % 5) + 0.5});
  }
  Loaded g(f);
  const std::vector<std::string> calls = {
      "pageRank.stream({tolerance: 1e-12, maxIterations: 60})",
      "pageRank.stream({__gds_mode: true})",
      "pageRank.stream({orientation: 'UNDIRECTED'})",
      "articleRank.stream({tolerance: 1e-12, maxIterations: 60})",
      "eigenvector.stream({})",
      "eigenvector.stream({relationshipWeightProperty: 'w', orientation: 'REVERSE'})",
      "degree.stream({orientation: 'UNDIRECTED'})",
  };
  std::vector<std::string> answers;
  for (const int workers : {1, 4, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const std::string& call : calls) {
        const std::string text = "CALL lumivale." + call + " YIELD nodeId, score RETURN nodeId, score";
        all += g.read(text) + "\n";
        core::WriteTx w = g.shared().begin_write();
        all += cypher::testing::run_statement(w, text) + "\n";
        w.rollback();
      }
      all += g.read("CALL lumivale.hits.stream({}) YIELD nodeId, auth, hub RETURN nodeId, auth, hub");
      all += g.read("CALL lumivale.pageRank.stats({}) YIELD mean, min, max RETURN *");
      answers.push_back(all);
    });
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
  EXPECT_TRUE(answers[0] == answers[1]) << "1 and 4 workers differ";
  EXPECT_TRUE(answers[0] == answers[2]) << "1 and 16 workers differ";
}

}  // namespace
}  // namespace lumivale::algorithms
