// The community algorithms (weakly and strongly connected components, k-core, label propagation,
// triangle count) through the session: per small graph the ids every orientation and filter
// gives, over a read transaction (the compressed copy) and over the store (its lists in place);
// the rows of the three modes with their cells and YIELD push-down; the write-back through an
// index; a million-node ring; and the same rows under 1, 4 and 16 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algorithms/community/community_result.h"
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

std::string stream(const std::string& algorithm, const std::string& settings) {
  return "CALL lumivale." + algorithm + ".stream(" + settings +
         ") YIELD nodeId, communityId RETURN nodeId, communityId";
}

// "(id;community;)" per row, from a list of (id, community).
std::string rows(const std::vector<std::pair<int, int>>& pairs) {
  std::string out;
  for (const auto& [id, c] : pairs) out += "(" + std::to_string(id) + ";" + std::to_string(c) + ";)";
  return out;
}

struct Case {
  std::string name;
  Fixture graph;
  std::string algorithm;
  std::string settings;
  std::vector<std::pair<int, int>> expected;
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Loaded g(c.graph);
    const std::string text = stream(c.algorithm, c.settings);
    EXPECT_EQ(g.read(text), rows(c.expected)) << c.name << ": " << text;
    EXPECT_EQ(g.in_write(text), rows(c.expected)) << c.name << " (store lists): " << text;
  }
}

const std::string kUndirected = "{orientation: 'UNDIRECTED'}";
const std::string kReverse = "{orientation: 'reverse'}";

TEST(CommunityAlgorithms, WeaklyConnectedComponents) {
  const Fixture star{5, {{0, 1}, {0, 2}, {0, 3}}};
  const std::vector<std::pair<int, int>> star_ids = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 4}};
  // A chain 5 - 3 - 9 in mixed directions, and pairs that join only through an in-list.
  const Fixture chain{10, {{3, 5}, {9, 3}, {8, 1}, {7, 1}}};
  const std::vector<std::pair<int, int>> chain_ids = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                                                      {5, 3}, {6, 6}, {7, 1}, {8, 1}, {9, 3}};
  // A hub that most nodes join first, with outsiders that point at its members.
  Fixture hub{12, {}};
  for (std::uint64_t i = 1; i < 8; ++i) hub.edges.push_back({0, i});
  hub.edges.push_back({11, 3});
  hub.edges.push_back({10, 9});
  hub.edges.push_back({9, 5});
  std::vector<std::pair<int, int>> hub_ids;
  for (int i = 0; i < 12; ++i) hub_ids.push_back({i, i == 8 ? 8 : 0});
  check_cases({
      {"star, lost join", star, "wcc", "{}", star_ids},
      {"star reversed", star, "wcc", kReverse, star_ids},
      {"star undirected", star, "wcc", kUndirected, star_ids},
      {"chain", chain, "wcc", "{}", chain_ids},
      {"chain undirected", chain, "wcc", kUndirected, chain_ids},
      {"hub", hub, "wcc", "{}", hub_ids},
      {"hub reversed", hub, "wcc", kReverse, hub_ids},
      {"self-loops and parallel relationships",
       {4, {{1, 1}, {2, 3}, {3, 2}, {2, 3}, {0, 0}}}, "wcc", "{}", {{0, 0}, {1, 1}, {2, 2}, {3, 2}}},
      {"label mask cuts the chain at an unlabelled node",
       {4, {{0, 1}, {1, 2}, {2, 3}}, {1}}, "wcc", "{nodeLabels: ['N']}", {{0, 0}, {2, 2}, {3, 2}}},
      {"type filter", {4, {{0, 1}, {1, 2, "S"}, {2, 3}}}, "wcc", "{relationshipTypes: ['R']}",
       {{0, 0}, {1, 0}, {2, 2}, {3, 2}}},
      {"no nodes in the projection", {3, {{0, 1}}}, "wcc", "{nodeLabels: []}", {}},
  });
}

TEST(CommunityAlgorithms, StronglyConnectedComponents) {
  // 4 -> 7 -> 2 -> 4 and 2 -> 9 among ten nodes.
  const Fixture cycle{10, {{4, 7}, {7, 2}, {2, 4}, {2, 9}}};
  std::vector<std::pair<int, int>> cycle_ids;
  for (int i = 0; i < 10; ++i) cycle_ids.push_back({i, i == 4 || i == 7 ? 2 : i});
  // Two cycles joined one way, the second entered first from a larger id.
  const Fixture joined{6, {{5, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 1}, {1, 0}, {2, 2}}};
  const std::vector<std::pair<int, int>> joined_ids = {{0, 0}, {1, 0}, {2, 2},
                                                       {3, 3}, {4, 3}, {5, 3}};
  check_cases({
      {"cycle with a tail", cycle, "scc", "{}", cycle_ids},
      {"cycle reversed", cycle, "scc", kReverse, cycle_ids},
      {"cycle undirected: one component",
       cycle, "scc", kUndirected,
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 5}, {6, 6}, {7, 2}, {8, 8}, {9, 2}}},
      {"joined cycles, self-loop", joined, "scc", "{}", joined_ids},
      {"joined cycles reversed", joined, "scc", kReverse, joined_ids},
      {"no cycle, parallel relationships", {3, {{0, 1}, {0, 1}, {1, 2}}}, "scc", "{}",
       {{0, 0}, {1, 1}, {2, 2}}},
      {"label mask holding every node", cycle, "scc", "{nodeLabels: ['N']}", cycle_ids},
      {"label mask breaks the cycle", {3, {{0, 1}, {1, 2}, {2, 0}, {1, 0}}, {2}}, "scc",
       "{nodeLabels: ['N']}", {{0, 0}, {1, 0}}},
      {"no nodes", {0, {}}, "scc", "{}", {}},
  });
}

TEST(CommunityAlgorithms, KCoreCoreness) {
  // A complete graph on 0..3 (i -> j for i < j) with a tail 3 -> 4 -> 5.
  Fixture clique{6, {{3, 4}, {4, 5}}};
  for (std::uint64_t i = 0; i < 4; ++i)
    for (std::uint64_t j = i + 1; j < 4; ++j) clique.edges.push_back({i, j});
  const Fixture triangle{3, {{0, 1}, {1, 2}, {2, 0}}};
  check_cases({
      {"clique with a tail", clique, "kCore", "{}", {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 1}, {5, 1}}},
      {"clique with a tail, undirected doubles", clique, "kCore", kUndirected,
       {{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 2}, {5, 2}}},
      {"clique with a tail reversed", clique, "kCore", kReverse,
       {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 1}, {5, 1}}},
      {"triangle", triangle, "kCore", "{}", {{0, 2}, {1, 2}, {2, 2}}},
      {"triangle undirected", triangle, "kCore", kUndirected, {{0, 4}, {1, 4}, {2, 4}}},
      {"path, isolated node, self-loops", {5, {{0, 1}, {1, 2}, {3, 3}, {3, 3}, {1, 1}}}, "kCore",
       "{}", {{0, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
      {"two relationships between one pair count twice", {4, {{0, 1}, {0, 1}, {2, 3}, {3, 2}}},
       "kCore", "{}", {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
      {"label mask leaves the hub out", {5, {{0, 1}, {0, 2}, {1, 2}, {3, 0}, {3, 1}, {4, 3}}, {0}},
       "kCore", "{nodeLabels: ['N']}", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
  });
}

TEST(CommunityAlgorithms, StatsAndWriteRowsNameTheirCellsInOrder) {
  Loaded g(Fixture{6, {{0, 1}, {2, 3}, {3, 4}}});
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const auto entry = algorithm_registry().lookup("wcc");
  ASSERT_TRUE(entry);
  const auto cells = [](const AlgorithmRow& row) {
    std::string text;
    for (const auto& cell : row.cells)
      text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
    return text;
  };
  const auto names = [&](const AlgorithmOutput& out) { return cells(out.rows.at(0)); };
  // Without the millisecond figures, which vary.
  const auto stable = [&](const AlgorithmOutput& out) {
    std::string text = names(out);
    for (const char* key : {"computeMillis=", "writeMillis="}) {
      const auto at = text.find(key);
      if (at != std::string::npos) text.erase(at + std::strlen(key), text.find(';', at) - at - std::strlen(key));
    }
    return text;
  };
  EXPECT_EQ(stable(entry->runners.stats({}, read, std::nullopt)),
            "communityCount=3;computeMillis=;largestCommunitySize=3;nodeCount=6;"
            "smallestCommunitySize=1;");
  const ConfigMap none_selected{{"nodeLabels", CypherValue::list(CypherValue::List{})}};
  EXPECT_EQ(stable(entry->runners.stats(none_selected, read, std::nullopt)),
            "communityCount=0;computeMillis=;nodeCount=0;");
  AlgorithmOutput empty = entry->runners.stream(none_selected, read, std::nullopt);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.columns, (std::vector<std::string_view>{"nodeId", "communityId"}));
  // YIELD push-down: only the requested cells, the column list whole.
  for (const auto& [requested, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"nodeId"}, "nodeId=5;"}, {{"communityId"}, "communityId=5;"}, {{"score"}, ""},
           {{"communityId", "nodeId"}, "nodeId=5;communityId=5;"}, {{"nodeid"}, ""}}) {
    AlgorithmOutput out = entry->runners.stream({}, read, requested);
    ASSERT_EQ(out.rows.size(), 6u);
    EXPECT_EQ(cells(out.rows.back()), expected);
    EXPECT_EQ(out.columns, (std::vector<std::string_view>{"nodeId", "communityId"}));
  }
  // Catalog graphs run the projection runners: both cells always.
  const MaskedGraphView view(read, ProjectionConfig{});
  AlgorithmOutput projected = entry->runners.projected_stream({}, view, std::nullopt);
  EXPECT_EQ(cells(projected.rows.at(3)), "nodeId=3;communityId=2;");
  EXPECT_EQ(stable(entry->runners.projected_stats({}, view, std::nullopt)),
            "communityCount=3;computeMillis=;largestCommunitySize=3;nodeCount=6;"
            "smallestCommunitySize=1;");

  core::WriteTx w = g.shared().begin_write();
  const ConfigMap write{{"writeProperty", CypherValue::string("c")}};
  EXPECT_EQ(stable(entry->runners.write(write, w, std::nullopt)),
            "communityCount=3;largestCommunitySize=3;nodeCount=6;smallestCommunitySize=1;"
            "computeMillis=;writeMillis=;nodePropertiesWritten=6;propertiesWritten=6;");
  w.rollback();
}

TEST(CommunityAlgorithms, WriteBackThroughAnIndexAndItsRefusals) {
  Loaded g(Fixture{5, {{0, 1}, {0, 2}, {0, 3}}});
  {
    core::WriteTx w = g.shared().begin_write();
    cypher::testing::run_statement(w, "CREATE INDEX FOR (n:N) ON (n.c)");
    // A value of another type that the write replaces.
    cypher::testing::run_statement(w, "MATCH (n:N {i: 4}) SET n.c = 'old'");
    w.commit();
  }
  const std::string prefix = "error: runtime error: algorithm `lumivale.";
  // A read transaction refuses the key; nothing changes.
  EXPECT_EQ(g.read("CALL lumivale.scc.write({writeProperty: 'c'}) YIELD nodePropertiesWritten "
                   "RETURN nodePropertiesWritten"),
            prefix + "scc.write` failed: graph error: read-only transaction");
  EXPECT_EQ(g.read("CALL lumivale.kCore.write({}) YIELD nodeCount RETURN nodeCount"),
            prefix + "kCore.write` failed: invalid algorithm config: writeProperty is required for "
                     ".write mode");
  EXPECT_EQ(g.read("MATCH (n:N) WHERE n.c IS NOT NULL RETURN n.i, n.c"), "(4;'old';)");
  for (const auto& [algorithm, check] : std::vector<std::pair<std::string, std::string>>{
           {"wcc", "(0;4;)(4;1;)"}, {"scc", "(0;1;)(1;1;)(2;1;)(3;1;)(4;1;)"},
           {"kCore", "(0;1;)(1;4;)"}}) {
    core::WriteTx w = g.shared().begin_write();
    const std::string written = cypher::testing::run_statement(
        w, "CALL lumivale." + algorithm +
               ".write({writeProperty: 'c'}) YIELD nodeCount, "
               "nodePropertiesWritten, propertiesWritten RETURN nodeCount, nodePropertiesWritten, "
               "propertiesWritten");
    EXPECT_EQ(written, "(5;5;5;)") << algorithm;
    // The index answers the new values: a seek on the key.
    EXPECT_EQ(cypher::testing::run_statement(w, "MATCH (n:N) WHERE n.c = 'old' RETURN count(n)"),
              "(0;)");
    EXPECT_EQ(cypher::testing::run_statement(
                  w, "UNWIND range(0, 4) AS v MATCH (n:N {c: v}) RETURN v, count(n) ORDER BY v"),
              check)
        << algorithm;
    w.rollback();
  }
  // Unknown names and bad settings, after the procedure name.
  for (const auto& [settings, error] : std::vector<std::pair<std::string, std::string>>{
           {"{nodeLabels: 'N'}",
            "invalid algorithm config: config key `nodeLabels` has wrong type (expected list of "
            "strings, got STRING)"},
           {"{orientation: 'sideways'}",
            "invalid algorithm config: config key `orientation` has invalid value: expected "
            "NATURAL|REVERSE|UNDIRECTED, got sideways"},
           {"{nodeLabels: ['X']}", "unknown label `X`"},
           {"{relationshipTypes: ['X']}", "unknown edge type `X`"}}) {
    for (const std::string algorithm : {"wcc", "scc", "kCore"}) {
      EXPECT_EQ(g.read(stream(algorithm, settings)),
                prefix + algorithm + ".stream` failed: " + error);
    }
  }
}

TEST(CommunityAlgorithms, DeadlineCancelsBeforeAnyRow) {
  Loaded g(Fixture{50, {{0, 1}, {1, 2}}});
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;  // long past
  cypher::eval::QueryContextGuard guard(context);
  for (const std::string algorithm : {"wcc", "scc", "kCore"}) {
    const auto entry = algorithm_registry().lookup(algorithm);
    try {
      entry->runners.stream({}, read, std::nullopt);
      ADD_FAILURE() << algorithm << " answered";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "algorithm cancelled: timeout") << algorithm;
    }
  }
}

TEST(CommunityAlgorithms, MillionNodeRingIsOneComponentWithoutDeepRecursion) {
  constexpr std::uint64_t kNodes = 1'000'000;
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx w = shared.begin_write();
    for (std::uint64_t i = 0; i < kNodes; ++i) w.create_node({"R"}, {});
    for (std::uint64_t i = 0; i < kNodes; ++i) w.create_edge(i, (i + 1) % kNodes, "T", {});
    w.commit();
  }
  core::ReadTx read = shared.begin_read();
  for (const std::string algorithm : {"scc", "wcc"}) {
    EXPECT_EQ(
        cypher::testing::run_statement(read, "CALL lumivale." + algorithm +
                                                 ".stats({}) YIELD communityCount, nodeCount, "
                                                 "largestCommunitySize RETURN *"),
        "(1;1000000;1000000;)")
        << algorithm;
  }
  EXPECT_EQ(cypher::testing::run_statement(read,
                                           "CALL lumivale.kCore.stats({}) YIELD communityCount, "
                                           "nodeCount RETURN *"),
            "(1;1000000;)");
}

TEST(CommunityAlgorithms, SameRowsUnderOneAndSixteenWorkers) {
  // A random multigraph with self-loops, parallel relationships, isolated nodes and a hub.
  std::mt19937_64 random(7);
  Fixture f{30000, {}};
  for (int e = 0; e < 45000; ++e) {
    const std::uint64_t a = random() % 30000;
    const std::uint64_t b = e % 5 == 0 ? a : random() % 30000;
    f.edges.push_back({a, e % 7 == 0 ? 12 : b});
  }
  Loaded g(f);
  std::vector<std::string> answers;
  for (const int workers : {1, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const std::string algorithm : {"wcc", "scc", "kCore"}) {
        for (const std::string settings : {"{}", "{orientation: 'UNDIRECTED'}"}) {
          all += g.read(stream(algorithm, settings)) + "\n";
          all += g.in_write(stream(algorithm, settings)) + "\n";
          all += g.read("CALL lumivale." + algorithm + ".stats(" + settings +
                        ") YIELD communityCount, largestCommunitySize, smallestCommunitySize, "
                        "nodeCount RETURN *") +
                 "\n";
        }
      }
      answers.push_back(all);
    });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
}

TEST(LabelPropagation, CommunitiesOfSmallGraphs) {
  // 3 -> 3, 3 -> 1, 3 -> 2: the self-loop's two votes keep node 3's own label against 1 and 2.
  const Fixture looped{4, {{3, 3}, {3, 1}, {3, 2}}};
  const std::vector<std::pair<int, int>> looped_ids = {{0, 0}, {1, 3}, {2, 3}, {3, 3}};
  // Node 0 joined to 1 once with weight 5 and to 2 three times with weight 1.
  const Fixture weighted{3, {{0, 1, "R", 5.0}, {0, 2, "R", 1.0}, {2, 0, "R", 1.0}, {0, 2, "R", 1.0}}};
  check_cases({
      {"one relationship: both end at 1", {2, {{0, 1}}}, "labelPropagation", "{}", {{0, 1}, {1, 1}}},
      {"one relationship reversed", {2, {{0, 1}}}, "labelPropagation", kReverse, {{0, 1}, {1, 1}}},
      {"no iteration", {2, {{0, 1}}}, "labelPropagation", "{maxIterations: 0}", {{0, 0}, {1, 1}}},
      {"negative limit runs none", {2, {{0, 1}}}, "labelPropagation", "{maxIterations: -4}",
       {{0, 0}, {1, 1}}},
      {"a tie goes to the smaller label", {8, {{0, 7}, {3, 0}}}, "labelPropagation", "{}",
       {{0, 3}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 3}}},
      {"a self-loop votes twice", looped, "labelPropagation", "{}", looped_ids},
      // Each visit sees both lists, and a self-loop once: it weighs as much as 3 - 1 or 3 - 2.
      {"undirected: the self-loop ties with the others", looped, "labelPropagation", kUndirected,
       {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
      {"unweighted: three relationships win", weighted, "labelPropagation", "{}",
       {{0, 2}, {1, 2}, {2, 2}}},
      {"weighted: weight 5 beats three of weight 1", weighted, "labelPropagation",
       "{relationshipWeightProperty: 'w'}", {{0, 1}, {1, 1}, {2, 1}}},
      {"weighted undirected", weighted, "labelPropagation",
       "{relationshipWeightProperty: 'w', orientation: 'UNDIRECTED'}", {{0, 1}, {1, 1}, {2, 1}}},
      {"a missing weight votes 1", {3, {{0, 1, "R", 0.5}, {0, 2}}}, "labelPropagation",
       "{relationshipWeightProperty: 'w'}", {{0, 2}, {1, 2}, {2, 2}}},
      {"neighbours outside the mask: own id, no row for the unlabelled",
       {3, {{0, 1}, {1, 2}}, {1}}, "labelPropagation", "{nodeLabels: ['N']}", {{0, 0}, {2, 2}}},
      {"type filter", {4, {{0, 1}, {1, 2, "S"}, {2, 3}}}, "labelPropagation",
       "{relationshipTypes: ['R']}", {{0, 1}, {1, 1}, {2, 3}, {3, 3}}},
      {"no nodes in the projection", {3, {{0, 1}}}, "labelPropagation", "{nodeLabels: []}", {}},
  });
}

TEST(LabelPropagation, ModesAndBadSettings) {
  Loaded g(Fixture{6, {{0, 1}, {2, 3}, {3, 4}}});
  EXPECT_EQ(g.read("CALL lumivale.labelPropagation.stats({}) YIELD nodeCount, communityCount, "
                   "largestCommunitySize, smallestCommunitySize RETURN *"),
            "(6;3;3;1;)");
  const std::string prefix =
      "error: runtime error: algorithm `lumivale.labelPropagation.stream` failed: invalid "
      "algorithm config: ";
  for (const auto& [settings, error] : std::vector<std::pair<std::string, std::string>>{
           {"{maxIterations: 1.5}",
            "config key `maxIterations` has wrong type (expected integer, got FLOAT)"},
           {"{maxIterations: null}",
            "config key `maxIterations` has wrong type (expected integer, got NULL)"},
           // The projection settings are read first.
           {"{maxIterations: 1.5, orientation: 'sideways'}",
            "config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got "
            "sideways"}}) {
    EXPECT_EQ(g.read(stream("labelPropagation", settings)), prefix + error) << settings;
  }
  EXPECT_EQ(g.read("CALL lumivale.labelPropagation.write({}) YIELD nodeCount RETURN nodeCount"),
            "error: runtime error: algorithm `lumivale.labelPropagation.write` failed: invalid "
            "algorithm config: writeProperty is required for .write mode");
  core::WriteTx w = g.shared().begin_write();
  cypher::testing::run_statement(w, "CREATE INDEX FOR (n:N) ON (n.lp)");
  EXPECT_EQ(
      cypher::testing::run_statement(w,
                                     "CALL lumivale.labelPropagation.write({writeProperty: 'lp'}) "
                                     "YIELD nodePropertiesWritten, communityCount RETURN *"),
      "(6;3;)");
  EXPECT_EQ(cypher::testing::run_statement(w, "MATCH (n:N {lp: 2}) RETURN collect(n.i)"),
            "([2, 3, 4];)");
  w.rollback();
}

// A random multigraph with self-loops, parallel relationships, isolated nodes, a hub and weights
// (some missing), as a few hundred colour classes' worth of work.
Fixture social_graph() { return graph_fixture::clustered_multigraph(11, 200, 0, 7); }

TEST(LabelPropagation, SameCommunitiesUnderOneFourAndSixteenWorkers) {
  Loaded g(social_graph());
  std::vector<std::string> answers;
  for (const int workers : {1, 4, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const std::string settings :
           {"{}", "{orientation: 'UNDIRECTED'}", "{relationshipWeightProperty: 'w'}",
            "{maxIterations: 40}"}) {
        all += g.read(stream("labelPropagation", settings)) + "\n";
        all += g.in_write(stream("labelPropagation", settings)) + "\n";
      }
      answers.push_back(all);
    });
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
  // Labels spread: far fewer communities than nodes.
  EXPECT_EQ(g.read("CALL lumivale.labelPropagation.stats({}) YIELD nodeCount, communityCount "
                   "RETURN nodeCount, communityCount < 5000"),
            "(20000;true;)");
}

std::string triangles(const std::string& settings) {
  return "CALL lumivale.triangleCount.stream(" + settings +
         ") YIELD nodeId, triangleCount, localClusteringCoefficient "
         "RETURN nodeId, triangleCount, localClusteringCoefficient";
}

TEST(TriangleCount, CountsAndCoefficientsOfSmallGraphs) {
  const std::string one = "(0;1.0;1.0;)(1;1.0;1.0;)(2;1.0;1.0;)";
  Fixture k4{4, {}};
  for (std::uint64_t i = 0; i < 4; ++i)
    for (std::uint64_t j = i + 1; j < 4; ++j) k4.edges.push_back({j, i});
  // Node 0 with neighbours 1, 2, 3 of which 1 and 2 are joined, as in a small social circle.
  const Fixture circle{4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}}};
  const std::string circle_rows = "(0;1.0;0.3333333333333333;)(1;1.0;1.0;)(2;1.0;1.0;)(3;0.0;0.0;)";
  const struct {
    std::string name;
    Fixture graph;
    std::string settings;
    std::string expected;
  } cases[] = {
      {"triangle", {3, {{0, 1}, {1, 2}, {2, 0}}}, "{}", one},
      {"triangle, mixed directions", {3, {{1, 0}, {1, 2}, {0, 2}}}, "{}", one},
      {"triangle reversed", {3, {{1, 0}, {1, 2}, {0, 2}}}, kReverse, one},
      {"triangle undirected", {3, {{1, 0}, {1, 2}, {0, 2}}}, kUndirected, one},
      {"parallel relationships and self-loops change nothing",
       {3, {{0, 1}, {1, 0}, {0, 1}, {1, 2}, {2, 0}, {2, 2}, {0, 0}}}, "{}", one},
      {"K4", k4, "{}", "(0;3.0;1.0;)(1;3.0;1.0;)(2;3.0;1.0;)(3;3.0;1.0;)"},
      {"K4 undirected", k4, kUndirected, "(0;3.0;1.0;)(1;3.0;1.0;)(2;3.0;1.0;)(3;3.0;1.0;)"},
      {"three neighbours, two joined", circle, "{}", circle_rows},
      {"three neighbours, undirected", circle, kUndirected, circle_rows},
      {"isolated node and a single neighbour", {3, {{1, 2}, {2, 1}}}, "{}",
       "(0;0.0;0.0;)(1;0.0;0.0;)(2;0.0;0.0;)"},
      {"label mask: no row outside, the triangle broken", {4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, {1}},
       "{nodeLabels: ['N']}", "(0;0.0;0.0;)(2;0.0;0.0;)(3;0.0;0.0;)"},
      {"type filter", {3, {{0, 1}, {1, 2}, {2, 0, "S"}}}, "{relationshipTypes: ['R']}",
       "(0;0.0;0.0;)(1;0.0;0.0;)(2;0.0;0.0;)"},
      {"no nodes", {2, {{0, 1}}}, "{nodeLabels: []}", ""},
  };
  for (const auto& c : cases) {
    Loaded g(c.graph);
    EXPECT_EQ(g.read(triangles(c.settings)), c.expected) << c.name;
    EXPECT_EQ(g.in_write(triangles(c.settings)), c.expected) << c.name << " (store lists)";
  }
}

TEST(TriangleCount, StatsYieldAndWriteThroughAnIndex) {
  // The circle, with node 4 outside the projection when only :N is asked for.
  Loaded g(Fixture{5, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {4, 0}}, {4}});
  EXPECT_EQ(g.read("CALL lumivale.triangleCount.stream({}) YIELD triangleCount RETURN *"),
            "(1.0;)(1.0;)(1.0;)(0.0;)(0.0;)");
  // The statistics count every id below the bound, those outside the projection too.
  EXPECT_EQ(g.read("CALL lumivale.triangleCount.stats({nodeLabels: ['N']}) YIELD fieldCount, "
                   "nodeCount RETURN *"),
            "(2;5;)");
  EXPECT_EQ(g.read("CALL lumivale.triangleCount.stats({nodeLabels: []}) YIELD fieldCount, "
                   "nodeCount RETURN *"),
            "(2;5;)");
  const std::string prefix = "error: runtime error: algorithm `lumivale.triangleCount.write` failed: ";
  EXPECT_EQ(g.read("CALL lumivale.triangleCount.write({writeProperty: 'tc'}) YIELD nodeCount "
                   "RETURN nodeCount"),
            prefix + "graph error: read-only transaction");
  EXPECT_EQ(g.read("CALL lumivale.triangleCount.write({}) YIELD nodeCount RETURN nodeCount"),
            prefix + "invalid algorithm config: writeProperty is required for .write mode");
  core::WriteTx w = g.shared().begin_write();
  cypher::testing::run_statement(w, "CREATE INDEX FOR (n:N) ON (n.tc_triangleCount)");
  EXPECT_EQ(cypher::testing::run_statement(
                w,
                "CALL lumivale.triangleCount.write({writeProperty: 'tc', nodeLabels: ['N']}) "
                "YIELD fieldCount, nodeCount, nodePropertiesWritten, propertiesWritten "
                "RETURN *"),
            "(2;5;4;8;)");
  EXPECT_EQ(
      cypher::testing::run_statement(w, "MATCH (n:N {tc_triangleCount: 1.0}) RETURN count(n)"),
      "(3;)");
  EXPECT_EQ(cypher::testing::run_statement(
                w,
                "MATCH (n) RETURN n.i, n.tc_triangleCount, n.tc_localClusteringCoefficient "
                "ORDER BY n.i"),
            "(0;1.0;0.3333333333333333;)(1;1.0;1.0;)(2;1.0;1.0;)(3;0.0;0.0;)(4;null;null;)");
  w.rollback();
}

TEST(TriangleCount, DeadlineCancelsBeforeAnyRow) {
  Loaded g(Fixture{50, {{0, 1}, {1, 2}, {2, 0}}});
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;  // long past
  cypher::eval::QueryContextGuard guard(context);
  for (const std::string algorithm : {"triangleCount", "labelPropagation"}) {
    const auto entry = algorithm_registry().lookup(algorithm);
    try {
      entry->runners.stream({}, read, std::nullopt);
      ADD_FAILURE() << algorithm << " answered";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "algorithm cancelled: timeout") << algorithm;
    }
  }
}

TEST(TriangleCount, SameCountsUnderOneFourAndSixteenWorkers) {
  Loaded g(social_graph());
  std::vector<std::string> answers;
  for (const int workers : {1, 4, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      answers.push_back(g.read(triangles("{}")) + "\n" + g.in_write(triangles("{}")) + "\n" +
                        g.read(triangles(kUndirected)));
    });
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
  EXPECT_EQ(g.read("CALL lumivale.triangleCount.stream({}) YIELD triangleCount "
                   "RETURN sum(triangleCount) > 0.0"),
            "(true;)");
}

TEST(TriangleCount, CatalogGraphRunsStreamAndStatsOfBothAlgorithms) {
  Loaded g(Fixture{5, {{0, 1}, {0, 2}, {0, 3}, {1, 2}}});
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const auto cells = [](const AlgorithmOutput& out) {
    std::string text;
    for (const AlgorithmRow& row : out.rows) {
      for (const auto& cell : row.cells)
        if (cell.column != "computeMillis")
          text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
      text += "|";
    }
    return text;
  };
  const MaskedGraphView view(read, ProjectionConfig{});
  const auto triangle = algorithm_registry().lookup("triangleCount");
  ASSERT_TRUE(triangle);
  const std::vector<std::string> two = {"nodeId", "triangleCount"};
  EXPECT_EQ(cells(triangle->runners.projected_stream({}, view, two)),
            "nodeId=0;triangleCount=1.0;|nodeId=1;triangleCount=1.0;|nodeId=2;triangleCount=1.0;|"
            "nodeId=3;triangleCount=0.0;|nodeId=4;triangleCount=0.0;|");
  EXPECT_EQ(cells(triangle->runners.projected_stats({}, view, std::nullopt)),
            "fieldCount=2;nodeCount=5;|");
  const auto propagation = algorithm_registry().lookup("labelPropagation");
  ASSERT_TRUE(propagation);
  // The round limit is read on catalog graphs too.
  const ConfigMap none{{"maxIterations", CypherValue::integer(0)}};
  const std::vector<std::string> community = {"communityId"};
  EXPECT_EQ(cells(propagation->runners.projected_stream(none, view, community)),
            "communityId=0;|communityId=1;|communityId=2;|communityId=3;|communityId=4;|");
  EXPECT_EQ(cells(propagation->runners.projected_stats({}, view, std::nullopt)),
            "communityCount=2;largestCommunitySize=4;nodeCount=5;smallestCommunitySize=1;|");
}

}  // namespace
}  // namespace lumivale::algorithms::community

namespace lumivale::algorithms::community {

using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

// A graph written by Cypher statements, read back through the scores of a stored assignment.
class Scored {
 public:
  explicit Scored(const std::vector<std::string>& statements) {
    for (const std::string& text : statements) {
      core::WriteTx tx = shared_.begin_write();
      const std::string out = cypher::testing::run_statement(tx, text);
      EXPECT_EQ(out.find("error"), std::string::npos) << text << ": " << out;
      tx.commit();
    }
  }
  std::string read(const std::string& text) {
    core::ReadTx tx = shared_.begin_read();
    return cypher::testing::run_statement(tx, text);
  }
  std::string modularity(const std::string& settings) {
    return read("CALL lumivale.modularity.stats(" + settings +
                ") YIELD modularity, communityCount RETURN modularity, communityCount");
  }
  std::string conductance(const std::string& settings) {
    return read("CALL lumivale.conductance.stats(" + settings +
                ") YIELD communityCount, minConductance, maxConductance, meanConductance "
                "RETURN communityCount, minConductance, maxConductance, meanConductance");
  }
  core::SharedGraph& shared() { return shared_; }

 private:
  core::SharedGraph shared_{core::GraphStore{}};
};

// Two triangles 0-1-2 and 3-4-5 joined by 2->3, community c = i / 3.
std::vector<std::string> two_triangles(const std::string& values = "i / 3") {
  return {"UNWIND range(0, 5) AS i CREATE (:N {i: i, c: " + values + "})",
          "UNWIND [[0, 1], [1, 2], [2, 0], [3, 4], [4, 5], [5, 3], [2, 3]] AS e "
          "MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T {w: 1.0}]->(b)"};
}

std::string number(double v) { return debug_value_text(CypherValue::floating(v)); }

TEST(Modularity, CommunitiesAreValuesOfOneKindAndEverythingElseStandsAlone) {
  struct KeyCase {
    const char* name;
    const char* create;
    int communities;
  } cases[] = {
      {"1, 1.0, '1' and true differ", "CREATE (:N {c: 1}), (:N {c: 1.0}), (:N {c: '1'}), (:N {c: true})", 4},
      {"equal values share", "CREATE (:N {c: 1}), (:N {c: 1}), (:N {c: 'a'}), (:N {c: 'a'}), (:N {c: false})", 3},
      {"0.0 and -0.0 differ", "CREATE (:N {c: 0.0}), (:N {c: -0.0}), (:N {c: 0.0})", 2},
      {"a list is a singleton", "CREATE (:N {c: [1]}), (:N {c: [1]}), (:N {c: 1})", 3},
      {"nodes without the value are singletons", "CREATE (:N), (:N), (:N {c: 2}), (:N {c: 2})", 3},
      {"a property nobody holds", "CREATE (:N {d: 1}), (:N {d: 1}), (:N {d: 1})", 3},
      {"an empty name is a name", "CREATE (:N), (:N)", 2},
  };
  for (const KeyCase& c : cases) {
    Scored g({c.create, "MATCH (a), (b) WHERE id(b) = id(a) + 1 CREATE (a)-[:T]->(b)"});
    const std::string property = std::string(c.name) == "an empty name is a name" ? "" : "c";
    EXPECT_EQ(g.read("CALL lumivale.modularity.stats({communityProperty: '" + property +
                     "'}) YIELD communityCount RETURN communityCount"),
              "(" + std::to_string(c.communities) + ";)")
        << c.name;
  }
}

TEST(Modularity, TwoTrianglesWithABridgeUnderEveryOrientation) {
  Scored g(two_triangles());
  // 5/14 and 1/7, whatever the direction the relationships are read in.
  for (const std::string orientation : {"NATURAL", "REVERSE", "UNDIRECTED"}) {
    const std::string settings = "{communityProperty: 'c', orientation: '" + orientation + "'}";
    const std::string q = g.read("CALL lumivale.modularity.stats(" + settings +
                                 ") YIELD modularity RETURN round(modularity, 12)");
    EXPECT_EQ(q, "(" + number(0.357142857143) + ";)") << orientation;
    const std::string seventh = number(1.0 / 7.0);
    EXPECT_EQ(g.conductance(settings), "(2;" + seventh + ";" + seventh + ";" + seventh + ";)")
        << orientation;
  }
  // Weighted: the bridge weighs 3, so it is a larger share of each community's volume.
  Scored w({"UNWIND range(0, 3) AS i CREATE (:N {i: i, c: i / 2})",
            "UNWIND [[0, 1, 1.0], [2, 3, 1.0], [1, 2, 3.0]] AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) "
            "CREATE (a)-[:T {w: e[2]}]->(b)"});
  // m = 2.5 (halves of 5), each community: inside 0.5, volume 2.5, cut 1.5 of volume 2.5.
  EXPECT_EQ(w.modularity("{communityProperty: 'c', relationshipWeightProperty: 'w'}"),
            "(" + number(2 * (0.5 / 2.5 - 0.25)) + ";2;)");
  EXPECT_EQ(w.conductance("{communityProperty: 'c', relationshipWeightProperty: 'w'}"),
            "(2;" + number(0.6) + ";" + number(0.6) + ";" + number(0.6) + ";)");
}

TEST(Modularity, SelfLoopsOneCommunityAndNoWeight) {
  // a -> a and a -> b, a and b apart: the self-loop is inside a's community.
  Scored loop({"CREATE (a:N {c: 0}), (b:N {c: 1}) CREATE (a)-[:T]->(a), (a)-[:T]->(b)"});
  EXPECT_EQ(loop.modularity("{communityProperty: 'c'}"), "(" + number(-0.125) + ";2;)");
  const std::string undirected = loop.modularity("{communityProperty: 'c', orientation: 'UNDIRECTED'}");
  EXPECT_EQ(undirected.find("error"), std::string::npos) << undirected;

  // Everything in one community: Q is exactly 0 and no community has a cut.
  Scored one(two_triangles("7"));
  EXPECT_EQ(one.modularity("{communityProperty: 'c'}"), "(" + number(0.0) + ";1;)");
  EXPECT_EQ(one.conductance("{communityProperty: 'c'}"),
            "(1;" + number(0.0) + ";" + number(0.0) + ";" + number(0.0) + ";)");

  // Negative weights bring m to or below 0: the score is 0.0, not a division by it.
  Scored negative({"CREATE (a:N {c: 0}), (b:N {c: 1}), (c:N {c: 1}) "
                   "CREATE (a)-[:T {w: -1.0}]->(b), (b)-[:T {w: -1.0}]->(c)"});
  EXPECT_EQ(negative.modularity("{communityProperty: 'c', relationshipWeightProperty: 'w'}"),
            "(" + number(0.0) + ";2;)");

  // No nodes: the fixed rows.
  Scored empty({});
  EXPECT_EQ(empty.modularity("{communityProperty: 'c'}"), "(" + number(0.0) + ";0;)");
  EXPECT_EQ(empty.conductance("{communityProperty: 'c'}"),
            "(0;" + number(0.0) + ";" + number(0.0) + ";" + number(0.0) + ";)");
}

TEST(Conductance, ModesAndTheOrderOfFailures) {
  Scored g(two_triangles());
  EXPECT_EQ(g.read("CALL lumivale.conductance.stream({communityProperty: 'c'}) YIELD nodeId RETURN nodeId"), "");
  EXPECT_EQ(g.read("CALL lumivale.modularity.stream({communityProperty: 'c'})"), "");
  const std::string prefix = "error: runtime error: algorithm `lumivale.";
  struct Failure {
    const char* call;
    const char* text;
  } failures[] = {
      {"modularity.stats({})", "modularity.stats` failed: invalid algorithm config: communityProperty is required"},
      {"modularity.stats({communityProperty: null})",
       "modularity.stats` failed: invalid algorithm config: config key `communityProperty` has wrong type "
       "(expected string, got NULL)"},
      {"conductance.stats({communityProperty: ['c']})",
       "conductance.stats` failed: invalid algorithm config: config key `communityProperty` has wrong type "
       "(expected string, got LIST)"},
      // The projection's settings are read first.
      {"modularity.stats({orientation: 'SIDEWAYS'})", "modularity.stats` failed: invalid algorithm config: "},
      {"conductance.write({communityProperty: 'c'})",
       "conductance.write` failed: invalid algorithm config: writeProperty is required for .write mode"},
      {"modularity.write({communityProperty: 'c', writeProperty: 'x'})",
       "modularity.write` failed: this algorithm's output cannot be written back as a node property"},
  };
  for (const Failure& f : failures) {
    const std::string out = g.read(std::string("CALL lumivale.") + f.call);
    EXPECT_EQ(out.rfind(prefix + f.text, 0), 0u) << f.call << ": " << out;
    EXPECT_EQ(out.find("communityProperty is required") != std::string::npos,
              std::string(f.call) == "modularity.stats({})")
        << f.call << ": " << out;
  }
  // Nothing was written by the refused writes.
  EXPECT_EQ(g.read("MATCH (n) WHERE n.x IS NOT NULL RETURN count(n)"), "(0;)");
}

TEST(Conductance, CatalogGraphScoresAsTheLiveGraph) {
  Scored g(two_triangles());
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const MaskedGraphView view(read, ProjectionConfig{});
  const ConfigMap settings{{"communityProperty", CypherValue::string("c")}};
  const auto text = [](const AlgorithmOutput& out) {
    std::string s;
    for (const AlgorithmRow& row : out.rows)
      for (const auto& cell : row.cells)
        if (cell.column != "computeMillis") s += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
    return s;
  };
  const auto modularity = algorithm_registry().lookup("modularity");
  const auto conductance = algorithm_registry().lookup("conductance");
  ASSERT_TRUE(modularity && conductance);
  const std::string live = g.read(
      "CALL lumivale.modularity.stats({communityProperty: 'c'}) YIELD modularity RETURN modularity");
  // live is "(value;)".
  EXPECT_EQ(text(modularity->runners.projected_stats(settings, view, std::nullopt)),
            "communityCount=2;modularity=" + live.substr(1, live.size() - 3) + ";");
  const std::string seventh = number(1.0 / 7.0);
  EXPECT_EQ(text(conductance->runners.projected_stats(settings, view, std::nullopt)),
            "communityCount=2;maxConductance=" + seventh + ";meanConductance=" + seventh +
                ";minConductance=" + seventh + ";");
  EXPECT_THROW(modularity->runners.projected_stats({}, view, std::nullopt), std::exception);
}

}  // namespace
}  // namespace lumivale::algorithms::community
