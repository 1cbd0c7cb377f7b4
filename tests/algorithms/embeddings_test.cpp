// The node embeddings (FastRP, GraphSAGE, HashGNN, Node2Vec) and same-community link prediction:
// golden vectors on a five-node graph worked out independently from the algorithms' steps (start
// matrices, random rows, start bits, walks, and a full run of each deterministic algorithm), the
// same bits under 1 and 16 workers, Node2Vec reproducible with one worker, the settings' refusals,
// the edge cases of the result rows, and the write-back through the statement with an index on the
// written key.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/embeddings/fastrp.h"
#include "algorithms/embeddings/graphsage.h"
#include "algorithms/embeddings/hashgnn.h"
#include "algorithms/embeddings/node2vec.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/link_prediction/same_community.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"
#include "tests/algorithms/graph_fixture.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::embeddings {

using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

using Graph = graph_fixture::StatementGraph;

// Nodes :N {i} 0 .. 4 (node id = i): 0->1, 1->2, 2->0, 2->3, and 4 without relationships.
const std::vector<std::string> kFive = {
    "UNWIND range(0, 4) AS i CREATE (:N {i: i})",
    "UNWIND [[0, 1], [1, 2], [2, 0], [2, 3]] AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) "
    "CREATE (a)-[:T]->(b)"};

std::string vectors(const std::vector<std::vector<double>>& rows) {
  std::string out;
  for (std::size_t node = 0; node < rows.size(); ++node) {
    CypherValue::List list;
    for (const double v : rows[node]) list.push_back(CypherValue::floating(v));
    out += "(" + std::to_string(node) + ";" + debug_value_text(CypherValue::list(list)) + ";)";
  }
  return out;
}

std::string stream(const std::string& algorithm, const std::string& settings) {
  return "CALL lumivale." + algorithm + ".stream(" + settings +
         ") YIELD nodeId, embedding RETURN nodeId, embedding";
}

const double kS = 1.7320507764816284;  // √3 as the 32-bit float 1.7320508, widened

// ---------------------------------------------------------------------------------------------
// Golden values.

TEST(EmbeddingsGolden, FastRpStartMatrixAndFullRun) {
  Graph g(kFive);
  // Weights "1": the start matrix itself, one generator through the nodes in id order, an entry
  // non-zero for a draw below 0x5555555555555400 and its sign from the next draw.
  EXPECT_EQ(g.read(stream("fastRP", "{embeddingDimension: 8, randomSeed: 42, iterationWeights: '1'}")),
            vectors({{0, 0, 0, 0, 0, 0, -kS, kS},
                     {0, 0, 0, -kS, 0, -kS, 0, -kS},
                     {0, 0, 0, 0, kS, 0, 0, 0},
                     {-kS, 0, 0, 0, 0, 0, 0, 0},
                     {0, 0, 0, 0, 0, 0, 0, kS}}));
  // The default weights 0, 1, 1: E1 + E2, each level propagated over both directions with
  // 1/deg(u) and normalised; the isolated node 4 stays zero.
  const std::vector<std::vector<double>> default_run = {
      {-0.305101603269577, 0.0, -1.952319622039795, 0.0},
      {-0.305101603269577, 0.0, -1.952319622039795, 0.0},
      {-0.7071067690849304, 0.0, -1.7071068286895752, 0.0},
      {-0.7071067690849304, 0.0, -0.7071067690849304, 0.0},
      {0.0, 0.0, 0.0, 0.0}};
  EXPECT_EQ(g.read(stream("fastRP", "{embeddingDimension: 4, randomSeed: 7}")), vectors(default_run));
  // The same weights as a list, and a level of weight 0 that is still propagated.
  EXPECT_EQ(g.read(stream("fastRP", "{embeddingDimension: 4, randomSeed: 7, iterationWeights: [0, 1, 1]}")),
            vectors(default_run));
}

TEST(EmbeddingsGolden, GraphSageRandomRowsAndLayers) {
  // Row of node n: a generator seeded with seed + n, r = draw mod 6 giving +√3, −√3 or 0.
  const std::vector<std::vector<float>> rows = {
      {1.7320508F, 0, 0, -1.7320508F}, {-1.7320508F, 0, -1.7320508F, 0}, {0, -1.7320508F, 0, 1.7320508F},
      {0, 1.7320508F, 0, -1.7320508F}, {0, -1.7320508F, 0, 0}};
  for (std::uint64_t n = 0; n < rows.size(); ++n)
    EXPECT_EQ(graphsage::random_row(42, n, 4), rows[n]) << "node " << n;
  // Seed 0 with node 0 starts the generator at 1, as seed 1 with node 0 does.
  EXPECT_EQ(graphsage::random_row(0, 0, 6), graphsage::random_row(1, 0, 6));
  Graph g(kFive);
  EXPECT_EQ(g.read(stream("graphSage", "{embeddingDimension: 4}")),
            vectors({{0.0, -0.5345224738121033, -0.8017836809158325, -0.26726123690605164},
                     {0.0, -0.5345224738121033, -0.8017836809158325, -0.26726123690605164},
                     {0.0, -0.534522533416748, -0.8017837405204773, -0.267261266708374},
                     {0.0, 0.0, -0.7071068286895752, -0.7071068286895752},
                     {0.0, -1.0, 0.0, 0.0}}));
}

TEST(EmbeddingsGolden, HashGnnStartBitsAndIterations) {
  // (seed + v) * golden, then per draw the xorshift step and the multiplier on the state; node 0
  // draws bit 2 twice.
  const std::vector<std::vector<std::uint64_t>> start = {{2, 2}, {3, 10}, {7, 12}, {11, 7}, {6, 5}};
  for (std::uint64_t v = 0; v < start.size(); ++v)
    EXPECT_EQ(hashgnn::initial_bits(5, v, 16, 2), start[v]) << "node " << v;
  Graph g(kFive);
  const auto bits = [](const std::vector<std::vector<int>>& set) {
    std::vector<std::vector<double>> rows;
    for (const std::vector<int>& s : set) {
      std::vector<double> row(16, 0.0);
      for (const int b : s) row[b] = 1.0;
      rows.push_back(row);
    }
    return vectors(rows);
  };
  EXPECT_EQ(g.read(stream("hashGnn", "{embeddingDimension: 16, embeddingDensity: 2, iterations: 1, randomSeed: 5}")),
            bits({{3, 7}, {3, 7}, {3, 11}, {11, 12}, {6}}));
  EXPECT_EQ(g.read(stream("hashGnn", "{embeddingDimension: 16, embeddingDensity: 3, iterations: 2, "
                                     "neighborInfluence: 0.5, randomSeed: 5}")),
            bits({{10, 12}, {10, 12}, {10, 12}, {7, 12}, {6}}));
}

TEST(EmbeddingsGolden, Node2VecNeighbourListsAndWalks) {
  // Relationships both ways between 0 and 1, a self-loop on 3 and a second 2->3: each neighbour
  // once, never the node itself.
  core::GraphStore store;
  cypher::testing::run_statement(store, "UNWIND range(0, 4) AS i CREATE (:N {i: i})");
  cypher::testing::run_statement(
      store,
      "UNWIND [[0, 1], [1, 0], [1, 2], [2, 0], [2, 3], [2, 3], [3, 3]] AS e "
      "MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T]->(b)");
  const MaskedGraphView view(store, ProjectionConfig{});
  cypher::eval::MemoryCharge charge;
  const node2vec::NeighbourLists lists = node2vec::neighbour_lists(view, charge);
  const std::vector<std::vector<std::uint32_t>> expected_lists = {{1, 2}, {0, 2}, {0, 1, 3}, {2}, {}};
  for (std::uint64_t n = 0; n < expected_lists.size(); ++n) {
    const auto got = lists.of(n);
    EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), expected_lists[n]) << "node " << n;
  }
  node2vec::Node2VecConfig config;
  config.walks_per_node = 2;
  config.walk_length = 6;
  config.return_factor = 2.0;
  config.in_out_factor = 0.5;
  config.random_seed = 1;
  const std::vector<std::vector<std::vector<std::uint32_t>>> walks = {
      {{0, 1, 0, 2, 3, 2, 1}, {0, 2, 1, 0, 2, 0, 2}},
      {{1, 2, 1, 2, 0, 1, 0}, {1, 2, 3, 2, 3, 2, 1}},
      {{2, 1, 0, 2, 3, 2, 0}, {2, 1, 0, 2, 1, 0, 1}},
      {{3, 2, 0, 1, 0, 1, 2}, {3, 2, 3, 2, 1, 0, 2}},
      {{4}, {4}}};
  for (std::uint64_t s = 0; s < walks.size(); ++s)
    EXPECT_EQ(node2vec::walks_from(lists, s, config), walks[s]) << "start " << s;
}

// ---------------------------------------------------------------------------------------------
// Workers.

std::vector<std::string> random_graph(int nodes, int edges, unsigned seed) {
  std::mt19937 random(seed);
  std::string pairs = "[";
  for (int e = 0; e < edges; ++e) {
    if (e > 0) pairs += ",";
    pairs += "[" + std::to_string(random() % nodes) + "," + std::to_string(random() % nodes) + "]";
  }
  pairs += "]";
  return {"UNWIND range(0, " + std::to_string(nodes - 1) + ") AS i CREATE (:N {i: i, f: i % 7, b: i % 2 = 0})",
          "UNWIND " + pairs + " AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T {w: e[0] % 3}]->(b)"};
}

std::string in_arena(int workers, const std::function<std::string()>& run) {
  tbb::task_arena arena(workers);
  std::string out;
  arena.execute([&] { out = run(); });
  return out;
}

TEST(EmbeddingsWorkers, SameBitsUnderOneAndSixteenWorkers) {
  Graph g(random_graph(400, 1500, 11));
  const std::vector<std::string> calls = {
      stream("fastRP", "{embeddingDimension: 16, randomSeed: 3}"),
      stream("fastRP", "{embeddingDimension: 16, randomSeed: 3, relationshipWeightProperty: 'w', "
                       "normalizationStrength: -0.5, iterationWeights: '0.5, 1, 2'}"),
      stream("fastRP", "{embeddingDimension: 16, randomSeed: 3, orientation: 'UNDIRECTED'}"),
      stream("graphSage", "{embeddingDimension: 8, numLayers: 3, concatenateLayers: true}"),
      stream("graphSage", "{embeddingDimension: 8, featureProperties: ['f', 'b', 'i']}"),
      stream("hashGnn", "{embeddingDimension: 32, randomSeed: 9, neighborInfluence: 0.4}"),
      stream("hashGnn", "{embeddingDimension: 32, randomSeed: 9, nodeLabels: ['N'], relationshipTypes: ['T']}"),
  };
  for (const std::string& call : calls) {
    const std::string one = in_arena(1, [&] { return g.read(call); });
    const std::string many = in_arena(16, [&] { return g.read(call); });
    EXPECT_FALSE(one.empty() || one.starts_with("error")) << call << ": " << one;
    EXPECT_EQ(one, many) << call;
  }
  // Node2Vec is reproducible with one worker; every walk trains the vectors.
  const std::string call =
      stream("node2vec", "{embeddingDimension: 8, walksPerNode: 2, walkLength: 5, randomSeed: 4}");
  const std::string first = in_arena(1, [&] { return g.read(call); });
  EXPECT_FALSE(first.empty() || first.starts_with("error")) << first;
  EXPECT_EQ(first, in_arena(1, [&] { return g.read(call); }));
  // More workers give vectors of the same shape.
  EXPECT_EQ(in_arena(16, [&] {
              return g.read("CALL lumivale.node2vec.stream({embeddingDimension: 8, walksPerNode: 2, "
                            "walkLength: 5, randomSeed: 4}) YIELD embedding RETURN count(*), "
                            "min(size(embedding)), max(size(embedding))");
            }),
            "(400;8;8;)");
}

// ---------------------------------------------------------------------------------------------
// Settings.

TEST(EmbeddingsSettings, RefusalsInReadingOrder) {
  struct Case {
    std::string call;
    std::string message;  // after "algorithm `<procedure>` failed: "
  };
  const std::string bad = "invalid algorithm config: ";
  const std::vector<Case> cases = {
      {"fastRP.stream({embeddingDimension: 0})", bad + "embeddingDimension must be positive"},
      {"fastRP.stream({embeddingDimension: -5})", bad + "embeddingDimension must be positive"},
      {"fastRP.stream({embeddingDimension: '8'})",
       bad + "config key `embeddingDimension` has wrong type (expected integer, got STRING)"},
      {"fastRP.stream({iterationWeights: 3})", bad + "iterationWeights must be a list or string, got INTEGER"},
      {"fastRP.stream({iterationWeights: null})", bad + "iterationWeights must be a list or string, got NULL"},
      {"fastRP.stream({iterationWeights: '1, x'})", bad + "iterationWeights parse: invalid float literal"},
      {"fastRP.stream({iterationWeights: '1e'})", bad + "iterationWeights parse: invalid float literal"},
      {"fastRP.stream({iterationWeights: ''})", bad + "iterationWeights must contain at least one value"},
      {"fastRP.stream({iterationWeights: ' , ,'})", bad + "iterationWeights must contain at least one value"},
      {"fastRP.stream({iterationWeights: []})", bad + "iterationWeights must contain at least one value"},
      {"fastRP.stream({iterationWeights: ['1', '2']})", bad + "iterationWeights must contain at least one value"},
      {"fastRP.stream({embeddingDimension: 0, iterationWeights: 3})", bad + "embeddingDimension must be positive"},
      {"fastRP.stream({normalizationStrength: 'x'})",
       bad + "config key `normalizationStrength` has wrong type (expected float, got STRING)"},
      {"fastRP.stream({randomSeed: 1.5})",
       bad + "config key `randomSeed` has wrong type (expected integer, got FLOAT)"},
      {"graphSage.stream({embeddingDimension: 0, numLayers: 0})", bad + "embeddingDimension must be >= 1"},
      {"graphSage.stream({embeddingDimension: -3})", bad + "embeddingDimension must be >= 1"},
      {"graphSage.stream({numLayers: 0})", bad + "numLayers must be >= 1"},
      // Every key is read before the ranges are checked.
      {"graphSage.stream({numLayers: 0, concatenateLayers: 1})",
       bad + "config key `concatenateLayers` has wrong type (expected bool, got INTEGER)"},
      {"node2vec.stream({walksPerNode: 0})",
       bad + "embeddingDimension, walksPerNode, walkLength, windowSize, iterations must be positive"},
      {"node2vec.stream({windowSize: -1, returnFactor: 0})",
       bad + "embeddingDimension, walksPerNode, walkLength, windowSize, iterations must be positive"},
      {"node2vec.stream({returnFactor: 0})", bad + "returnFactor and inOutFactor must be positive"},
      {"node2vec.stream({inOutFactor: -1.0, negativeSamplingRate: -1})",
       bad + "returnFactor and inOutFactor must be positive"},
      {"node2vec.stream({negativeSamplingRate: -1})", bad + "negativeSamplingRate must be >= 0"},
      {"node2vec.stream({returnFactor: null})",
       bad + "config key `returnFactor` has wrong type (expected float, got NULL)"},
      // The seed is read after the range checks.
      {"node2vec.stream({randomSeed: 'x', walkLength: 0})",
       bad + "embeddingDimension, walksPerNode, walkLength, windowSize, iterations must be positive"},
      {"node2vec.stream({randomSeed: 'x'})",
       bad + "config key `randomSeed` has wrong type (expected integer, got STRING)"},
      {"hashGnn.stream({embeddingDensity: 0})",
       bad + "embeddingDimension, embeddingDensity, and iterations must be positive"},
      {"hashGnn.stream({embeddingDimension: -1})",
       bad + "embeddingDimension, embeddingDensity, and iterations must be positive"},
      {"hashGnn.stream({neighborInfluence: 'x', iterations: 0})",
       bad + "embeddingDimension, embeddingDensity, and iterations must be positive"},
      {"hashGnn.stream({neighborInfluence: 'x'})",
       bad + "config key `neighborInfluence` has wrong type (expected float, got STRING)"},
      {"sameCommunity.stream({communityProperty: 3})",
       bad + "config key `communityProperty` has wrong type (expected string, got INTEGER)"},
      {"sameCommunity.stream({communityProperty: null})",
       bad + "config key `communityProperty` has wrong type (expected string, got NULL)"},
      // The projection settings come first.
      {"hashGnn.stream({orientation: 'sideways', embeddingDensity: 0})",
       bad + "config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got sideways"},
      {"node2vec.stream({relationshipWeightProperty: 'nope'})", "unknown property `nope`"},
      // Buffers beyond any memory end the run, never the process.
      {"fastRP.stream({embeddingDimension: 4611686018427387904})", "algorithm cancelled: memory limit exceeded"},
      {"graphSage.stream({embeddingDimension: 4611686018427387904})", "algorithm cancelled: memory limit exceeded"},
      {"hashGnn.stream({embeddingDimension: 4611686018427387904})", "algorithm cancelled: memory limit exceeded"},
      {"node2vec.stream({walkLength: 4611686018427387904})", "algorithm cancelled: memory limit exceeded"},
      {"node2vec.stream({embeddingDimension: 4611686018427387904})", "algorithm cancelled: memory limit exceeded"},
      // Write mode needs its target, and pairs are no node property.
      {"fastRP.write({})", bad + "writeProperty is required for .write mode"},
      {"graphSage.write({})", bad + "writeProperty is required for .write mode"},
      {"sameCommunity.write({})", bad + "writeProperty is required for .write mode"},
      {"sameCommunity.write({writeProperty: 'x'})", "this algorithm's output cannot be written back as a node property"},
  };
  Graph g(kFive);
  for (const Case& c : cases) {
    const std::string procedure = "lumivale." + c.call.substr(0, c.call.find('('));
    EXPECT_EQ(g.read("CALL lumivale." + c.call),
              "error: runtime error: algorithm `" + procedure + "` failed: " + c.message)
        << c.call;
  }
}

TEST(EmbeddingsSettings, WeightTextsAndLists) {
  struct Case {
    std::string text;
    std::vector<double> weights;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {" 0.5 , , 2 ", {0.5, 2}},
      {"\u00a01,\t-2.5e1\u2003", {1, -25}},
      {"+.5,3.,1E-2", {0.5, 3, 0.01}},
      {"inf,-Infinity", {inf, -inf}},
      {"1e400,1e-400", {inf, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(fastrp::parse_weights_text(c.text), c.weights) << c.text;
  const std::vector<double> nan = fastrp::parse_weights_text("NaN");
  ASSERT_EQ(nan.size(), 1U);
  EXPECT_TRUE(std::isnan(nan[0]));
  // A list keeps its numbers and skips everything else.
  ConfigMap config;
  config.emplace("iterationWeights",
                 CypherValue::list({CypherValue::integer(1), CypherValue::floating(2.5),
                                    CypherValue::string("x"), CypherValue::null()}));
  EXPECT_EQ(fastrp::FastRpConfig::parse(config).iteration_weights, (std::vector<double>{1, 2.5}));
  // The defaults of each algorithm.
  const ConfigMap none;
  EXPECT_EQ(fastrp::FastRpConfig::parse(none).iteration_weights, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(fastrp::FastRpConfig::parse(none).embedding_dimension, 128U);
  const graphsage::GraphSageConfig sage = graphsage::GraphSageConfig::parse(none);
  EXPECT_EQ(std::tie(sage.embedding_dimension, sage.num_layers, sage.random_seed),
            std::make_tuple(64U, 2U, 42U));
  const node2vec::Node2VecConfig walk = node2vec::Node2VecConfig::parse(none);
  EXPECT_EQ(std::tie(walk.embedding_dimension, walk.walks_per_node, walk.walk_length, walk.window_size,
                     walk.negative_sampling_rate, walk.iterations),
            std::make_tuple(128U, 10U, 80U, 10U, 5U, 1U));
  // featureProperties is read leniently: Strings of a List only.
  ConfigMap features;
  features.emplace("featureProperties",
                   CypherValue::list({CypherValue::string("a"), CypherValue::integer(3), CypherValue::string("b")}));
  EXPECT_EQ(graphsage::GraphSageConfig::parse(features).feature_properties,
            (std::vector<std::string>{"a", "b"}));
  ConfigMap text;
  text.emplace("featureProperties", CypherValue::string("a"));
  EXPECT_TRUE(graphsage::GraphSageConfig::parse(text).feature_properties.empty());
}

TEST(EmbeddingsSettings, SeedZeroTakesTheClock) {
  // Seed 0 stands for the wall clock, so two runs differ; a fixed seed repeats.
  Graph g(kFive);
  for (const std::string algorithm : {"fastRP", "hashGnn", "node2vec"}) {
    const std::string zero = stream(algorithm, "{embeddingDimension: 32, randomSeed: 0}");
    const std::string fixed = stream(algorithm, "{embeddingDimension: 32, randomSeed: 12}");
    EXPECT_NE(g.read(zero), g.read(zero)) << algorithm;
    EXPECT_EQ(in_arena(1, [&] { return g.read(fixed); }), in_arena(1, [&] { return g.read(fixed); }))
        << algorithm;
  }
}

// ---------------------------------------------------------------------------------------------
// Result rows and edge cases.

// The statement's deadline as already passed, for direct calls of a computation.
struct PassedDeadline {
  cypher::eval::QueryContext context;
  std::optional<cypher::eval::QueryContextGuard> guard;
  PassedDeadline() {
    context.deadline_ns = platform::monotonic_ns() - 1;
    guard.emplace(context);
  }
};

TEST(EmbeddingsRows, EmptyProjectionsStatsAndYieldPushDown) {
  Graph g(kFive);
  // No node in the projection: no rows, nodeCount 0, the dimension as set (GraphSAGE not
  // multiplied by the layers).
  const std::vector<std::pair<std::string, std::string>> empty = {
      {"fastRP", "{embeddingDimension: 5, nodeLabels: ['None']}"},
      {"graphSage", "{embeddingDimension: 5, numLayers: 3, concatenateLayers: true, nodeLabels: ['None']}"},
      {"hashGnn", "{embeddingDimension: 5, nodeLabels: ['None']}"},
      {"node2vec", "{embeddingDimension: 5, nodeLabels: ['None']}"},
  };
  Graph with_label({"CREATE (:None)", "MATCH (n:None) DELETE n", kFive[0]});
  for (const auto& [algorithm, settings] : empty) {
    EXPECT_EQ(with_label.read(stream(algorithm, settings)), "") << algorithm;
    EXPECT_EQ(with_label.read("CALL lumivale." + algorithm + ".stats(" + settings +
                              ") YIELD nodeCount, dimension RETURN nodeCount, dimension"),
              "(0;5;)")
        << algorithm;
  }
  // Stats cells in name order; YIELD nodeId alone gives rows of one cell.
  EXPECT_EQ(g.read("CALL lumivale.fastRP.stats({embeddingDimension: 3, randomSeed: 1}) YIELD "
                   "computeMillis, dimension, nodeCount RETURN dimension, nodeCount, computeMillis >= 0"),
            "(3;5;true;)");
  EXPECT_EQ(g.read("CALL lumivale.hashGnn.stream({randomSeed: 1}) YIELD nodeId RETURN collect(nodeId)"),
            "([0, 1, 2, 3, 4];)");
  // Only the labelled nodes get rows; ids between them are skipped.
  Graph mixed({"CREATE (:A), (:B), (:A), (:B)"});
  EXPECT_EQ(mixed.read("CALL lumivale.graphSage.stream({nodeLabels: ['A']}) YIELD nodeId, embedding "
                       "RETURN nodeId, size(embedding)"),
            "(0;64;)(2;64;)");
}

TEST(EmbeddingsRows, DeadlineAtTheFirstCheckButNotOnAnEmptyProjection) {
  core::GraphStore store;
  cypher::testing::run_statement(store,
                                 "UNWIND range(0, 4) AS i CREATE (:N {i: i, communityId: 1})");
  // A label that exists but no longer has a node.
  cypher::testing::run_statement(store, "CREATE (:Other)");
  cypher::testing::run_statement(store, "MATCH (o:Other) DELETE o");
  const MaskedGraphView full(store, ProjectionConfig{});
  const MaskedGraphView unlabelled(store, [] {
    ProjectionConfig c;
    c.node_labels = std::vector<std::string>{"Other"};
    return c;
  }());
  const auto runs = [](const ProjectedGraph& graph) {
    const std::vector<std::function<std::uint64_t()>> list = {
        [&] { return fastrp::compute(graph, fastrp::FastRpConfig::parse({})).node_count(); },
        [&] { return graphsage::compute(graph, graphsage::GraphSageConfig::parse({})).node_count(); },
        [&] { return hashgnn::compute(graph, hashgnn::HashGnnConfig::parse({})).node_count(); },
        [&] { return node2vec::compute(graph, node2vec::Node2VecConfig::parse({})).node_count(); },
        [&] { return link_prediction::same_community::compute(graph, {}).size(); },
    };
    return list;
  };
  PassedDeadline passed;
  for (const auto& run : runs(unlabelled)) EXPECT_EQ(run(), 0U);
  for (const auto& run : runs(full)) {
    try {
      run();
      ADD_FAILURE() << "ran past the deadline";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "algorithm cancelled: timeout");
    }
  }
}

TEST(EmbeddingsRows, ShapesOfTheResults) {
  Graph g(kFive);
  // 'x' is held by node 1 only, as 0: the nodes lacking it read 0 as well.
  g.write("MATCH (n:N {i: 1}) SET n.x = 0");
  struct Case {
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // GraphSAGE concatenation: layer 1, then the last layer; with one layer the plain width.
      {"CALL lumivale.graphSage.stream({embeddingDimension: 3, numLayers: 3, concatenateLayers: "
       "true}) "
       "YIELD embedding RETURN DISTINCT size(embedding)",
       "(9;)"},
      {"CALL lumivale.graphSage.stream({embeddingDimension: 3, numLayers: 1, concatenateLayers: "
       "true}) "
       "YIELD embedding RETURN DISTINCT size(embedding)",
       "(3;)"},
      // Every row of a layer has unit length, and an isolated node keeps its own row's direction.
      {"CALL lumivale.graphSage.stream({embeddingDimension: 6, numLayers: 2, concatenateLayers: "
       "true}) "
       "YIELD embedding RETURN DISTINCT round(reduce(s = 0.0, x IN embedding[0..6] | s + x * x) * "
       "1e5), "
       "round(reduce(s = 0.0, x IN embedding[6..] | s + x * x) * 1e5)",
       "(100000.0;100000.0;)"},
      // Features: only the first embeddingDimension are read, a lacking one is 0; node 0 starts
      // at zero and takes its direction from its neighbours.
      {"CALL lumivale.graphSage.stream({embeddingDimension: 2, numLayers: 1, featureProperties: "
       "['x', 'i', 'i']}) "
       "YIELD nodeId, embedding WHERE nodeId IN [0, 4] RETURN nodeId, embedding",
       "(0;[0.0, 1.0];)(4;[0.0, 1.0];)"},
      // Rows that start at zero stay zero.
      {"CALL lumivale.graphSage.stream({embeddingDimension: 2, featureProperties: ['x']}) "
       "YIELD embedding RETURN collect(DISTINCT embedding)",
       "([[0.0, 0.0]];)"},
      // HashGNN: density 1 leaves exactly one bit per node; influence 0 hears no neighbour, so the
      // isolated node and the connected ones alike keep a MinHash pick of their own bits.
      {"CALL lumivale.hashGnn.stream({embeddingDimension: 16, embeddingDensity: 1, randomSeed: 5}) "
       "YIELD embedding RETURN collect(DISTINCT reduce(s = 0.0, x IN embedding | s + x))",
       "([1.0];)"},
      {"CALL lumivale.hashGnn.stream({embeddingDimension: 64, embeddingDensity: 4, randomSeed: 5}) "
       "YIELD embedding WITH reduce(s = 0.0, x IN embedding | s + x) AS bits "
       "RETURN min(bits) >= 1, max(bits) <= 4",
       "(true;true;)"},
      // FastRP: weights "1" leave about a third of the entries non-zero, all ±√3.
      {"CALL lumivale.fastRP.stream({embeddingDimension: 300, randomSeed: 2, iterationWeights: "
       "'1'}) "
       "YIELD embedding UNWIND embedding AS x WITH x WHERE x <> 0 "
       "RETURN collect(DISTINCT abs(x)), count(*) > 400, count(*) < 600",
       "([1.7320507764816284];true;true;)"},
      // Node2Vec: an isolated node keeps its random start row, every entry within ±0.5 / D.
      {"CALL lumivale.node2vec.stream({embeddingDimension: 4, walksPerNode: 2, walkLength: 3, "
       "randomSeed: 3}) "
       "YIELD nodeId, embedding WHERE nodeId = 4 UNWIND embedding AS x RETURN max(abs(x)) <= "
       "0.125, count(*)",
       "(true;4;)"},
  };
  for (const Case& c : cases) EXPECT_EQ(g.read(c.query), c.expected) << c.query;
}

TEST(EmbeddingsRows, GraphSageFeatureValues) {
  // Bool as 1 or 0, numbers narrowed to 32 bits, a node lacking a property 0, then unit length.
  Graph g({"CREATE (:N {b: true, f: 2.5, s: 0}), (:N {b: false, f: -3})"});
  EXPECT_EQ(g.read(stream("graphSage", "{embeddingDimension: 3, numLayers: 1, featureProperties: ['b', 'f', 's']}")),
            vectors({{0.3713906705379486, 0.9284766912460327, 0.0}, {0.0, -1.0, 0.0}}));
}

TEST(FeatureProperties, RefusedNamesAndValues) {
  // Node 0 :A, node 1 :B holding the only text, node 2 :A with a point and without v.
  Graph g(
      {"CREATE (:A {v: 1, l: [1, 2.5], b: true}), "
       "(:B {v: 2.5, t: 'text', l: [true, 3], m: [1, 'y'], b: 7}), "
       "(:A {p: point({x: 1, y: 2}), m: [2]})",
       "MATCH (a:A), (b:B) CREATE (a)-[:T]->(b)"});
  const auto sage = [](const std::string& settings) {
    return "CALL lumivale.graphSage.stream({embeddingDimension: 2, " + settings +
           "}) YIELD nodeId RETURN count(*)";
  };
  const auto knn = [](const std::string& settings) {
    return "CALL lumivale.knnProperty.stream({topK: 1, " + settings +
           "}) YIELD sourceNodeId RETURN count(*)";
  };
  const std::string sage_error =
      "error: runtime error: algorithm `lumivale.graphSage.stream` failed: invalid algorithm "
      "config: featureProperties names ";
  const std::string knn_error =
      "error: runtime error: algorithm `lumivale.knnProperty.stream` failed: invalid algorithm "
      "config: nodeProperties names ";
  const std::string numbers = "; features must be numbers";
  const std::string or_lists = "; features must be numbers or lists of numbers";
  struct Case {
    std::string what;
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Numbers and Booleans; node 2 lacks v and b and reads 0 there.
      {"GraphSAGE over numbers", sage("featureProperties: ['v', 'b']"), "(3;)"},
      {"GraphSAGE, a name no node holds", sage("featureProperties: ['v', 'nope']"),
       sage_error + "'nope', which no node of the projection holds"},
      {"GraphSAGE, also past embeddingDimension", sage("featureProperties: ['v', 'b', 'nope']"),
       sage_error + "'nope', which no node of the projection holds"},
      {"GraphSAGE, held only outside the projection",
       sage("featureProperties: ['v', 't'], nodeLabels: ['A']"),
       sage_error + "'t', which no node of the projection holds"},
      {"GraphSAGE, a text", sage("featureProperties: ['v', 't']"),
       sage_error + "'t', which holds a String on node 1" + numbers},
      {"GraphSAGE, a list: one number per property", sage("featureProperties: ['l']"),
       sage_error + "'l', which holds a List on node 0" + numbers},
      {"GraphSAGE, a point", sage("featureProperties: ['p']"),
       sage_error + "'p', which holds a Point2D on node 2" + numbers},
      // Lists of numbers and Booleans too; node 2 lacks v, l and b.
      {"kNN over numbers and lists", knn("nodeProperties: ['v', 'l', 'b']"), "(3;)"},
      {"kNN, a name no node holds", knn("nodeProperties: 'nope'"),
       knn_error + "'nope', which no node of the projection holds"},
      {"kNN, held only outside the projection", knn("nodeProperties: 't', nodeLabels: ['A']"),
       knn_error + "'t', which no node of the projection holds"},
      {"kNN, a text", knn("nodeProperties: ['v', 't']"),
       knn_error + "'t', which holds a String on node 1" + or_lists},
      {"kNN, a list holding a text", knn("nodeProperties: 'm'"),
       knn_error + "'m', which holds a List holding a String on node 1" + or_lists},
      {"kNN, a point", knn("nodeProperties: ['p']"),
       knn_error + "'p', which holds a Point2D on node 2" + or_lists},
  };
  for (const Case& c : cases) EXPECT_EQ(g.read(c.query), c.expected) << c.what;
  // An empty projection is no error, whatever it names.
  Graph empty({});
  EXPECT_EQ(empty.read(sage("featureProperties: ['nope']")), "(0;)");
  EXPECT_EQ(empty.read(knn("nodeProperties: 'nope'")), "(0;)");
}

TEST(EmbeddingsRows, Node2VecTrainsConnectedNodesTogether) {
  // Two triangles joined by nothing: after training, nodes of one triangle are closer to each
  // other than to the nodes of the other.
  Graph g({"UNWIND range(0, 5) AS i CREATE (:N {i: i})",
           "UNWIND [[0, 1], [1, 2], [2, 0], [3, 4], [4, 5], [5, 3]] AS e MATCH (a:N {i: e[0]}), "
           "(b:N {i: e[1]}) CREATE (a)-[:T]->(b)"});
  const std::string query =
      "CALL lumivale.node2vec.stream({embeddingDimension: 16, walksPerNode: 20, walkLength: 10, "
      "windowSize: 3, iterations: 5, randomSeed: 8, initialLearningRate: 0.05}) YIELD nodeId, embedding "
      "WITH collect([nodeId, embedding]) AS rows "
      "UNWIND rows AS a UNWIND rows AS b WITH a, b WHERE a[0] < b[0] "
      "WITH (a[0] < 3) = (b[0] < 3) AS same, "
      "reduce(s = 0.0, k IN range(0, 15) | s + a[1][k] * b[1][k]) / "
      "sqrt(reduce(s = 0.0, x IN a[1] | s + x * x) * reduce(s = 0.0, x IN b[1] | s + x * x)) AS cosine "
      "WITH same, avg(cosine) AS c ORDER BY same RETURN collect(c) AS c";
  const std::string out = in_arena(1, [&] { return g.read(query); });
  // "([within other, within same];)": parse the two averages.
  const std::size_t open = out.find('[');
  const std::size_t comma = out.find(',', open);
  ASSERT_NE(comma, std::string::npos) << out;
  const double other = std::stod(out.substr(open + 1, comma - open - 1));
  const double same = std::stod(out.substr(comma + 1));
  EXPECT_GT(same, other + 0.3) << out;
}

// ---------------------------------------------------------------------------------------------
// Write-back.

TEST(EmbeddingsWrite, WritesListsThroughTheIndexAndOverwrites) {
  Graph g(kFive);
  g.write("CREATE INDEX emb_index FOR (n:N) ON (n.emb)");
  const std::string write =
      "CALL lumivale.fastRP.write({embeddingDimension: 4, randomSeed: 7, writeProperty: 'emb'}) "
      "YIELD nodeCount, dimension, nodePropertiesWritten, propertiesWritten, computeMillis, writeMillis "
      "RETURN nodeCount, dimension, nodePropertiesWritten, propertiesWritten, computeMillis >= 0, "
      "writeMillis >= 0";
  EXPECT_EQ(g.run_write(write), "(5;4;5;5;true;true;)");
  // The written lists are the streamed vectors, and the index finds them by value.
  const std::string streamed = g.read(stream("fastRP", "{embeddingDimension: 4, randomSeed: 7}"));
  EXPECT_EQ(g.read("MATCH (n:N) RETURN id(n), n.emb ORDER BY id(n)"), streamed);
  EXPECT_EQ(g.read("MATCH (n:N) WHERE n.emb = [0.0, 0.0, 0.0, 0.0] RETURN n.i"), "(4;)");
  // A second run with other settings replaces every value.
  EXPECT_EQ(g.run_write("CALL lumivale.hashGnn.write({embeddingDimension: 2, embeddingDensity: 1, "
                        "randomSeed: 1, writeProperty: 'emb'}) YIELD nodePropertiesWritten "
                        "RETURN nodePropertiesWritten"),
            "(5;)");
  EXPECT_EQ(g.read("MATCH (n:N) RETURN DISTINCT size(n.emb), reduce(s = 0.0, x IN n.emb | s + x)"),
            "(2;1.0;)");
  EXPECT_EQ(g.read("MATCH (n:N) WHERE n.emb = [0.0, 0.0, 0.0, 0.0] RETURN n.i"), "");
}

TEST(EmbeddingsWrite, DeletedNodesAreSkippedAndFailuresWriteNothing) {
  Graph g({"UNWIND range(1, 5) AS i CREATE (:E {i: i})", "MATCH (e:E {i: 3}) DELETE e"});
  EXPECT_EQ(g.run_write("CALL lumivale.graphSage.write({embeddingDimension: 4, writeProperty: 'emb'}) "
                        "YIELD nodeCount, nodePropertiesWritten, dimension "
                        "RETURN nodeCount, nodePropertiesWritten, dimension"),
            "(4;4;4;)");
  EXPECT_EQ(g.read("MATCH (e:E) RETURN e.i, size(e.emb) ORDER BY e.i"), "(1;4;)(2;4;)(4;4;)(5;4;)");
  // A write refused before the computation, and one cancelled by the deadline, leave the
  // graph as it was.
  EXPECT_NE(g.run_write("CALL lumivale.node2vec.write({embeddingDimension: 0, writeProperty: 'n2v'})")
                .find("must be positive"),
            std::string::npos);
  EXPECT_EQ(g.read("MATCH (e:E) WHERE e.n2v IS NOT NULL RETURN count(*)"), "(0;)");
  // A read-only access refuses the write with its own error, before any node changes.
  const std::string read_only =
      g.read("CALL lumivale.hashGnn.write({writeProperty: 'h', randomSeed: 1}) YIELD nodeCount RETURN nodeCount");
  EXPECT_TRUE(read_only.starts_with("error")) << read_only;
  EXPECT_EQ(g.read("MATCH (e:E) WHERE e.h IS NOT NULL RETURN count(*)"), "(0;)");
}

// ---------------------------------------------------------------------------------------------
// Same community.

TEST(EmbeddingsSameCommunity, PairsWithinEachCommunity) {
  struct Case {
    std::string name;
    std::string values;  // the communityId of nodes 0 .. n-1, as a Cypher list
    std::string settings;
    std::string pairs;   // (source;target;score;) rows
  };
  const std::vector<Case> cases = {
      {"7, 7, 7.0, 8, 7.5", "[7, 7, 7.0, 8, 7.5]", "{}", "(0;1;1.0;)(0;2;1.0;)(1;2;1.0;)"},
      {"text is no community", "[7, '7', 7, null]", "{}", "(0;2;1.0;)"},
      {"communities in order of their first node", "[2, 1, 2, 1, 1]", "{}",
       "(0;2;1.0;)(1;3;1.0;)(1;4;1.0;)(3;4;1.0;)"},
      {"floats beyond the range saturate", "[1e30, 9223372036854775807, -1e30, -9223372036854775807 - 1]", "{}",
       "(0;1;1.0;)(2;3;1.0;)"},
      {"infinities and NaN are no community", "[1.0/0.0, 1.0/0.0, 0.0/0.0, 0.0/0.0]", "{}", ""},
      {"another property", "[1, 2, 3]", "{communityProperty: 'other'}", "(0;1;1.0;)(0;2;1.0;)(1;2;1.0;)"},
      {"an empty property name", "[1, 1]", "{communityProperty: ''}", ""},
      {"a label filter", "[1, 1, 1]", "{nodeLabels: ['B']}", "(0;2;1.0;)"},
  };
  for (const Case& c : cases) {
    Graph g({"UNWIND range(0, size(" + c.values + ") - 1) AS i "
             "CREATE (n:N {communityId: " + c.values + "[i], other: 5}) "
             "FOREACH (x IN CASE WHEN i <> 1 THEN [1] ELSE [] END | SET n:B)"});
    EXPECT_EQ(g.read("CALL lumivale.sameCommunity.stream(" + c.settings +
                     ") YIELD sourceNodeId, targetNodeId, score RETURN sourceNodeId, targetNodeId, score"),
              c.pairs)
        << c.name;
  }
  Graph example({"UNWIND [[1, 7], [2, 7], [3, 7.0], [4, 8], [5, 7.5]] AS p CREATE (:S {i: p[0], communityId: p[1]})"});
  EXPECT_EQ(example.read("CALL lumivale.sameCommunity.stats({}) YIELD pairCount, meanSimilarity "
                         "RETURN pairCount, meanSimilarity"),
            "(3;1.0;)");
  // Nobody has the property: pairCount 0 and no mean.
  EXPECT_EQ(example.read("CALL lumivale.sameCommunity.stats({communityProperty: 'none'}) YIELD pairCount, "
                         "meanSimilarity RETURN pairCount, meanSimilarity"),
            "(0;null;)");
}

TEST(EmbeddingsSameCommunity, CommunityValues) {
  const double big = 9223372036854775808.0;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    core::PropertyValue value;
    std::optional<std::int64_t> community;
  };
  const std::vector<Case> cases = {
      {core::PropertyValue(std::int64_t{-4}), -4},
      {core::PropertyValue(7.0), 7},
      {core::PropertyValue(-0.0), 0},
      {core::PropertyValue(7.5), std::nullopt},
      {core::PropertyValue(big), max},
      {core::PropertyValue(-big), min},
      {core::PropertyValue(-big * 2), min},
      {core::PropertyValue(std::numeric_limits<double>::infinity()), std::nullopt},
      {core::PropertyValue(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {core::PropertyValue("7"), std::nullopt},
      {core::PropertyValue(true), std::nullopt},
      {core::PropertyValue(), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(link_prediction::same_community::community_of(cases[i].value), cases[i].community) << i;
}

}  // namespace
}  // namespace lumivale::algorithms::embeddings
