#include "algorithms/paths/bfs.h"

#include <memory>

#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::bfs {

namespace {


class Run final : public TreePathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { tree = search(graph, config_); }

 private:
  BfsConfig config_;
};

}  // namespace

BfsConfig parse_config(const ConfigMap& config) {
  return read_tree_search_config<BfsConfig>(config);
}

SearchTree search(const ProjectedGraph& graph, const BfsConfig& config) {
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = config.source_node_id;
  if (source >= n || !graph.contains_node(source)) {
    SearchTree none;
    none.source = source;
    return none;
  }
  TreeSearchState state(n, source);
  std::vector<std::int32_t>& depth = state.depth;
  std::vector<std::uint32_t>& parent = state.parent;
  std::vector<std::uint64_t>& parent_rel = state.parent_relationship;
  std::vector<std::uint64_t>& discovery = state.discovery;
  std::vector<std::uint64_t> frontier{source};
  std::vector<std::uint64_t> next;
  const std::optional<std::uint64_t> target = config.target_node_id;
  bool found = target && *target == source;
  while (!frontier.empty() && !found) {
    if (config.max_depth &&
        static_cast<std::uint64_t>(depth[frontier.front()]) >= *config.max_depth) {
      break;
    }
    check_algorithm_limits();
    for (const std::uint64_t u : frontier) {
      const std::int32_t du = depth[u];
      for_each_out(graph, u, true, [&](std::uint64_t w, std::uint64_t rel, double) {
        if (found || w >= n || depth[w] >= 0) return;
        depth[w] = du + 1;
        parent[w] = static_cast<std::uint32_t>(u);
        parent_rel[w] = rel;
        next.push_back(w);
        discovery.push_back(w);
        if (target && w == *target) found = true;
      });
      if (found) break;
    }
    frontier.swap(next);
    next.clear();
  }
  return std::move(state).finish(source, target);
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const BfsConfig& config) {
  return tree_paths(search(graph, config), true);
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::bfs
