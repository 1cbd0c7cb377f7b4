// Bellman-Ford, delta-stepping and A* through the session (rows, settings, errors) and their parts
// (bucket width and index, great-circle distance, landmark choice), then the shortest-path searches against each other and against brute
// force on seeded random graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "algorithms/paths/astar.h"
#include "algorithms/paths/bellman_ford.h"
#include "algorithms/paths/delta_stepping.h"
#include "algorithms/paths/dijkstra.h"
#include "path_graph.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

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

TEST(PathAlgorithmsSettings, ShortestPathSettingsAndWriteRefusals) {
  Loaded g(Graph{2, {{0, 1, 1.0}}});
  const std::string bad = "invalid algorithm config: ";
  struct Case {
    std::string procedure;
    std::string settings;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bellmanFord.stream", "{}", bad + "sourceNodeId is required"},
      {"deltaStepping.stream", "{targetNodeId: 1}", bad + "sourceNodeId is required"},
      {"bellmanFord.stats", "{sourceNodeId: '0'}",
       bad + "config key `sourceNodeId` has wrong type (expected integer, got STRING)"},
      {"deltaStepping.stream", "{sourceNodeId: 0, targetNodeId: 1.0}",
       bad + "config key `targetNodeId` has wrong type (expected integer, got FLOAT)"},
      {"deltaStepping.stream", "{sourceNodeId: 0, delta: null}",
       bad + "config key `delta` has wrong type (expected float, got NULL)"},
      {"deltaStepping.stats", "{sourceNodeId: 0, delta: '2'}",
       bad + "config key `delta` has wrong type (expected float, got STRING)"},
      // A delta of the wrong type fails even where it would play no part.
      {"deltaStepping.stream", "{sourceNodeId: 0, delta: true}",
       bad + "config key `delta` has wrong type (expected float, got BOOLEAN)"},
      {"bellmanFord.write", "{sourceNodeId: 0}", bad + "writeProperty is required for .write mode"},
      {"deltaStepping.write", "{sourceNodeId: 0, writeProperty: 'p'}",
       "this algorithm's output cannot be written back as a node property"},
      {"bellmanFord.stream", "{sourceNodeId: 0, relationshipWeightProperty: 'nope'}", "unknown property `nope`"},
  };
  for (const Case& c : cases) {
    const std::string mode = c.procedure.substr(c.procedure.find('.') + 1);
    const std::string text = "CALL lumivale." + c.procedure + "(" + c.settings + ")" +
                             (mode == "write" ? "" : mode == "stats" ? " YIELD pathCount RETURN pathCount"
                                                                     : " YIELD totalCost RETURN totalCost");
    EXPECT_EQ(g.run(text), kFailed + c.procedure + "` failed: " + c.error) << text;
  }
}

TEST(PathAlgorithmsBellmanFord, NegativeWeightsTargetsAndTies) {
  // 0->1 (4), 0->2 (1), 2->1 (-2), 1->3 (-1), 0->3 (0): 3 is cheapest through 2 and 1 (-2);
  // 4 is not reached, 5->4 and a cycle 5<->6 of negative total that 0 cannot reach.
  Loaded g(Graph{7,
                 {{0, 1, 4.0}, {0, 2, 1.0}, {2, 1, -2.0}, {1, 3, -1.0}, {0, 3, 0.0}, {5, 4, 1.0},
                  {5, 6, -3.0}, {6, 5, 1.0}},
                 {}});
  const std::vector<RowCase> cases = {
      {"{sourceNodeId: 0, " + kW + "}",
       "(1;-1.0;[0, 2, 1];[1, 2];[0.0, 1.0, -1.0];)(2;1.0;[0, 2];[1];[0.0, 1.0];)"
       "(3;-2.0;[0, 2, 1, 3];[1, 2, 3];[0.0, 1.0, -1.0, -2.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 3, " + kW + "}",
       "(3;-2.0;[0, 2, 1, 3];[1, 2, 3];[0.0, 1.0, -1.0, -2.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 0, " + kW + "}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 4, " + kW + "}", ""},
      {"{sourceNodeId: 0, targetNodeId: 70, " + kW + "}", ""},
      {"{sourceNodeId: 0, targetNodeId: -1, " + kW + "}", ""},
      {"{sourceNodeId: -2, " + kW + "}", ""},
      {"{sourceNodeId: 4, " + kW + "}", ""},
      // Without weights: one record per reached node, hop counts, no lists.
      {"{sourceNodeId: 0}", "(1;1.0;[];[];[];)(2;1.0;[];[];[];)(3;1.0;[];[];[];)"},
      {"{sourceNodeId: 2}", "(1;1.0;[];[];[];)(3;2.0;[];[];[];)"},
      // ... with a target its path, costs counting the hops.
      {"{sourceNodeId: 2, targetNodeId: 3}", "(3;2.0;[2, 1, 3];[2, 3];[0.0, 1.0, 2.0];)"},
      {"{sourceNodeId: 2, targetNodeId: 2}", "(2;0.0;[2];[];[0.0];)"},
      {"{sourceNodeId: 2, targetNodeId: 0}", ""},
  };
  for (const RowCase& c : cases) EXPECT_EQ(g.call("bellmanFord.stream", c.settings), c.rows) << c.settings;
  EXPECT_EQ(g.call("bellmanFord.stats", "{sourceNodeId: 0, " + kW + "}", "pathCount"), "(3;)");
  EXPECT_EQ(g.call("bellmanFord.stats", "{sourceNodeId: 9, " + kW + "}", "pathCount"), "(0;)");
  // The negative cycle 5 <-> 6 is reached from 5; 4, relaxed after each drop of 5 and taken first,
  // reaches the count first.
  EXPECT_EQ(g.call("bellmanFord.stream", "{sourceNodeId: 5, " + kW + "}"),
            kFailed + "bellmanFord.stream` failed: negative cycle reachable from source (node 4 relaxed 7 "
                      "times)");
}

TEST(PathAlgorithmsBellmanFord, NegativeCycleThresholdCountsEveryLowering) {
  struct Case {
    std::string name;
    Graph graph;
    std::string settings;
    std::string result;
  };
  const std::string cycle = "negative cycle reachable from source (node ";
  const std::vector<Case> cases = {
      {"a two-node cycle", {2, {{0, 1, 1.0}, {1, 0, -3.0}}}, "{sourceNodeId: 0, " + kW + "}",
       cycle + "1 relaxed 2 times)"},
      // A negative self-loop on the source of a 3-node projection: after its third lowering.
      {"self-loop", {3, {{0, 0, -1.0}, {1, 2, 1.0}}}, "{sourceNodeId: 0, " + kW + "}",
       cycle + "0 relaxed 3 times)"},
      {"one-node projection", {2, {{0, 0, -1.0}}, {1}}, "{sourceNodeId: 0, nodeLabels: ['N'], " + kW + "}",
       cycle + "0 relaxed 1 times)"},
      // Parallel relationships in falling weight order each lower and count: 3 nodes, 3 lowerings.
      {"parallel relationships", {3, {{0, 1, 3.0}, {0, 1, 2.0}, {0, 1, 1.0}}}, "{sourceNodeId: 0, " + kW + "}",
       cycle + "1 relaxed 3 times)"},
      {"parallel, rising", {3, {{0, 1, 1.0}, {0, 1, 2.0}, {0, 1, 3.0}}}, "{sourceNodeId: 0, " + kW + "}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)"},
      {"a cycle of total 0", {2, {{0, 1, 2.0}, {1, 0, -2.0}}}, "{sourceNodeId: 0, " + kW + "}",
       "(1;2.0;[0, 1];[0];[0.0, 2.0];)"},
      // The first of two relationships giving the same distance keeps the parent.
      {"equal distances", {3, {{0, 1, 1.0}, {0, 2, 2.0}, {1, 2, 1.0}}}, "{sourceNodeId: 0, targetNodeId: 2, " + kW + "}",
       "(2;2.0;[0, 2];[1];[0.0, 2.0];)"},
      {"NaN and infinity never lower", {2, {{0, 1, kNaN}, {0, 1, kInf}}}, "{sourceNodeId: 0, " + kW + "}", ""},
      {"a missing weight costs 1", {2, {{0, 1}, {1, 1, 0.0}}}, "{sourceNodeId: 0, " + kW + "}",
       "(1;1.0;[0, 1];[0];[0.0, 1.0];)"},
  };
  for (const Case& c : cases) {
    Loaded g(c.graph);
    const std::string got = g.call("bellmanFord.stream", c.settings);
    const std::string want = c.result.starts_with("(") || c.result.empty()
                                 ? c.result
                                 : kFailed + "bellmanFord.stream` failed: " + c.result;
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(PathAlgorithmsDeltaStepping, WidthAndBucketIndex) {
  struct WidthCase {
    std::string name;
    std::vector<double> weights;
    double requested;
    double width;
  };
  const std::vector<WidthCase> widths = {
      {"weights up to 16", {16.0, 3.0}, 0.0, 1.0},
      {"largest weight 160", {3.0, 160.0, 5.0}, 0.0, 10.0},
      {"negative and NaN ignored", {32.0, -500.0, kNaN}, -1.0, 2.0},
      {"NaN requested", {48.0}, kNaN, 3.0},
      {"no relationships", {}, 0.0, 1.0},
      {"given", {48.0}, 0.25, 0.25},
      {"infinity", {kInf, 2.0}, 0.0, kInf},
  };
  for (const WidthCase& c : widths) {
    EXPECT_EQ(delta_stepping::bucket_width(c.weights, c.requested), c.width) << c.name;
  }
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::tuple<double, double, std::uint64_t>> indices = {
      {0.0, 1.0, 0}, {2.99, 1.0, 2}, {3.0, 1.5, 2}, {-4.0, 1.0, 0}, {kNaN, 1.0, 0},
      {kInf, 1.0, top}, {1e300, 1e-300, top}, {18446744073709551616.0, 1.0, top},
      {9007199254740992.0, 1.0, 9007199254740992ULL}};
  for (const auto& [d, width, want] : indices) {
    EXPECT_EQ(delta_stepping::bucket_index(d, width), want) << d << " / " << width;
  }
}

TEST(PathAlgorithmsDeltaStepping, RowsErrorsAndWidths) {
  // 0->1 (2), 0->2 (7), 1->2 (3), 2->3 (1), 1->3 (9), 4->5 (-2): 3 is cheapest through 1 and 2.
  Loaded g(Graph{6, {{0, 1, 2.0}, {0, 2, 7.0}, {1, 2, 3.0}, {2, 3, 1.0}, {1, 3, 9.0}, {4, 5, -2.0}}});
  const std::string all = "(1;2.0;[0, 1];[0];[0.0, 2.0];)(2;5.0;[0, 1, 2];[0, 2];[0.0, 2.0, 5.0];)"
                          "(3;6.0;[0, 1, 2, 3];[0, 2, 3];[0.0, 2.0, 5.0, 6.0];)";
  const std::vector<RowCase> cases = {
      {"{sourceNodeId: 0, " + kW + "}", all},
      {"{sourceNodeId: 0, delta: 0.5, " + kW + "}", all},
      {"{sourceNodeId: 0, delta: 3, " + kW + "}", all},
      {"{sourceNodeId: 0, delta: 100.0, " + kW + "}", all},
      {"{sourceNodeId: 0, delta: -4.0, " + kW + "}", all},
      // A width tiny against the distances: every distance in its own bucket, none of the empty
      // ones between them held.
      {"{sourceNodeId: 0, delta: 1e-300, " + kW + "}", all},
      {"{sourceNodeId: 0, delta: 4.9e-324, " + kW + "}", all},
      {"{sourceNodeId: 0, targetNodeId: 3, delta: 2, " + kW + "}",
       "(3;6.0;[0, 1, 2, 3];[0, 2, 3];[0.0, 2.0, 5.0, 6.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 0, " + kW + "}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 4, " + kW + "}", ""},
      {"{sourceNodeId: 0, targetNodeId: 99, " + kW + "}", ""},
      {"{sourceNodeId: 5, " + kW + "}", ""},
      {"{sourceNodeId: 60, " + kW + "}", ""},
      // Without weights the hop-count search, whatever delta says.
      {"{sourceNodeId: 0, delta: 0.001}", "(1;1.0;[];[];[];)(2;1.0;[];[];[];)(3;2.0;[];[];[];)"},
      {"{sourceNodeId: 0, targetNodeId: 3}", "(3;2.0;[0, 1, 3];[0, 4];[0.0, 1.0, 2.0];)"},
  };
  for (const RowCase& c : cases) EXPECT_EQ(g.call("deltaStepping.stream", c.settings), c.rows) << c.settings;
  EXPECT_EQ(g.call("deltaStepping.stream", "{sourceNodeId: 4, " + kW + "}"),
            kFailed + "deltaStepping.stream` failed: Δ-stepping requires non-negative edge weights; saw -2");
  EXPECT_EQ(g.call("deltaStepping.stats", "{sourceNodeId: 0, " + kW + "}", "pathCount"), "(3;)");
}

TEST(PathAlgorithmsDeltaStepping, APassedDeadlineEndsTheSearches) {
  Graph chain{50, {}};
  for (std::uint64_t i = 0; i + 1 < chain.nodes; ++i) chain.edges.push_back({i, i + 1, 1.0});
  Loaded g(chain);
  for (const bool weighted : {true, false}) {
    EXPECT_EQ(g.over_view(weighted, [](const ProjectedGraph& v) {
      return error_of([&] { bellman_ford::compute(v, {0, std::nullopt}); });
    }, true), "algorithm cancelled: timeout") << weighted;
    EXPECT_EQ(g.over_view(weighted, [](const ProjectedGraph& v) {
      return error_of([&] { delta_stepping::compute(v, {0, 49, 0.0}); });
    }, true), "algorithm cancelled: timeout") << weighted;
  }
  // Nothing to search: no check.
  EXPECT_EQ(g.over_view(true, [](const ProjectedGraph& v) {
    return error_of([&] { delta_stepping::compute(v, {70, std::nullopt, 0.0}); });
  }, true), "");
}

core::PropertyMap at(double latitude, double longitude) {
  core::PropertyMap props;
  props.emplace("latitude", core::PropertyValue(latitude));
  props.emplace("longitude", core::PropertyValue(longitude));
  return props;
}

TEST(PathAlgorithmsAStar, SettingsInTheirOrder) {
  Loaded g(Graph{2, {{0, 1, 1.0}}});
  const std::string bad = kFailed + "aStar.stream` failed: invalid algorithm config: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "sourceNodeId is required"},
      {"{targetNodeId: 1}", "sourceNodeId is required"},
      // Both ids must be there before either's type is looked at.
      {"{sourceNodeId: 'x'}", "targetNodeId is required"},
      {"{sourceNodeId: null, targetNodeId: 1}",
       "config key `sourceNodeId` has wrong type (expected integer, got NULL)"},
      {"{sourceNodeId: 0, targetNodeId: null}",
       "config key `targetNodeId` has wrong type (expected integer, got NULL)"},
      {"{sourceNodeId: 0, targetNodeId: 1, latitudeProperty: null}",
       "config key `latitudeProperty` has wrong type (expected string, got NULL)"},
      {"{sourceNodeId: 0, targetNodeId: 1, longitudeProperty: 3}",
       "config key `longitudeProperty` has wrong type (expected string, got INTEGER)"},
      {"{sourceNodeId: 0, targetNodeId: 1, useLandmarks: 'yes', landmarkCount: 1.5}",
       "config key `useLandmarks` has wrong type (expected bool, got STRING)"},
      {"{sourceNodeId: 0, targetNodeId: 1, landmarkCount: 1.5}",
       "config key `landmarkCount` has wrong type (expected integer, got FLOAT)"},
  };
  for (const auto& [settings, error] : cases) {
    EXPECT_EQ(g.call("aStar.stream", settings, "totalCost"), bad + error) << settings;
  }
  // The count is taken unsigned, 0 as 1: a negative one outnumbers every projection.
  const std::vector<std::pair<std::int64_t, std::uint64_t>> counts = {
      {4, 4}, {0, 1}, {-1, ~0ULL}, {-2, ~0ULL - 1}, {7, 7}};
  for (const auto& [given, count] : counts) {
    ConfigMap map;
    map.emplace("sourceNodeId", CypherValue::integer(-1));
    map.emplace("targetNodeId", CypherValue::integer(1));
    map.emplace("landmarkCount", CypherValue::integer(given));
    const astar::AStarConfig config = astar::parse_config(map);
    EXPECT_EQ(config.landmark_count, count) << given;
    EXPECT_EQ(config.source_node_id, ~0ULL);
    EXPECT_EQ(config.latitude_property, "latitude");
    EXPECT_FALSE(config.use_landmarks);
  }
}

TEST(PathAlgorithmsAStar, GreatCircleDistanceAndLandmarkChoice) {
  const std::vector<std::tuple<double, double, double, double, double>> distances = {
      {0.0, 0.0, 0.0, 1.0, 111.19492664455873},
      {0.0, 0.0, 1.0, 1.0, 157.24938127194397},
      {51.5, 0.0, 51.5, 0.0, 0.0},
      {90.0, 0.0, -90.0, 0.0, 20015.086796020572},
      {kNaN, 0.0, 1.0, 1.0, 0.0},
      {0.0, 0.0, 1.0, kNaN, 0.0},
  };
  for (const auto& [la, lo, lb, lob, km] : distances) {
    EXPECT_NEAR(astar::haversine_km(la, lo, lb, lob), km, 1e-9) << la << "," << lo << " " << lb << "," << lob;
  }
  // Out-degrees 1, 3, 0, 3, 2 (node 5 masked out, degree 4): 1 and 3 tie and keep their order.
  Loaded g(Graph{6,
                 {{0, 1}, {1, 0}, {1, 2}, {1, 4}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}, {5, 0},
                  {5, 1}, {5, 2}, {5, 3}},
                 {5}});
  const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> choices = {
      {1, {1}}, {2, {1, 3}}, {3, {1, 3, 4}}, {5, {1, 3, 4, 0, 2}}, {~0ULL, {1, 3, 4, 0, 2}}};
  ProjectionConfig labelled;
  labelled.node_labels = std::vector<std::string>{"N"};
  for (const auto& [count, want] : choices) {
    EXPECT_EQ(g.over(labelled, [&](const ProjectedGraph& v) { return astar::choose_landmarks(v, count); }),
              want) << count;
  }
}

TEST(PathAlgorithmsAStar, RowsEstimatesAndErrors) {
  // A line of points one degree apart along the equator, 0 -> 1 -> 2 -> 3 (111.2 km each), a
  // cheaper detour 0 -> 4 -> 3 (300 km) through a point far north, 5 without coordinates; 5 and 6
  // carry no label.
  Graph line{7,
             {{0, 1, 111.2}, {1, 2, 111.2}, {2, 3, 111.2}, {0, 4, 150.0}, {4, 3, 150.0}, {0, 5, 1.0},
              {5, 3, 500.0}, {6, 0, 1.0}, {3, 6, 2.0}},
             {5, 6},
             {{0, at(0, 0)}, {1, at(0, 1)}, {2, at(0, 2)}, {3, at(0, 3)}, {4, at(20, 1)}, {6, at(0, 0)}}};
  Loaded g(line);
  const std::string three = "(3;333.6;[0, 1, 2, 3];[0, 1, 2];[0.0, 111.2, 222.4, 333.6];)";
  const std::string detour = "(3;300.0;[0, 4, 3];[3, 4];[0.0, 150.0, 300.0];)";
  const std::vector<RowCase> cases = {
      // The estimate is in kilometres, not scaled to the weights: the detour's roads are shorter
      // than its great-circle distance, so its estimate keeps it off the heap's top and the
      // dearer line is reported.
      {"{sourceNodeId: 0, targetNodeId: 3, " + kW + "}", three},
      {"{sourceNodeId: 0, targetNodeId: 3, useLandmarks: true, " + kW + "}", detour},
      {"{sourceNodeId: 0, targetNodeId: 3, useLandmarks: true, landmarkCount: -1, " + kW + "}", detour},
      // Coordinates under other names: none found, every estimate 0, Dijkstra's answer.
      {"{sourceNodeId: 0, targetNodeId: 3, latitudeProperty: 'lat', " + kW + "}", detour},
      {"{sourceNodeId: 0, targetNodeId: 0, " + kW + "}", "(0;0.0;[0];[];[0.0];)"},
      {"{sourceNodeId: 3, targetNodeId: 0, nodeLabels: ['N'], " + kW + "}", ""},
      {"{sourceNodeId: 0, targetNodeId: 7, " + kW + "}", ""},
      {"{sourceNodeId: -1, targetNodeId: 3, " + kW + "}", ""},
      // Only the bound is tested: a source outside the label mask still starts.
      {"{sourceNodeId: 6, targetNodeId: 1, nodeLabels: ['N'], " + kW + "}",
       "(1;112.2;[6, 0, 1];[7, 0];[0.0, 1.0, 112.2];)"},
      // The target without coordinates: every estimate 0.
      {"{sourceNodeId: 0, targetNodeId: 5, " + kW + "}", "(5;1.0;[0, 5];[5];[0.0, 1.0];)"},
      // Without weights every relationship costs 1 while the estimate stays in kilometres: three
      // hops along the line instead of two through the far point.
      {"{sourceNodeId: 0, targetNodeId: 3, nodeLabels: ['N']}",
       "(3;3.0;[0, 1, 2, 3];[0, 1, 2];[0.0, 1.0, 2.0, 3.0];)"},
      {"{sourceNodeId: 0, targetNodeId: 3, nodeLabels: ['N'], useLandmarks: true}",
       "(3;2.0;[0, 4, 3];[3, 4];[0.0, 1.0, 2.0];)"},
  };
  for (const RowCase& c : cases) EXPECT_EQ(g.call("aStar.stream", c.settings), c.rows) << c.settings;
  EXPECT_EQ(g.call("aStar.stats", "{sourceNodeId: 0, targetNodeId: 3}", "pathCount"), "(1;)");
  EXPECT_EQ(g.call("aStar.write", "{sourceNodeId: 0, targetNodeId: 3}", "pathCount"),
            kFailed + "aStar.write` failed: invalid algorithm config: writeProperty is required for .write mode");

  // 0 -> 1 (2), 1 -> 2 (-1), 3 -> 4 (-1): the search meets -1 on the way; the landmark searches
  // meet a negative weight from any landmark, even one the path never uses.
  Loaded negative(Graph{5, {{0, 1, 2.0}, {1, 2, -1.0}, {3, 4, -1.0}, {3, 0, 1.0}, {3, 1, 1.0}}});
  EXPECT_EQ(negative.call("aStar.stream", "{sourceNodeId: 0, targetNodeId: 2, " + kW + "}"),
            kFailed + "aStar.stream` failed: A* requires non-negative edge weights; saw -1");
  EXPECT_EQ(negative.call("aStar.stream", "{sourceNodeId: 0, targetNodeId: 1, " + kW + "}"),
            "(1;2.0;[0, 1];[0];[0.0, 2.0];)");
  EXPECT_EQ(negative.call("aStar.stream", "{sourceNodeId: 0, targetNodeId: 1, useLandmarks: true, " + kW + "}"),
            kFailed + "aStar.stream` failed: Landmark Dijkstra requires non-negative weights");
}

TEST(PathAlgorithmsAStar, LandmarkTableAndDeadline) {
  Graph chain{40, {}};
  for (std::uint64_t i = 0; i + 1 < chain.nodes; ++i) chain.edges.push_back({i, i + 1, 1.0});
  Loaded g(chain);
  for (const bool landmarks : {false, true}) {
    EXPECT_EQ(g.over_view(true, [&](const ProjectedGraph& v) {
      return error_of([&] { astar::compute(v, {0, 39, "latitude", "longitude", landmarks, 4}); });
    }, true), "algorithm cancelled: timeout") << landmarks;
  }
  // Every node of the projection a landmark.
  const std::string every = g.over_view(true, [&](const ProjectedGraph& v) {
    return error_of([&] { astar::compute(v, {0, 39, "latitude", "longitude", true, ~0ULL}); });
  });
  EXPECT_EQ(every, "");
  // The target popped ends the search before that pop's limit check.
  EXPECT_EQ(g.over_view(true, [&](const ProjectedGraph& v) {
    return astar::compute(v, {5, 5, "latitude", "longitude", false, 4}).size();
  }, false), 1u);
}

// target -> total cost of one run's rows.
std::map<std::uint64_t, double> totals(const std::vector<PathRecord>& paths) {
  std::map<std::uint64_t, double> out;
  for (const PathRecord& p : paths) out[p.target] = p.total_cost;
  return out;
}

// Every path runs along real relationships from the source and its costs add up.
void expect_walks(const Graph& g, const std::vector<PathRecord>& paths, bool weighted,
                  const std::string& what) {
  for (const PathRecord& p : paths) {
    ASSERT_EQ(p.node_ids.size(), p.edge_ids.size() + 1) << what;
    ASSERT_EQ(p.costs.size(), p.node_ids.size()) << what;
    EXPECT_EQ(p.node_ids.front(), p.source) << what;
    EXPECT_EQ(p.node_ids.back(), p.target) << what;
    double cost = 0.0;
    for (std::size_t k = 0; k < p.edge_ids.size(); ++k) {
      const Edge& e = g.edges[p.edge_ids[k]];
      EXPECT_EQ(e.from, p.node_ids[k]) << what;
      EXPECT_EQ(e.to, p.node_ids[k + 1]) << what;
      cost += weighted ? e.w.value_or(1.0) : 1.0;
      EXPECT_EQ(p.costs[k + 1], cost) << what;
    }
    EXPECT_EQ(p.total_cost, cost) << what;
  }
}

TEST(ShortestPathCrossCheck, DijkstraBellmanFordAndDeltaSteppingAgree) {
  for (const std::uint32_t seed : {21u, 22u, 23u, 24u}) {
    const Graph graph = path_testing::random_graph(seed, 300, 3, seed == 24 ? 200 : 10);
    Loaded g(graph);
    for (const bool weighted : {true, false}) {
      for (std::uint64_t s = 0; s < graph.nodes; s += 61) {
        const std::string what = std::to_string(seed) + " from " + std::to_string(s) +
                                 (weighted ? " weighted" : " unweighted");
        const auto want = g.over_view(weighted, [&](const ProjectedGraph& v) {
          return dijkstra::compute(v, {s, std::nullopt});
        });
        ASSERT_FALSE(want.empty()) << what;
        const auto bf = g.over_view(weighted, [&](const ProjectedGraph& v) {
          return bellman_ford::compute(v, {s, std::nullopt});
        });
        EXPECT_EQ(totals(bf), totals(want)) << what;
        if (weighted) expect_walks(graph, bf, true, what + " bellmanFord");
        for (const double delta : {0.0, 0.5, 3.0, 100.0}) {
          const auto ds = g.over_view(weighted, [&](const ProjectedGraph& v) {
            return delta_stepping::compute(v, {s, std::nullopt, delta});
          });
          EXPECT_EQ(totals(ds), totals(want)) << what << " delta " << delta;
          if (weighted) expect_walks(graph, ds, true, what + " deltaStepping");
        }
        // One target: the same cost as its row without one, and a real path.
        const std::uint64_t t = want[want.size() / 2].target;
        for (const auto& one : {g.over_view(weighted, [&](const ProjectedGraph& v) {
                                  return bellman_ford::compute(v, {s, t});
                                }),
                                g.over_view(weighted, [&](const ProjectedGraph& v) {
                                  return delta_stepping::compute(v, {s, t, 0.0});
                                })}) {
          ASSERT_EQ(one.size(), 1u) << what;
          EXPECT_EQ(one[0].total_cost, want[want.size() / 2].total_cost) << what;
          expect_walks(graph, one, weighted, what + " to " + std::to_string(t));
        }
      }
    }
  }
}

TEST(ShortestPathCrossCheck, BellmanFordWithNegativeWeightsEqualsFloydWarshall) {
  for (const std::uint32_t seed : {31u, 32u, 33u, 34u, 35u}) {
    // Weights w + p(a) - p(b) over whole w >= 0: many are negative, yet every cycle keeps the
    // total of its w, so none is negative.
    std::mt19937_64 rng(seed);
    const std::uint64_t n = 25;
    std::vector<double> potential(n);
    for (double& p : potential) p = static_cast<double>(rng() % 12);
    Graph graph{n, {}};
    for (std::uint64_t i = 0; i < n * 3; ++i) {
      const std::uint64_t a = rng() % n;
      const std::uint64_t b = rng() % n;
      graph.edges.push_back({a, b, static_cast<double>(rng() % 6) + potential[a] - potential[b]});
    }
    std::vector<std::vector<double>> d(n, std::vector<double>(n, kInf));
    for (std::uint64_t i = 0; i < n; ++i) d[i][i] = 0.0;
    for (const Edge& e : graph.edges) d[e.from][e.to] = std::min(d[e.from][e.to], *e.w);
    for (std::uint64_t k = 0; k < n; ++k) {
      for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) d[i][j] = std::min(d[i][j], d[i][k] + d[k][j]);
      }
    }
    Loaded g(graph);
    for (std::uint64_t s = 0; s < n; ++s) {
      const auto bf = g.over_view(true, [&](const ProjectedGraph& v) {
        return bellman_ford::compute(v, {s, std::nullopt});
      });
      std::map<std::uint64_t, double> want;
      for (std::uint64_t t = 0; t < n; ++t) {
        if (t != s && d[s][t] != kInf) want[t] = d[s][t];
      }
      EXPECT_EQ(totals(bf), want) << seed << " from " << s;
      expect_walks(graph, bf, true, std::to_string(seed));
    }
  }
}

TEST(ShortestPathCrossCheck, AStarCostsWhatDijkstraCosts) {
  for (const std::uint32_t seed : {41u, 42u, 43u}) {
    // Points scattered over a few degrees; every road at least as long as its great-circle
    // distance, so the estimate never exceeds the remaining cost.
    std::mt19937_64 rng(seed);
    const std::uint64_t n = 200;
    Graph graph{n, {}};
    std::vector<std::pair<double, double>> point(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      point[i] = {static_cast<double>(rng() % 5000) / 1000.0, static_cast<double>(rng() % 5000) / 1000.0};
      graph.properties[i] = at(point[i].first, point[i].second);
    }
    for (std::uint64_t i = 0; i < n * 3; ++i) {
      const std::uint64_t a = rng() % n;
      const std::uint64_t b = rng() % n;
      const double km = astar::haversine_km(point[a].first, point[a].second, point[b].first, point[b].second);
      graph.edges.push_back({a, b, std::ceil(km * (1.0 + static_cast<double>(rng() % 50) / 100.0))});
    }
    Loaded g(graph);
    // Both directions of every relationship: the landmark bound then holds either way round.
    ProjectionConfig undirected;
    undirected.relationship_weight_property = "w";
    undirected.orientation = Orientation::Undirected;
    for (std::uint64_t s = 0; s < n; s += 37) {
      const auto dijkstra_paths = g.over(undirected, [&](const ProjectedGraph& v) {
        return dijkstra::compute(v, {s, std::nullopt});
      });
      for (std::size_t i = 0; i < dijkstra_paths.size(); i += 11) {
        const auto got = g.over(undirected, [&](const ProjectedGraph& v) {
          return astar::compute(v, {s, dijkstra_paths[i].target, "latitude", "longitude", true, 4});
        });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].total_cost, dijkstra_paths[i].total_cost) << seed << " undirected " << s;
      }
    }
    for (const bool weighted : {true, false}) {
      for (std::uint64_t s = 0; s < n; s += 23) {
        const auto dijkstra_paths = g.over_view(weighted, [&](const ProjectedGraph& v) {
          return dijkstra::compute(v, {s, std::nullopt});
        });
        for (std::size_t i = 0; i < dijkstra_paths.size(); i += 7) {
          const PathRecord& want = dijkstra_paths[i];
          for (const bool landmarks : {true, false}) {
            // Without weights only the landmark estimate is a lower bound.
            if (!weighted && !landmarks) continue;
            const auto got = g.over_view(weighted, [&](const ProjectedGraph& v) {
              return astar::compute(v, {s, want.target, "latitude", "longitude", landmarks, 4});
            });
            const std::string what = std::to_string(seed) + ": " + std::to_string(s) + " -> " +
                                     std::to_string(want.target) + (landmarks ? " landmarks" : "");
            ASSERT_EQ(got.size(), 1u) << what;
            EXPECT_EQ(got[0].total_cost, want.total_cost) << what;
            expect_walks(graph, got, weighted, what);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumivale::algorithms
