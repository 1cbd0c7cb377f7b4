#include "algorithms/paths/dijkstra.h"

#include <cmath>
#include <limits>
#include <memory>

#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::dijkstra {

namespace {

constexpr std::uint32_t kNoPred = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { paths = dijkstra::compute(graph, config_); }

 private:
  DijkstraConfig config_;
};

}  // namespace

DijkstraConfig parse_config(const ConfigMap& config) {
  const SourceTarget ids = read_source_target(config, false);
  return DijkstraConfig{ids.source, ids.target};
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const DijkstraConfig& config) {
  std::vector<PathRecord> paths;
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = config.source_node_id;
  if (source >= n || !graph.contains_node(source)) return paths;
  cypher::eval::MemoryCharge charge;
  std::vector<double> dist = checked_buffer<double>(n, kInf, charge);
  std::vector<std::uint32_t> pred = checked_buffer<std::uint32_t>(n, kNoPred, charge);
  std::vector<std::uint64_t> pred_rel = checked_buffer<std::uint64_t>(n, kNone, charge);
  const std::optional<std::uint64_t> target = config.target_node_id;
  const bool unweighted = graph.is_unweighted();
  CostHeap heap;
  dist[source] = 0.0;
  heap.push(0.0, source);
  std::optional<double> negative;
  while (!heap.empty()) {
    const HeapEntry top = heap.pop();
    const double d = top.cost;
    const std::uint64_t u = top.node;
    if (d > dist[u]) continue;
    if (target && u == *target) break;
    check_algorithm_limits();
    const auto relax = [&](std::uint64_t v, std::uint64_t rel, double w) {
      if (negative) return;
      if (0.0 > w) {
        negative = w;
        return;
      }
      if (v >= n) return;
      const double candidate = d + w;
      if (dist[v] > candidate) {
        dist[v] = candidate;
        pred[v] = static_cast<std::uint32_t>(u);
        pred_rel[v] = rel;
        heap.push(candidate, v);
      }
    };
    for_each_out(graph, u, unweighted, relax);
    if (negative) throw negative_weight_error("Dijkstra", *negative);
  }
  const auto parent_of = [&](std::uint64_t v) {
    return pred[v] == kNoPred ? kNone : std::uint64_t{pred[v]};
  };
  const auto rel_of = [&](std::uint64_t v) { return pred_rel[v]; };
  const auto cost_of = [&](std::uint64_t v) { return dist[v]; };
  if (target) {
    if (*target < n && std::isfinite(dist[*target])) {
      append_path(paths, source, *target, parent_of, rel_of, cost_of, kNone);
    }
    return paths;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i == source || !std::isfinite(dist[i])) continue;
    append_path(paths, source, i, parent_of, rel_of, cost_of, kNone);
  }
  return paths;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::dijkstra
