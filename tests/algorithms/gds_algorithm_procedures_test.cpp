// The gds.<algorithm>.<mode> layer: name resolution, the table in every mode against the effect
// and output-column tables, configuration rewrites, post-processing on hand-made rows, the mutate
// column, and whole statements for graph choice, binding and the mutate rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/gds/algorithm_table.h"
#include "algorithms/gds/config_rewrite.h"
#include "algorithms/gds/mutate.h"
#include "algorithms/gds/name_resolution.h"
#include "algorithms/gds/postprocess.h"
#include "algorithms/materialized/materialized_graph.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/procedure/output_columns.h"
#include "cypher/procedure/procedure_effects.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::debug_value_text;
using cypher::EdgeValue;
using cypher::PathValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

using cypher::operators::ProcedureCell;

std::string resolve_text(std::string_view name) {
  try {
    const ResolvedGdsName r = resolve_gds_name(name);
    if (r.estimate) return "estimate";
    return std::string(gds_mode_text(r.mode)) + " " + std::string(r.algorithm.native_name);
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

constexpr const char* kNoMapping =
    ": no Lumivale engine mapping yet (mapped: pageRank, wcc, louvain, labelPropagation, "
    "betweenness, degree, nodeSimilarity, knn, fastRP, shortestPath.dijkstra)";

TEST(GdsLayer, NameResolution) {
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"gds.pageRank.estimate", "estimate"},
      {"gds.anything.at.all.estimate", "estimate"},
      {"gds..estimate", "estimate"},
      {"gds.estimate",
       "error: semantic error: Unknown procedure: gds.estimate (not a supported gds.* procedure)"},
      {"gds.pageRank",
       "error: semantic error: Unknown procedure: gds.pageRank (not a supported gds.* procedure)"},
      {"gds.pageRank.run",
       "error: semantic error: Unknown procedure: gds.pageRank.run (not a supported gds.* "
       "procedure)"},
      {"gds.pageRank.Stream",
       "error: semantic error: Unknown procedure: gds.pageRank.Stream (not a supported gds.* "
       "procedure)"},
      {"gds.pageRank.stream", "stream pageRank"},
      {"gds.kcore.stats", "stats kCore"},
      {"gds.kCore.stream", std::string("error: semantic error: gds.kCore") + kNoMapping},
      {"gds.hashgnn.mutate", "mutate hashGnn"},
      {"gds.hashGnn.stream", std::string("error: semantic error: gds.hashGnn") + kNoMapping},
      {"gds.localClusteringCoefficient.stream",
       std::string("error: semantic error: gds.localClusteringCoefficient") + kNoMapping},
      {"gds.closeness.harmonic.write", "write harmonicCloseness"},
      {"gds.shortestPath.dijkstra.stream", "stream dijkstra"},
      {"gds.influenceMaximization.celf.stats", "stats celf"},
      {"gds.shortestPath.stream",
       std::string("error: semantic error: gds.shortestPath") + kNoMapping},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_text(c.name), c.want) << c.name;
}

// Every row of the table in every mode: it resolves to its own native name, the effect table
// gives the mode's effect, and the output-column table knows the name with the mode's columns.
TEST(GdsLayer, TheTableInEveryMode) {
  ASSERT_EQ(gds_algorithm_count(), 32u);
  const std::vector<std::string_view> trailer = {"configuration", "preProcessingMillis",
                                                 "postProcessingMillis"};
  for (std::size_t i = 0; i < gds_algorithm_count(); ++i) {
    const GdsAlgorithm algorithm = gds_algorithm_at(i);
    for (const char* mode : {"stream", "stats", "write", "mutate", "estimate"}) {
      const std::string name = "gds." + std::string(algorithm.gds_name) + "." + mode;
      const std::string_view m = mode;
      const cypher::procedure::ProcedureEffect want =
          m == "write"    ? cypher::procedure::ProcedureEffect::Write
          : m == "mutate" ? cypher::procedure::ProcedureEffect::Catalog
                          : cypher::procedure::ProcedureEffect::Read;
      EXPECT_EQ(cypher::procedure::procedure_effect(name), want) << name;
      EXPECT_EQ(resolve_text(name),
                m == "estimate" ? "estimate"
                                : std::string(mode) + " " + std::string(algorithm.native_name))
          << name;
      const auto columns = cypher::procedure::procedure_output_columns(name);
      ASSERT_TRUE(columns.has_value()) << name;
      const std::vector<std::string_view> got(columns->begin(), columns->end());
      if (m == "mutate") {
        EXPECT_EQ(got,
                  (std::vector<std::string_view>{
                      "nodePropertiesWritten", "mutateMillis", "nodeCount", "preProcessingMillis",
                      "postProcessingMillis", "computeMillis", "configuration"}))
            << name;
      } else if (m == "estimate") {
        EXPECT_EQ(got.size(), 9u) << name;
      } else {
        ASSERT_GE(got.size(), 3u) << name;
        EXPECT_EQ(std::vector<std::string_view>(got.end() - 3, got.end()), trailer) << name;
        for (const GdsRename& r : algorithm.renames) {
          EXPECT_EQ(std::count(got.begin(), got.end(), r.native), 0)
              << name << " keeps " << r.native;
        }
        for (std::string_view added : algorithm.added) {
          EXPECT_EQ(std::count(got.begin(), got.end(), added), 1) << name << " lacks " << added;
        }
      }
    }
  }
  // The shaping of the stream rows shows in the lists.
  const auto hits = cypher::procedure::procedure_output_columns("gds.hits.stream");
  EXPECT_EQ(std::vector<std::string_view>(hits->begin(), hits->end()),
            (std::vector<std::string_view>{"nodeId", "values", "configuration",
                                           "preProcessingMillis", "postProcessingMillis"}));
  const auto all = cypher::procedure::procedure_output_columns("gds.allShortestPaths.stream");
  EXPECT_EQ(std::count(all->begin(), all->end(), "path"), 1);
  EXPECT_EQ(std::count(all->begin(), all->end(), "distance"), 1);
}

std::shared_ptr<MaterializedGraph> projection(std::vector<std::uint64_t> ids) {
  auto built = MaterializedGraph::from_lists(std::move(ids), {});
  EXPECT_TRUE(built.graph) << built.error;
  return built.graph;
}

TEST(GdsLayer, ConfigurationRewrites) {
  const auto projected = projection({3, 5, 9});
  struct Case {
    const char* name;
    std::function<ConfigMap()> config;
    bool materialized;
    const char* want;  // the map after the rewrites, or the error
    const char* native = nullptr;
  };
  const auto map = [](std::initializer_list<std::pair<const char*, CypherValue>> items) {
    ConfigMap m;
    for (const auto& [k, v] : items) m.insert_or_assign(k, v);
    return m;
  };
  const Case cases[] = {
      {"gds.bfs.stream",
       [&] {
         return map({{"sourceNode", CypherValue::integer(5)}});
       },
       false, "{sourceNodeId: 5}"},
      {"gds.bfs.stream",
       [&] {
         return map({{"sourceNode", CypherValue::integer(5)}});
       },
       true, "{sourceNodeId: 1}"},
      {"gds.bfs.stream",
       [&] {
         return map({{"sourceNode", CypherValue::integer(4)}});
       },
       true, "error: semantic error: gds.bfs.stream: node 4 is not in the projected graph"},
      {"gds.bfs.stream",
       [&] {
         return map({{"sourceNode", CypherValue::integer(-1)}});
       },
       true, "error: semantic error: gds.bfs.stream: node -1 is not in the projected graph"},
      {"gds.bfs.stream",
       [&] {
         return map({{"sourceNode", CypherValue::string("x")}});
       },
       true, "{sourceNode: 'x'}"},
      {"gds.bfs.stream",
       [&] {
         return map(
             {{"sourceNode", CypherValue::integer(9)}, {"sourceNodeId", CypherValue::integer(7)}});
       },
       true, "{sourceNodeId: 2}"},
      {"gds.bfs.stream",
       [&] {
         return map({{"sourceNodeId", CypherValue::integer(9)}});
       },
       true, "{sourceNodeId: 9}"},
      {"gds.shortestPath.dijkstra.stream",
       [&] {
         return map(
             {{"sourceNode", CypherValue::node_ref(3)}, {"targetNode", CypherValue::node_ref(9)}});
       },
       true, "{sourceNodeId: 0, targetNodeId: 2}"},
      {"gds.nodeSimilarity.stream", [&] { return ConfigMap{}; }, false, "{orientation: 'NATURAL'}"},
      {"gds.nodeSimilarity.stats",
       [&] {
         return map({{"orientation", CypherValue::string("REVERSE")}});
       },
       false, "{orientation: 'REVERSE'}"},
      {"gds.knn.stream", [&] { return ConfigMap{}; }, false, "{}", "knn"},
      {"gds.knn.stream",
       [&] {
         return map({{"nodeProperties", CypherValue()}});
       },
       false, "{nodeProperties: null}", "knnProperty"},
      {"gds.pageRank.stream",
       [&] {
         return map({{"__gds_mode", CypherValue::boolean(false)}});
       },
       false, "{__gds_mode: true}"},
      {"gds.pageRank.write", [&] { return ConfigMap{}; }, false, "{__gds_mode: true}"},
      {"gds.pageRank.mutate", [&] { return ConfigMap{}; }, true, "{__gds_mode: true}"},
  };
  for (const Case& c : cases) {
    ConfigMap config = c.config();
    std::string got;
    std::string_view native;
    try {
      native = rewrite_config(c.name, resolve_gds_name(c.name), config,
                              c.materialized ? projected.get() : nullptr);
      got = debug_value_text(CypherValue::map(config));
    } catch (const CypherError& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.want) << c.name;
    if (c.native != nullptr) {
      EXPECT_EQ(native, c.native) << c.name;
    }
  }
}

AlgorithmRow row_of(std::vector<std::pair<const char*, CypherValue>> cells) {
  AlgorithmRow row;
  for (auto& [column, value] : cells) row.add(column, std::move(value));
  return row;
}

// A path as (#id:Label {k: v})-[#id:TYPE {cost: c}]->(...), NodeRefs as (#id).
std::string path_text(const CypherValue& value) {
  if (!value.is(ValueKind::Path)) return debug_value_text(value);
  const PathValue& path = value.as_path();
  const auto node_text = [](const CypherValue& node) {
    if (node.is(ValueKind::NodeRef)) return "(#" + std::to_string(node.as_node_ref().id) + ")";
    std::string out = "(#" + std::to_string(node.as_node().id);
    for (const std::string& label : node.as_node().labels) out += ":" + label;
    for (const auto& [key, v] : node.as_node().properties) {
      out += " {" + key + ": " + debug_value_text(property_to_value(v)) + "}";
    }
    return out + ")";
  };
  std::string out;
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    out += node_text(path.nodes[i]);
    if (i < path.edges.size()) {
      const EdgeValue& edge = path.edges[i].as_edge();
      out += "-[#" + std::to_string(static_cast<std::int64_t>(edge.id)) + ":" + edge.edge_type +
             " " + std::to_string(edge.source) + ">" + std::to_string(edge.target);
      for (const auto& [key, v] : edge.properties) {
        out += " {" + key + ": " + debug_value_text(property_to_value(v)) + "}";
      }
      out += "]->";
    }
  }
  return out;
}

std::string rows_text(const std::vector<AlgorithmRow>& rows) {
  std::string out;
  for (const AlgorithmRow& row : rows) {
    out += "(";
    for (const ProcedureCell& cell : row.cells) {
      out += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
    }
    out += ")";
  }
  return out;
}

CypherValue ints(std::initializer_list<std::int64_t> values) {
  CypherValue::List list;
  for (std::int64_t v : values) list.push_back(CypherValue::integer(v));
  return CypherValue::list(std::move(list));
}

CypherValue floats(std::initializer_list<double> values) {
  CypherValue::List list;
  for (double v : values) list.push_back(CypherValue::floating(v));
  return CypherValue::list(std::move(list));
}

struct GdsPostprocess : ::testing::Test {
  core::GraphStore live;
  void SetUp() override {
    cypher::testing::run_statement(
        live, "CREATE (:P {k: 'a'}), (:P {k: 'b'}), (:P {k: 'c'}), (:P {k: 'd'})");
  }
  void run(const char* name, std::vector<AlgorithmRow>& rows, const MaterializedGraph* projected) {
    postprocess_rows(rows, resolve_gds_name(name), projected, live);
  }
};

TEST_F(GdsPostprocess, IdTranslationOnlyAfterAMaterializedRun) {
  const auto projected = projection({10, 20, 30});
  const auto make = [] {
    std::vector<AlgorithmRow> rows;
    rows.push_back(
        row_of({{"nodeId", CypherValue::integer(1)},
                {"sourceNodeId", CypherValue::integer(0)},
                {"targetNodeId", CypherValue::integer(3)},  // out of range: kept
                {"communityId", CypherValue::integer(2)},
                {"nodeIds", CypherValue::list({CypherValue::integer(2), CypherValue::integer(-1),
                                               CypherValue::string("x"), CypherValue::integer(0)})},
                {"score", CypherValue::integer(1)},
                {"nodeId", CypherValue::floating(1.0)}}));
    return rows;
  };
  std::vector<AlgorithmRow> rows = make();
  run("gds.wcc.stream", rows, projected.get());
  EXPECT_EQ(rows_text(rows),
            "(nodeId=20;sourceNodeId=10;targetNodeId=3;communityId=30;nodeIds=[30, -1, 'x', 10];"
            "score=1;nodeId=1.0;)");
  rows = make();
  run("gds.kcore.stream", rows, projected.get());  // a core value is no node
  EXPECT_EQ(rows_text(rows),
            "(nodeId=20;sourceNodeId=10;targetNodeId=3;communityId=2;nodeIds=[30, -1, 'x', 10];"
            "score=1;nodeId=1.0;)");
  rows = make();
  run("gds.wcc.stream", rows, nullptr);
  EXPECT_EQ(rows_text(rows), rows_text(make()));
}

TEST_F(GdsPostprocess, PathValues) {
  struct Case {
    const char* name;
    CypherValue ids;
    CypherValue costs;
    bool has_path_cell;
    const char* want;  // the path cell, "none" without one
  };
  const Case cases[] = {
      {"gds.shortestPath.dijkstra.stream", ints({0, 1, 2}), floats({0.0, 1.5, 4.0}), false,
       "(#0:P {k: 'a'})-[#-1:PATH_0 0>1 {cost: 1.5}]->(#1:P {k: 'b'})-[#-2:PATH_0 1>2 {cost: "
       "2.5}]->"
       "(#2:P {k: 'c'})"},
      // Integers are widened, other elements skipped; an unreadable node stays a reference.
      {"gds.bellmanFord.stream",
       CypherValue::list(
           {CypherValue::integer(3), CypherValue::string("x"), CypherValue::integer(77)}),
       CypherValue::list(
           {CypherValue::integer(1), CypherValue::floating(3.5), CypherValue::boolean(true)}),
       true, "(#3:P {k: 'd'})-[#-1:PATH_0 3>77 {cost: 2.5}]->(#77)"},
      {"gds.allShortestPaths.stream", ints({2}), floats({0.0}), false, "(#2:P {k: 'c'})"},
      {"gds.allShortestPaths.delta.stream", ints({0, 1}), floats({0.0}), false, "none"},
      {"gds.shortestPath.yens.stream", ints({}), floats({}), false, "none"},
      {"gds.shortestPath.astar.stream", ints({0, 1}), CypherValue::string("no list"), false,
       "none"},
      {"gds.bfs.stream", ints({0, 1}), floats({0.0, 1.0}), true, "null"},  // no path values for bfs
  };
  for (const Case& c : cases) {
    std::vector<AlgorithmRow> rows;
    rows.push_back(row_of({{"nodeIds", c.ids.clone()}, {"costs", c.costs.clone()}}));
    if (c.has_path_cell) rows.back().add("path", CypherValue());
    run(c.name, rows, nullptr);
    std::string got = "none";
    int paths = 0;
    for (const ProcedureCell& cell : rows.front().cells) {
      if (cell.column == "path") {
        got = path_text(cell.value);
        ++paths;
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(paths, 1) << c.name;
  }
}

TEST_F(GdsPostprocess, RowShapingAndTheScoreFactor) {
  std::vector<AlgorithmRow> rows;
  rows.push_back(row_of({{"nodeId", CypherValue::integer(0)},
                         {"auth", CypherValue::floating(0.5)},
                         {"hub", CypherValue::floating(0.25)}}));
  run("gds.hits.stream", rows, nullptr);
  EXPECT_EQ(rows_text(rows), "(nodeId=0;values={auth: 0.5, hub: 0.25};)");
  rows.clear();
  rows.push_back(
      row_of({{"nodeCount", CypherValue::integer(4)}, {"fieldCount", CypherValue::integer(2)}}));
  run("gds.hits.stats", rows, nullptr);
  EXPECT_EQ(rows_text(rows), "(nodeCount=4;fieldCount=2;)");

  rows.clear();
  rows.push_back(row_of({{"nodeId", CypherValue::integer(0)},
                         {"triangleCount", CypherValue::integer(1)},
                         {"localClusteringCoefficient", CypherValue::floating(1.0)}}));
  run("gds.triangleCount.stream", rows, nullptr);
  EXPECT_EQ(rows_text(rows), "(nodeId=0;triangleCount=1;)");

  // Scores reach every mode as the algorithm computed them: no mode rescales them.
  for (const char* name : {"gds.articleRank.stream", "gds.articleRank.stats",
                           "gds.articleRank.write", "gds.pageRank.stream"}) {
    rows.clear();
    rows.push_back(row_of({{"nodeCount", CypherValue::integer(7)},
                           {"score", CypherValue::floating(0.5)},
                           {"max", CypherValue::floating(0.5)}}));
    run(name, rows, nullptr);
    EXPECT_EQ(rows_text(rows), "(nodeCount=7;score=0.5;max=0.5;)") << name;
  }
}

TEST(GdsLayer, MutateColumn) {
  // Rows name nodes by their ids, as the stream shows them; the column is by index.
  const auto projected = projection({10, 20, 30});
  std::vector<AlgorithmRow> rows;
  rows.push_back(row_of({{"nodeId", CypherValue::integer(30)},
                         {"score", CypherValue::floating(0.5)},
                         {"communityId", CypherValue::integer(9)}}));
  rows.push_back(row_of({{"communityId", CypherValue::integer(4)},
                         {"nodeId", CypherValue::integer(10)},
                         {"nodeId", CypherValue::integer(20)}}));
  rows.push_back(
      row_of({{"nodeId", CypherValue::integer(3)}, {"score", CypherValue::floating(1.0)}}));
  rows.push_back(
      row_of({{"nodeId", CypherValue::floating(10.0)}, {"score", CypherValue::floating(1.0)}}));
  rows.push_back(row_of({{"nodeId", CypherValue::integer(-1)}, {"embedding", floats({1.0})}}));
  rows.push_back(
      row_of({{"nodeId", CypherValue::integer(20)}, {"totalCost", CypherValue::floating(1.0)}}));
  std::uint64_t written = 0;
  const PropertyColumn column = mutate_column(rows, *projected, written);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(debug_value_text(CypherValue::list(column)), "[4, null, 0.5]");

  // Rows in the projection's order, then one that goes back and one no node has.
  std::vector<AlgorithmRow> ordered;
  for (const auto& [id, score] :
       std::vector<std::pair<int, double>>{{10, 1.0}, {20, 2.0}, {30, 3.0}, {20, 4.0}, {25, 5.0}}) {
    ordered.push_back(
        row_of({{"nodeId", CypherValue::integer(id)}, {"score", CypherValue::floating(score)}}));
  }
  const PropertyColumn in_order = mutate_column(ordered, *projected, written);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(debug_value_text(CypherValue::list(in_order)), "[1.0, 4.0, 3.0]");
}

// Whole statements over one small graph with a catalog of its own database.
struct GdsStatements : ::testing::Test {
  core::GraphStore graph;
  std::string db =
      "gds-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    run("CREATE (:X {k: 'x'})");
    run("CREATE (a:N {k: 'a'})-[:R {w: 1.5}]->(b:N {k: 'b'})-[:R {w: 2.5}]->(c:N {k: 'c'}), "
        "(d:N {k: 'd'})");
    run("CALL gds.graph.project('g', 'N', {R: {properties: 'w'}})");
  }
  void TearDown() override { graph_catalog().drop_database(db); }
  std::string run(std::string_view text, std::vector<std::string>* columns = nullptr) {
    cypher::eval::QueryContext context;
    context.database = db;
    cypher::eval::QueryContextGuard guard(context);
    try {
      cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, graph);
      cypher::executor::QueryResult result = cypher::executor::run_plan(compiled.plan, graph);
      if (columns) *columns = result.columns;
      std::string out;
      for (const auto& record : result.records) {
        out += "(";
        for (const auto& v : record) out += debug_value_text(v) + ";";
        out += ")";
      }
      return out;
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  }
};

TEST_F(GdsStatements, GraphChoiceAndConfiguration) {
  struct Case {
    const char* statement;
    std::string want;
  };
  const Case cases[] = {
      // Database ids after a run on the catalog graph (the :X node holds id 0).
      {"CALL gds.wcc.stream('g') YIELD nodeId, componentId AS c RETURN nodeId, c ORDER BY nodeId",
       "(1;1;)(2;1;)(3;1;)(4;4;)"},
      {"CALL gds.kcore.stream('g') YIELD nodeId, coreValue RETURN nodeId, coreValue ORDER BY "
       "nodeId",
       "(1;1;)(2;1;)(3;1;)(4;0;)"},
      // A second argument of another kind leaves the configuration empty.
      {"CALL gds.wcc.stats('g', 5) YIELD configuration, communityCount "
       "RETURN configuration, communityCount",
       "({};2;)"},
      // A column the mode does not yield is refused, not bound to null.
      {"CALL gds.wcc.stats('g') YIELD componentCount RETURN componentCount",
       "error: syntax error at position 0: UnknownProcedureOutput: `componentCount` is not an "
       "output of gds.wcc.stats (its outputs: nodeCount, communityCount, largestCommunitySize, "
       "smallestCommunitySize, computeMillis, configuration, preProcessingMillis, "
       "postProcessingMillis)"},
      // write reads the projection as stream and mutate do; keys naming another one are shown,
      // not read.
      {"CALL gds.degree.write('g', {writeProperty: 'deg', nodeLabels: ['N', 'X']}) "
       "YIELD nodePropertiesWritten, configuration RETURN nodePropertiesWritten, configuration",
       "(4;{nodeLabels: ['N', 'X'], writeProperty: 'deg'};)"},
      {"CALL gds.pageRank.stream('g') YIELD configuration RETURN DISTINCT configuration",
       "({__gds_mode: true};)"},
      // astar always runs on the live graph.
      {"MATCH (a:N {k: 'a'}), (c:N {k: 'c'}) CALL gds.shortestPath.astar.stream('g', "
       "{sourceNode: a, targetNode: c}) YIELD configuration RETURN configuration",
       "({nodeLabels: ['N'], relationshipTypes: ['R'], relationshipWeightProperty: 'w', "
       "sourceNodeId: 1, "
       "targetNodeId: 3};)"},
      // A map with both queries is an ad-hoc projection; write refuses it.
      {"CALL gds.wcc.stream({nodeQuery: 'MATCH (n:N) RETURN id(n) AS id', relationshipQuery: "
       "'MATCH (s)-[:R]->(t) RETURN id(s) AS source, id(t) AS target', threshold: 1}) "
       "YIELD nodeId, componentId, configuration RETURN nodeId, componentId, configuration ORDER "
       "BY nodeId",
       "(1;1;{threshold: 1};)(2;1;{threshold: 1};)(3;1;{threshold: 1};)(4;4;{threshold: 1};)"},
      {"CALL gds.wcc.write({nodeQuery: 'MATCH (n:N) RETURN id(n) AS id', relationshipQuery: "
       "'MATCH (s)-[:R]->(t) RETURN id(s) AS source, id(t) AS target', writeProperty: 'c'})",
       "error: runtime error: gds.wcc.write: write mode runs on the live graph, not a materialized "
       "projection"},
      // Without both queries the map runs on the live graph, keys and all.
      {"CALL gds.wcc.stream({nodeQuery: 'x'}) YIELD nodeId RETURN count(nodeId)", "(5;)"},
      {"CALL gds.bfs.stream('g', {sourceNode: 0})",
       "error: semantic error: gds.bfs.stream: node 0 is not in the projected graph"},
      {"CALL gds.bfs.stream('g', {sourceNode: 1}) YIELD sourceNode, nodeIds, path "
       "RETURN sourceNode, nodeIds, path",
       "(1;[1, 2];null;)(1;[1, 2, 3];null;)"},
      {"CALL gds.bfs.stream()", "error: semantic error: gds.bfs.stream is missing argument 1"},
      {"CALL gds.bfs.stream(null)",
       "error: type error: gds.bfs.stream: first argument must be a graph name or config map, got "
       "NULL"},
      {"CALL gds.wcc.stream('g', 1 / 0)", "error: type error: division by zero"},
      {"CALL gds.wcc.stream('h', 1 / 0)",
       "error: semantic error: Graph with name `h` does not exist on database `" + db +
           "`. Project it first: CALL gds.graph.project('h', '*', '*')"},
      {"CALL gds.modularity.stream('g')",
       std::string("error: semantic error: gds.modularity") + kNoMapping},
      // Estimates evaluate nothing and count the live graph.
      {"UNWIND [1, 2] AS x CALL gds.pageRank.estimate(x / 0) YIELD requiredMemory, treeView, "
       "mapView, bytesMin, bytesMax, nodeCount, relationshipCount, heapPercentageMin, "
       "heapPercentageMax RETURN *",
       "(1;'0 Bytes';'';{};0;0;5;2;0.0;0.0;)(2;'0 Bytes';'';{};0;0;5;2;0.0;0.0;)"},
      // Resolution comes before any input row; a known name over no rows evaluates nothing.
      {"UNWIND [] AS x CALL gds.nope.stream(x) YIELD nodeId RETURN nodeId",
       std::string("error: semantic error: gds.nope") + kNoMapping},
      {"UNWIND [] AS x CALL gds.wcc.stream(x / 0) YIELD nodeId RETURN nodeId", ""},
      {"UNWIND ['g', 'g'] AS x CALL gds.wcc.stats(x) YIELD communityCount RETURN x, communityCount",
       "('g';2;)('g';2;)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.statement), c.want) << c.statement;
}

// A write stores what the stream of the projection gives, at the live nodes the projection holds,
// after the live graph changed: one algorithm of each kind of value (a score, a community named by
// a node, a core value, several columns, an embedding).
TEST_F(GdsStatements, WriteStoresWhatTheProjectionStreams) {
  run("MATCH (c:N {k: 'c'}), (d:N {k: 'd'}) CREATE (c)-[:R {w: 1.0}]->(d), (d)-[:R]->(:N {k: "
      "'e'})");
  run("MATCH (a:N {k: 'a'}), (c:N {k: 'c'}) CREATE (a)-[:R]->(c)");
  struct Case {
    std::string algorithm;
    std::string column;
    std::string settings;  // besides writeProperty
    std::string suffix;    // of the written property
  };
  const Case cases[] = {
      {"degree", "score", "", ""},
      {"wcc", "componentId", "", ""},
      {"kcore", "coreValue", "", ""},
      {"triangleCount", "triangleCount", "", "_triangleCount"},
      {"fastRP", "embedding", "embeddingDimension: 4, randomSeed: 3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    const std::string property = "w_" + c.algorithm;
    const std::string streamed =
        run("CALL gds." + c.algorithm + ".stream('g', {" + c.settings + "}) YIELD nodeId, " +
            c.column + " RETURN nodeId, " + c.column + " ORDER BY nodeId");
    ASSERT_EQ(streamed.find("error"), std::string::npos) << streamed;
    ASSERT_EQ(run("CALL gds." + c.algorithm + ".write('g', {" + c.settings +
                  (c.settings.empty() ? "" : ", ") + "writeProperty: '" + property +
                  "'}) YIELD nodePropertiesWritten RETURN nodePropertiesWritten"),
              "(4;)");
    const std::string key = "n." + property + c.suffix;
    EXPECT_EQ(
        run("MATCH (n) WHERE " + key + " IS NOT NULL RETURN id(n), " + key + " ORDER BY id(n)"),
        streamed);
  }
}

TEST_F(GdsStatements, BindingWithAndWithoutYield) {
  std::vector<std::string> columns;
  EXPECT_EQ(run("CALL gds.dag.topologicalSort.stream('g')", &columns),
            "(1;0.0;{};0;0;)(2;2.0;{};0;0;)(3;3.0;{};0;0;)(4;1.0;{};0;0;)");
  EXPECT_EQ(columns, (std::vector<std::string>{"nodeId", "maxDistanceFromSource", "configuration",
                                               "preProcessingMillis", "postProcessingMillis"}));
  // A column left out of YIELD never replaces an input variable of its name.
  EXPECT_EQ(
      run("WITH 'kept' AS nodeId, 'too' AS configuration CALL gds.dag.topologicalSort.stream('g') "
          "YIELD maxDistanceFromSource AS d RETURN nodeId, configuration, d ORDER BY d LIMIT 1"),
      "('kept';'too';0.0;)");
  EXPECT_EQ(run("WITH 'kept' AS nodeCount CALL gds.wcc.mutate('g', {mutateProperty: 'm'}) "
                "YIELD nodePropertiesWritten RETURN nodeCount, nodePropertiesWritten"),
            "('kept';4;)");
  // Any estimate name, listed or not, yields the nine estimate columns.
  EXPECT_EQ(run("CALL gds.anything.at.all.estimate('nope')", &columns),
            "('0 Bytes';'';{};0;0;5;2;0.0;0.0;)");
  EXPECT_EQ(columns, (std::vector<std::string>{"requiredMemory", "treeView", "mapView", "bytesMin",
                                               "bytesMax", "nodeCount", "relationshipCount",
                                               "heapPercentageMin", "heapPercentageMax"}));
  EXPECT_EQ(run("CALL gds.wcc.estimate('g')", &columns), "('0 Bytes';'';{};0;0;5;2;0.0;0.0;)");
  EXPECT_EQ(columns.size(), 9u);
  EXPECT_EQ(
      run("MATCH (a:N {k: 'a'}), (c:N {k: 'c'}) CALL gds.shortestPath.dijkstra.stream('g', "
          "{sourceNode: a, targetNode: c}) YIELD index AS i, sourceNode, targetNode, totalCost, "
          "nodeIds RETURN i, sourceNode, targetNode, totalCost, nodeIds"),
      "(0;1;3;4.0;[1, 2, 3];)");
  // c's score on a->b->c: 0.15 + 0.85 * (0.15 + 0.85 * 0.15 / 1.5) / 1.5, as every mode gives.
  EXPECT_EQ(run("CALL gds.articleRank.stats('g') YIELD nodeCount, max "
                "RETURN nodeCount, round(max, 6)"),
            "(4;0.283167;)");
}

TEST_F(GdsStatements, PageRankMutateStoresTheScoresStreamGives) {
  const std::string streamed =
      run("CALL gds.pageRank.stream('g') YIELD nodeId, score RETURN nodeId, score ORDER BY nodeId");
  EXPECT_EQ(run("CALL gds.pageRank.mutate('g', {mutateProperty: 'pr'}) YIELD nodePropertiesWritten "
                "RETURN nodePropertiesWritten"),
            "(4;)");
  EXPECT_EQ(run("CALL gds.graph.nodeProperty.stream('g', 'pr') YIELD nodeId, propertyValue "
                "RETURN nodeId, propertyValue AS score ORDER BY nodeId"),
            streamed);
  EXPECT_NE(streamed.find("0."), std::string::npos) << streamed;
}

TEST_F(GdsStatements, KnnFeaturesAreTheCatalogGraphsColumns) {
  // The live nodes hold k, the catalog graph does not: only its own columns are features.
  EXPECT_EQ(run("CALL gds.knn.stream('g', {nodeProperties: 'k'}) YIELD node1 RETURN count(*)"),
            "error: runtime error: gds.knn.stream: invalid algorithm config: nodeProperties names "
            "'k', which no node of the projection holds");
  run("CALL gds.pageRank.mutate('g', {mutateProperty: 'pr'})");
  EXPECT_EQ(run("CALL gds.knn.stream('g', {nodeProperties: 'pr', topK: 1}) YIELD node1 "
                "RETURN count(*)"),
            "(4;)");
}

TEST_F(GdsStatements, MutateRules) {
  struct Case {
    const char* statement;
    const char* want;
  };
  const Case cases[] = {
      {"CALL gds.wcc.mutate('g', {mutateProperty: 'c', threshold: 1}) YIELD nodePropertiesWritten, "
       "nodeCount, preProcessingMillis, postProcessingMillis, configuration RETURN *",
       "(4;4;0;0;{threshold: 1};)"},
      {"CALL gds.graph.nodeProperty.stream('g', 'c') YIELD nodeId, propertyValue "
       "RETURN nodeId, propertyValue ORDER BY nodeId",
       "(1;1;)(2;1;)(3;1;)(4;4;)"},  // the component ids the stream gives: node ids
      {"CALL gds.wcc.mutate('g', {})",
       "error: semantic error: gds.wcc.mutate: mutateProperty is required for mutate mode"},
      {"CALL gds.wcc.mutate('g', {mutateProperty: 5})",
       "error: semantic error: gds.wcc.mutate: mutateProperty is required for mutate mode"},
      {"CALL gds.wcc.mutate({mutateProperty: 'c'})",
       "error: semantic error: gds.wcc.mutate: mutate requires a materialized catalog graph (CALL "
       "gds.graph.project first)"},
      {"CALL gds.shortestPath.astar.mutate('g', {mutateProperty: 'c'})",
       "error: semantic error: gds.shortestPath.astar.mutate: mutate requires a materialized "
       "catalog graph (CALL gds.graph.project first)"},
      {"CALL gds.bfs.mutate('g', {mutateProperty: 'c', sourceNode: 1})",
       "error: semantic error: gds.bfs.mutate: this algorithm's output kind is not mutatable "
       "(per-node scalar, community, or embedding kinds only)"},
      {"CALL gds.triangleCount.mutate('g', {mutateProperty: 't'}) YIELD nodePropertiesWritten "
       "RETURN nodePropertiesWritten",
       "(4;)"},
      // An ad-hoc projection takes the column and is dropped with its input row.
      {"CALL gds.degree.mutate({nodeQuery: 'MATCH (n:N) RETURN id(n) AS id', relationshipQuery: "
       "'MATCH (s)-[:R]->(t) RETURN id(s) AS source, id(t) AS target', mutateProperty: 'c'}) "
       "YIELD nodePropertiesWritten RETURN nodePropertiesWritten",
       "(4;)"},
      {"CALL gds.degree.mutate({nodeQuery: 'MATCH (n:Nope) RETURN id(n) AS id', relationshipQuery: "
       "'MATCH (s:Nope)-->(t) RETURN id(s) AS source, id(t) AS target', mutateProperty: 'c'}) "
       "YIELD nodePropertiesWritten, nodeCount RETURN nodePropertiesWritten, nodeCount",
       "(0;0;)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.statement), c.want) << c.statement;
  // Mutate changes the catalog graph only.
  EXPECT_EQ(run("MATCH (n) WHERE n.c IS NOT NULL OR n.t IS NOT NULL RETURN count(n)"), "(0;)");
}

}  // namespace
}  // namespace lumivale::algorithms::gds
