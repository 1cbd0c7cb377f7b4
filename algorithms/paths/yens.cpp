#include "algorithms/paths/yens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::yens {

namespace {

constexpr std::uint32_t kNoPred = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
// What a candidate path holds per node: its node id, relationship id and cost, and the node id
// again in the set of paths seen.
constexpr std::size_t kCandidateBytesPerNode = 4 * sizeof(std::uint64_t);
// And once per path: the record, its place in the store and the candidate heap, the set entry.
constexpr std::size_t kCandidateBytes =
    sizeof(PathRecord) + sizeof(std::optional<PathRecord>) + 16 + 64;

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { paths = k_shortest_paths(graph, config_); }

 private:
  YensConfig config_;
};

struct NodeSequenceHash {
  std::size_t operator()(const std::vector<std::uint64_t>& ids) const {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint64_t id : ids) {
      h ^= id + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

// The arrays of one search, kept between the searches of a run and put back through the nodes
// each search touched.
class Scratch {
 public:
  explicit Scratch(std::uint64_t n)
      : dist_(checked_buffer<double>(n, kInf, charge_)),
        pred_(checked_buffer<std::uint32_t>(n, kNoPred, charge_)),
        pred_rel_(checked_buffer<std::uint64_t>(n, kNone, charge_)) {}

  // Over the lists of `csr`, in the projection's visit order (weights empty: every one 1.0).
  std::optional<PathRecord> search(const CsrView& csr, std::uint64_t source, std::uint64_t target,
                                   const Restrictions& restrictions);

 private:
  void reset() {
    for (const std::uint64_t v : touched_) {
      dist_[v] = kInf;
      pred_[v] = kNoPred;
      pred_rel_[v] = kNone;
    }
    touched_.clear();
    heap_.clear();
  }
  cypher::eval::MemoryCharge charge_;
  std::vector<double> dist_;
  std::vector<std::uint32_t> pred_;
  std::vector<std::uint64_t> pred_rel_;
  std::vector<std::uint64_t> touched_;
  CostHeap heap_;
};

std::optional<PathRecord> Scratch::search(const CsrView& csr, std::uint64_t source,
                                          std::uint64_t target,
                                          const Restrictions& restrictions) {
  reset();
  const std::uint64_t n = dist_.size();
  if (source >= n) return std::nullopt;
  const std::vector<std::uint8_t>& blocked = restrictions.blocked;
  const std::unordered_set<std::uint64_t>& removed = restrictions.removed_next;
  const bool restricted = !removed.empty();
  const bool weighted = !csr.weights.empty();
  dist_[source] = 0.0;
  touched_.push_back(source);
  heap_.push(0.0, source);
  while (!heap_.empty()) {
    const HeapEntry top = heap_.pop();
    const double c = top.cost;
    const std::uint64_t u = top.node;
    if (dist_[u] < c) continue;
    if (u == target) break;
    check_algorithm_limits();
    for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1]; ++e) {
      const double w = weighted ? csr.weights[e] : 1.0;
      // Before the skips: a negative weight fails also on a closed step.
      if (w < 0.0) throw negative_weight_error("Yen's", w);
      const std::uint64_t v = csr.neighbours[e];
      if (v >= n || blocked[v] != 0 || (restricted && u == source && removed.contains(v))) continue;
      const double candidate = c + w;
      if (!(dist_[v] > candidate)) continue;
      if (dist_[v] == kInf) touched_.push_back(v);
      dist_[v] = candidate;
      pred_[v] = static_cast<std::uint32_t>(u);
      pred_rel_[v] = csr.relationship_ids[e];
      heap_.push(candidate, v);
    }
  }
  if (target >= n || !std::isfinite(dist_[target])) return std::nullopt;
  std::vector<PathRecord> out;
  append_path(
      out, source, target,
      [&](std::uint64_t v) { return pred_[v] == kNoPred ? kNone : std::uint64_t{pred_[v]}; },
      [&](std::uint64_t v) { return pred_rel_[v]; }, [&](std::uint64_t v) { return dist_[v]; },
      kNone);
  if (out.empty()) return std::nullopt;
  return std::move(out.front());
}

}  // namespace

YensConfig parse_config(const ConfigMap& config) {
  if (config_find(config, "sourceNodeId") == nullptr) {
    throw AlgorithmError::invalid_config("sourceNodeId is required");
  }
  if (config_find(config, "targetNodeId") == nullptr) {
    throw AlgorithmError::invalid_config("targetNodeId is required");
  }
  YensConfig out;
  out.source_node_id = config_get_int(config, "sourceNodeId", 0);
  out.target_node_id = config_get_int(config, "targetNodeId", 0);
  out.k = config_get_int(config, "k", 3);
  if (out.k < 1) throw AlgorithmError::invalid_config("k must be >= 1");
  return out;
}

std::vector<PathRecord> k_shortest_paths(const ProjectedGraph& graph, const YensConfig& config) {
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = static_cast<std::uint64_t>(config.source_node_id);
  const std::uint64_t target = static_cast<std::uint64_t>(config.target_node_id);
  std::vector<PathRecord> accepted;
  if (source >= n || target >= n) return accepted;
  if (source == target) {
    accepted.push_back({source, target, 0.0, {source}, {}, {0.0}});
    return accepted;
  }
  const std::uint64_t k = static_cast<std::uint64_t>(config.k);
  cypher::eval::MemoryCharge charge;
  // Every spur search may read most of the graph: its lists and weights are read once, into a
  // compressed copy in the projection's visit order (the stored order where no filter applies).
  const CsrSnapshot snapshot =
      CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = !graph.is_unweighted()});
  const CsrView& csr = *snapshot.out();
  Scratch scratch(n);
  Restrictions restrictions;
  restrictions.blocked = checked_buffer<std::uint8_t>(n, 0, charge);
  std::optional<PathRecord> first = scratch.search(csr, source, target, restrictions);
  if (!first) return accepted;
  accepted.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, 1024)));
  std::unordered_set<std::vector<std::uint64_t>, NodeSequenceHash> seen;
  seen.insert(first->node_ids);
  accepted.push_back(std::move(*first));
  std::vector<std::optional<PathRecord>> store;
  CostHeap candidates;  // (total cost, index in the store): ties by discovery order
  while (accepted.size() < k) {
    check_algorithm_limits();
    // Copied: accepting a path below may move the accepted list.
    const PathRecord last = accepted.back();
    for (std::size_t i = 0; i + 1 < last.node_ids.size(); ++i) {
      const std::uint64_t spur = last.node_ids[i];
      // Every accepted path through the same first i + 1 nodes closes its next step: all the
      // relationships to that node, not only the one it took, else a parallel relationship
      // gives the spur search an accepted path again and hides the next cheapest one.
      restrictions.removed_next.clear();
      for (const PathRecord& q : accepted) {
        if (q.node_ids.size() <= i + 1) continue;
        if (!std::equal(q.node_ids.begin(), q.node_ids.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        last.node_ids.begin())) {
          continue;
        }
        restrictions.removed_next.insert(q.node_ids[i + 1]);
      }
      for (std::size_t r = 0; r < i; ++r) restrictions.blocked[last.node_ids[r]] = 1;
      std::optional<PathRecord> spur_path = scratch.search(csr, spur, target, restrictions);
      for (std::size_t r = 0; r < i; ++r) restrictions.blocked[last.node_ids[r]] = 0;
      if (!spur_path) continue;
      const double root_cost = last.costs[i];
      // Every candidate is kept until the end (in the store, or accepted) together with its
      // entry in `seen`: its bytes are charged before it is built, so a run whose candidates
      // outgrow the memory limit is refused before they are taken.
      const std::size_t length = i + spur_path->node_ids.size();
      const std::size_t ids_bytes = checked_buffer_size(length, sizeof(std::uint64_t), charge);
      PathRecord candidate;
      candidate.source = source;
      candidate.target = target;
      candidate.node_ids.reserve(length);
      candidate.node_ids.assign(last.node_ids.begin(), last.node_ids.begin() + static_cast<std::ptrdiff_t>(i));
      candidate.node_ids.insert(candidate.node_ids.end(), spur_path->node_ids.begin(), spur_path->node_ids.end());
      if (seen.contains(candidate.node_ids)) {
        charge.sub(ids_bytes);
        continue;
      }
      checked_buffer_size(length, kCandidateBytesPerNode - sizeof(std::uint64_t), charge);
      checked_buffer_size(1, kCandidateBytes, charge);
      candidate.edge_ids.reserve(length);
      candidate.costs.reserve(length);
      candidate.edge_ids.assign(last.edge_ids.begin(), last.edge_ids.begin() + static_cast<std::ptrdiff_t>(i));
      candidate.edge_ids.insert(candidate.edge_ids.end(), spur_path->edge_ids.begin(), spur_path->edge_ids.end());
      candidate.costs.assign(last.costs.begin(), last.costs.begin() + static_cast<std::ptrdiff_t>(i));
      for (const double c : spur_path->costs) candidate.costs.push_back(c + root_cost);
      candidate.total_cost = candidate.costs.back();
      seen.insert(candidate.node_ids);
      candidates.push(candidate.total_cost, store.size());
      store.push_back(std::move(candidate));
    }
    if (candidates.empty()) break;
    const std::uint64_t index = candidates.pop().node;
    accepted.push_back(std::move(*store[index]));
    store[index].reset();
  }
  return accepted;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::yens
