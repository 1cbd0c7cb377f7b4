// The materialized copy of a projection: the same answers as the masked live view for several
// settings (after id translation), the copy's entry order, self-loops, weights, the size formula,
// borrowing its arrays, the Cypher projection's rules and its refusals.
#include "algorithms/materialized/materialized_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/registry.h"
#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms {

using cypher::CypherError;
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

CypherValue strings(const std::vector<std::string>& texts) {
  CypherValue::List list;
  for (const std::string& t : texts) list.push_back(CypherValue::string(t));
  return CypherValue::list(std::move(list));
}

std::string error_of(auto&& call) {
  try {
    call();
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

// Nodes 0:A, 1:A:B, 2:B, 3 (deleted), 4:A, 5:A. Relationships, in creation order:
//   r0: 0-R->1 {w: 2.5}  r1: 1-R->2 {w: 'heavy'}  r2: 2-S->0 {w: 3}  r3: 1-R->1 (self-loop)
//   r4: 0-S->4 {}        r5: 4-R->0 {w: 7}        r6: 0-R->1 {w: 1}  r7: 5-S->1 {w: 0.5}
struct MaterializedGraphOf : ::testing::Test {
  core::GraphStore graph;
  void SetUp() override {
    cypher::testing::run_statement(
        graph,
        "CREATE (a:A {i: 0}), (b:A:B {i: 1}), (c:B {i: 2}), (d {i: 3}), "
        "(e:A {i: 4}), (f:A {i: 5}) "
        "CREATE (a)-[:R {w: 2.5}]->(b), (b)-[:R {w: 'heavy'}]->(c), "
        "(c)-[:S {w: 3}]->(a), (b)-[:R]->(b), (a)-[:S]->(e), "
        "(e)-[:R {w: 7}]->(a), (a)-[:R {w: 1}]->(b), (f)-[:S {w: 0.5}]->(b) "
        "WITH d DELETE d");
  }
};

TEST_F(MaterializedGraphOf, AnswersAsTheMaskedViewDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> labels;
    std::vector<std::string> types;
    std::optional<std::string> weight;
    bool one_type;  // visit order is then the same in both
  };
  const std::vector<Case> cases = {
      {"everything", {}, {}, std::nullopt, false},
      {"labels A, type R, weighted", {"A"}, {"R"}, "w", true},
      {"label B", {"B"}, {}, std::nullopt, false},
      {"types R and S, weighted", {}, {"R", "S"}, "w", false},
      {"type S", {"A", "B"}, {"S"}, "w", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigMap settings;
    if (!c.labels.empty()) settings.emplace("nodeLabels", strings(c.labels));
    if (!c.types.empty()) settings.emplace("relationshipTypes", strings(c.types));
    if (c.weight) settings.emplace("relationshipWeightProperty", CypherValue::string(*c.weight));
    const MaskedGraphView view(graph, ProjectionConfig::parse(settings));
    const auto copy = MaterializedGraph::from_graph(graph, c.labels, c.types, c.weight);

    ASSERT_EQ(copy->node_count(), view.node_count());
    ASSERT_EQ(copy->edge_count(), view.edge_count());
    EXPECT_EQ(copy->is_unweighted(), view.is_unweighted());
    const std::vector<std::uint64_t> ids = view.node_ids();
    ASSERT_EQ(copy->projected_node_ids(), ids);
    PropertyColumn column;
    for (const std::uint64_t id : ids)
      column.push_back(CypherValue::integer(static_cast<std::int64_t>(id)));
    copy->set_property_column("i", std::move(column));

    for (std::uint32_t index = 0; index < ids.size(); ++index) {
      const std::uint64_t id = ids[index];
      ASSERT_EQ(copy->node_id_at(index), id);
      ASSERT_EQ(copy->index_of(id), index);
      EXPECT_EQ(copy->out_degree(index), view.out_degree(id));
      EXPECT_EQ(copy->in_degree(index), view.in_degree(id));
      for (const bool out : {true, false}) {
        Visits mine = out ? out_visits(*copy, index) : in_visits(*copy, index);
        for (auto& [neighbour, rel, w] : mine)
          neighbour = copy->node_id_at(static_cast<std::uint32_t>(neighbour));
        Visits theirs = out ? out_visits(view, id) : in_visits(view, id);
        if (!c.one_type) {
          std::sort(mine.begin(), mine.end());
          std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(mine, theirs) << "node " << id << (out ? " out" : " in");
      }
      EXPECT_EQ(copy->node_property(index, "i"), view.node_property(id, "i"));
    }

    // A whole-graph computation gives the same scores on both.
    const auto& entry = *[] {
      ensure_algorithm_registry();
      return algorithm_registry().lookup("pageRank");
    }();
    const AlgorithmOutput on_view = entry.runners.projected_stream({}, view, std::nullopt);
    const AlgorithmOutput on_copy = entry.runners.projected_stream({}, *copy, std::nullopt);
    ASSERT_EQ(on_view.rows.size(), on_copy.rows.size());
    for (std::size_t r = 0; r < on_copy.rows.size(); ++r) {
      const auto& a = on_view.rows[r].cells;
      const auto& b = on_copy.rows[r].cells;
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(copy->node_id_at(static_cast<std::uint32_t>(b[0].value.as_int())),
                static_cast<std::uint64_t>(a[0].value.as_int()));
      EXPECT_NEAR(a[1].value.as_float(), b[1].value.as_float(), 1e-12);
    }
  }
}

TEST_F(MaterializedGraphOf, EntryOrderFollowsTheTypesAsListed) {
  // R listed twice copies its relationships twice; node 0's out-entries: R's (r0, r6), S's (r4),
  // R's again.
  const auto copy = MaterializedGraph::from_graph(graph, {}, {"R", "S", "R"}, std::nullopt);
  EXPECT_EQ(copy->edge_count(), 13u);
  const auto ix = [&](std::uint64_t id) { return *copy->index_of(id); };
  const Visits expected = {
      {ix(1), 0, 1.0}, {ix(1), 6, 1.0}, {ix(4), 4, 1.0}, {ix(1), 0, 1.0}, {ix(1), 6, 1.0}};
  EXPECT_EQ(out_visits(*copy, ix(0)), expected);
  // The self-loop: once in the out-range and once in the in-range of node 1 per listing of R.
  const auto self = [&](const Visits& v) {
    return std::count_if(v.begin(), v.end(), [&](const Visit& e) { return std::get<1>(e) == 3; });
  };
  EXPECT_EQ(self(out_visits(*copy, ix(1))), 2);
  EXPECT_EQ(self(in_visits(*copy, ix(1))), 2);
  // An unknown type or label selects nothing; an index past the end answers nothing.
  EXPECT_EQ(MaterializedGraph::from_graph(graph, {}, {"Nope"}, std::nullopt)->edge_count(), 0u);
  const auto none = MaterializedGraph::from_graph(graph, {"Nope"}, {}, std::nullopt);
  EXPECT_EQ(none->node_count(), 0u);
  EXPECT_EQ(none->outgoing().offsets, std::vector<std::uint64_t>{0});
  EXPECT_EQ(copy->out_degree(99), 0u);
  EXPECT_TRUE(out_visits(*copy, 99).empty());
  EXPECT_FALSE(copy->contains_node(copy->node_count()));
}

TEST_F(MaterializedGraphOf, WeightsAndTheSizeFormula) {
  const auto weighted = MaterializedGraph::from_graph(graph, {}, {"R"}, "w");
  EXPECT_FALSE(weighted->is_unweighted());
  const auto ix = [&](std::uint64_t id) { return *weighted->index_of(id); };
  // Text weight and missing weight read 1.0, integers widen.
  EXPECT_EQ(out_visits(*weighted, ix(1)), (Visits{{ix(2), 1, 1.0}, {ix(1), 3, 1.0}}));
  EXPECT_EQ(out_visits(*weighted, ix(4)), (Visits{{ix(0), 5, 7.0}}));
  const auto plain = MaterializedGraph::from_graph(graph, {}, {"R"}, std::nullopt);
  EXPECT_TRUE(plain->is_unweighted());
  EXPECT_FALSE(plain->outgoing().weights.has_value());
  const std::uint64_t n = 5, m = 5;
  EXPECT_EQ(plain->size_in_bytes(), 32 * n + 8 + 24 * m);
  EXPECT_EQ(weighted->size_in_bytes(), 32 * n + 8 + 24 * m + 16 * m);

  core::GraphStore three;
  cypher::testing::run_statement(three, "CREATE (:P)-[:KNOWS]->(:P)-[:KNOWS]->(:P)");
  EXPECT_EQ(MaterializedGraph::from_graph(three, {"P"}, {"KNOWS"}, std::nullopt)->size_in_bytes(),
            152u);
}

TEST_F(MaterializedGraphOf, LendsItsOwnArrays) {
  const auto copy = MaterializedGraph::from_graph(graph, {}, {}, "w");
  const CsrSnapshot snapshot =
      CsrSnapshot::of(*copy, {.out = true, .in = true, .ids = false, .weights = true});
  EXPECT_EQ(snapshot.owned_bytes(), 0u);
  EXPECT_EQ(snapshot.out()->neighbours.data(), copy->outgoing().neighbours.data());
  EXPECT_EQ(snapshot.in()->offsets.data(), copy->incoming().offsets.data());
  EXPECT_EQ(snapshot.out()->weights.data(), copy->outgoing().weights->data());
  // Relationship ids are not lent (they are wider here): asking for them builds a copy that
  // agrees with the callbacks.
  const CsrSnapshot with_ids = CsrSnapshot::of(*copy, {.out = true, .ids = true});
  EXPECT_GT(with_ids.owned_bytes(), 0u);
  EXPECT_EQ(with_ids.out()->relationship_ids.size(), copy->edge_count());
}

TEST_F(MaterializedGraphOf, PropertyColumns) {
  const auto copy = MaterializedGraph::from_graph(graph, {"A"}, {}, std::nullopt);
  EXPECT_EQ(copy->node_property(0, "p"), std::nullopt);
  PropertyColumn column;
  column.push_back(CypherValue::floating(1.5));
  column.push_back(CypherValue::null());
  column.push_back(CypherValue::node_ref(7));
  copy->set_property_column("p", std::move(column));
  EXPECT_EQ(copy->node_property(0, "p"), core::PropertyValue(1.5));
  EXPECT_EQ(copy->node_property(1, "p"), core::PropertyValue());  // null stays a null value
  EXPECT_EQ(copy->node_property(2, "p"), std::nullopt);  // a graph value has no stored form
  EXPECT_EQ(copy->node_property(3, "p"), std::nullopt);  // past the column's end
  EXPECT_EQ(copy->node_property(0, "P"), std::nullopt);
  EXPECT_EQ(copy->property_column("p")->size(), 3u);
  EXPECT_TRUE(copy->remove_property_column("p"));
  EXPECT_FALSE(copy->remove_property_column("p"));
  EXPECT_FALSE(copy->property_column("p").has_value());
}

TEST(MaterializedGraph, FromListsAndItsRefusal) {
  auto built = MaterializedGraph::from_lists(
      {5, 2, 5, 9}, {{2, 9, std::nullopt}, {9, 2, 2.5}, {2, 9, std::nullopt}});
  ASSERT_TRUE(built.graph);
  EXPECT_EQ(built.graph->projected_node_ids(), (std::vector<std::uint64_t>{2, 5, 9}));
  EXPECT_FALSE(built.graph->is_unweighted());
  // Duplicate rows are parallel relationships with their own ordinals.
  EXPECT_EQ(out_visits(*built.graph, 0), (Visits{{2, 0, 1.0}, {2, 2, 1.0}}));
  EXPECT_EQ(in_visits(*built.graph, 0), (Visits{{2, 1, 2.5}}));
  EXPECT_TRUE(MaterializedGraph::from_lists({1}, {{1, 1, std::nullopt}}).graph->is_unweighted());

  const auto refused = MaterializedGraph::from_lists(
      {0, 1}, {{0, 1, std::nullopt}, {1, 9, std::nullopt}, {7, 8, std::nullopt}});
  EXPECT_FALSE(refused.graph);
  EXPECT_EQ(refused.error, "relationship (1)->(9) references a node outside the node query");
  EXPECT_EQ(MaterializedGraph::from_lists({}, {{3, 4, std::nullopt}}).error,
            "relationship (3)->(4) references a node outside the node query");
}

TEST(MaterializedGraph, FromCypher) {
  core::GraphStore graph;
  cypher::testing::run_statement(graph, "CREATE (:U)-[:F]->(:U)-[:F]->(:U)");
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  // Node references and integers are ids; negative, null and text ids are passed over; a node
  // twice is one node.
  const auto g = MaterializedGraph::from_cypher(
      graph, "MATCH (u:U) RETURN u AS id UNION ALL UNWIND [0, -1, null, 'x', 7] AS id RETURN id",
      "MATCH (a)-[:F]->(b) RETURN a AS source, b AS target, null AS weight "
      "UNION ALL RETURN null AS source, 1 AS target, 4 AS weight");
  EXPECT_EQ(g->projected_node_ids(), (std::vector<std::uint64_t>{0, 1, 2, 7}));
  EXPECT_EQ(g->edge_count(), 2u);
  EXPECT_TRUE(g->is_unweighted());
  const auto w =
      MaterializedGraph::from_cypher(graph, "UNWIND [0, 1, 2] AS id RETURN id",
                                     "UNWIND [[0, 1, 2.5], [1, 2, 'x'], [2, 0, 3]] AS r RETURN "
                                     "r[0] AS source, r[1] AS target, r[2] AS weight");
  EXPECT_EQ(out_visits(*w, 1), (Visits{{2, 1, 1.0}}));
  EXPECT_EQ(out_visits(*w, 2), (Visits{{0, 2, 3.0}}));

  struct Case {
    const char* nodes;
    const char* relationships;
    const char* error;
  };
  const Case cases[] = {
      {"MATCH (n) RETURN n AS node", "RETURN 1 AS source", "nodeQuery must return an `id` column"},
      {"RETURN 0 AS id", "RETURN 0 AS source, 0 AS tgt",
       "relationshipQuery must return `source` and `target` columns"},
      {"UNWIND [0, 1] AS i RETURN i AS id", "RETURN 1 AS source, 9 AS target",
       "relationship (1)->(9) references a node outside the node query"},
      {"MATCH (n) WHERE false RETURN n AS id", "RETURN 0 AS source, 0 AS target",
       "relationship (0)->(0) references a node outside the node query"},
      {"RETURN 1 +", "RETURN 0 AS source, 0 AS target", "syntax"},
      {"CREATE (n) RETURN id(n) AS id", "RETURN 0 AS source, 0 AS target",
       "may not run a statement that writes"},
  };
  for (const Case& c : cases) {
    const std::string error =
        error_of([&] { MaterializedGraph::from_cypher(graph, c.nodes, c.relationships); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.nodes << ": " << error;
  }
}

TEST(MaterializedGraph, RefusesWhatItCannotHold) {
  core::GraphStore graph;
  cypher::testing::run_statement(
      graph, "CREATE (a), (b), (c), (a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)");
  MaterializedGraph::set_count_limit_for_testing(2);
  const std::string nodes =
      error_of([&] { MaterializedGraph::from_graph(graph, {}, {}, std::nullopt); });
  const std::string rels = error_of([&] {
    MaterializedGraph::from_lists({1, 2}, {{1, 2, {}}, {2, 1, {}}, {1, 1, {}}});
  });
  MaterializedGraph::set_count_limit_for_testing(4294967295u);
  EXPECT_EQ(nodes, "runtime error: graph projection too large: more than 2 nodes");
  EXPECT_EQ(rels, "runtime error: graph projection too large: more than 2 relationships");
  EXPECT_EQ(MaterializedGraph::from_graph(graph, {}, {}, std::nullopt)->edge_count(), 3u);

  // The arrays are charged to the statement before they are made.
  core::GraphStore big;
  cypher::testing::run_statement(big, "UNWIND range(1, 20000) AS i CREATE ()");
  const std::uint64_t before = core::memory_limit();
  core::set_memory_limit(64 << 10);
  std::string memory;
  {
    cypher::eval::QueryContext context;
    cypher::eval::QueryContextGuard guard(context);
    memory = error_of([&] { MaterializedGraph::from_graph(big, {}, {}, std::nullopt); });
  }
  core::set_memory_limit(before);
  EXPECT_NE(memory.find("memory"), std::string::npos) << memory;
}

}  // namespace
}  // namespace lumivale::algorithms
