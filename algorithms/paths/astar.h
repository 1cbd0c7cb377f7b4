// The cheapest path between two nodes by A* search, the remaining cost estimated by the
// great-circle distance in kilometres between the nodes' latitude and longitude properties, or,
// with landmarks, by the triangle-inequality bound from full searches out of the nodes of highest
// out-degree. Heap order, tie-breaks and relaxation as Dijkstra's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/framework/registry.h"
#include "algorithms/paths/path_rows.h"

namespace lumivale::algorithms::astar {

struct AStarConfig {
  std::uint64_t source_node_id = 0;
  std::uint64_t target_node_id = 0;
  std::string latitude_property = "latitude";
  std::string longitude_property = "longitude";
  bool use_landmarks = false;
  std::uint64_t landmark_count = 4;  // at least 1
};

AStarConfig parse_config(const ConfigMap& config);
// The great-circle distance in kilometres between two points in degrees; 0.0 when a coordinate
// is NaN.
double haversine_km(double lat_a, double lon_a, double lat_b, double lon_b);
// The landmarks: the projection's nodes by out-degree, highest first (equal degrees in the
// projection's order), the first min(count, nodes).
std::vector<std::uint64_t> choose_landmarks(const ProjectedGraph& graph, std::uint64_t count);
std::vector<PathRecord> compute(const ProjectedGraph& graph, const AStarConfig& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::astar
