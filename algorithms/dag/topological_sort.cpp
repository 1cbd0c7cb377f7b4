#include "algorithms/dag/topological_sort.h"

#include <limits>
#include <memory>
#include <string>

#include "algorithms/dag/kahn.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms::topological_sort {

namespace {

class Run final : public NodeScoreAlgorithm {
 public:
  void compute(const ProjectedGraph& graph) override { scores = topological_sort::compute(graph); }
};

}  // namespace

std::vector<double> compute(const ProjectedGraph& graph) {
  const std::uint64_t n = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  cypher::eval::MemoryCharge charge;
  std::vector<double> position =
      checked_buffer<double>(n, std::numeric_limits<double>::quiet_NaN(), charge);
  if (nodes.empty()) return position;
  check_algorithm_limits();
  std::uint64_t ordered = 0;
  kahn_order(graph, nodes, charge, /*raw=*/true, [&](std::uint64_t u) {
    check_algorithm_limits();
    position[u] = static_cast<double>(ordered++);
  });
  if (ordered < nodes.size()) throw cycle_error("topologicalSort", ordered, nodes.size());
  return position;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::topological_sort
