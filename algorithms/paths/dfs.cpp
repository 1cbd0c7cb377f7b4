#include "algorithms/paths/dfs.h"

#include <memory>
#include <utility>

#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::dfs {

namespace {


class Run final : public TreePathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { tree = search(graph, config_); }

 private:
  DfsConfig config_;
};

// A node on the current path with a copy of its outgoing list and where the walk over it stands.
struct Frame {
  std::uint64_t node;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;  // (neighbour, relationship)
  std::size_t cursor = 0;
};

Frame frame_of(const ProjectedGraph& graph, std::uint64_t node) {
  Frame frame{node, {}, 0};
  for_each_out(graph, node, true, [&](std::uint64_t w, std::uint64_t rel, double) {
    frame.out.emplace_back(w, rel);
  });
  return frame;
}

}  // namespace

DfsConfig parse_config(const ConfigMap& config) {
  return read_tree_search_config<DfsConfig>(config);
}

SearchTree search(const ProjectedGraph& graph, const DfsConfig& config) {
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
  const std::optional<std::uint64_t> target = config.target_node_id;
  bool found = target && *target == source;
  std::vector<Frame> stack;
  if (!found) stack.push_back(frame_of(graph, source));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.cursor == top.out.size()) {
      stack.pop_back();
      continue;
    }
    const auto [w, rel] = top.out[top.cursor++];
    if (w >= n || depth[w] >= 0) continue;
    const std::int64_t d = std::int64_t{depth[top.node]} + 1;
    if (config.max_depth && static_cast<std::uint64_t>(d) > *config.max_depth) continue;
    depth[w] = static_cast<std::int32_t>(d);
    parent[w] = static_cast<std::uint32_t>(top.node);
    parent_rel[w] = rel;
    discovery.push_back(w);
    if (target && w == *target) {
      found = true;
      break;
    }
    check_algorithm_limits();
    stack.push_back(frame_of(graph, w));
  }
  return std::move(state).finish(source, target);
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const DfsConfig& config) {
  return tree_paths(search(graph, config), true);
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::dfs
