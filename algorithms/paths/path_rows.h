// The result of every path algorithm: a list of paths, each with its cost at every node, turned into
// stream rows (only the requested columns built, list order kept) and a stats row. Path results are
// never written back. Also the source and target settings most path algorithms share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms {

struct PathRecord {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double total_cost = 0;
  std::vector<std::uint64_t> node_ids;  // source first, target last
  std::vector<std::uint64_t> edge_ids;  // one fewer than node_ids
  std::vector<double> costs;            // cumulative, one per node, the first 0.0
};

// One row per path in list order, the six stream columns in their fixed order.
AlgorithmOutput stream_path_rows(const std::vector<PathRecord>& paths,
                                 const RequestedColumns& requested);
StatsMap path_stats_map(std::uint64_t path_count);
AlgorithmOutput path_stats_row(std::uint64_t path_count, double compute_millis);

struct SourceTarget {
  std::uint64_t source = 0;
  std::optional<std::uint64_t> target;
};

// "sourceNodeId" is required and must be an Integer (null is a wrong type); an optional
// "targetNodeId" absent or null means none; a required one must be present and an Integer. Ids are
// taken bit for bit, so a negative id names no node.
SourceTarget read_source_target(const ConfigMap& config, bool target_required);

// "maxDepth": absent or negative means no cap.
std::optional<std::uint64_t> read_max_depth(const ConfigMap& config);

// The settings of the hop-counting tree searches (BFS, DFS): the source, an optional target and
// the depth cap, into a config with the fields `source_node_id`, `target_node_id`, `max_depth`.
template <class Config>
Config read_tree_search_config(const ConfigMap& config) {
  const SourceTarget ids = read_source_target(config, false);
  Config out;
  out.source_node_id = ids.source;
  out.target_node_id = ids.target;
  out.max_depth = read_max_depth(config);
  return out;
}

// A run whose result is a list of paths.
class PathAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return false; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override {
    return stream_path_rows(paths, requested);
  }
  AlgorithmOutput stats_row(double compute_millis) override {
    return path_stats_row(paths.size(), compute_millis);
  }

 protected:
  std::vector<PathRecord> paths;
};

// The result of a search that costs hops: the reached nodes in row order with their depths and
// the relationships they were reached by. Paths are built from it only for the rows that ask for
// their lists.
struct SearchTree {
  std::uint64_t source = 0;
  std::vector<std::uint64_t> targets;  // in row order
  std::vector<std::int32_t> depth;     // per node id, -1 = not reached
  std::vector<std::uint32_t> parent;   // per node id, all bits set = none
  std::vector<std::uint64_t> parent_relationship;
};

// One PathRecord per target; without `lists` only source, target and total cost are filled.
std::vector<PathRecord> tree_paths(const SearchTree& tree, bool lists);

// A run whose result is a search tree.
class TreePathAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return false; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override;
  AlgorithmOutput stats_row(double compute_millis) override {
    return path_stats_row(tree.targets.size(), compute_millis);
  }

 protected:
  SearchTree tree;
};

// Reports a path of `nodes` nodes built on this thread: the limits are checked once every million
// nodes the paths built hold, so that the memory limit ends a run making very many long paths.
void count_path_nodes(std::size_t nodes);

// Appends the path to `target` following `parent` / `parent_relationship` back to `source`, the
// costs from `cost_at`; nothing when the chain breaks before the source.
template <class Parent, class ParentRelationship, class CostAt>
void append_path(std::vector<PathRecord>& out, std::uint64_t source, std::uint64_t target,
                 const Parent& parent, const ParentRelationship& parent_relationship,
                 const CostAt& cost_at, std::uint64_t none) {
  PathRecord record;
  record.source = source;
  record.target = target;
  std::uint64_t at = target;
  while (true) {
    record.node_ids.push_back(at);
    record.costs.push_back(cost_at(at));
    if (at == source) break;
    const std::uint64_t up = parent(at);
    if (up == none) return;
    record.edge_ids.push_back(parent_relationship(at));
    at = up;
  }
  std::reverse(record.node_ids.begin(), record.node_ids.end());
  std::reverse(record.edge_ids.begin(), record.edge_ids.end());
  std::reverse(record.costs.begin(), record.costs.end());
  record.total_cost = record.costs.back();
  count_path_nodes(record.node_ids.size());
  out.push_back(std::move(record));
}

// What a tree search keeps per node id while it runs, charged to the statement: depth (-1 = not
// reached), the parent and the relationship it was reached by; and the reached nodes in order,
// the source first.
struct TreeSearchState {
  explicit TreeSearchState(std::uint64_t node_bound, std::uint64_t source);
  // The search tree: the target when one is given and was reached, else every node reached
  // after the source, in the order reached.
  SearchTree finish(std::uint64_t source, const std::optional<std::uint64_t>& target) &&;

  cypher::eval::MemoryCharge charge;
  std::vector<std::int32_t> depth;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint64_t> parent_relationship;
  std::vector<std::uint64_t> discovery;
};

}  // namespace lumivale::algorithms
