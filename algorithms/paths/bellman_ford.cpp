#include "algorithms/paths/bellman_ford.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::bellman_ford {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kUnreached = ~std::uint32_t{0};

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { paths = bellman_ford::compute(graph, config_); }

 private:
  BellmanFordConfig config_;
};

// A first-in first-out queue of node ids that grows only as far as it is filled (each node waits
// in it at most once, so it never holds more than the node-id bound).
class Worklist {
 public:
  explicit Worklist(cypher::eval::MemoryCharge& charge) : charge_(charge) { grow(); }
  bool empty() const { return size_ == 0; }
  void push(std::uint32_t node) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) & (slots_.size() - 1)] = node;
    ++size_;
  }
  std::uint32_t pop() {
    const std::uint32_t node = slots_[head_];
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return node;
  }

 private:
  void grow() {
    const std::size_t capacity = slots_.empty() ? 256 : slots_.size() * 2;
    checked_buffer_size(capacity - slots_.size(), sizeof(std::uint32_t), charge_);
    std::vector<std::uint32_t> next(capacity);
    for (std::size_t i = 0; i < size_; ++i) next[i] = slots_[(head_ + i) & (slots_.size() - 1)];
    slots_.swap(next);
    head_ = 0;
  }
  cypher::eval::MemoryCharge& charge_;
  std::vector<std::uint32_t> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

SearchState fresh_state(std::uint64_t n, std::uint64_t source, cypher::eval::MemoryCharge& charge) {
  SearchState state;
  state.source = source;
  state.dist = checked_buffer<double>(n, kInf, charge);
  state.parent = checked_buffer<std::uint32_t>(n, kNoParent, charge);
  state.parent_relationship = checked_buffer<std::uint64_t>(n, kNoRelationship, charge);
  state.dist[source] = 0.0;
  return state;
}

// Calls visit(neighbour, relationship) for every neighbour below `n` of `node`: from the stored
// list when `raw` (none offered: no neighbours), else from the projection's visitor.
template <class Visit>
void hop_neighbours(const ProjectedGraph& graph, std::uint64_t node, bool raw, std::uint64_t n,
                    const Visit& visit) {
  if (raw) {
    const auto list = graph.raw_out_adjacency(node);
    if (!list) return;
    for (const core::AdjEntry& e : *list) {
      if (e.neighbor_id < n) visit(std::uint64_t{e.neighbor_id}, std::uint64_t{e.edge_id});
    }
    return;
  }
  graph.for_each_out_edge(node, [&](std::uint64_t v, std::uint64_t rel, double) {
    if (v < n) visit(v, rel);
  });
}

}  // namespace

BellmanFordConfig parse_config(const ConfigMap& config) {
  const SourceTarget ids = read_source_target(config, false);
  return BellmanFordConfig{ids.source, ids.target};
}

void build_path(const SearchState& state, std::uint64_t target, std::vector<PathRecord>& out) {
  if (target >= state.dist.size() || !std::isfinite(state.dist[target])) return;
  append_path(
      out, state.source, target,
      [&](std::uint64_t v) {
        return state.parent[v] == kNoParent ? kNoRelationship : std::uint64_t{state.parent[v]};
      },
      [&](std::uint64_t v) { return state.parent_relationship[v]; },
      [&](std::uint64_t v) { return state.dist[v]; }, kNoRelationship);
}

std::vector<PathRecord> collect_paths(const SearchState& state,
                                      const std::optional<std::uint64_t>& target) {
  std::vector<PathRecord> paths;
  if (target) {
    build_path(state, *target, paths);
    return paths;
  }
  for (std::uint64_t i = 0; i < state.dist.size(); ++i) {
    if (i != state.source && std::isfinite(state.dist[i])) build_path(state, i, paths);
  }
  return paths;
}

std::vector<PathRecord> hop_count_search(const ProjectedGraph& graph, std::uint64_t source,
                                         const std::optional<std::uint64_t>& target) {
  const std::uint64_t n = graph.node_id_bound();
  const std::size_t room = static_cast<std::size_t>(std::max<std::uint64_t>(256, n >> 4));
  std::vector<std::uint64_t> frontier;
  std::vector<std::uint64_t> next;
  frontier.reserve(room);
  next.reserve(room);
  frontier.push_back(source);
  cypher::eval::MemoryCharge charge;
  std::vector<PathRecord> paths;
  if (!target) {
    // Every reachable node is expanded: one compressed copy of the lists, in the order the
    // projection visits them (the stored order where the stored lists are read), costs less than
    // asking for each node's list.
    const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true});
    const CsrView& csr = *snapshot.out();
    std::vector<std::uint32_t> level = checked_buffer<std::uint32_t>(n, kUnreached, charge);
    level[source] = 0;
    std::uint32_t depth = 0;
    while (!frontier.empty()) {
      check_algorithm_limits();
      if (depth != kUnreached - 1) ++depth;
      for (const std::uint64_t u : frontier) {
        for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1]; ++e) {
          const std::uint64_t v = csr.neighbours[e];
          if (v >= n || level[v] != kUnreached) continue;
          level[v] = depth;
          next.push_back(v);
        }
      }
      frontier.swap(next);
      next.clear();
    }
    for (std::uint64_t v = 0; v < n; ++v) {
      if (v == source || level[v] == kUnreached) continue;
      paths.push_back({source, v, static_cast<double>(level[v]), {}, {}, {}});
    }
    return paths;
  }
  // Whether the stored lists are read is settled once, by what the source is offered.
  const bool raw = graph.raw_out_adjacency(source).has_value();
  SearchState state = fresh_state(n, source, charge);
  double depth = 0.0;
  const std::uint64_t goal = *target;
  bool reached = goal < n && goal == source;
  // Nothing below changes once the target's level is done: its path is already fixed.
  while (!frontier.empty() && !reached) {
    check_algorithm_limits();
    depth += 1.0;
    for (const std::uint64_t u : frontier) {
      hop_neighbours(graph, u, raw, n, [&](std::uint64_t v, std::uint64_t rel) {
        if (state.dist[v] != kInf) return;
        state.dist[v] = depth;
        state.parent[v] = static_cast<std::uint32_t>(u);
        state.parent_relationship[v] = rel;
        next.push_back(v);
        if (v == goal) reached = true;
      });
    }
    frontier.swap(next);
    next.clear();
  }
  build_path(state, goal, paths);
  return paths;
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const BellmanFordConfig& config) {
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = config.source_node_id;
  if (source >= n || !graph.contains_node(source)) return {};
  if (graph.is_unweighted()) return hop_count_search(graph, source, config.target_node_id);
  const std::uint32_t threshold = static_cast<std::uint32_t>(graph.node_ids().size());
  cypher::eval::MemoryCharge charge;
  SearchState state = fresh_state(n, source, charge);
  std::vector<std::uint32_t> relax_count = checked_buffer<std::uint32_t>(n, 0, charge);
  std::vector<std::uint8_t> in_queue = checked_buffer<std::uint8_t>(n, 0, charge);
  std::vector<double>& dist = state.dist;
  Worklist worklist(charge);
  worklist.push(static_cast<std::uint32_t>(source));
  in_queue[source] = 1;
  std::optional<std::uint64_t> cycle_at;
  // A node may be taken many times: its relationships and weights are read once, into a
  // compressed copy in the projection's visit order.
  const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = true});
  const CsrView& csr = *snapshot.out();
  while (!worklist.empty()) {
    const std::uint32_t u = worklist.pop();
    in_queue[u] = 0;
    check_algorithm_limits();
    const double d = dist[u];
    for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1] && !cycle_at; ++e) {
      const std::uint64_t v = csr.neighbours[e];
      if (v >= n) continue;
      const double candidate = d + csr.weights[e];
      if (!(dist[v] > candidate)) continue;
      dist[v] = candidate;
      state.parent[v] = u;
      state.parent_relationship[v] = csr.relationship_ids[e];
      if (relax_count[v] != ~std::uint32_t{0}) ++relax_count[v];
      if (relax_count[v] >= threshold) {
        cycle_at = v;
        break;
      }
      if (in_queue[v] == 0) {
        in_queue[v] = 1;
        worklist.push(static_cast<std::uint32_t>(v));
      }
    }
    if (cycle_at) {
      throw AlgorithmError::other("negative cycle reachable from source (node " +
                                  std::to_string(*cycle_at) + " relaxed " +
                                  std::to_string(relax_count[*cycle_at]) + " times)");
    }
  }
  return collect_paths(state, config.target_node_id);
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::bellman_ford
