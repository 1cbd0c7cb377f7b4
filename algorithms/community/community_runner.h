// The run of a community algorithm on the algorithm frame: the frame's live and projection runs
// with a computation that answers a CommunityResult, and the community rows of each mode.
#pragma once

#include <memory>

#include <cstdint>

#include "algorithms/community/community_result.h"
#include "algorithms/community/multi_level.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms::community {

class CommunityAlgorithm : public RunAlgorithm {
 public:
  // Whether a community id is the id of one of its nodes (else a figure of its own, as a core
  // value is).
  virtual bool communities_name_nodes() const { return true; }
  bool writable() const override { return true; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override {
    return community_stream_rows(result.assignment, requested);
  }
  AlgorithmOutput stats_row(double compute_millis) override {
    return community_stats_row(result, compute_millis);
  }
  WriteCounts write_back(const WriteTarget& target, std::string_view property) override {
    return write_node_communities(result.assignment, target, property, communities_name_nodes());
  }
  AlgorithmOutput write_row(double compute_millis, double write_millis,
                            const WriteCounts& counts) override {
    return community_write_row(result, compute_millis, write_millis, counts);
  }

 protected:
  CommunityResult result;
};

// The runners of a community algorithm computed by `Compute`, which reads no settings of its own
// (the projection settings are the frame's); `NamesNodes` as communities_name_nodes.
template <CommunityResult (*Compute)(const ProjectedGraph&), bool NamesNodes = true>
RunnerSet community_runners() {
  class Run final : public CommunityAlgorithm {
   public:
    bool communities_name_nodes() const override { return NamesNodes; }
    void compute(const ProjectedGraph& graph) override { result = Compute(graph); }
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

// The same for a multi-level algorithm: maxLevels and maxIterations are read, then passed on.
template <CommunityResult (*Compute)(const ProjectedGraph&, std::int64_t, std::int64_t)>
RunnerSet multi_level_runners() {
  class Run final : public CommunityAlgorithm {
   public:
    void read_settings(const ConfigMap& config) override { config_ = MultiLevelConfig::parse(config); }
    void compute(const ProjectedGraph& graph) override {
      result = Compute(graph, config_.max_levels, config_.max_iterations);
    }

   private:
    MultiLevelConfig config_;
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::community
