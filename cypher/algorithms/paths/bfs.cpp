#include "cypher/algorithms/paths/bfs.h"

#include <limits>
#include <memory>

#include "cypher/algorithms/framework/limits.h"
#include "cypher/algorithms/paths/path_common.h"

namespace lumivale::cypher::algorithms::bfs {

namespace {

constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNoRelationship = std::numeric_limits<std::uint64_t>::max();

class Run final : public TreePathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { tree = search(graph, config_); }

 private:
  BfsConfig config_;
};

}  // namespace

BfsConfig parse_config(const ConfigMap& config) {
  const SourceTarget ids = read_source_target(config, false);
  BfsConfig out;
  out.source_node_id = ids.source;
  out.target_node_id = ids.target;
  out.max_depth = read_max_depth(config);
  return out;
}

SearchTree search(const ProjectedGraph& graph, const BfsConfig& config) {
  SearchTree tree;
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = config.source_node_id;
  tree.source = source;
  if (source >= n || !graph.contains_node(source)) return tree;
  eval::MemoryCharge charge;
  std::vector<std::int32_t> depth = checked_buffer<std::int32_t>(n, -1, charge);
  std::vector<std::uint32_t> parent = checked_buffer<std::uint32_t>(n, kNoParent, charge);
  std::vector<std::uint64_t> parent_rel = checked_buffer<std::uint64_t>(n, kNoRelationship, charge);
  depth[source] = 0;
  std::vector<std::uint64_t> frontier{source};
  std::vector<std::uint64_t> next;
  std::vector<std::uint64_t> discovery{source};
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
  if (target) {
    if (*target < n && depth[*target] >= 0) tree.targets.push_back(*target);
  } else {
    tree.targets.assign(discovery.begin() + 1, discovery.end());
  }
  tree.depth = std::move(depth);
  tree.parent = std::move(parent);
  tree.parent_relationship = std::move(parent_rel);
  return tree;
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const BfsConfig& config) {
  return tree_paths(search(graph, config), true);
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::cypher::algorithms::bfs
