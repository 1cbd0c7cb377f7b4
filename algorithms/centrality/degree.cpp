#include "algorithms/centrality/degree.h"

#include <tbb/blocked_range.h>

#include "core/graph/parallel_jobs.h"
#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality::degree {

std::vector<double> compute(const ProjectedGraph& graph) {
  const std::uint64_t bound = graph.node_id_bound();
  check_algorithm_limits();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  cypher::eval::MemoryCharge charge;
  std::vector<double> scores = checked_buffer<double>(bound, kNoScore, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, ids.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i)
                          scores[ids[i]] = static_cast<double>(graph.out_degree(ids[i]));
                      });
  return scores;
}

namespace {

struct Degree {
  struct Config {};
  // Nothing of its own to read: the frame's projection settings are all it takes.
  static Config parse_config(const ConfigMap&) { return {}; }
  static std::vector<double> compute(const ProjectedGraph& graph, const Config&) {
    return degree::compute(graph);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return score_runners<Degree>(); }

}  // namespace lumivale::algorithms::centrality::degree
