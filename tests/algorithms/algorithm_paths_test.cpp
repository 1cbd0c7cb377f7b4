// The path and DAG algorithms through the session (rows, settings errors, limits) and, on seeded
// random graphs, against each other and against brute force: Dijkstra against all-pairs and BFS,
// every topological order against every relationship, longest path against enumeration, all-pairs
// under 1 and 8 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algorithms/dag/longest_path.h"
#include "algorithms/dag/topological_sort.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/paths/all_pairs.h"
#include "algorithms/paths/bfs.h"
#include "algorithms/paths/dijkstra.h"
#include "algorithms/paths/path_common.h"
#include "algorithms/paths/path_rows.h"
#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "tests/algorithms/path_graph.h"
#include "tests/cypher/statement_run_util.h"
#include "tests/memory_limit_scope.h"

namespace lumivale::algorithms {

using cypher::debug_value_text;

namespace {

using Fixture = path_testing::Graph;
using path_testing::Edge;
using path_testing::kFailed;
using path_testing::kInf;
using path_testing::kNaN;
using path_testing::Loaded;

TEST(PathAlgorithmsSettings, BadSettingsEndTheCallWithTheirTexts) {
  Loaded g(Fixture{2, {{0, 1}}});
  struct Case {
    std::string procedure;
    std::string settings;
    std::string error;  // after "algorithm `lumivale.<procedure>` failed: "
  };
  const std::string bad = "invalid algorithm config: ";
  const std::vector<Case> cases = {
      {"bfs.stream", "{}", bad + "sourceNodeId is required"},
      {"dfs.stream", "{targetNodeId: 1}", bad + "sourceNodeId is required"},
      {"dijkstra.stats", "{sourceNodeId: null}",
       bad + "config key `sourceNodeId` has wrong type (expected integer, got NULL)"},
      {"bfs.stream", "{sourceNodeId: 3.0}",
       bad + "config key `sourceNodeId` has wrong type (expected integer, got FLOAT)"},
      {"dijkstra.stream", "{sourceNodeId: 0, targetNodeId: 'x'}",
       bad + "config key `targetNodeId` has wrong type (expected integer, got STRING)"},
      {"bfs.stream", "{sourceNodeId: 0, maxDepth: null}",
       bad + "config key `maxDepth` has wrong type (expected integer, got NULL)"},
      {"dfs.stream", "{sourceNodeId: 0, maxDepth: 1.5}",
       bad + "config key `maxDepth` has wrong type (expected integer, got FLOAT)"},
      {"allShortestPaths.stream", "{topK: 2.5}",
       bad + "config key `topK` has wrong type (expected integer, got FLOAT)"},
      {"allShortestPaths.stats", "{topK: null}",
       bad + "config key `topK` has wrong type (expected integer, got NULL)"},
      {"bfs.write", "{sourceNodeId: 0}", bad + "writeProperty is required for .write mode"},
      {"allShortestPaths.write", "{writeProperty: 'p'}",
       "this algorithm's output cannot be written back as a node property"},
      {"topologicalSort.write", "{}", bad + "writeProperty is required for .write mode"},
      {"longestPath.write", "{}", bad + "writeProperty is required for .write mode"},
  };
  for (const Case& c : cases) {
    const std::string mode = c.procedure.substr(c.procedure.find('.') + 1);
    const std::string columns = mode == "stream"  ? "targetNodeId"
                                : mode == "stats" ? "computeMillis"
                                                  : "*";
    const std::string text =
        "CALL lumivale." + c.procedure + "(" + c.settings + ")" +
        (mode == "write" ? std::string() : " YIELD " + columns + " RETURN " + columns);
    EXPECT_EQ(g.run(text), kFailed + c.procedure + "` failed: " + c.error) << text;
  }
  // A null target is no target, a negative or unknown id names no node.
  EXPECT_EQ(g.call("bfs.stream", "{sourceNodeId: 0, targetNodeId: null}", "targetNodeId"), "(1;)");
  EXPECT_EQ(g.call("dijkstra.stream", "{sourceNodeId: -1}", "targetNodeId"), "");
  EXPECT_EQ(g.call("dfs.stream", "{sourceNodeId: 0, targetNodeId: -3}", "targetNodeId"), "");
  EXPECT_EQ(g.call("bfs.stream", "{sourceNodeId: 99}", "targetNodeId"), "");
  EXPECT_EQ(g.call("bfs.stats", "{sourceNodeId: 99}", "pathCount"), "(0;)");
  EXPECT_EQ(g.run("CALL lumivale.dijkstra.stats({sourceNodeId: 0}) YIELD computeMillis, pathCount "
                  "RETURN pathCount"),
            "(1;)");
}

TEST(PathAlgorithmsRows, OnlyRequestedColumnsInTheirFixedOrder) {
  std::vector<PathRecord> paths(2);
  paths[0] = {3, 3, 0.0, {3}, {}, {0.0}};
  paths[1] = {3, 5, 2.5, {3, 4, 5}, {7, 9}, {0.0, 1.0, 2.5}};
  auto text = [](const AlgorithmOutput& out) {
    std::string s;
    for (const AlgorithmRow& row : out.rows) {
      s += "(";
      for (const auto& cell : row.cells)
        s += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
      s += ")";
    }
    return s;
  };
  const AlgorithmOutput all = stream_path_rows(paths, std::nullopt);
  EXPECT_EQ(all.columns, (std::vector<std::string_view>{"sourceNodeId", "targetNodeId", "totalCost",
                                                        "nodeIds", "edgeIds", "costs"}));
  EXPECT_EQ(text(all),
            "(sourceNodeId=3;targetNodeId=3;totalCost=0.0;nodeIds=[3];edgeIds=[];costs=[0.0];)"
            "(sourceNodeId=3;targetNodeId=5;totalCost=2.5;nodeIds=[3, 4, 5];edgeIds=[7, 9];"
            "costs=[0.0, 1.0, 2.5];)");
  EXPECT_EQ(text(stream_path_rows(paths, std::vector<std::string>{"totalCost", "targetNodeId"})),
            "(targetNodeId=3;totalCost=0.0;)(targetNodeId=5;totalCost=2.5;)");
  EXPECT_EQ(text(stream_path_rows(paths, std::vector<std::string>{})), "()()");
  // Ids go into Integers bit for bit.
  std::vector<PathRecord> big(1);
  big[0] = {~0ULL, 1, 1.0, {~0ULL, 1}, {1ULL << 63}, {0.0, 1.0}};
  EXPECT_EQ(text(stream_path_rows(big, std::vector<std::string>{"sourceNodeId", "edgeIds"})),
            "(sourceNodeId=-1;edgeIds=[-9223372036854775808];)");
  const AlgorithmOutput none = stream_path_rows({}, std::nullopt);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns.size(), 6u);
  const AlgorithmOutput stats = path_stats_row(0, 1.5);
  EXPECT_EQ(text(stats), "(computeMillis=1.5;pathCount=0;)");
  EXPECT_TRUE(stats.columns.empty());
}

TEST(PathAlgorithmsCommon, HeapAndWeightTexts) {
  CostHeap heap;
  const std::vector<HeapEntry> in = {{2.0, 1}, {1.0, 9},  {1.0, 3}, {kInf, 0},
                                     {0.0, 7}, {-0.0, 8}, {1.0, 4}};
  for (const HeapEntry& e : in) heap.push(e.cost, e.node);
  std::string order;
  while (!heap.empty()) order += std::to_string(heap.pop().node) + " ";
  EXPECT_EQ(order, "8 7 3 4 9 1 0 ");  // -0.0 before +0.0, then by id among equal costs
  const std::vector<std::pair<double, std::string>> texts = {
      {-1.0, "-1"},  {-0.5, "-0.5"},        {-kInf, "-inf"},
      {-2.0, "-2"},  {-1e-7, "-0.0000001"}, {-1e20, "-100000000000000000000"},
      {-0.1, "-0.1"}};
  for (const auto& [w, want] : texts) {
    EXPECT_EQ(negative_weight_error("Dijkstra", w).text(),
              "Dijkstra requires non-negative edge weights; saw " + want);
  }
}

TEST(PathAlgorithmsBfs, LevelOrderFewestHopsCapsAndTargets) {
  // 0=S, 1=A, 2=B, 3=C, 4=D; S->A, S->B, A->C, B->D, A->B, a self-loop on C, C->D twice.
  Loaded g(Fixture{5, {{0, 1}, {0, 2}, {1, 3}, {2, 4}, {1, 2}, {3, 3}, {3, 4}, {3, 4}}});
  struct Case {
    std::string settings;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"{sourceNodeId: 0}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)(2;1.0;[0, 2];[1];[0.0, 1.0];)"
       "(3;2.0;[0, 1, 3];[0, 2];[0.0, 1.0, 2.0];)(4;2.0;[0, 2, 4];[1, 3];[0.0, 1.0, 2.0];)"},
      {"{sourceNodeId: 0, maxDepth: 0}", ""},
      {"{sourceNodeId: 0, maxDepth: 1}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)(2;1.0;[0, 2];[1];[0.0, 1.0];)"},
      {"{sourceNodeId: 0, maxDepth: -5, targetNodeId: 4}",
       "(4;2.0;[0, 2, 4];[1, 3];[0.0, 1.0, 2.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 0}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 0, maxDepth: 0}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 3}", "(4;1.0;[3, 4];[6];[0.0, 1.0];)"},
      {"{sourceNodeId: 4}", ""},
      {"{sourceNodeId: 0, targetNodeId: 4, maxDepth: 1}", ""},
      {"{sourceNodeId: 1, targetNodeId: 0}", ""},
      // Orientation decides what is outgoing.
      {"{sourceNodeId: 4, orientation: 'REVERSE'}",
       "(2;1.0;[4, 2];[3];[0.0, 1.0];)(3;1.0;[4, 3];[6];[0.0, 1.0];)(0;2.0;[4, 2, 0];[3, 1];[0.0, "
       "1.0, 2.0];)"
       "(1;2.0;[4, 2, 1];[3, 4];[0.0, 1.0, 2.0];)"},
  };
  for (const Case& c : cases) EXPECT_EQ(g.call("bfs.stream", c.settings), c.rows) << c.settings;
  EXPECT_EQ(g.call("bfs.stats", "{sourceNodeId: 0}", "pathCount"), "(4;)");
}

TEST(PathAlgorithmsBfs, MaskedSourceOrTargetGivesNothing) {
  // Node 1 has no label: outside a nodeLabels projection.
  Loaded g(Fixture{3, {{0, 1}, {1, 2}, {0, 2}}, {1}});
  EXPECT_EQ(g.call("bfs.stream", "{sourceNodeId: 1, nodeLabels: ['N']}", "targetNodeId"), "");
  EXPECT_EQ(
      g.call("bfs.stream", "{sourceNodeId: 0, targetNodeId: 1, nodeLabels: ['N']}", "targetNodeId"),
      "");
  EXPECT_EQ(g.call("bfs.stream", "{sourceNodeId: 0, nodeLabels: ['N']}", "targetNodeId, nodeIds"),
            "(2;[0, 2];)");
  EXPECT_EQ(g.call("dfs.stream", "{sourceNodeId: 0, nodeLabels: ['N']}", "targetNodeId, nodeIds"),
            "(2;[0, 2];)");
  EXPECT_EQ(
      g.call("dijkstra.stream", "{sourceNodeId: 0, nodeLabels: ['N']}", "targetNodeId, nodeIds"),
      "(2;[0, 2];)");
  EXPECT_EQ(g.call("dijkstra.stream", "{sourceNodeId: 1, nodeLabels: ['N']}", "targetNodeId"), "");
}

TEST(PathAlgorithmsDfs, PreOrderTreePathsAndTheCap) {
  // 0=S, 1=B, 2=A, 3=X: S->B, S->A, B->A, A->X.
  Loaded g(Fixture{4, {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 2}, {1, 2}}});
  struct Case {
    std::string settings;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"{sourceNodeId: 0}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)(2;2.0;[0, 1, 2];[0, 2];[0.0, 1.0, 2.0];)"
       "(3;3.0;[0, 1, 2, 3];[0, 2, 3];[0.0, 1.0, 2.0, 3.0];)"},
      // A is found at depth 2 through B; X would lie at 3, and the direct S->A finds A taken.
      {"{sourceNodeId: 0, maxDepth: 2}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)(2;2.0;[0, 1, 2];[0, 2];[0.0, 1.0, 2.0];)"},
      // A beyond the cap through B stays undiscovered and is found later from S.
      {"{sourceNodeId: 0, maxDepth: 1}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)(2;1.0;[0, 2];[1];[0.0, 1.0];)"},
      {"{sourceNodeId: 0, maxDepth: 0}", ""},
      {"{sourceNodeId: 0, targetNodeId: 0}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 2}", "(2;2.0;[0, 1, 2];[0, 2];[0.0, 1.0, 2.0];)"},
      {"{sourceNodeId: 3, targetNodeId: 0}", ""},
      {"{sourceNodeId: 0, targetNodeId: 77}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(g.call("dfs.stream", c.settings), c.rows) << c.settings;
  // Rows without the lists carry the same targets and costs.
  EXPECT_EQ(g.call("dfs.stream", "{sourceNodeId: 0}", "totalCost, targetNodeId"),
            "(1.0;1;)(2.0;2;)(3.0;3;)");
  EXPECT_EQ(g.call("bfs.stream", "{sourceNodeId: 0}", "totalCost, targetNodeId"),
            "(1.0;1;)(1.0;2;)(2.0;3;)");
}

TEST(PathAlgorithmsDfs, AChainDeeperThanTheCallStack) {
  Fixture f{200000, {}};
  for (std::uint64_t i = 0; i + 1 < f.nodes; ++i) f.edges.push_back({i, i + 1});
  Loaded g(f);
  EXPECT_EQ(g.run("CALL lumivale.dfs.stream({sourceNodeId: 0, targetNodeId: 199999}) YIELD "
                  "totalCost, nodeIds RETURN totalCost, size(nodeIds)"),
            "(199999.0;200000;)");
  EXPECT_EQ(g.call("dfs.stats", "{sourceNodeId: 199000}", "pathCount"), "(999;)");
}

// From the head of a chain every search reaches each node by the whole chain before it: a path per
// node, their lengths adding up to the square of the chain's (8 M nodes for 4,000). The search
// itself holds little; the paths and their rows meet the memory limit on the way and end the call
// with its error, never growing the process past it.
TEST(PathAlgorithmsRows, ManyLongPathsEndAtTheMemoryLimit) {
  Fixture f{4000, {}};
  for (std::uint64_t i = 0; i + 1 < f.nodes; ++i) f.edges.push_back({i, i + 1});
  Loaded g(f);
  const lumivale::testing::MemoryLimitScope restore;
  const std::uint64_t held = core::sample_working_set_now();
  for (const char* procedure : {"dfs.stream", "bfs.stream", "dijkstra.stream"}) {
    SCOPED_TRACE(procedure);
    // Room for the search, not for its paths.
    core::set_memory_limit(held + (std::uint64_t{48} << 20));
    core::sample_working_set_now();
    EXPECT_EQ(
        g.call(procedure, "{sourceNodeId: 0}", "targetNodeId, nodeIds"),
        kFailed + std::string(procedure) + "` failed: algorithm cancelled: memory limit exceeded");
  }
  core::set_memory_limit(0);
  EXPECT_EQ(g.call("dfs.stream", "{sourceNodeId: 0, targetNodeId: 3999}", "totalCost"),
            "(3999.0;)");
}

TEST(PathAlgorithmsDijkstra, WeightsTiesAndErrors) {
  // 0->1 (1), 1->2 (2), 0->2 (5), 0->3 (2), 3->2 (1): two cheapest ways to 2 (cost 3).
  Loaded g(
      Fixture{6, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 5.0}, {0, 3, 2.0}, {3, 2, 1.0}, {4, 5, -2.0}}});
  const std::string w = "relationshipWeightProperty: 'w'";
  struct Case {
    std::string settings;
    std::string rows;
  };
  const std::vector<Case> cases = {
      // Node 1 (cost 1) settles before 3 (cost 2), so 2 keeps the route through 1.
      {"{sourceNodeId: 0, " + w + "}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)(2;3.0;[0, 1, 2];[0, 1];[0.0, 1.0, 3.0];)"
       "(3;2.0;[0, 3];[3];[0.0, 2.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 2, " + w + "}",
       "(2;3.0;[0, 1, 2];[0, 1];[0.0, 1.0, 3.0];)"},
      // Unweighted: hop counts, the direct relationship wins.
      {"{sourceNodeId: 0, targetNodeId: 2}", "(2;1.0;[0, 2];[2];[0.0, 1.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 0, " + w + "}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 5, " + w + "}", ""},
      // The negative weight lies behind the target: the search stopped first.
      {"{sourceNodeId: 4, targetNodeId: 4, " + w + "}", "(4;0.0;[4];[];[0.0];)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g.call("dijkstra.stream", c.settings), c.rows) << c.settings;
  EXPECT_EQ(
      g.call("dijkstra.stream", "{sourceNodeId: 4, " + w + "}"),
      kFailed + "dijkstra.stream` failed: Dijkstra requires non-negative edge weights; saw -2");
  EXPECT_EQ(g.call("allShortestPaths.stream", "{" + w + "}"),
            kFailed +
                "allShortestPaths.stream` failed: All-pairs Dijkstra requires non-negative "
                "edge weights; saw -2");
}

TEST(PathAlgorithmsDijkstra, SpecialWeights) {
  // 0->1 NaN, 0->1 +inf, 0->2 -0.0, 2->1 4, 0->3 without a weight (costs 1.0), 3->4 "x" (1.0).
  Fixture f{5, {{0, 1, kNaN}, {0, 1, kInf}, {0, 2, -0.0}, {2, 1, 4.0}, {0, 3}}};
  Loaded g(f);
  {
    core::WriteTx w = g.shared().begin_write();
    core::PropertyMap props;
    props.emplace("w", core::PropertyValue(std::string("x")));
    w.create_edge(3, 4, "R", std::move(props));
    w.commit();
  }
  EXPECT_EQ(g.call("dijkstra.stream", "{sourceNodeId: 0, relationshipWeightProperty: 'w'}"),
            "(1;4.0;[0, 2, 1];[2, 3];[0.0, 0.0, 4.0];)(2;0.0;[0, 2];[2];[0.0, 0.0];)"
            "(3;1.0;[0, 3];[4];[0.0, 1.0];)(4;2.0;[0, 3, 4];[4, 5];[0.0, 1.0, 2.0];)");
}

TEST(PathAlgorithmsAllPairs, TopKOrderAndCut) {
  // 0->1, 0->2, 0->3, 1->3, 2->0; unweighted.
  Loaded g(Fixture{4, {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 0}}});
  const std::string cols = "sourceNodeId, targetNodeId, totalCost";
  EXPECT_EQ(g.call("allShortestPaths.stream", "{}", cols),
            "(0;1;1.0;)(0;2;1.0;)(0;3;1.0;)(1;3;1.0;)(2;0;1.0;)(2;1;2.0;)(2;3;2.0;)");
  EXPECT_EQ(g.call("allShortestPaths.stream", "{topK: 1}", cols), "(0;1;1.0;)(1;3;1.0;)(2;0;1.0;)");
  EXPECT_EQ(g.call("allShortestPaths.stream", "{topK: 2}", cols),
            "(0;1;1.0;)(0;2;1.0;)(1;3;1.0;)(2;0;1.0;)(2;1;2.0;)");
  EXPECT_EQ(g.call("allShortestPaths.stats", "{topK: -1}", "pathCount"), "(7;)");
  EXPECT_EQ(g.call("allShortestPaths.stream", "{topK: 0}", "nodeIds, edgeIds, costs"),
            "([0, 1];[0];[0.0, 1.0];)([0, 2];[1];[0.0, 1.0];)([0, 3];[2];[0.0, 1.0];)"
            "([1, 3];[3];[0.0, 1.0];)([2, 0];[4];[0.0, 1.0];)([2, 0, 1];[4, 0];[0.0, 1.0, 2.0];)"
            "([2, 0, 3];[4, 2];[0.0, 1.0, 2.0];)");
  EXPECT_EQ(g.call("allShortestPaths.stats", "{topK: 0}", "pathCount"), "(7;)");
  Loaded lonely(Fixture{1, {}});
  EXPECT_EQ(lonely.call("allShortestPaths.stats", "{}", "pathCount"), "(0;)");
  Loaded weighted(Fixture{3, {{0, 1, 0.0}, {1, 2, -0.5}}});
  EXPECT_EQ(weighted.call("allShortestPaths.stats", "{topK: 1, relationshipWeightProperty: 'w'}",
                          "pathCount"),
            kFailed +
                "allShortestPaths.stats` failed: All-pairs Dijkstra requires non-negative edge "
                "weights; saw -0.5");
}

TEST(PathAlgorithmsAllPairs, TimeOutEndsTheCall) {
  // A complete graph large enough that its searches outlast the time-out on an idle machine with
  // many processors too (900 nodes were searched within it).
  Fixture f{1600, {}};
  for (std::uint64_t i = 0; i < f.nodes; ++i) {
    for (std::uint64_t j = 0; j < f.nodes; ++j) {
      if (i != j) f.edges.push_back({i, j});
    }
  }
  Loaded g(f);
  cypher::testing::RunOptions options;
  // Long enough that a busy machine still reaches the algorithm before the deadline (the
  // statement would then report its own time-out), well below what the run takes.
  options.timeout_ms = 100;
  EXPECT_EQ(
      g.run("CALL lumivale.allShortestPaths.stats({topK: 0}) YIELD pathCount RETURN pathCount",
            options),
      kFailed + "allShortestPaths.stats` failed: algorithm cancelled: timeout");
}

TEST(PathAlgorithmsDag, TopologicalPositions) {
  struct Case {
    std::string name;
    Fixture graph;
    std::string settings;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"chain", {3, {{0, 1}, {1, 2}}}, "{}", "(0;0.0;)(1;1.0;)(2;2.0;)"},
      // Start nodes in ascending id, the rest as they become ready.
      {"two starts",
       {8, {{7, 0}, {3, 1}}, {2, 4, 5, 6}},
       "{nodeLabels: ['N']}",
       "(0;3.0;)(1;2.0;)(3;0.0;)(7;1.0;)"},
      {"diamond", {4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}}, "{}", "(0;0.0;)(1;1.0;)(2;2.0;)(3;3.0;)"},
      {"parallel", {2, {{0, 1}, {0, 1}}}, "{}", "(0;0.0;)(1;1.0;)"},
      {"reverse", {3, {{0, 1}, {1, 2}}}, "{orientation: 'REVERSE'}", "(0;2.0;)(1;1.0;)(2;0.0;)"},
      {"self-loop",
       {5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 4}}},
       "{}",
       kFailed +
           "topologicalSort.stream` failed: topologicalSort requires a DAG; cycle detected (4 of 5 "
           "nodes ordered)"},
      {"undirected",
       {2, {{0, 1}}},
       "{orientation: 'UNDIRECTED'}",
       kFailed +
           "topologicalSort.stream` failed: topologicalSort requires a DAG; cycle detected (0 of 2 "
           "nodes ordered)"},
      // Nodes that do not depend on the cycle are placed and counted.
      {"behind a cycle",
       {5, {{0, 1}, {1, 2}, {2, 1}, {2, 3}, {0, 4}}},
       "{}",
       kFailed +
           "topologicalSort.stream` failed: topologicalSort requires a DAG; cycle detected (2 of 5 "
           "nodes ordered)"},
      {"empty", {0, {}}, "{}", ""},
  };
  for (const Case& c : cases) {
    Loaded g(c.graph);
    EXPECT_EQ(g.call("topologicalSort.stream", c.settings, "nodeId, score"), c.rows) << c.name;
  }
  Loaded g(Fixture{3, {{0, 1}, {1, 2}}});
  EXPECT_EQ(g.run("CALL lumivale.topologicalSort.stats({}) YIELD nodeCount, min, max, mean "
                  "RETURN nodeCount, min, max, mean"),
            "(3;0.0;2.0;1.0;)");
}

TEST(PathAlgorithmsDag, LongestPathCosts) {
  const std::string w = "{relationshipWeightProperty: 'w'}";
  struct Case {
    std::string name;
    Fixture graph;
    std::string settings;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"chain and an isolated node",
       {4, {{0, 1}, {1, 2}}},
       "{}",
       "(0;0.0;)(1;1.0;)(2;2.0;)(3;0.0;)"},
      {"diamond", {3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 5.0}}}, w, "(0;0.0;)(1;1.0;)(2;5.0;)"},
      {"diamond, short direct",
       {3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}}},
       w,
       "(0;0.0;)(1;1.0;)(2;2.0;)"},
      {"negative", {2, {{0, 1, -2.0}}}, w, "(0;0.0;)(1;0.0;)"},
      {"parallel", {2, {{0, 1, 1.0}, {0, 1, 3.0}}}, w, "(0;0.0;)(1;3.0;)"},
      {"missing weight costs 1", {3, {{0, 1}, {1, 2, 2.5}}}, w, "(0;0.0;)(1;1.0;)(2;3.5;)"},
      {"NaN never updates", {2, {{0, 1, kNaN}}}, w, "(0;0.0;)(1;0.0;)"},
      {"outside the projection",
       {3, {{0, 1}, {1, 2}}, {1}},
       "{nodeLabels: ['N']}",
       "(0;0.0;)(2;0.0;)"},
      {"cycle",
       {2, {{0, 1}, {1, 0}}},
       "{}",
       kFailed +
           "longestPath.stream` failed: longestPath requires a DAG; cycle detected (0 of 2 nodes "
           "ordered)"},
      {"undirected",
       {3, {{0, 1}}},
       "{orientation: 'UNDIRECTED'}",
       kFailed +
           "longestPath.stream` failed: longestPath requires a DAG; cycle detected (1 of 3 nodes "
           "ordered)"},
  };
  for (const Case& c : cases) {
    Loaded g(c.graph);
    EXPECT_EQ(g.call("longestPath.stream", c.settings, "nodeId, score"), c.rows) << c.name;
  }
}

// Seeded random graphs, a few hundred nodes, about four relationships per node.
Fixture random_graph(std::uint32_t seed, std::uint64_t nodes, bool dag) {
  std::mt19937_64 rng(seed);
  Fixture f{nodes, {}};
  for (std::uint64_t i = 0; i < nodes * 4; ++i) {
    std::uint64_t a = rng() % nodes;
    std::uint64_t b = rng() % nodes;
    if (dag) {
      if (a == b) continue;
      if (a > b) std::swap(a, b);
    }
    f.edges.push_back({a, b, static_cast<double>(rng() % 10)});
  }
  return f;
}

TEST(PathAlgorithmsProperties, DijkstraAgreesWithAllPairsAndBfs) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    Loaded g(random_graph(seed, 300, false));
    for (const bool weighted : {false, true}) {
      const auto all =
          g.over_view(weighted, [](const ProjectedGraph& v) { return all_pairs::compute(v, 0); });
      std::map<std::pair<std::uint64_t, std::uint64_t>, double> all_cost;
      std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint64_t>> all_edges;
      for (const PathRecord& p : all) {
        all_cost[{p.source, p.target}] = p.total_cost;
        all_edges[{p.source, p.target}] = p.edge_ids;
      }
      for (std::uint64_t s = 0; s < 300; s += 37) {
        const auto from = g.over_view(weighted, [&](const ProjectedGraph& v) {
          return dijkstra::compute(v, {s, std::nullopt});
        });
        std::size_t from_all = 0;
        for (const auto& [key, cost] : all_cost) from_all += key.first == s ? 1 : 0;
        ASSERT_EQ(from.size(), from_all) << seed << " " << s;
        for (const PathRecord& p : from) {
          EXPECT_EQ(p.total_cost, (all_cost[{s, p.target}])) << seed << " " << s << " " << p.target;
          // A path's costs add up along its relationships.
          ASSERT_EQ(p.node_ids.size(), p.edge_ids.size() + 1);
          EXPECT_EQ(p.costs.back(), p.total_cost);
          // The same tie-breaks: the same relationships.
          EXPECT_EQ(p.edge_ids, (all_edges[{s, p.target}])) << seed << " " << s << " " << p.target;
        }
        if (!weighted) {
          const auto hops = g.over_view(false, [&](const ProjectedGraph& v) {
            return bfs::compute(v, {s, std::nullopt, std::nullopt});
          });
          std::map<std::uint64_t, double> depth;
          for (const PathRecord& p : hops) depth[p.target] = p.total_cost;
          ASSERT_EQ(depth.size(), from.size());
          for (const PathRecord& p : from) EXPECT_EQ(depth[p.target], p.total_cost);
        }
      }
    }
  }
}

TEST(PathAlgorithmsProperties, AllPairsRowsDoNotDependOnTheWorkers) {
  Loaded g(random_graph(7, 400, false));
  std::vector<std::string> answers;
  for (const int workers : {1, 8}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      answers.push_back(
          g.call("allShortestPaths.stream", "{topK: 3, relationshipWeightProperty: 'w'}") +
          g.call("allShortestPaths.stream", "{topK: 0}", "sourceNodeId, targetNodeId, totalCost"));
    });
  }
  EXPECT_FALSE(answers[0].empty());
  EXPECT_EQ(answers[0], answers[1]);
}

TEST(PathAlgorithmsProperties, TopologicalOrderAndLongestPathOnRandomDags) {
  for (const std::uint32_t seed : {11u, 12u, 13u, 14u}) {
    const Fixture f = random_graph(seed, seed == 11 ? 300 : 12, true);
    Loaded g(f);
    const auto position =
        g.over_view(false, [](const ProjectedGraph& v) { return topological_sort::compute(v); });
    for (const Edge& e : f.edges) EXPECT_LT(position[e.from], position[e.to]) << seed;
    const auto longest =
        g.over_view(true, [](const ProjectedGraph& v) { return longest_path::compute(v); });
    if (f.nodes > 20) continue;
    // Brute force: the best over every path ending at each node, by enumeration from each start.
    std::vector<double> best(f.nodes, 0.0);
    std::function<void(std::uint64_t, double)> walk = [&](std::uint64_t at, double cost) {
      best[at] = std::max(best[at], cost);
      for (const Edge& e : f.edges) {
        if (e.from == at) walk(e.to, cost + *e.w);
      }
    };
    for (std::uint64_t s = 0; s < f.nodes; ++s) walk(s, 0.0);
    for (std::uint64_t i = 0; i < f.nodes; ++i) EXPECT_EQ(longest[i], best[i]) << seed << " " << i;
  }
}

}  // namespace
}  // namespace lumivale::algorithms
