// The live graph as an algorithm run sees it: orientations, self-loops, label and type filters
// (absent, empty, unknown), weights, deleted nodes, the stored lists, the edge count, and reads at
// a read transaction's snapshot while others commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algorithms/framework/masked_view.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

namespace {

using Visit = std::tuple<std::uint64_t, std::uint64_t, double>;  // neighbour, relationship, weight
using Visits = std::vector<Visit>;

Visits out_visits(const ProjectedGraph& g, std::uint64_t n) {
  Visits v;
  g.for_each_out_edge(n,
                      [&](std::uint64_t m, std::uint64_t r, double w) { v.emplace_back(m, r, w); });
  return v;
}
Visits in_visits(const ProjectedGraph& g, std::uint64_t n) {
  Visits v;
  g.for_each_in_edge(n,
                     [&](std::uint64_t m, std::uint64_t r, double w) { v.emplace_back(m, r, w); });
  return v;
}

ConfigMap settings(std::initializer_list<std::pair<const char*, CypherValue>> entries) {
  ConfigMap map;
  for (const auto& [k, v] : entries) map.emplace(k, v.clone());
  return map;
}
CypherValue strings(std::initializer_list<const char*> texts) {
  CypherValue::List list;
  for (const char* t : texts) list.push_back(CypherValue::string(t));
  return CypherValue::list(std::move(list));
}

// Nodes 0:A, 1:A:B, 2:B, 3 (deleted), 4:A. Relationships, in creation order:
//   r0: 0-R->1 {w: 2.5}   r1: 1-R->2 {w: 'heavy'}   r2: 2-S->0 {w: 3}   r3: 1-R->1 (self-loop)
//   r4: 0-S->4 {}         and on node 2 a key "Ghost" that is no label.
struct MaskedView : ::testing::Test {
  core::GraphStore graph;
  void SetUp() override {
    cypher::testing::run_statement(
        graph,
        "CREATE (a:A {i: 0}), (b:A:B {i: 1}), (c:B {i: 2, Ghost: 1}), (d {i: 3}), "
        "(e:A {i: 4}) "
        "CREATE (a)-[:R {w: 2.5}]->(b), (b)-[:R {w: 'heavy'}]->(c), "
        "(c)-[:S {w: 3}]->(a), (b)-[:R]->(b), (a)-[:S]->(e) "
        "WITH d DELETE d");
  }
  ProjectionConfig config(const ConfigMap& map) { return ProjectionConfig::parse(map); }
};

TEST_F(MaskedView, OrientationsFiltersAndWeights) {
  struct Case {
    const char* what;
    ConfigMap map;
    std::uint64_t node;
    Visits out;
    Visits in;
  };
  const CypherValue w = CypherValue::string("w");
  std::vector<Case> cases;
  cases.push_back({"natural", {}, 1, {{2, 1, 1.0}, {1, 3, 1.0}}, {{0, 0, 1.0}, {1, 3, 1.0}}});
  cases.push_back({"reverse",
                   settings({{"orientation", CypherValue::string("reverse")}}),
                   1,
                   {{0, 0, 1.0}, {1, 3, 1.0}},
                   {{2, 1, 1.0}, {1, 3, 1.0}}});
  // Out-list, then the in-list without the self-loop; in-visits are the same.
  cases.push_back({"undirected",
                   settings({{"orientation", CypherValue::string("Undirected")}}),
                   1,
                   {{2, 1, 1.0}, {1, 3, 1.0}, {0, 0, 1.0}},
                   {{2, 1, 1.0}, {1, 3, 1.0}, {0, 0, 1.0}}});
  // Only the neighbour is tested against the mask: node 2 (not :A) still has its list read.
  cases.push_back(
      {"labels A", settings({{"nodeLabels", strings({"A"})}}), 2, {{0, 2, 1.0}}, {{1, 1, 1.0}}});
  cases.push_back({"types S",
                   settings({{"relationshipTypes", strings({"S"})}}),
                   0,
                   {{4, 4, 1.0}},
                   {{2, 2, 1.0}}});
  cases.push_back({"empty labels", settings({{"nodeLabels", strings({})}}), 0, {}, {}});
  cases.push_back({"empty types", settings({{"relationshipTypes", strings({})}}), 1, {}, {}});
  // A name known only as a property key selects no node.
  cases.push_back({"key as label", settings({{"nodeLabels", strings({"Ghost"})}}), 0, {}, {}});
  // Weights: Float and Integer values as numbers; a text or a missing value weighs 1.0.
  cases.push_back({"weights from 0",
                   settings({{"relationshipWeightProperty", w.clone()}}),
                   0,
                   {{1, 0, 2.5}, {4, 4, 1.0}},
                   {{2, 2, 3.0}}});
  cases.push_back({"weights from 1",
                   settings({{"relationshipWeightProperty", w.clone()}}),
                   1,
                   {{2, 1, 1.0}, {1, 3, 1.0}},
                   {{0, 0, 2.5}, {1, 3, 1.0}}});
  for (const Case& c : cases) {
    const MaskedGraphView view(graph, config(c.map));
    EXPECT_EQ(out_visits(view, c.node), c.out) << c.what;
    EXPECT_EQ(in_visits(view, c.node), c.in) << c.what;
    EXPECT_EQ(view.out_degree(c.node), c.out.size()) << c.what;
    EXPECT_EQ(view.in_degree(c.node), c.in.size()) << c.what;
  }
}

TEST_F(MaskedView, NodesSeenAreTheExistingOnes) {
  const MaskedGraphView all(graph, {});
  EXPECT_EQ(all.node_id_bound(), 5u);
  EXPECT_EQ(all.node_ids(), (std::vector<std::uint64_t>{0, 1, 2, 4}));
  EXPECT_EQ(all.node_count(), 4u);
  EXPECT_FALSE(all.contains_node(3));
  EXPECT_TRUE(all.contains_node(4));
  EXPECT_FALSE(all.contains_node(5));
  EXPECT_EQ(all.out_degree(3), 0u);  // a deleted node has no edges, and no failure
  EXPECT_TRUE(out_visits(all, 3).empty());
  ASSERT_TRUE(all.raw_out_adjacency(3));
  EXPECT_TRUE(all.raw_out_adjacency(3)->empty());

  const MaskedGraphView a(graph,
                          ProjectionConfig::parse(settings({{"nodeLabels", strings({"A"})}})));
  EXPECT_EQ(a.node_ids(), (std::vector<std::uint64_t>{0, 1, 4}));
  EXPECT_EQ(a.node_count(), 3u);
  EXPECT_FALSE(a.contains_node(2));

  const MaskedGraphView none(graph,
                             ProjectionConfig::parse(settings({{"nodeLabels", strings({})}})));
  EXPECT_TRUE(none.node_ids().empty());
  EXPECT_EQ(none.node_count(), 0u);
  EXPECT_EQ(none.edge_count(), 0u);
}

TEST_F(MaskedView, EdgeCountsAndStoredLists) {
  struct Case {
    const char* what;
    ConfigMap map;
    std::uint64_t edges;
    bool raw;
  };
  const Case cases[] = {
      {"natural", {}, 5, true},
      {"reverse", settings({{"orientation", CypherValue::string("REVERSE")}}), 5, false},
      // Each relationship once, not halved.
      {"undirected", settings({{"orientation", CypherValue::string("UNDIRECTED")}}), 5, false},
      {"labels A", settings({{"nodeLabels", strings({"A"})}}), 3, false},  // r0, r3, r4
      {"types R", settings({{"relationshipTypes", strings({"R"})}}), 3, false},
      {"weighted", settings({{"relationshipWeightProperty", CypherValue::string("w")}}), 5, true},
  };
  for (const Case& c : cases) {
    const MaskedGraphView view(graph, config(c.map));
    EXPECT_EQ(view.edge_count(), c.edges) << c.what;
    EXPECT_EQ(view.raw_out_adjacency(1).has_value(), c.raw) << c.what;
    EXPECT_EQ(view.raw_in_adjacency(1).has_value(), c.raw) << c.what;
    if (c.raw) {
      const auto list = view.raw_out_adjacency(1);
      ASSERT_EQ(list->size(), 2u) << c.what;
      EXPECT_EQ((*list)[0].neighbor_id, 2u);
      EXPECT_EQ((*list)[1].neighbor_id, 1u);
    }
  }
  const MaskedGraphView plain(graph, {});
  EXPECT_TRUE(plain.is_unweighted());
  EXPECT_FALSE(plain.is_undirected());
}

TEST_F(MaskedView, ConstructionErrorsInTheirOrder) {
  struct Case {
    ConfigMap map;
    const char* text;
  };
  const Case cases[] = {
      {settings({{"nodeLabels", strings({"A", "Nope", "Nada"})}}), "unknown label `Nope`"},
      {settings({{"relationshipTypes", strings({"NOPE"})}, {"nodeLabels", strings({"Nope"})}}),
       "unknown label `Nope`"},
      {settings({{"relationshipTypes", strings({"NOPE"})},
                 {"relationshipWeightProperty", CypherValue::string("nope")}}),
       "unknown edge type `NOPE`"},
      {settings({{"relationshipWeightProperty", CypherValue::string("nope")}}),
       "unknown property `nope`"},
  };
  for (const Case& c : cases) {
    try {
      const MaskedGraphView view(graph, config(c.map));
      ADD_FAILURE() << "no error, expected " << c.text;
    } catch (const AlgorithmError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

TEST_F(MaskedView, FirstEdgeCountIsComputedOnceUnderConcurrentUse) {
  const MaskedGraphView view(graph,
                             ProjectionConfig::parse(settings({{"nodeLabels", strings({"A"})}})));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (view.edge_count() != 3u) wrong.fetch_add(1);
      if (view.node_ids().size() != 3u || !view.contains_node(4)) wrong.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const MaskedGraphView all(graph, {});
  threads.clear();
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (!all.contains_node(4) || all.contains_node(3)) wrong.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MaskedViewSnapshot, ReadsStayAtTheSnapshotAndUncommittedStateIsRefused) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx w = shared.begin_write();
    cypher::testing::run_statement(w, "CREATE (a:A)-[:R]->(b:A), (b)-[:R]->(:A)");
    w.commit();
  }
  core::ReadTx read = shared.begin_read();
  {
    core::WriteTx w = shared.begin_write();
    cypher::testing::run_statement(w, "MATCH (a:A) WHERE id(a) = 0 CREATE (a)-[:R]->(:A)");
    cypher::testing::run_statement(w, "MATCH (n) WHERE id(n) = 2 DETACH DELETE n");
    // Uncommitted changes: a view over the current lists refuses, the snapshot view does not.
    try {
      const MaskedGraphView current(*w.base_access(), {});
      ADD_FAILURE() << "no refusal of uncommitted changes";
    } catch (const AlgorithmError& e) {
      EXPECT_EQ(e.text(), "algorithm requires a stable snapshot; uncommitted writes are present");
    }
    const MaskedGraphView during(read, {});
    EXPECT_EQ(during.node_ids(), (std::vector<std::uint64_t>{0, 1, 2}));
    w.commit();
  }
  const MaskedGraphView view(read, {});
  EXPECT_TRUE(view.reads_snapshot());
  EXPECT_EQ(view.node_ids(), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(view.node_count(), 3u);
  EXPECT_TRUE(view.contains_node(2));
  EXPECT_EQ(view.edge_count(), 2u);
  EXPECT_EQ(out_visits(view, 0), (Visits{{1, 0, 1.0}}));
  EXPECT_EQ(in_visits(view, 2), (Visits{{1, 1, 1.0}}));
  const auto raw = view.raw_out_adjacency(0);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 1u);
  // A fresh reader sees the commit.
  core::ReadTx later = shared.begin_read();
  const MaskedGraphView now(later, {});
  EXPECT_EQ(now.node_ids(), (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(out_visits(now, 0).size(), 2u);
}

}  // namespace
}  // namespace lumivale::algorithms
