#include "algorithms/community/conductance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "algorithms/community/stored_assignment.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::conductance {

using cypher::CypherValue;

namespace {

StatsMap stats_map(std::uint32_t count, double min, double max, double mean) {
  StatsMap stats;
  stats.emplace("communityCount", CypherValue::integer(count));
  stats.emplace("minConductance", CypherValue::floating(min));
  stats.emplace("maxConductance", CypherValue::floating(max));
  stats.emplace("meanConductance", CypherValue::floating(mean));
  return stats;
}

}  // namespace

StatsMap compute(const ProjectedGraph& graph, const std::string& property) {
  if (graph.node_count() == 0) return stats_map(0, 0.0, 0.0, 0.0);
  cypher::eval::MemoryCharge charge;
  const CommunityAssignment assignment = assign_communities(graph, property, charge);
  check_algorithm_limits();
  const CommunitySums sums = community_sums(graph, assignment, false, charge);
  const double total = 2.0 * sums.half_volume;
  double min = std::numeric_limits<double>::infinity();
  double max = 0.0;
  double sum = 0.0;
  std::uint64_t scored = 0;
  for (std::uint32_t c = 0; c < assignment.count; ++c) {
    const double volume = sums.volume[c];
    if (volume == 0.0) continue;
    const double d = std::min(volume, total - volume);
    if (d <= 0.0) continue;
    const double phi = sums.shared[c] / d;
    min = std::min(min, phi);
    max = std::max(max, phi);
    sum += phi;
    ++scored;
  }
  const double mean = scored > 0 ? sum / static_cast<double>(scored) : 0.0;
  return stats_map(assignment.count, std::isfinite(min) ? min : 0.0, max, mean);
}

RunnerSet runners(const AlgorithmEntry&) {
  class Run final : public StoredAssignmentAlgorithm {
   public:
    void compute(const ProjectedGraph& graph) override {
      stats_ = conductance::compute(graph, property_);
    }
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::community::conductance
