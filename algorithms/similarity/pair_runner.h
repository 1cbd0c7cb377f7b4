// The runs of an algorithm whose answer is a list of scored node pairs, on the algorithm frame: a
// live run (projection settings, the algorithm's own settings, write refused right after them, the
// clock, the statement's snapshot, the view, the computation, the clock, then the pair rows or the
// statistics row) and a projection run (own settings, clock, computation, rows). Pairs are not node
// properties, so write mode never writes: "writeProperty is required for .write mode" without a
// writeProperty, else "this algorithm's output cannot be written back as a node property".
//
// An algorithm supplies a type with
//   struct Settings;                                            // its own settings
//   static Settings parse(const ConfigMap&);                    // throws ConfigError/AlgorithmError
//   static std::vector<ScoredPair> compute(const ProjectedGraph&, const Settings&);
// and, when it applies the orientation setting to the neighbour lists itself,
//   static constexpr bool kOrientsItself = true;                // the live view stays NATURAL
#pragma once

#include <memory>
#include <vector>

#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms::similarity {

template <class Algorithm>
concept ScoredPairAlgorithm = requires(const ConfigMap& config, const ProjectedGraph& graph,
                                       const typename Algorithm::Settings& settings) {
  { Algorithm::parse(config) } -> std::same_as<typename Algorithm::Settings>;
  { Algorithm::compute(graph, settings) } -> std::same_as<std::vector<ScoredPair>>;
};

template <class Algorithm>
constexpr bool orients_itself() {
  if constexpr (requires { Algorithm::kOrientsItself; }) return Algorithm::kOrientsItself;
  return false;
}

template <ScoredPairAlgorithm Algorithm>
class PairRun final : public PairAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { settings_ = Algorithm::parse(config); }
  Orientation view_orientation(Orientation requested) const override {
    return orients_itself<Algorithm>() ? Orientation::Natural : requested;
  }
  void compute(const ProjectedGraph& graph) override { pairs = Algorithm::compute(graph, settings_); }

 private:
  typename Algorithm::Settings settings_{};
};

// The five runners of `Algorithm`, a new run per call.
template <ScoredPairAlgorithm Algorithm>
RunnerSet pair_runners() {
  return frame_runners([] { return std::make_unique<PairRun<Algorithm>>(); });
}

}  // namespace lumivale::algorithms::similarity
