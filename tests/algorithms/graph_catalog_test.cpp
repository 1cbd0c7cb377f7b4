// The graph catalog itself: replacement and order, byte order of listings, databases that never
// see each other's graphs, dropping a database, copies that outlive their entry (also while a run
// reads them on another thread), the settings added for live runs, runs on a copy, the column
// read, and the result-shaping routines.
#include "algorithms/catalog/graph_catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/owner_releases.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

std::shared_ptr<MaterializedGraph> ring(std::uint64_t n) {
  std::vector<std::uint64_t> ids;
  std::vector<ProjectedRelationship> rels;
  for (std::uint64_t i = 0; i < n; ++i) {
    ids.push_back(i);
    rels.push_back({i, (i + 1) % n, std::nullopt});
  }
  return MaterializedGraph::from_lists(ids, rels).graph;
}

CatalogGraph entry(std::string database, std::string name, std::uint64_t nodes = 3) {
  CatalogGraph e;
  e.database = std::move(database);
  e.name = std::move(name);
  e.graph = ring(nodes);
  e.node_count = nodes;
  return e;
}

std::vector<std::string> names(const std::vector<CatalogGraph>& entries) {
  std::vector<std::string> out;
  for (const CatalogGraph& e : entries) out.push_back(e.name);
  return out;
}

TEST(GraphCatalog, ReplacesListsInByteOrderAndKeepsDatabasesApart) {
  GraphCatalog catalog;
  for (const char* name : {"b", "ab", "a", "B", "a b"}) catalog.insert(entry("one", name));
  catalog.insert(entry("two", "a"));
  catalog.insert(entry("one", "ab", 5));  // replaces, moves to the end
  EXPECT_EQ(names(catalog.list("one")), (std::vector<std::string>{"B", "a", "a b", "ab", "b"}));
  EXPECT_EQ(catalog.get("one", "ab")->node_count, 5u);
  EXPECT_EQ(names(catalog.list("two")), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(catalog.get("two", "b").has_value());
  EXPECT_FALSE(catalog.get("one", "A").has_value());  // names are case-sensitive
  EXPECT_FALSE(catalog.remove("two", "b").has_value());

  // A copy keeps its projection after the entry goes.
  const std::optional<CatalogGraph> copy = catalog.get("one", "b");
  ASSERT_TRUE(catalog.remove("one", "b").has_value());
  EXPECT_FALSE(catalog.get("one", "b").has_value());
  EXPECT_EQ(copy->graph->node_count(), 3u);

  EXPECT_EQ(catalog.drop_database("one"), 4u);
  EXPECT_TRUE(catalog.list("one").empty());
  EXPECT_EQ(names(catalog.list("two")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(catalog_database(""), "lumivale");
  EXPECT_EQ(catalog_database("shop"), "shop");
}

TEST(GraphCatalog, DropWhileARunHoldsTheGraph) {
  GraphCatalog catalog;
  catalog.insert(entry("db", "g", 2000));
  std::atomic<bool> stop{false};
  // Replaces g (one step, so a lookup always finds one) and drops and re-adds another graph,
  // while runs read copies of g.
  std::thread churn([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      catalog.insert(entry("db", "g", 50));
      catalog.insert(entry("db", "h", 10));
      catalog.remove("db", "h");
      (void)catalog.list("db");
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      thread.join();
    }
  } join{stop, churn};
  for (int run = 0; run < 20; ++run) {
    const std::optional<CatalogGraph> held = catalog.get("db", "g");
    ASSERT_TRUE(held.has_value());
    const std::optional<AlgorithmOutput> out =
        run_on_materialized("lumivale.pageRank.stream", {}, *held->graph);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->rows.size(), held->graph->node_count());
    // The copy outlives its entry.
    catalog.remove("db", "g");
    EXPECT_EQ(run_on_materialized("lumivale.degree.stream", {}, *held->graph)->rows.size(),
              held->graph->node_count());
    catalog.insert(entry("db", "g", 2000));
  }
}

TEST(GraphCatalog, SettingsForLiveRuns) {
  CatalogGraph e = entry("db", "g");
  ConfigMap settings;
  apply_catalog_projection(e, settings);
  EXPECT_TRUE(settings.empty());
  e.node_labels = {"A", "B"};
  e.relationship_types = {"R"};
  e.weight_property = "w";
  settings.emplace("nodeLabels", CypherValue::string("mine"));
  apply_catalog_projection(e, settings);
  EXPECT_EQ(debug_value_text(settings.at("nodeLabels")),
            debug_value_text(CypherValue::string("mine")));
  EXPECT_EQ(settings.at("relationshipTypes").as_list().size(), 1u);
  EXPECT_EQ(debug_value_text(settings.at("relationshipWeightProperty")),
            debug_value_text(CypherValue::string("w")));

  default_natural_orientation(settings);
  EXPECT_EQ(debug_value_text(settings.at("orientation")),
            debug_value_text(CypherValue::string("NATURAL")));
  settings.insert_or_assign("orientation", CypherValue::string("REVERSE"));
  default_natural_orientation(settings);
  EXPECT_EQ(debug_value_text(settings.at("orientation")),
            debug_value_text(CypherValue::string("REVERSE")));
}

TEST(GraphCatalog, RunsOnACopy) {
  const auto graph = ring(4);
  for (const char* name : {"gds.pageRank.stream", "lumivale.noSuch.stream", "lumivale.pageRank",
                           "lumivale.pageRank.mutate"}) {
    EXPECT_FALSE(run_on_materialized(name, {}, *graph).has_value()) << name;
  }
  try {
    run_on_materialized("lumivale.pageRank.write", {}, *graph);
    ADD_FAILURE() << "write ran";
  } catch (const AlgorithmError& e) {
    EXPECT_EQ(e.text(), "write mode runs on the live graph, not a materialized projection");
  }
  // Every column, node cells as indices.
  const auto stream = run_on_materialized("lumivale.degree.stream", {}, *graph);
  ASSERT_EQ(stream->rows.size(), 4u);
  EXPECT_EQ(debug_value_text(stream->rows[3].cells[0].value),
            debug_value_text(CypherValue::integer(3)));
  const auto stats = run_on_materialized("lumivale.pageRank.stats", {}, *graph);
  ASSERT_EQ(stats->rows.size(), 1u);
  ASSERT_NE(find_node_count_cell(stats->rows[0]), nullptr);
  EXPECT_EQ(debug_value_text(*find_node_count_cell(stats->rows[0])),
            debug_value_text(CypherValue::integer(4)));
  EXPECT_EQ(find_node_count_cell(stream->rows[0]), nullptr);
  // The algorithm's own refusals pass unchanged.
  ConfigMap bad;
  bad.emplace("maxIterations", CypherValue::string("x"));
  EXPECT_THROW(run_on_materialized("lumivale.pageRank.stream", bad, *graph), AlgorithmError);
}

TEST(GraphCatalog, ReadsColumnsAndShapesRows) {
  const auto graph = ring(2);
  graph->set_property_column("p", {CypherValue::integer(1), CypherValue::null()});
  const auto read = read_property_columns({"p", "p"}, "proc", "g", *graph);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(debug_value_text(read[1].second[0]), debug_value_text(CypherValue::integer(1)));
  try {
    read_property_columns({"p", "q", "r"}, "gds.graph.nodeProperties.stream", "g", *graph);
    ADD_FAILURE() << "no error";
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(),
                 "semantic error: gds.graph.nodeProperties.stream: property `q` does not exist on "
                 "graph `g`");
  }

  AlgorithmRow row;
  row.add("nodeId", CypherValue::integer(1)).add("auth", CypherValue::floating(0.5));
  row.add("hub", CypherValue::floating(0.25));
  split_hits_values(row);
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(row.cells[0].column, "nodeId");
  EXPECT_EQ(row.cells[1].column, "values");
  EXPECT_EQ(debug_value_text(row.cells[1].value.as_map().at("hub")),
            debug_value_text(CypherValue::floating(0.25)));
  EXPECT_EQ(debug_value_text(row.cells[1].value.as_map().at("auth")),
            debug_value_text(CypherValue::floating(0.5)));

  CypherValue::List list;
  list.push_back(CypherValue::integer(1));
  list.push_back(CypherValue::string("w"));
  EXPECT_EQ(first_string_of_list(list), "w");
  try {
    collect_relationship_projection_list(list);
    ADD_FAILURE() << "no error";
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(),
                 "type error: gds.graph.project: relationship projection list expects strings, "
                 "got INTEGER");
  }
}

}  // namespace
}  // namespace lumivale::algorithms

namespace lumivale::algorithms {
namespace {

// A projection begun before its caller was dropped (or dropped and created again) is not kept
// under the caller's name, and the graph held under that name stays; other users' changes, the
// API key's holder and nobody signed in keep theirs.
TEST(GraphCatalog, AProjectionOfACallerDroppedMeanwhileIsNotKept) {
  using cypher::session::Principal;
  struct Case {
    const char* name;
    Principal owner;
    std::vector<std::string> released;  // users dropped or created while it was projected
    bool kept;
  };
  const std::vector<Case> cases = {
      {"nothing changed", Principal("eve"), {}, true},
      {"other users", Principal("eve"), {"ada", "eve2", "Eve"}, true},
      {"the caller dropped", Principal("eve"), {"eve"}, false},
      {"the caller dropped and created again", Principal("eve"), {"eve", "eve"}, false},
      {"the API key's holder shown as the name", Principal::api_key_holder("eve"), {"eve"}, true},
      {"nobody signed in", Principal(), {"eve"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphCatalog catalog;
    CatalogGraph before = entry("db", "g", 3);
    before.owner = Principal("ada");
    ASSERT_TRUE(catalog.insert(before));
    const std::uint64_t mark = cypher::session::owner_release_mark();
    for (const std::string& user : c.released) cypher::session::note_owner_release(user);
    CatalogGraph made = entry("db", "g", 5);
    made.owner = c.owner;
    EXPECT_EQ(catalog.insert(made, mark), c.kept);
    const std::optional<CatalogGraph> now = catalog.get("db", "g");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->node_count, c.kept ? 5u : 3u);
    EXPECT_EQ(catalog.list("db").size(), 1u);
    // A release from before the mark holds nothing up.
    CatalogGraph later = entry("db", "h", 2);
    later.owner = c.owner;
    EXPECT_TRUE(catalog.insert(later, cypher::session::owner_release_mark()));
  }
}

}  // namespace
}  // namespace lumivale::algorithms
