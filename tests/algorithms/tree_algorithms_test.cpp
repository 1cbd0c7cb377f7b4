// The tree algorithms (spanning and Steiner trees) through the session and on their own: the rows
// of a tree result, the breadth-first forest and Kruskal's forest with their tie rules, the
// Steiner settings, terminals and weights, and brute-force checks on seeded random graphs: the
// spanning forest's total against every spanning forest, the Steiner tree connecting every
// reachable terminal at most twice the optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "algorithms/paths/tree_rows.h"
#include "tests/algorithms/centrality_fixture.h"

namespace lumivale::algorithms {

using cypher::debug_value_text;

namespace {

using namespace centrality_fixture;  // NOLINT: the suites' shared vocabulary

std::string rows_text(const AlgorithmOutput& out) {
  std::string text;
  for (const AlgorithmRow& row : out.rows) {
    text += "(";
    for (const auto& cell : row.cells) text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
    text += ")";
  }
  return text;
}

TEST(TreeAlgorithms, RowsOfATreeResult) {
  const TreeResult one{{7}, {}};
  EXPECT_EQ(rows_text(stream_tree_rows(one, std::nullopt)), "(kind='node';id=7;)");
  const TreeResult tree{{3, 1, ~std::uint64_t{0}}, {9, 4}};
  EXPECT_EQ(rows_text(stream_tree_rows(tree, std::nullopt)),
            "(kind='node';id=3;)(kind='node';id=1;)(kind='node';id=-1;)(kind='edge';id=9;)"
            "(kind='edge';id=4;)");
  // Only what was asked for, in the row's own order; the column list always names both.
  const AlgorithmOutput ids = stream_tree_rows(tree, std::vector<std::string>{"id"});
  EXPECT_EQ(rows_text(ids), "(id=3;)(id=1;)(id=-1;)(id=9;)(id=4;)");
  EXPECT_EQ(ids.columns, (std::vector<std::string_view>{"kind", "id"}));
  EXPECT_EQ(rows_text(stream_tree_rows(tree, std::vector<std::string>{"id", "kind"})),
            rows_text(stream_tree_rows(tree, std::nullopt)));
  EXPECT_EQ(rows_text(stream_tree_rows(tree, std::vector<std::string>{"other"})), "()()()()()");
  EXPECT_EQ(rows_text(tree_stats_row(1, 0, 2.5)), "(computeMillis=2.5;edgeCount=0;nodeCount=1;)");
}

struct TreeCase {
  std::string name;
  Fixture graph;
  std::string call;      // after "CALL lumivale."
  std::string expected;  // "RETURN kind, id" rows, or the error
};

void check_tree_cases(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    Loaded g(c.graph);
    EXPECT_EQ(g.read("CALL lumivale." + c.call + " YIELD kind, id RETURN kind, id"), c.expected)
        << c.name << ": " << c.call;
  }
}

// Rows of node ids, then of relationship ids.
std::string tree(std::vector<int> nodes, std::vector<int> rels) {
  std::string text;
  for (const int n : nodes) text += "('node';" + std::to_string(n) + ";)";
  for (const int r : rels) text += "('edge';" + std::to_string(r) + ";)";
  return text;
}

TEST(TreeAlgorithms, SpanningForests) {
  // 0 -> 1 -> 2, 3 isolated; relationship ids in creation order.
  const Fixture path{4, {{0, 1, "R", 2.0}, {1, 2, "R", 1.0}}};
  // A triangle with a heavier parallel pair and a self-loop: 0-1 (1), 1-2 (1), 0-2 (1), 0-1 (0.5),
  // 2-2 (0).
  const Fixture ties{3, {{0, 1, "R", 1.0}, {1, 2, "R", 1.0}, {2, 0, "R", 1.0}, {0, 1, "R", 0.5}, {2, 2, "R", 0.0}}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Fixture special{3, {{0, 1, "R", nan}, {1, 2, "R", inf}, {0, 2, "R", -3.0}}};
  const std::string w = "relationshipWeightProperty: 'w'";
  check_tree_cases({
      {"breadth-first forest: every node, isolated ones too", path, "spanningTree.stream({})",
       tree({0, 1, 2, 3}, {0, 1})},
      {"objective plays no part without weights", path, "spanningTree.stream({objective: 'max'})",
       tree({0, 1, 2, 3}, {0, 1})},
      {"breadth-first tree of a source follows outgoing relationships", path,
       "spanningTree.stream({sourceNodeId: 1})", tree({1, 2}, {1})},
      {"a source out of range gives nothing", path, "spanningTree.stream({sourceNodeId: 9})", ""},
      {"a negative source gives nothing", path, "spanningTree.stream({sourceNodeId: -1, " + w + "})", ""},
      {"Kruskal: isolated nodes are not listed, relationships by weight", path,
       "spanningTree.stream({" + w + "})", tree({0, 1, 2}, {1, 0})},
      {"Kruskal maximum", path, "spanningTree.stream({" + w + ", objective: 'maximum'})",
       tree({0, 1, 2}, {0, 1})},
      {"Kruskal with a source lists its undirected component", path,
       "spanningTree.stream({" + w + ", sourceNodeId: 2})", tree({0, 1, 2}, {0, 1})},
      {"an isolated source is its own tree", path, "spanningTree.stream({" + w + ", sourceNodeId: 3})",
       tree({3}, {})},
      {"the lighter parallel relationship wins; equal weights in collection order", ties,
       "spanningTree.stream({" + w + "})", tree({0, 1, 2}, {3, 1})},
      {"maximum: the first collected of equal weights", ties,
       "spanningTree.stream({" + w + ", objective: 'max'})", tree({0, 1, 2}, {0, 1})},
      // Node 0 reports 0, 3 and then 2 (from its incoming side) before node 1 reports 1.
      {"undirected reports count each relationship once", ties,
       "spanningTree.stream({" + w + ", orientation: 'UNDIRECTED'})", tree({0, 1, 2}, {3, 2})},
      {"NaN sorts after infinity; negative weights take part", special,
       "spanningTree.stream({" + w + "})", tree({0, 1, 2}, {2, 1})},
      {"maximum takes NaN first", special, "spanningTree.stream({" + w + ", objective: 'max'})",
       tree({0, 1, 2}, {0, 1})},
      {"empty projection", path, "spanningTree.stream({nodeLabels: []})", ""},
  });
  Loaded g(path);
  EXPECT_EQ(g.read("CALL lumivale.spanningTree.stats({}) YIELD nodeCount, edgeCount RETURN *"), "(4;2;)");
  const std::string prefix =
      "error: runtime error: algorithm `lumivale.spanningTree.stream` failed: invalid algorithm config: ";
  for (const auto& [settings, text] : std::vector<std::pair<std::string, std::string>>{
           {"{objective: 'MIN'}", "objective must be 'minimum' or 'maximum', got 'MIN'"},
           {"{objective: 'Maximum'}", "objective must be 'minimum' or 'maximum', got 'Maximum'"},
           {"{objective: ''}", "objective must be 'minimum' or 'maximum', got ''"},
           {"{objective: 1}", "config key `objective` has wrong type (expected string, got INTEGER)"},
           {"{sourceNodeId: 'a'}", "config key `sourceNodeId` has wrong type (expected integer, got STRING)"},
       }) {
    EXPECT_EQ(g.read("CALL lumivale.spanningTree.stream(" + settings + ")"), prefix + text) << settings;
  }
  EXPECT_EQ(g.read("CALL lumivale.spanningTree.stream({sourceNodeId: null}) YIELD id RETURN count(*)"),
            "(6;)");
  EXPECT_EQ(g.read("CALL lumivale.spanningTree.write({writeProperty: 'x'})"),
            "error: runtime error: algorithm `lumivale.spanningTree.write` failed: this algorithm's "
            "output cannot be written back as a node property");
}

TEST(TreeAlgorithms, SteinerTrees) {
  // a(0) -1- b(1) -2- c(2) -1- d(3) -4- e(4); a -3- c; b -5- e.
  const Fixture five{5,
                     {{0, 1, "R", 1.0}, {1, 2, "R", 2.0}, {2, 3, "R", 1.0}, {3, 4, "R", 4.0},
                      {0, 2, "R", 3.0}, {1, 4, "R", 5.0}}};
  const Fixture apart{4, {{0, 1, "R", 1.0}, {2, 3, "R", 1.0}}};
  // Only a search that reaches node 2 meets its negative relationship.
  const Fixture negative{3, {{0, 1, "R", 1.0}, {2, 1, "R", -0.5}}};
  const std::string w = "relationshipWeightProperty: 'w'";
  check_tree_cases({
      {"two terminals along the cheapest walk", five,
       "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [4], " + w + "})", tree({0, 1, 4}, {0, 5})},
      {"three terminals", five,
       "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [3, 4, 3], " + w + "})",
       tree({0, 2, 3, 4}, {2, 3, 4})},
      {"hop counts without weights", five, "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [4]})",
       tree({0, 1, 4}, {0, 5})},
      {"the source alone", five, "steinerTree.stream({sourceNodeId: 2, targetNodeIds: [2, 2]})",
       tree({2}, {})},
      {"one terminal is never looked up", five,
       "steinerTree.stream({sourceNodeId: 99, targetNodeIds: [99]})", tree({99}, {})},
      {"a relationship against the orientation joins two regions", apart,
       "steinerTree.stream({sourceNodeId: 1, targetNodeIds: [0]})", tree({0, 1}, {0})},
      {"terminals without a walk: a forest of every terminal", apart,
       "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [1, 3]})", tree({0, 1, 3}, {0})},
      {"a negative id is listed as given", apart,
       "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [1, -5]})", tree({0, 1, -5}, {0})},
      {"a negative weight fails when the search meets it", negative,
       "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [2], " + w + "})",
       "error: runtime error: algorithm `lumivale.steinerTree.stream` failed: Steiner tree requires "
       "non-negative edge weights; saw -0.5"},
      {"and is never seen when no search reaches it", negative,
       "steinerTree.stream({sourceNodeId: 0, targetNodeIds: [1], " + w + "})", tree({0, 1}, {0})},
  });
  Loaded g(five);
  const std::string prefix =
      "error: runtime error: algorithm `lumivale.steinerTree.stream` failed: invalid algorithm config: ";
  for (const auto& [settings, text] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "sourceNodeId is required"},
           {"{sourceNodeId: null, targetNodeIds: [1]}", "sourceNodeId must be an integer"},
           {"{sourceNodeId: 1.0}", "sourceNodeId must be an integer"},
           {"{sourceNodeId: 1}", "targetNodeIds is required"},
           {"{sourceNodeId: 1, targetNodeIds: 2}", "targetNodeIds must be a list"},
           {"{sourceNodeId: 1, targetNodeIds: [2, 'x', 3.5]}", "targetNodeIds entries must be integers"},
           {"{sourceNodeId: 1, targetNodeIds: []}", "targetNodeIds must contain at least one node"},
       }) {
    EXPECT_EQ(g.read("CALL lumivale.steinerTree.stream(" + settings + ")"), prefix + text) << settings;
  }
  EXPECT_EQ(g.read("CALL lumivale.steinerTree.stats({sourceNodeId: 0, targetNodeIds: [4]}) "
                   "YIELD nodeCount, edgeCount RETURN *"),
            "(3;2;)");
}

// ---- Brute-force checks on seeded random graphs ----

struct WeightedEdge {
  int a;
  int b;
  double w;
};

// The weight of the lightest (or heaviest) spanning forest by trying every subset of edges.
double brute_forest(int n, const std::vector<WeightedEdge>& edges, bool minimum) {
  const auto components = [&](std::uint32_t mask, double& total) {
    std::vector<int> parent(static_cast<std::size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    const auto find = [&](int x) {
      while (parent[x] != x) x = parent[x];
      return x;
    };
    total = 0;
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if ((mask >> e & 1U) == 0) continue;
      const int ra = find(edges[e].a);
      const int rb = find(edges[e].b);
      if (ra == rb) return -1;  // a cycle
      parent[ra] = rb;
      total += edges[e].w;
    }
    int count = 0;
    for (int v = 0; v < n; ++v) count += find(v) == v ? 1 : 0;
    return count;
  };
  double all_total = 0;
  int fewest = n;
  for (std::uint32_t mask = 0; mask < (1U << edges.size()); ++mask) {
    const int c = components(mask, all_total);
    if (c >= 0) fewest = std::min(fewest, c);
  }
  double best = minimum ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  for (std::uint32_t mask = 0; mask < (1U << edges.size()); ++mask) {
    double total = 0;
    if (components(mask, total) != fewest) continue;
    best = minimum ? std::min(best, total) : std::max(best, total);
  }
  return best;
}

TEST(TreeAlgorithms, SpanningForestTotalsMatchABruteForce) {
  std::mt19937 random(3);
  for (int round = 0; round < 40; ++round) {
    const int n = 2 + static_cast<int>(random() % 6);
    const int m = 1 + static_cast<int>(random() % 9);
    Fixture f{static_cast<std::uint64_t>(n), {}};
    std::vector<WeightedEdge> edges;
    for (int e = 0; e < m; ++e) {
      const int a = static_cast<int>(random() % n);
      const int b = static_cast<int>(random() % n);
      const double w = static_cast<double>(random() % 7) - 1.0;
      f.edges.push_back({static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b), "R", w});
      edges.push_back({a, b, w});
    }
    Loaded g(f);
    core::ReadTx read = g.shared().begin_read();
    for (const bool minimum : {true, false}) {
      const std::string objective = minimum ? "min" : "max";
      const Answer got = numbers(
          read, "CALL lumivale.spanningTree.stream({relationshipWeightProperty: 'w', objective: '" +
                    objective + "'}) YIELD kind, id WITH id WHERE kind = 'edge' "
                    "MATCH ()-[r]->() WHERE id(r) = id RETURN coalesce(sum(r.w), 0.0)");
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(got.rows[0][0], brute_forest(n, edges, minimum)) << "round " << round << " " << objective;
    }
  }
}

// The cheapest connected set of edges joining `terminals` (assumed connectable), by brute force.
double brute_steiner(int n, const std::vector<WeightedEdge>& edges, const std::vector<int>& terminals) {
  double best = std::numeric_limits<double>::infinity();
  for (std::uint32_t mask = 0; mask < (1U << edges.size()); ++mask) {
    std::vector<int> parent(static_cast<std::size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    const auto find = [&](int x) {
      while (parent[x] != x) x = parent[x];
      return x;
    };
    double total = 0;
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if ((mask >> e & 1U) == 0) continue;
      parent[find(edges[e].a)] = find(edges[e].b);
      total += edges[e].w;
    }
    bool joined = true;
    for (const int t : terminals) joined = joined && find(t) == find(terminals[0]);
    if (joined) best = std::min(best, total);
  }
  return best;
}

TEST(TreeAlgorithms, SteinerTreesConnectTheTerminalsWithinTwiceTheOptimum) {
  std::mt19937 random(8);
  int checked = 0;
  for (int round = 0; round < 60; ++round) {
    const int n = 4 + static_cast<int>(random() % 4);
    const int m = n + static_cast<int>(random() % 6);
    Fixture f{static_cast<std::uint64_t>(n), {}};
    std::vector<WeightedEdge> edges;
    for (int e = 0; e < m; ++e) {
      const int a = static_cast<int>(random() % n);
      const int b = static_cast<int>(random() % n);
      const double w = static_cast<double>(1 + random() % 9);
      f.edges.push_back({static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b), "R", w});
      edges.push_back({a, b, w});
    }
    std::vector<int> terminals;
    for (int v = 0; v < n; ++v)
      if (random() % 2 == 0) terminals.push_back(v);
    if (terminals.size() < 2) continue;
    const double optimum = brute_steiner(n, edges, terminals);
    if (std::isinf(optimum)) continue;  // not connectable
    std::string targets;
    for (std::size_t i = 1; i < terminals.size(); ++i) targets += (i > 1 ? ", " : "") + std::to_string(terminals[i]);
    Loaded g(f);
    core::ReadTx read = g.shared().begin_read();
    // Undirected, as the brute force joins the terminals.
    const std::string call = "CALL lumivale.steinerTree.stream({sourceNodeId: " +
                             std::to_string(terminals[0]) + ", targetNodeIds: [" + targets +
                             "], relationshipWeightProperty: 'w', orientation: 'UNDIRECTED'}) "
                             "YIELD kind, id ";
    const Answer rels = numbers(read, call + "WITH id WHERE kind = 'edge' MATCH (a)-[r]->(b) "
                                             "WHERE id(r) = id RETURN id(a), id(b), r.w");
    ASSERT_EQ(rels.error, "");
    std::vector<int> parent(static_cast<std::size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    const auto find = [&](int x) {
      while (parent[x] != x) x = parent[x];
      return x;
    };
    double total = 0;
    for (const auto& row : rels.rows) {
      parent[find(static_cast<int>(row[0]))] = find(static_cast<int>(row[1]));
      total += row[2];
    }
    for (const int t : terminals) EXPECT_EQ(find(t), find(terminals[0])) << "round " << round;
    EXPECT_LE(total, 2 * optimum) << "round " << round;
    EXPECT_GE(total, optimum) << "round " << round;
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace lumivale::algorithms
