// Yen's k shortest paths and random walks through the session (rows, settings, errors) and their
// parts, then against brute force and Dijkstra (Yen's) and under different worker counts (walks).
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algorithms/framework/xorshift.h"
#include "algorithms/paths/dijkstra.h"
#include "algorithms/paths/random_walk.h"
#include "algorithms/paths/yens.h"
#include "path_graph.h"

namespace lumivale::algorithms {
namespace {

using path_testing::Edge;
using path_testing::error_of;
using path_testing::Graph;
using path_testing::kFailed;
using path_testing::kInf;
using path_testing::kNaN;
using path_testing::kW;
using path_testing::Loaded;
using path_testing::RowCase;

TEST(PathAlgorithmsYens, SettingsInTheirOrder) {
  Loaded g(Graph{2, {{0, 1, 1.0}}});
  const std::string bad = kFailed + "yens.stream` failed: invalid algorithm config: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "sourceNodeId is required"},
      {"{targetNodeId: 'x'}", "sourceNodeId is required"},
      // Both keys are looked up before either value.
      {"{sourceNodeId: 'x'}", "targetNodeId is required"},
      {"{sourceNodeId: 1.0, targetNodeId: 1}", "config key `sourceNodeId` has wrong type (expected integer, got FLOAT)"},
      {"{sourceNodeId: 0, targetNodeId: null}", "config key `targetNodeId` has wrong type (expected integer, got NULL)"},
      {"{sourceNodeId: 0, targetNodeId: 1, k: 0}", "k must be >= 1"},
      {"{sourceNodeId: 0, targetNodeId: 1, k: -4}", "k must be >= 1"},
      {"{sourceNodeId: 0, targetNodeId: 1, k: 2.0}", "config key `k` has wrong type (expected integer, got FLOAT)"},
      {"{sourceNodeId: 0, targetNodeId: 1, k: null}", "config key `k` has wrong type (expected integer, got NULL)"},
  };
  for (const auto& [settings, error] : cases) {
    EXPECT_EQ(g.call("yens.stream", settings, "totalCost"), bad + error) << settings;
  }
  EXPECT_EQ(g.run("CALL lumivale.yens.write({sourceNodeId: 0, targetNodeId: 1})"),
            kFailed + "yens.write` failed: invalid algorithm config: writeProperty is required for .write mode");
  EXPECT_EQ(g.run("CALL lumivale.yens.write({sourceNodeId: 0, targetNodeId: 1, writeProperty: 'p'})"),
            kFailed + "yens.write` failed: this algorithm's output cannot be written back as a node property");
}

TEST(PathAlgorithmsYens, PathsInCostOrder) {
  // 0->1 (1), 1->3 (1), 0->2 (1), 2->3 (2), 0->3 (5), 1->2 (0), 2->1 (0.5), and 0->1 again (1):
  // 0-1-3 (2), 0-1-2-3 (3), 0-2-3 (3), 0-2-1-3 (2.5), 0-3 (5).
  Loaded g(Graph{5, {{0, 1, 1.0}, {1, 3, 1.0}, {0, 2, 1.0}, {2, 3, 2.0}, {0, 3, 5.0}, {1, 2, 0.0},
                     {2, 1, 0.5}, {0, 1, 1.0}}});
  const std::string cols = "totalCost, nodeIds, edgeIds, costs";
  const std::string p1 = "(2.0;[0, 1, 3];[0, 1];[0.0, 1.0, 2.0];)";
  const std::string p2 = "(2.5;[0, 2, 1, 3];[2, 6, 1];[0.0, 1.0, 1.5, 2.5];)";
  // Equal totals leave the candidate heap in the order they were found: 0-1-2-3 comes from the
  // spur at 1, found before the spur at 0 of the second pass gives 0-2-3.
  const std::string p3 = "(3.0;[0, 1, 2, 3];[0, 5, 3];[0.0, 1.0, 1.0, 3.0];)";
  const std::string p4 = "(3.0;[0, 2, 3];[2, 3];[0.0, 1.0, 3.0];)";
  const std::string p5 = "(5.0;[0, 3];[4];[0.0, 5.0];)";
  const std::vector<RowCase> cases = {
      {"{sourceNodeId: 0, targetNodeId: 3, k: 1, " + kW + "}", p1},
      {"{sourceNodeId: 0, targetNodeId: 3, " + kW + "}", p1 + p2 + p3},
      // Fewer loopless paths than k: all of them. The parallel 0->1 gives no second path.
      {"{sourceNodeId: 0, targetNodeId: 3, k: 50, " + kW + "}", p1 + p2 + p3 + p4 + p5},
      {"{sourceNodeId: 3, targetNodeId: 3, k: 9, " + kW + "}", "(0.0;[3];[];[0.0];)"},
      // A node without any relationship, and the same node as both ends.
      {"{sourceNodeId: 4, targetNodeId: 4, " + kW + "}", "(0.0;[4];[];[0.0];)"},
      {"{sourceNodeId: 3, targetNodeId: 0, " + kW + "}", ""},
      {"{sourceNodeId: 0, targetNodeId: 5, " + kW + "}", ""},
      {"{sourceNodeId: -1, targetNodeId: 3, " + kW + "}", ""},
      // Unweighted: hops.
      {"{sourceNodeId: 0, targetNodeId: 3, k: 2}", "(1.0;[0, 3];[4];[0.0, 1.0];)(2.0;[0, 1, 3];[0, 1];[0.0, 1.0, 2.0];)"},
  };
  for (const RowCase& c : cases) EXPECT_EQ(g.call("yens.stream", c.settings, cols), c.rows) << c.settings;
  EXPECT_EQ(g.call("yens.stats", "{sourceNodeId: 0, targetNodeId: 3, k: 50, " + kW + "}", "pathCount"), "(5;)");
}

TEST(PathAlgorithmsYens, SpecialAndNegativeWeights) {
  struct Case {
    std::string name;
    Graph graph;
    std::string rows;
  };
  const std::string failed = kFailed + "yens.stream` failed: Yen's requires non-negative edge weights; saw ";
  const std::vector<Case> cases = {
      // NaN and infinity never improve a distance; -0.0 is taken.
      {"special", {3, {{0, 1, kNaN}, {0, 1, kInf}, {0, 2, -0.0}, {2, 1, 1.0}}}, "(1.0;[0, 2, 1];)"},
      // A negative weight leaving the target is never read.
      {"behind the target", {3, {{0, 1, 1.0}, {1, 2, -1.0}}}, "(1.0;[0, 1];)"},
      {"on the way", {3, {{0, 2, 1.0}, {2, 1, -0.5}}}, failed + "-0.5"},
      // The first search stops at 1 before reading 2's relationships; the spur search at 0 may
      // not step to 1 directly and meets -3 through 2.
      {"met by a spur search", {3, {{0, 1, 1.0}, {0, 2, 5.0}, {2, 1, -3.0}}}, failed + "-3"},
      // Every relationship of a node taken is read, a parallel one included.
      {"on a closed step", {3, {{0, 1, 1.0}, {0, 1, -2.0}}}, failed + "-2"},
  };
  for (const Case& c : cases) {
    Loaded g(c.graph);
    EXPECT_EQ(g.call("yens.stream", "{sourceNodeId: 0, targetNodeId: 1, k: 3, " + kW + "}", "totalCost, nodeIds"),
              c.rows) << c.name;
  }
}

TEST(PathAlgorithmsYens, APassedDeadlineEndsTheRun) {
  Loaded g(Graph{4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 9.0}}});
  EXPECT_EQ(g.over_view(true, [](const ProjectedGraph& v) {
    return error_of([&] { yens::k_shortest_paths(v, {0, 3, 2}); });
  }, true), "algorithm cancelled: timeout");
  // Source equal to target needs no search.
  EXPECT_EQ(g.over_view(true, [](const ProjectedGraph& v) {
    return error_of([&] { yens::k_shortest_paths(v, {2, 2, 2}); });
  }, true), "");
}

// Every loopless path from s to t by its node sequence, the cheapest relationships between
// consecutive nodes.
std::vector<double> all_simple_path_costs(const Graph& g, std::uint64_t s, std::uint64_t t) {
  std::map<std::vector<std::uint64_t>, double> best;
  std::vector<std::uint64_t> nodes{s};
  std::vector<bool> on(g.nodes, false);
  on[s] = true;
  std::function<void(std::uint64_t, double)> walk = [&](std::uint64_t at, double cost) {
    if (at == t) {
      auto [it, fresh] = best.emplace(nodes, cost);
      if (!fresh) it->second = std::min(it->second, cost);
      return;
    }
    for (const Edge& e : g.edges) {
      if (e.from != at || on[e.to]) continue;
      on[e.to] = true;
      nodes.push_back(e.to);
      walk(e.to, cost + *e.w);
      nodes.pop_back();
      on[e.to] = false;
    }
  };
  walk(s, 0.0);
  std::vector<double> costs;
  for (const auto& [seq, cost] : best) costs.push_back(cost);
  std::sort(costs.begin(), costs.end());
  return costs;
}

TEST(ShortestPathCrossCheck, YensAgainstEnumerationAndDijkstra) {
  for (const std::uint32_t seed : {51u, 52u, 53u, 54u, 55u, 56u}) {
    const Graph graph = path_testing::random_graph(seed, 9, 3, 6);
    Loaded g(graph);
    for (std::uint64_t s = 0; s < graph.nodes; s += 2) {
      for (std::uint64_t t = 1; t < graph.nodes; t += 3) {
        if (s == t) continue;
        const std::vector<double> want = all_simple_path_costs(graph, s, t);
        const auto got = g.over_view(true, [&](const ProjectedGraph& v) {
          return yens::k_shortest_paths(v, {static_cast<std::int64_t>(s), static_cast<std::int64_t>(t), 8});
        });
        const std::string what = std::to_string(seed) + ": " + std::to_string(s) + " -> " + std::to_string(t);
        ASSERT_EQ(got.size(), std::min<std::size_t>(8, want.size())) << what;
        std::set<std::vector<std::uint64_t>> distinct;
        for (std::size_t i = 0; i < got.size(); ++i) {
          const PathRecord& p = got[i];
          EXPECT_EQ(p.total_cost, want[i]) << what << " path " << i;
          EXPECT_EQ(std::set<std::uint64_t>(p.node_ids.begin(), p.node_ids.end()).size(), p.node_ids.size())
              << what << " loopless";
          distinct.insert(p.node_ids);
          double cost = 0.0;
          for (std::size_t e = 0; e < p.edge_ids.size(); ++e) {
            const Edge& edge = graph.edges[p.edge_ids[e]];
            EXPECT_EQ(edge.from, p.node_ids[e]) << what;
            EXPECT_EQ(edge.to, p.node_ids[e + 1]) << what;
            cost += *edge.w;
            EXPECT_EQ(p.costs[e + 1], cost) << what;
          }
          EXPECT_EQ(p.total_cost, cost) << what;
        }
        EXPECT_EQ(distinct.size(), got.size()) << what << " distinct";
      }
    }
  }
  // On larger graphs: the first path costs what Dijkstra's does, the rest never cost less.
  for (const std::uint32_t seed : {57u, 58u}) {
    const Graph graph = path_testing::random_graph(seed, 300, 3);
    Loaded g(graph);
    for (std::uint64_t s = 0; s < graph.nodes; s += 53) {
      const auto from = g.over_view(true, [&](const ProjectedGraph& v) { return dijkstra::compute(v, {s, std::nullopt}); });
      for (std::size_t i = 0; i < from.size(); i += 40) {
        const auto got = g.over_view(true, [&](const ProjectedGraph& v) {
          return yens::k_shortest_paths(v, {static_cast<std::int64_t>(s), static_cast<std::int64_t>(from[i].target), 6});
        });
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].total_cost, from[i].total_cost) << seed << " " << s;
        std::set<std::vector<std::uint64_t>> distinct;
        for (std::size_t j = 0; j < got.size(); ++j) {
          if (j > 0) {
            EXPECT_LE(got[j - 1].total_cost, got[j].total_cost) << seed << " " << s;
          }
          distinct.insert(got[j].node_ids);
        }
        EXPECT_EQ(distinct.size(), got.size());
      }
    }
  }
}

TEST(RandomWalk, GeneratorAndStepRules) {
  XorShift64Star one(1);
  EXPECT_EQ(one.next(), 5180492295206395165ULL);
  EXPECT_EQ(one.next(), 12380297144915551517ULL);
  EXPECT_EQ(one.next(), 13389498078930870103ULL);
  XorShift64Star zero(0);  // as 1
  EXPECT_EQ(zero.next(), 5180492295206395165ULL);
  XorShift64Star dead(0xDEADBEEFCAFEBABEULL);
  EXPECT_EQ(dead.next(), 9018836209304764660ULL);
  EXPECT_EQ(dead.next(), 2737245654252273974ULL);

  // Per rule, which candidate a draw r selects.
  using random_walk::Candidate;
  const auto uniform = [](std::uint64_t r, std::size_t count) { return static_cast<std::size_t>((r >> 32) % count); };
  struct Case {
    std::string name;
    std::vector<double> weights;
    std::function<std::size_t(std::uint64_t)> want;
  };
  const std::vector<Case> cases = {
      // First and last differ: [0, 1], (1, 2], (2, 4) of the threshold over the total 4.
      {"1 1 2", {1, 1, 2}, [](std::uint64_t r) {
         const double t = static_cast<double>(r >> 11) * 0x1.0p-53 * 4.0;
         return t <= 1.0 ? 0u : t <= 2.0 ? 1u : 2u;
       }},
      // Zero weights are passed over unless the threshold is exactly 0.
      {"0 0 1", {0, 0, 1}, [](std::uint64_t r) { return (r >> 11) == 0 ? 0u : 2u; }},
      {"3 3 3", {3, 3, 3}, [&](std::uint64_t r) { return uniform(r, 3); }},
      // Only the first and the last are compared.
      {"2 5 2", {2, 5, 2}, [&](std::uint64_t r) { return uniform(r, 3); }},
      {"-1 -1 -1", {-1, -1, -1}, [&](std::uint64_t r) { return uniform(r, 3); }},
      {"1 -2 1", {1, -2, 1}, [&](std::uint64_t r) { return uniform(r, 3); }},
      // No positive total: uniform.
      {"-1 0", {-1, 0}, [&](std::uint64_t r) { return uniform(r, 2); }},
      {"NaN 1", {kNaN, 1}, [&](std::uint64_t r) { return uniform(r, 2); }},
      {"one", {7}, [](std::uint64_t) { return 0u; }},
  };
  for (const Case& c : cases) {
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < c.weights.size(); ++i) candidates.push_back({i + 10, i + 20, c.weights[i]});
    std::vector<std::size_t> seen(c.weights.size(), 0);
    for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
      XorShift64Star generator(seed * 0x9E3779B97F4A7C15ULL);
      XorShift64Star copy = generator;
      const std::size_t got = random_walk::choose(candidates, generator);
      ASSERT_EQ(got, c.want(copy.next())) << c.name << " seed " << seed;
      // Exactly one draw per step.
      EXPECT_EQ(generator.state(), copy.state()) << c.name;
      ++seen[got];
    }
    if (c.name == "1 1 2") {
      EXPECT_NEAR(static_cast<double>(seen[2]) / 2000.0, 0.5, 0.05);
      EXPECT_NEAR(static_cast<double>(seen[0]) / 2000.0, 0.25, 0.05);
    }
  }
}

TEST(RandomWalk, SettingsAndWalkShapes) {
  const std::string bad = "invalid algorithm config: ";
  Loaded g(Graph{6, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 3.0}, {3, 4, 4.0}, {5, 0, 1.0}}, {5}});
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"{sourceNodeId: 1.0}", bad + "config key `sourceNodeId` has wrong type (expected integer, got FLOAT)"},
      {"{walksPerNode: null}", bad + "config key `walksPerNode` has wrong type (expected integer, got NULL)"},
      {"{walkLength: 5.0}", bad + "config key `walkLength` has wrong type (expected integer, got FLOAT)"},
      {"{randomSeed: '7'}", bad + "config key `randomSeed` has wrong type (expected integer, got STRING)"},
  };
  for (const auto& [settings, error] : errors) {
    EXPECT_EQ(g.call("randomWalk.stream", settings, "nodeIds"), kFailed + "randomWalk.stream` failed: " + error);
  }
  EXPECT_EQ(g.run("CALL lumivale.randomWalk.write({randomSeed: 1})"),
            kFailed + "randomWalk.write` failed: " + bad + "writeProperty is required for .write mode");
  const std::string cols = "sourceNodeId, targetNodeId, totalCost, nodeIds, edgeIds, costs";
  const std::vector<RowCase> cases = {
      {"{sourceNodeId: 2, walksPerNode: 2, walkLength: 0, randomSeed: 3}",
       "(2;2;0.0;[2];[];[0.0];)(2;2;0.0;[2];[];[0.0];)"},
      {"{sourceNodeId: 2, walksPerNode: 1, walkLength: -5, randomSeed: 3}", "(2;2;0.0;[2];[];[0.0];)"},
      // A dead end after two of eighty steps; the next walk runs the same way.
      {"{sourceNodeId: 2, walksPerNode: 2, randomSeed: 3}",
       "(2;4;2.0;[2, 3, 4];[2, 3];[0.0, 1.0, 2.0];)(2;4;2.0;[2, 3, 4];[2, 3];[0.0, 1.0, 2.0];)"},
      {"{sourceNodeId: 4, walksPerNode: 1, randomSeed: 3}", "(4;4;0.0;[4];[];[0.0];)"},
      // Weighted, but the stored lists are offered: their rule counts every step as 1.
      {"{sourceNodeId: 0, walksPerNode: 1, randomSeed: 3, " + kW + "}",
       "(0;4;4.0;[0, 1, 2, 3, 4];[0, 1, 2, 3];[0.0, 1.0, 2.0, 3.0, 4.0];)"},
      // A type filter leaves the visitor rule: the costs rise by the mean step weight.
      {"{sourceNodeId: 0, walksPerNode: 1, randomSeed: 3, relationshipTypes: ['R'], " + kW + "}",
       "(0;4;10.0;[0, 1, 2, 3, 4];[0, 1, 2, 3];[0.0, 2.5, 5.0, 7.5, 10.0];)"},
      {"{sourceNodeId: 0, walksPerNode: 1, walkLength: 2, randomSeed: 3, nodeLabels: ['N'], " + kW + "}",
       "(0;2;3.0;[0, 1, 2];[0, 1];[0.0, 1.5, 3.0];)"},
      {"{sourceNodeId: 5, nodeLabels: ['N']}", ""},
      {"{sourceNodeId: 6}", ""},
      {"{sourceNodeId: -1}", ""},
      {"{sourceNodeId: 0, walksPerNode: 0}", ""},
      {"{sourceNodeId: 0, walksPerNode: -2}", ""},
      // Every node starts, in ascending id.
      {"{walksPerNode: 1, walkLength: 1, randomSeed: 9, nodeLabels: ['N']}",
       "(0;1;1.0;[0, 1];[0];[0.0, 1.0];)(1;2;1.0;[1, 2];[1];[0.0, 1.0];)(2;3;1.0;[2, 3];[2];[0.0, 1.0];)"
       "(3;4;1.0;[3, 4];[3];[0.0, 1.0];)(4;4;0.0;[4];[];[0.0];)"},
      {"{sourceNodeId: null, walksPerNode: 2, walkLength: 0, randomSeed: 9}",
       "(0;0;0.0;[0];[];[0.0];)(0;0;0.0;[0];[];[0.0];)(1;1;0.0;[1];[];[0.0];)(1;1;0.0;[1];[];[0.0];)"
       "(2;2;0.0;[2];[];[0.0];)(2;2;0.0;[2];[];[0.0];)(3;3;0.0;[3];[];[0.0];)(3;3;0.0;[3];[];[0.0];)"
       "(4;4;0.0;[4];[];[0.0];)(4;4;0.0;[4];[];[0.0];)(5;5;0.0;[5];[];[0.0];)(5;5;0.0;[5];[];[0.0];)"},
  };
  for (const RowCase& c : cases) EXPECT_EQ(g.call("randomWalk.stream", c.settings, cols), c.rows) << c.settings;
  EXPECT_EQ(g.call("randomWalk.stats", "{walksPerNode: 3}", "pathCount"), "(18;)");
}

TEST(RandomWalk, StoredListRuleTakesTheDrawModuloTheListLength) {
  // Node 0 has three outgoing relationships, to 1, 2 and 3, in that stored order.
  Loaded g(Graph{4, {{0, 1, 5.0}, {0, 2, 1.0}, {0, 3, 9.0}}});
  for (const std::int64_t seed : {1, 2, 3, 4, 5, 77, -9}) {
    XorShift64Star generator(static_cast<std::uint64_t>(seed) + 0);
    std::string want;
    for (int walk = 0; walk < 4; ++walk) {
      const std::uint64_t index = generator.next() % 3;
      want += "([0, " + std::to_string(index + 1) + "];[" + std::to_string(index) + "];1.0;)";
    }
    // Weights play no part under the stored-list rule, only under the visitor rule.
    EXPECT_EQ(g.call("randomWalk.stream",
                     "{sourceNodeId: 0, walksPerNode: 4, walkLength: 3, randomSeed: " + std::to_string(seed) + "}",
                     "nodeIds, edgeIds, totalCost"),
              want) << seed;
  }
}

TEST(RandomWalk, SameSeedSameWalksAcrossRunsWorkersAndStepSources) {
  const Graph graph = path_testing::random_graph(61, 400, 5);
  Loaded g(graph);
  const std::vector<std::string> settings = {
      "{walksPerNode: 3, walkLength: 12, randomSeed: 42}",
      "{walksPerNode: 3, walkLength: 12, randomSeed: 42, " + kW + "}",
      "{walksPerNode: 3, walkLength: 12, randomSeed: 42, nodeLabels: ['N'], " + kW + "}",
      "{walksPerNode: 3, walkLength: 12, randomSeed: 42, orientation: 'UNDIRECTED'}",
  };
  for (const std::string& s : settings) {
    std::vector<std::string> answers;
    for (const int workers : {1, 8, 3}) {
      tbb::task_arena arena(workers);
      arena.execute([&] { answers.push_back(g.call("randomWalk.stream", s, "sourceNodeId, nodeIds, edgeIds, costs")); });
    }
    EXPECT_FALSE(answers[0].empty()) << s;
    EXPECT_EQ(answers[0], answers[1]) << s;
    EXPECT_EQ(answers[0], answers[2]) << s;
  }
  // Without a seed the walks change from run to run.
  const std::string unseeded = "{sourceNodeId: 7, walksPerNode: 5, walkLength: 40}";
  EXPECT_NE(g.call("randomWalk.stream", unseeded, "nodeIds"), g.call("randomWalk.stream", unseeded, "nodeIds"));
  // One walk of ten steps reads the projection per step; two hundred read a compressed copy.
  // The first walk of a start is the same either way.
  for (const std::string& extra : {std::string(), ", " + kW, ", nodeLabels: ['N'], " + kW}) {
    const auto first_walk = [&](int walks) {
      return g.call("randomWalk.stream",
                    "{sourceNodeId: 9, walksPerNode: " + std::to_string(walks) + ", walkLength: 10, randomSeed: 5" +
                        extra + "}",
                    "nodeIds, costs");
    };
    const std::string one = first_walk(1);
    const std::string many = first_walk(200);
    ASSERT_GT(many.size(), one.size());
    EXPECT_EQ(many.substr(0, one.size()), one) << extra;
  }
}

TEST(RandomWalk, LimitsBeforeWalking) {
  Loaded g(Graph{3, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 0, 1.0}}});
  EXPECT_EQ(g.over_view(false, [](const ProjectedGraph& v) {
    return error_of([&] { random_walk::compute(v, {std::nullopt, 2, 3, 1}); });
  }, true), "algorithm cancelled: timeout");
  // A result beyond any memory is refused before the first step, also where the sizes overflow.
  for (const auto& [walks, length] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1LL << 40, 1LL << 30}, {std::numeric_limits<std::int64_t>::max(), 2}, {1, std::numeric_limits<std::int64_t>::max()}}) {
    EXPECT_EQ(g.over_view(false, [&](const ProjectedGraph& v) {
      return error_of([&] { random_walk::compute(v, {std::nullopt, walks, length, 1}); });
    }), "algorithm cancelled: memory limit exceeded") << walks << " x " << length;
  }
}

}  // namespace
}  // namespace lumivale::algorithms
