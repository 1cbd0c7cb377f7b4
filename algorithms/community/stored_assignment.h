// What the scores of a stored community assignment share: the communityProperty setting, the
// communities that the nodes' values of that property name, the one pass over the projection's
// relationships that both scores read, and the statistics-only modes (stream answers no rows,
// stats one row, write refuses before anything is read).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/rows.h"
#include "algorithms/framework/runner_frame.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms::community {

inline constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

// The text of "communityProperty" (an empty one accepted). Absent: InvalidConfig
// "communityProperty is required"; any other value, null included, the wrong-type text.
std::string parse_community_property(const ConfigMap& config);

struct CommunityAssignment {
  // The projection's nodes in ascending id, read once for both passes.
  std::vector<std::uint64_t> nodes;
  // Indexed by node id below the projection's bound; kNoIndex outside the projection.
  std::vector<std::uint32_t> community_of;
  // Communities are numbered 0 .. count - 1 in the order their values are first met.
  std::uint32_t count = 0;
};

// Walks the projection's nodes in ascending id. Two nodes share a community exactly when their
// values are equal and of the same kind among Boolean, Integer, Float (by bit pattern, so 0.0 and
// -0.0 differ) and String; a node without such a value (none, null, any other kind, a failed
// read) is a community of its own. Never fails.
CommunityAssignment assign_communities(const ProjectedGraph& graph, const std::string& property,
                                       cypher::eval::MemoryCharge& charge);

// Per community, from the projection's out-visits (1.0 each when unweighted, else the weight; a
// missing weight reads 1.0): every visit u -> v between nodes of the assignment puts half its
// weight on each end's volume and into the half volume, and into `shared` of both ends'
// communities when they differ (the cut), or, with `count_inside`, once into `shared` when they
// are the same (the weight inside). One pass in node order, so the figures are the same for any
// number of workers, exact for unit weights.
struct CommunitySums {
  std::vector<double> volume;
  std::vector<double> shared;
  double half_volume = 0.0;
};
CommunitySums community_sums(const ProjectedGraph& graph, const CommunityAssignment& assignment,
                             bool count_inside, cypher::eval::MemoryCharge& charge);

// The statistics map with computeMillis set, its cells in ascending key order, no column names.
AlgorithmOutput graph_stats_row(StatsMap map, double compute_millis);

// A score of a stored assignment: reads communityProperty, answers one statistics map, never
// writes.
class StoredAssignmentAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return false; }
  void read_settings(const ConfigMap& config) override {
    property_ = parse_community_property(config);
  }
  AlgorithmOutput stream_rows(const RequestedColumns&) override { return {}; }
  AlgorithmOutput stats_row(double compute_millis) override {
    return graph_stats_row(stats_, compute_millis);
  }

 protected:
  std::string property_;
  StatsMap stats_;
};

}  // namespace lumivale::algorithms::community
