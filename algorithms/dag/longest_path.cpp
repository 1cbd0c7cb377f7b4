#include "algorithms/dag/longest_path.h"

#include <limits>
#include <memory>

#include "algorithms/dag/kahn.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms::longest_path {

namespace {

class Run final : public NodeScoreAlgorithm {
 public:
  void compute(const ProjectedGraph& graph) override { scores = longest_path::compute(graph); }
};

}  // namespace

std::vector<double> compute(const ProjectedGraph& graph) {
  const std::uint64_t n = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  cypher::eval::MemoryCharge charge;
  if (nodes.empty()) {
    return checked_buffer<double>(n, std::numeric_limits<double>::quiet_NaN(), charge);
  }
  check_algorithm_limits();
  std::vector<std::uint64_t> order;
  order.reserve(nodes.size());
  kahn_order(graph, nodes, charge, /*raw=*/true, [&](std::uint64_t u) { order.push_back(u); });
  if (order.size() < nodes.size()) throw cycle_error("longestPath", order.size(), nodes.size());
  check_algorithm_limits();
  std::vector<std::uint8_t> in_projection = checked_buffer<std::uint8_t>(n, 0, charge);
  for (const std::uint64_t u : nodes) in_projection[u] = 1;
  std::vector<double> longest = checked_buffer<double>(n, 0.0, charge);
  const bool unweighted = graph.is_unweighted();
  for (const std::uint64_t u : order) {
    const double c = longest[u];
    for_each_out(graph, u, unweighted, [&](std::uint64_t w, std::uint64_t, double x) {
      if (w >= n || in_projection[w] == 0) return;
      if (c + x > longest[w]) longest[w] = c + x;
    });
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (in_projection[i] == 0) longest[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return longest;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::longest_path
