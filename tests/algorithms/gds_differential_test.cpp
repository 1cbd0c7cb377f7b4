// gds.X.stream on a catalog graph against lumivale.X.stream on the live graph restricted to the
// same labels, types and weight: after id translation and renames both must give the same rows.
// The graph's node ids are not dense (nodes outside the projection sit between them), weights are
// partly missing, and one relationship leaves the projection, so translation and the weight rule
// both show. Every algorithm of the table that runs today must have a case here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/gds/algorithm_table.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;
using cypher::debug_value_text;

namespace {

struct GdsDifferential : ::testing::Test {
  core::GraphStore graph;
  std::string db =
      "gds-diff-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    run("CREATE (:Other)");
    run("CREATE (a:N {k: 'a'}), (o:Other), (b:N {k: 'b'}), (c:N {k: 'c'}), (:Other), "
        "(d:N {k: 'd'}), (e:N {k: 'e'}), (f:N {k: 'f'}), (g:N {k: 'g'}) "
        "CREATE (a)-[:R {w: 1.0}]->(b), (b)-[:R {w: 2}]->(c), (a)-[:R {w: 4.0}]->(c), "
        "(c)-[:R]->(d), (d)-[:R {w: 0.5}]->(e), (o)-[:R {w: 1.0}]->(b), (f)-[:R {w: 3.0}]->(g), "
        "(c)-[:S {w: 1.0}]->(a), (e)-[:S {w: 3.0}]->(d), (b)-[:S]->(a), (g)-[:S {w: 2.0}]->(f)");
    run("CALL gds.graph.project('g', 'N', {R: {properties: 'w'}, S: {properties: 'w'}})");
    run("CALL gds.graph.project('dag', 'N', {R: {properties: 'w'}})");
  }
  void TearDown() override { graph_catalog().drop_database(db); }
  std::string run(std::string_view text) {
    cypher::eval::QueryContext context;
    context.database = db;
    cypher::eval::QueryContextGuard guard(context);
    try {
      cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, graph);
      cypher::executor::QueryResult result = cypher::executor::run_plan(compiled.plan, graph);
      std::vector<std::string> rows;
      for (const auto& record : result.records) {
        std::string row = "(";
        for (const auto& v : record) row += debug_value_text(v) + ";";
        rows.push_back(row + ")");
      }
      std::sort(rows.begin(), rows.end());
      std::string out;
      for (const std::string& r : rows) out += r;
      return out;
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  }
};

// The live-graph settings equal to each projection.
constexpr const char* kAll =
    "nodeLabels: ['N'], relationshipTypes: ['R', 'S'], relationshipWeightProperty: 'w'";
constexpr const char* kDag =
    "nodeLabels: ['N'], relationshipTypes: ['R'], relationshipWeightProperty: 'w'";
// Community ids differ between the two routes; the partition may not.
constexpr const char* kPartition =
    " WITH c, nodeId ORDER BY nodeId WITH c, collect(nodeId) AS m RETURN m";

struct Case {
  const char* gds_name;  // the table name the case covers
  std::string gds;
  std::string native;
};

TEST_F(GdsDifferential, StreamsMatchTheNativeRuns) {
  const std::string all = kAll;
  const std::string dag = kDag;
  const std::string ab = "MATCH (a:N {k: 'a'}), (z:N {k: 'e'}) ";
  const std::vector<Case> cases = {
      {"degree", "CALL gds.degree.stream('g') YIELD nodeId, score RETURN nodeId, score",
       "CALL lumivale.degree.stream({" + all + "}) YIELD nodeId, score RETURN nodeId, score"},
      {"pageRank",
       "CALL gds.pageRank.stream('g') YIELD nodeId, score RETURN nodeId, round(score * 1e9)",
       "CALL lumivale.pageRank.stream({" + all +
           ", __gds_mode: true}) YIELD nodeId, score "
           "RETURN nodeId, round(score * 1e9)"},
      {"articleRank",
       "CALL gds.articleRank.stream('g') YIELD nodeId, score RETURN nodeId, round(score * 1e9)",
       "CALL lumivale.articleRank.stream({" + all +
           "}) YIELD nodeId, score "
           "RETURN nodeId, round(score * 1e9)"},
      {"eigenvector",
       "CALL gds.eigenvector.stream('g') YIELD nodeId, score RETURN nodeId, round(score * 1e9)",
       "CALL lumivale.eigenvector.stream({" + all +
           "}) YIELD nodeId, score "
           "RETURN nodeId, round(score * 1e9)"},
      {"hits",
       "CALL gds.hits.stream('g') YIELD nodeId, values "
       "RETURN nodeId, round(values.auth * 1e9), round(values.hub * 1e9)",
       "CALL lumivale.hits.stream({" + all +
           "}) YIELD nodeId, auth, hub "
           "RETURN nodeId, round(auth * 1e9), round(hub * 1e9)"},
      {"closeness",
       "CALL gds.closeness.stream('g') YIELD nodeId, score RETURN nodeId, round(score * 1e9)",
       "CALL lumivale.closeness.stream({" + all +
           "}) YIELD nodeId, score "
           "RETURN nodeId, round(score * 1e9)"},
      {"closeness.harmonic",
       "CALL gds.closeness.harmonic.stream('g') YIELD nodeId, score "
       "RETURN nodeId, round(score * 1e9)",
       "CALL lumivale.harmonicCloseness.stream({" + all +
           "}) YIELD nodeId, score "
           "RETURN nodeId, round(score * 1e9)"},
      {"betweenness",
       "CALL gds.betweenness.stream('g') YIELD nodeId, score RETURN nodeId, round(score * 1e9)",
       "CALL lumivale.betweenness.stream({" + all +
           "}) YIELD nodeId, score "
           "RETURN nodeId, round(score * 1e9)"},
      {"influenceMaximization.celf",
       "CALL gds.influenceMaximization.celf.stream('g', {seedSetSize: 2, randomSeed: 5}) "
       "YIELD nodeId, spread RETURN nodeId, spread",
       "CALL lumivale.celf.stream({" + all +
           ", seedSetSize: 2, randomSeed: 5}) "
           "YIELD nodeId, score RETURN nodeId, score"},
      {"wcc", "CALL gds.wcc.stream('g') YIELD nodeId, componentId AS c" + std::string(kPartition),
       "CALL lumivale.wcc.stream({" + all + "}) YIELD nodeId, communityId AS c" + kPartition},
      {"scc", "CALL gds.scc.stream('g') YIELD nodeId, componentId AS c" + std::string(kPartition),
       "CALL lumivale.scc.stream({" + all + "}) YIELD nodeId, communityId AS c" + kPartition},
      {"labelPropagation",
       "CALL gds.labelPropagation.stream('g') YIELD nodeId, communityId AS c" +
           std::string(kPartition),
       "CALL lumivale.labelPropagation.stream({" + all + "}) YIELD nodeId, communityId AS c" +
           kPartition},
      {"louvain",
       "CALL gds.louvain.stream('g') YIELD nodeId, communityId AS c" + std::string(kPartition),
       "CALL lumivale.louvain.stream({" + all + "}) YIELD nodeId, communityId AS c" + kPartition},
      {"leiden",
       "CALL gds.leiden.stream('g') YIELD nodeId, communityId AS c" + std::string(kPartition),
       "CALL lumivale.leiden.stream({" + all + "}) YIELD nodeId, communityId AS c" + kPartition},
      {"kcore", "CALL gds.kcore.stream('g') YIELD nodeId, coreValue RETURN nodeId, coreValue",
       "CALL lumivale.kCore.stream({" + all +
           "}) YIELD nodeId, communityId RETURN nodeId, communityId"},
      {"triangleCount",
       "CALL gds.triangleCount.stream('g') YIELD nodeId, triangleCount RETURN nodeId, "
       "triangleCount",
       "CALL lumivale.triangleCount.stream({" + all +
           "}) YIELD nodeId, triangleCount "
           "RETURN nodeId, triangleCount"},
      {"nodeSimilarity",
       "CALL gds.nodeSimilarity.stream('g', {topK: 2}) YIELD node1, node2, similarity "
       "RETURN node1, node2, similarity",
       "CALL lumivale.nodeSimilarity.stream({" + all +
           ", topK: 2, orientation: 'NATURAL'}) "
           "YIELD sourceNodeId, "
           "targetNodeId, score RETURN sourceNodeId, targetNodeId, score"},
      {"knn",
       "CALL gds.knn.stream('g', {topK: 2}) YIELD node1, node2, similarity "
       "RETURN node1, node2, similarity",
       "CALL lumivale.knn.stream({" + all +
           ", topK: 2}) YIELD sourceNodeId, targetNodeId, score "
           "RETURN sourceNodeId, targetNodeId, score"},
      {"bfs",
       ab + "CALL gds.bfs.stream('g', {sourceNode: a}) YIELD sourceNode, targetNodeId, nodeIds, "
            "totalCost RETURN sourceNode, targetNodeId, nodeIds, totalCost",
       ab + "CALL lumivale.bfs.stream({" + all +
           ", sourceNodeId: id(a)}) YIELD sourceNodeId, "
           "targetNodeId, nodeIds, totalCost RETURN sourceNodeId, targetNodeId, nodeIds, "
           "totalCost"},
      {"dfs",
       ab + "CALL gds.dfs.stream('g', {sourceNode: a}) YIELD sourceNode, targetNodeId, nodeIds "
            "RETURN sourceNode, targetNodeId, nodeIds",
       ab + "CALL lumivale.dfs.stream({" + all +
           ", sourceNodeId: id(a)}) YIELD sourceNodeId, "
           "targetNodeId, nodeIds RETURN sourceNodeId, targetNodeId, nodeIds"},
      {"shortestPath.dijkstra",
       ab + "CALL gds.shortestPath.dijkstra.stream('g', {sourceNode: a, targetNode: z}) YIELD "
            "sourceNode, targetNode, totalCost, nodeIds, costs, path "
            "RETURN sourceNode, targetNode, totalCost, nodeIds, costs, [n IN nodes(path) | id(n)]",
       ab + "CALL lumivale.dijkstra.stream({" + all +
           ", sourceNodeId: id(a), targetNodeId: id(z)}) "
           "YIELD sourceNodeId, targetNodeId, totalCost, nodeIds, costs "
           "RETURN sourceNodeId, targetNodeId, totalCost, nodeIds, costs, nodeIds AS p"},
      {"shortestPath.astar",
       ab + "CALL gds.shortestPath.astar.stream('g', {sourceNode: a, targetNode: z, useLandmarks: "
            "true}) "
            "YIELD sourceNode, targetNode, totalCost, nodeIds, costs "
            "RETURN sourceNode, targetNode, totalCost, nodeIds, costs",
       ab + "CALL lumivale.aStar.stream({" + all +
           ", sourceNodeId: id(a), targetNodeId: id(z), "
           "useLandmarks: true}) YIELD sourceNodeId, targetNodeId, totalCost, nodeIds, costs "
           "RETURN sourceNodeId, targetNodeId, totalCost, nodeIds, costs"},
      {"shortestPath.yens",
       ab + "CALL gds.shortestPath.yens.stream('g', {sourceNode: a, targetNode: z, k: 4}) "
            "YIELD sourceNode, targetNode, totalCost, nodeIds, costs "
            "RETURN sourceNode, targetNode, totalCost, nodeIds, costs",
       ab + "CALL lumivale.yens.stream({" + all +
           ", sourceNodeId: id(a), targetNodeId: id(z), k: 4}) "
           "YIELD sourceNodeId, targetNodeId, totalCost, nodeIds, costs "
           "RETURN sourceNodeId, targetNodeId, totalCost, nodeIds, costs"},
      // Each start's generator is seeded with its id, which the catalog graph renumbers: the
      // walks differ, who starts them and how many do not.
      {"randomWalk",
       "CALL gds.randomWalk.stream('g', {walksPerNode: 2, walkLength: 3, randomSeed: 5}) YIELD "
       "nodeIds "
       "RETURN nodeIds[0] AS s, count(*) AS walks",
       "CALL lumivale.randomWalk.stream({" + all +
           ", walksPerNode: 2, walkLength: 3, randomSeed: 5}) "
           "YIELD nodeIds RETURN nodeIds[0] AS s, count(*) AS walks"},
      {"bellmanFord",
       ab + "CALL gds.bellmanFord.stream('g', {sourceNode: a}) YIELD sourceNode, targetNode, "
            "totalCost, nodeIds, costs RETURN sourceNode, targetNode, totalCost, nodeIds, costs",
       ab + "CALL lumivale.bellmanFord.stream({" + all +
           ", sourceNodeId: id(a)}) YIELD sourceNodeId, "
           "targetNodeId, totalCost, nodeIds, costs "
           "RETURN sourceNodeId, targetNodeId, totalCost, nodeIds, costs"},
      {"allShortestPaths.delta",
       ab + "CALL gds.allShortestPaths.delta.stream('g', {sourceNode: a, delta: 0.5}) YIELD "
            "sourceNode, "
            "targetNode, totalCost, nodeIds, costs RETURN sourceNode, targetNode, totalCost, "
            "nodeIds, costs",
       ab + "CALL lumivale.deltaStepping.stream({" + all +
           ", sourceNodeId: id(a), delta: 0.5}) YIELD "
           "sourceNodeId, targetNodeId, totalCost, nodeIds, costs "
           "RETURN sourceNodeId, targetNodeId, totalCost, nodeIds, costs"},
      {"allShortestPaths",
       "CALL gds.allShortestPaths.stream('g') YIELD sourceNodeId, targetNodeId, distance, nodeIds "
       "RETURN sourceNodeId, targetNodeId, distance, nodeIds",
       "CALL lumivale.allShortestPaths.stream({" + all +
           "}) YIELD sourceNodeId, targetNodeId, "
           "totalCost, nodeIds RETURN sourceNodeId, targetNodeId, totalCost, nodeIds"},
      // Start vectors follow the position in the node list, which both routes keep.
      {"fastRP",
       "CALL gds.fastRP.stream('g', {embeddingDimension: 6, randomSeed: 3}) YIELD nodeId, "
       "embedding "
       "RETURN nodeId, [x IN embedding | round(x * 1e5)]",
       "CALL lumivale.fastRP.stream({" + all +
           ", embeddingDimension: 6, randomSeed: 3}) "
           "YIELD nodeId, embedding RETURN nodeId, [x IN embedding | round(x * 1e5)]"},
      // The generators of these two are seeded with node ids, which the catalog graph renumbers:
      // who gets a vector and its shape agree.
      {"hashgnn",
       "CALL gds.hashgnn.stream('g', {embeddingDimension: 8, embeddingDensity: 1, randomSeed: 3}) "
       "YIELD nodeId, embedding RETURN nodeId, size(embedding), reduce(s = 0.0, x IN embedding | s "
       "+ x)",
       "CALL lumivale.hashGnn.stream({" + all +
           ", embeddingDimension: 8, embeddingDensity: 1, "
           "randomSeed: 3}) YIELD nodeId, embedding "
           "RETURN nodeId, size(embedding), reduce(s = 0.0, x IN embedding | s + x)"},
      {"node2vec",
       "CALL gds.node2vec.stream('g', {embeddingDimension: 4, walksPerNode: 2, walkLength: 3, "
       "randomSeed: 3}) YIELD nodeId, embedding RETURN nodeId, size(embedding)",
       "CALL lumivale.node2vec.stream({" + all +
           ", embeddingDimension: 4, walksPerNode: 2, "
           "walkLength: 3, randomSeed: 3}) YIELD nodeId, embedding RETURN nodeId, size(embedding)"},
      {"dag.topologicalSort",
       "CALL gds.dag.topologicalSort.stream('dag') YIELD nodeId, maxDistanceFromSource "
       "RETURN nodeId, maxDistanceFromSource",
       "CALL lumivale.topologicalSort.stream({" + dag +
           "}) YIELD nodeId, score RETURN nodeId, score"},
      {"dag.longestPath",
       "CALL gds.dag.longestPath.stream('dag') YIELD targetNode, totalCost RETURN targetNode, "
       "totalCost",
       "CALL lumivale.longestPath.stream({" + dag + "}) YIELD nodeId, score RETURN nodeId, score"},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    covered.insert(c.gds_name);
    const std::string gds = run(c.gds);
    const std::string native = run(c.native);
    EXPECT_FALSE(gds.empty() || gds.starts_with("error")) << c.gds << "\n" << gds;
    EXPECT_EQ(gds, native) << c.gds_name;
  }
  // Nothing that runs is left out: every other row's algorithm is not built yet.
  core::GraphStore empty;
  for (std::size_t i = 0; i < gds_algorithm_count(); ++i) {
    const GdsAlgorithm algorithm = gds_algorithm_at(i);
    if (covered.contains(std::string(algorithm.gds_name))) continue;
    const std::string got = cypher::testing::run_statement(
        empty, "CALL lumivale." + std::string(algorithm.native_name) + ".stream({})");
    EXPECT_NE(got.find("algorithm not available yet"), std::string::npos)
        << algorithm.gds_name << " runs today and needs a case: " << got;
  }
}

TEST_F(GdsDifferential, StatsAndWriteMatchTheNativeRuns) {
  const std::string all = kAll;
  const Case cases[] = {
      {"wcc", "CALL gds.wcc.stats('g') YIELD communityCount, largestCommunitySize RETURN *",
       "CALL lumivale.wcc.stats({" + all +
           "}) YIELD communityCount, largestCommunitySize RETURN *"},
      {"degree", "CALL gds.degree.stats('g') YIELD nodeCount, min, max, mean RETURN *",
       "CALL lumivale.degree.stats({" + all + "}) YIELD nodeCount, min, max, mean RETURN *"},
      {"pageRank",
       "CALL gds.pageRank.write('g', {writeProperty: 'pr'}) YIELD nodePropertiesWritten "
       "MATCH (n:N) RETURN nodePropertiesWritten, n.k, round(n.pr * 1e9)",
       "CALL lumivale.pageRank.stream({" + all +
           ", __gds_mode: true}) YIELD nodeId, score "
           "MATCH (n) WHERE id(n) = nodeId RETURN 7, n.k, round(score * 1e9)"},
      {"fastRP",
       "CALL gds.fastRP.stats('g', {embeddingDimension: 6, randomSeed: 3}) YIELD nodeCount, "
       "dimension "
       "RETURN *",
       "CALL lumivale.fastRP.stats({" + all +
           ", embeddingDimension: 6, randomSeed: 3}) "
           "YIELD nodeCount, dimension RETURN *"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.gds), run(c.native)) << c.gds_name;
}

}  // namespace
}  // namespace lumivale::algorithms::gds
