#include "algorithms/community/modularity.h"

#include <memory>

#include "algorithms/community/stored_assignment.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::modularity {

using cypher::CypherValue;

StatsMap compute(const ProjectedGraph& graph, const std::string& property) {
  StatsMap stats;
  if (graph.node_count() == 0) {
    stats.emplace("modularity", CypherValue::floating(0.0));
    stats.emplace("communityCount", CypherValue::integer(0));
    return stats;
  }
  cypher::eval::MemoryCharge charge;
  const CommunityAssignment assignment = assign_communities(graph, property, charge);
  check_algorithm_limits();
  const CommunitySums sums = community_sums(graph, assignment, true, charge);
  const double m = sums.half_volume;
  double q = 0.0;
  // A NaN m is not at most 0 and reaches the formula.
  if (!(m <= 0.0)) {
    for (std::uint32_t c = 0; c < assignment.count; ++c) {
      const double share = sums.volume[c] / (2.0 * m);
      q += sums.shared[c] / m - share * share;
    }
  }
  stats.emplace("modularity", CypherValue::floating(q));
  stats.emplace("communityCount", CypherValue::integer(assignment.count));
  return stats;
}

RunnerSet runners(const AlgorithmEntry&) {
  class Run final : public StoredAssignmentAlgorithm {
   public:
    void compute(const ProjectedGraph& graph) override {
      stats_ = modularity::compute(graph, property_);
    }
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::community::modularity
