// Louvain and Leiden through the session: one table of small graphs over both algorithms (over a
// read transaction, the compressed copy, and over the store, its lists in place), the statistics
// and write rows, the settings' errors, cancellation, catalog graphs, and the same answers under
// 1 and 16 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/registry.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "tests/algorithms/graph_fixture.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::community {

using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

using graph_fixture::Edge;
using graph_fixture::Fixture;
using graph_fixture::Loaded;

std::string collected(const std::string& algorithm, const std::string& settings) {
  return "CALL lumivale." + algorithm + ".stream(" + settings +
         ") YIELD nodeId, communityId RETURN collect(communityId)";
}

Fixture two_triangles() { return {6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {2, 3}}}; }

TEST(Louvain, CommunitiesOfSmallGraphsAlikeInLeiden) {
  Fixture k5{5, {}};
  for (std::uint64_t i = 0; i < 5; ++i)
    for (std::uint64_t j = i + 1; j < 5; ++j) k5.edges.push_back({i, j});
  // The triangles with node 0 looped twice: the loops raise its degree (to 6) and count inside any
  // community it is in, so it still joins its triangle (modularity 0.364 against 0.327 apart).
  Fixture looped = two_triangles();
  looped.edges.push_back({0, 0});
  looped.edges.push_back({0, 0});
  // The bridge twice, against once with weight 2.
  Fixture doubled = two_triangles();
  doubled.edges.push_back({3, 2});
  Fixture heavy = two_triangles();
  heavy.edges[6].weight = 2.0;
  Fixture one_weighed = two_triangles();
  one_weighed.edges[0].weight = 1.0;
  Fixture negative = two_triangles();
  for (Edge& e : negative.edges) e.weight = -1.0;
  // Three cliques of four in a ring: each clique is a community.
  Fixture ring{12, {}};
  for (std::uint64_t c = 0; c < 3; ++c) {
    for (std::uint64_t i = 0; i < 4; ++i)
      for (std::uint64_t j = i + 1; j < 4; ++j) ring.edges.push_back({4 * c + j, 4 * c + i});
    ring.edges.push_back({4 * c + 3, (4 * c + 4) % 12});
  }
  const std::string triangles = "([0, 0, 0, 3, 3, 3];)";
  const struct {
    std::string name;
    Fixture graph;
    std::string settings;
    std::string expected;
  } cases[] = {
      // Modularity at resolution 1: one community (0) beats singletons (-1/2, -1/3, -1/5).
      {"a lone pair merges", {2, {{0, 1}}}, "{}", "([0, 0];)"},
      {"two pairs: each merges once W counts both", {4, {{0, 1}, {2, 3}}}, "{}", "([0, 0, 2, 2];)"},
      {"a lone triangle", {3, {{0, 1}, {1, 2}, {2, 0}}}, "{}", "([0, 0, 0];)"},
      {"a lone clique of five", k5, "{}", "([0, 0, 0, 0, 0];)"},
      {"two triangles with a bridge", two_triangles(), "{}", triangles},
      {"reversed", two_triangles(), "{orientation: 'REVERSE'}", triangles},
      {"undirected", two_triangles(), "{orientation: 'UNDIRECTED'}", triangles},
      // 0.219 against 0.156 for {0, 1}, {2}, {3, 4}.
      {"the path of five", {5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}, "{}", "([0, 0, 0, 3, 3];)"},
      {"the path of five, one level", {5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}, "{maxLevels: 1}",
       "([0, 0, 0, 3, 3];)"},
      {"no level", two_triangles(), "{maxLevels: 0}", "([0, 1, 2, 3, 4, 5];)"},
      {"a negative level cap", two_triangles(), "{maxLevels: -3}", "([0, 1, 2, 3, 4, 5];)"},
      {"no local-moving round", two_triangles(), "{maxIterations: 0}", "([0, 1, 2, 3, 4, 5];)"},
      {"tolerance changes nothing", two_triangles(), "{tolerance: 7}", triangles},
      {"no relationships", {3, {}}, "{}", "([0, 1, 2];)"},
      {"a looped node joins its triangle", looped, "{}", "([0, 0, 0, 3, 3, 3];)"},
      {"a looped pair merges", {2, {{0, 1}, {1, 1}}}, "{}", "([0, 0];)"},
      {"parallel relationships", doubled, "{}", triangles},
      {"a weight of two", heavy, "{relationshipWeightProperty: 'w'}", triangles},
      {"W below zero moves nobody", negative, "{relationshipWeightProperty: 'w'}",
       "([0, 1, 2, 3, 4, 5];)"},
      {"missing weights read one", one_weighed, "{relationshipWeightProperty: 'w'}", triangles},
      {"a ring of cliques", ring, "{}", "([0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8];)"},
      // Node 2 outside: the triangle 3 - 4 - 5 and the pair 0 - 1.
      {"a label mask", {6, two_triangles().edges, {2}}, "{nodeLabels: ['N']}",
       "([0, 0, 3, 3, 3];)"},
      {"no nodes", two_triangles(), "{nodeLabels: []}", "([];)"},
  };
  for (const auto& c : cases) {
    Loaded g(c.graph);
    for (const std::string algorithm : {"louvain", "leiden"}) {
      const std::string text = collected(algorithm, c.settings);
      EXPECT_EQ(g.read(text), c.expected) << algorithm << ": " << c.name;
      EXPECT_EQ(g.in_write(text), c.expected) << algorithm << " (store lists): " << c.name;
    }
  }
}

std::string stable_cells(const AlgorithmOutput& out) {
  std::string text;
  for (const AlgorithmRow& row : out.rows) {
    for (const auto& cell : row.cells) {
      text += std::string(cell.column) + "=";
      if (cell.column != "computeMillis" && cell.column != "writeMillis")
        text += debug_value_text(cell.value);
      text += ";";
    }
    text += "|";
  }
  return text;
}

TEST(Louvain, StatsAndWriteRowsCarryModularityAndLevels) {
  Loaded g(two_triangles());
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const auto louvain = algorithm_registry().lookup("louvain");
  const auto leiden = algorithm_registry().lookup("leiden");
  ASSERT_TRUE(louvain && leiden);
  EXPECT_EQ(stable_cells(louvain->runners.stats({}, read, std::nullopt)),
            "communityCount=2;computeMillis=;largestCommunitySize=3;modularity=0.3571428571428571;"
            "nodeCount=6;ranLevels=2;smallestCommunitySize=3;|");
  EXPECT_EQ(stable_cells(leiden->runners.stats({}, read, std::nullopt)),
            "communityCount=2;computeMillis=;largestCommunitySize=3;nodeCount=6;"
            "smallestCommunitySize=3;|");
  // The empty projection adds nothing; the singletons of no level are scored, summed community
  // by community in ascending order (-34/196 to the last bit would be ...10204).
  const ConfigMap none{{"nodeLabels", CypherValue::list(CypherValue::List{})}};
  EXPECT_EQ(stable_cells(louvain->runners.stats(none, read, std::nullopt)),
            "communityCount=0;computeMillis=;nodeCount=0;|");
  const ConfigMap no_level{{"maxLevels", CypherValue::integer(0)}};
  EXPECT_EQ(stable_cells(louvain->runners.stats(no_level, read, std::nullopt)),
            "communityCount=6;computeMillis=;largestCommunitySize=1;"
            "modularity=-0.173469387755102;nodeCount=6;ranLevels=0;smallestCommunitySize=1;|");
  // Catalog graphs: stream and stats with the settings read.
  const MaskedGraphView view(read, ProjectionConfig{});
  EXPECT_EQ(stable_cells(louvain->runners.projected_stats({}, view, std::nullopt)),
            "communityCount=2;computeMillis=;largestCommunitySize=3;modularity=0.3571428571428571;"
            "nodeCount=6;ranLevels=2;smallestCommunitySize=3;|");
  EXPECT_EQ(stable_cells(leiden->runners.projected_stream(no_level, view, std::nullopt)),
            "nodeId=0;communityId=0;|nodeId=1;communityId=1;|nodeId=2;communityId=2;|"
            "nodeId=3;communityId=3;|nodeId=4;communityId=4;|nodeId=5;communityId=5;|");
  core::WriteTx w = g.shared().begin_write();
  const ConfigMap write{{"writeProperty", CypherValue::string("c")}};
  EXPECT_EQ(stable_cells(louvain->runners.write(write, w, std::nullopt)),
            "communityCount=2;largestCommunitySize=3;modularity=0.3571428571428571;nodeCount=6;"
            "ranLevels=2;smallestCommunitySize=3;computeMillis=;writeMillis=;"
            "nodePropertiesWritten=6;propertiesWritten=6;|");
  w.rollback();
}

TEST(Louvain, WriteThroughAnIndexAndTheErrors) {
  Loaded g(two_triangles());
  {
    core::WriteTx w = g.shared().begin_write();
    cypher::testing::run_statement(w, "CREATE INDEX FOR (n:N) ON (n.c)");
    w.commit();
  }
  for (const std::string algorithm : {"louvain", "leiden"}) {
    const std::string prefix = "error: runtime error: algorithm `lumivale." + algorithm;
    EXPECT_EQ(g.read("CALL lumivale." + algorithm + ".write({writeProperty: 'c'}) YIELD "
                     "nodePropertiesWritten RETURN *"),
              prefix + ".write` failed: graph error: read-only transaction");
    EXPECT_EQ(g.read("CALL lumivale." + algorithm + ".write({}) YIELD nodeCount RETURN *"),
              prefix + ".write` failed: invalid algorithm config: writeProperty is required for "
                       ".write mode");
    EXPECT_EQ(g.read("MATCH (n:N) WHERE n.c IS NOT NULL RETURN count(n)"), "(0;)");
    core::WriteTx w = g.shared().begin_write();
    EXPECT_EQ(cypher::testing::run_statement(w, "CALL lumivale." + algorithm +
                                                    ".write({writeProperty: 'c'}) YIELD "
                                                    "nodePropertiesWritten RETURN *"),
              "(6;)");
    EXPECT_EQ(cypher::testing::run_statement(w, "MATCH (n:N {c: 3}) RETURN collect(n.i)"),
              "([3, 4, 5];)");
    w.rollback();
    for (const auto& [settings, error] : std::vector<std::pair<std::string, std::string>>{
             {"{maxLevels: 1.5}",
              "config key `maxLevels` has wrong type (expected integer, got FLOAT)"},
             {"{maxIterations: 'x', maxLevels: null}",
              "config key `maxLevels` has wrong type (expected integer, got NULL)"},
             {"{maxIterations: true}",
              "config key `maxIterations` has wrong type (expected integer, got BOOLEAN)"},
             {"{tolerance: 'x'}",
              "config key `tolerance` has wrong type (expected float, got STRING)"},
             // The projection settings come first.
             {"{tolerance: 'x', orientation: 'sideways'}",
              "config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, "
              "got sideways"}}) {
      EXPECT_EQ(g.read(collected(algorithm, settings)),
                prefix + ".stream` failed: invalid algorithm config: " + error)
          << settings;
    }
  }
}

TEST(Leiden, DeadlineCancelsBeforeAnyRowInBoth) {
  Loaded g(two_triangles());
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;  // long past
  cypher::eval::QueryContextGuard guard(context);
  for (const std::string algorithm : {"louvain", "leiden"}) {
    const auto entry = algorithm_registry().lookup(algorithm);
    try {
      entry->runners.stream({}, read, std::nullopt);
      ADD_FAILURE() << algorithm << " answered";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "algorithm cancelled: timeout") << algorithm;
    }
  }
}

// Clustered random relationships with self-loops, parallel relationships, a hub and weights (some
// missing): many levels' worth of work, with ties.
Fixture social_graph() { return graph_fixture::clustered_multigraph(23, 60, 1, 6); }

TEST(Louvain, SameAnswersUnderOneAndSixteenWorkers) {
  Loaded g(social_graph());
  std::vector<std::string> answers;
  for (const int workers : {1, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const std::string algorithm : {"louvain", "leiden"}) {
        for (const std::string settings :
             {"{}", "{orientation: 'UNDIRECTED'}", "{relationshipWeightProperty: 'w'}"}) {
          const std::string text = "CALL lumivale." + algorithm + ".stream(" + settings +
                                   ") YIELD nodeId, communityId RETURN nodeId, communityId";
          all += g.read(text) + "\n" + g.in_write(text) + "\n";
        }
      }
      all += g.read("CALL lumivale.louvain.stats({relationshipWeightProperty: 'w'}) YIELD "
                    "modularity, ranLevels, communityCount RETURN *");
      answers.push_back(all);
    });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
  // Levels merge the clusters: far fewer communities than nodes, a positive score.
  EXPECT_EQ(g.read("CALL lumivale.louvain.stats({}) YIELD communityCount, modularity, ranLevels "
                   "RETURN communityCount < 2000, modularity > 0.5, ranLevels > 1"),
            "(true;true;true;)");
  EXPECT_EQ(g.read("CALL lumivale.leiden.stats({}) YIELD communityCount RETURN communityCount < 4000"),
            "(true;)");
}

}  // namespace
}  // namespace lumivale::algorithms::community
