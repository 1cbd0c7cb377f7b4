#include "algorithms/paths/steiner_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::steiner_tree {

using cypher::CypherValue;
using cypher::ValueKind;

Config Config::parse(const ConfigMap& config) {
  Config parsed;
  const CypherValue* source = config_find(config, "sourceNodeId");
  if (source == nullptr) throw AlgorithmError::invalid_config("sourceNodeId is required");
  if (!source->is(ValueKind::Integer))
    throw AlgorithmError::invalid_config("sourceNodeId must be an integer");
  parsed.source_node_id = source->as_int();
  const CypherValue* targets = config_find(config, "targetNodeIds");
  if (targets == nullptr) throw AlgorithmError::invalid_config("targetNodeIds is required");
  if (!targets->is(ValueKind::List))
    throw AlgorithmError::invalid_config("targetNodeIds must be a list");
  for (const CypherValue& t : targets->as_list()) {
    if (!t.is(ValueKind::Integer))
      throw AlgorithmError::invalid_config("targetNodeIds entries must be integers");
    parsed.target_node_ids.push_back(t.as_int());
  }
  if (parsed.target_node_ids.empty())
    throw AlgorithmError::invalid_config("targetNodeIds must contain at least one node");
  return parsed;
}

namespace {

constexpr std::uint32_t kNone32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNone64 = std::numeric_limits<std::uint64_t>::max();

struct Bridge {
  std::vector<std::uint64_t> node_ids;
  double cost;
  std::uint32_t low;
  std::uint32_t high;
  std::vector<std::uint64_t> relationship_ids;
};

struct PairHash {
  std::size_t operator()(std::uint64_t key) const { return std::hash<std::uint64_t>{}(key); }
};

class Search {
 public:
  Search(const ProjectedGraph& graph, std::vector<std::uint64_t> terminals,
         cypher::eval::MemoryCharge& charge)
      : graph_(graph),
        n_(graph.node_id_bound()),
        snapshot_(CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = true})),
        out_(*snapshot_.out()),
        terminals_(std::move(terminals)),
        distance_(checked_buffer<double>(n_, std::numeric_limits<double>::infinity(), charge)),
        region_(checked_buffer<std::uint32_t>(n_, kNone32, charge)),
        parent_(checked_buffer<std::uint32_t>(n_, kNone32, charge)),
        parent_rel_(checked_buffer<std::uint64_t>(n_, kNone64, charge)) {}

  void grow_regions() {
    CostHeap frontier;
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
      const std::uint64_t t = terminals_[i];
      if (t >= n_) continue;
      distance_[t] = 0.0;
      region_[t] = static_cast<std::uint32_t>(i);
      frontier.push(0.0, t);
    }
    while (!frontier.empty()) {
      const HeapEntry top = frontier.pop();
      const std::uint64_t u = top.node;
      const double d = top.cost;
      if (d > distance_[u]) continue;
      check_algorithm_limits();
      const std::uint32_t r = region_[u];
      const std::uint64_t begin = out_.offsets[u];
      const std::uint64_t end = out_.offsets[u + 1];
      for (std::uint64_t e = begin; e < end; ++e) {
        // The first negative weight met fails the run; nothing found so far is kept.
        const double w = weight(e);
        if (w < 0) throw negative_weight_error("Steiner tree", w);
        const std::uint64_t v = out_.neighbours[e];
        const double nd = w + d;
        if (v >= n_ || !(nd < distance_[v])) continue;
        distance_[v] = nd;
        region_[v] = r;
        parent_[v] = static_cast<std::uint32_t>(u);
        parent_rel_[v] = out_.relationship_ids[e];
        frontier.push(nd, v);
      }
    }
  }

  std::vector<Bridge> bridges() {
    std::vector<Bridge> found;
    std::unordered_map<std::uint64_t, std::size_t, PairHash> best;
    for (const std::uint64_t u : graph_.node_ids()) {
      if (u >= n_ || region_[u] == kNone32 || !std::isfinite(distance_[u])) continue;
      check_algorithm_limits();
      for (std::uint64_t e = out_.offsets[u]; e < out_.offsets[u + 1]; ++e) {
        const std::uint64_t v = out_.neighbours[e];
        const std::uint64_t rel = out_.relationship_ids[e];
        const double w = weight(e);
        if (v >= n_ || region_[v] == kNone32 || region_[v] == region_[u] ||
            !std::isfinite(distance_[v]))
          continue;
        const double cost = distance_[v] + (w + distance_[u]);
        const std::uint32_t low = std::min(region_[u], region_[v]);
        const std::uint32_t high = std::max(region_[u], region_[v]);
        const std::uint64_t key = (std::uint64_t{low} << 32) | high;
        const auto at = best.find(key);
        if (at != best.end()) {
          const double current = found[at->second].cost;
          if (!(cost < current) && !std::isnan(cost) && !std::isnan(current)) continue;
        }
        Bridge b{{}, cost, low, high, {}};
        std::vector<std::uint64_t> u_rels;
        std::vector<std::uint64_t> v_nodes;
        std::vector<std::uint64_t> v_rels;
        walk_to_terminal(u, b.node_ids, u_rels);
        walk_to_terminal(v, v_nodes, v_rels);
        b.node_ids.insert(b.node_ids.end(), v_nodes.rbegin(), v_nodes.rend());
        b.relationship_ids = std::move(u_rels);
        b.relationship_ids.push_back(rel);
        b.relationship_ids.insert(b.relationship_ids.end(), v_rels.rbegin(), v_rels.rend());
        best[key] = found.size();
        found.push_back(std::move(b));
      }
    }
    return found;
  }

 private:
  // The nodes and relationships from x's terminal to x.
  void walk_to_terminal(std::uint64_t x, std::vector<std::uint64_t>& nodes,
                        std::vector<std::uint64_t>& rels) const {
    const std::size_t node_start = nodes.size();
    const std::size_t rel_start = rels.size();
    for (;;) {
      nodes.push_back(x);
      const std::uint32_t r = region_[x];
      if (r >= terminals_.size() || terminals_[r] == x) break;
      if (parent_[x] == kNone32) break;
      rels.push_back(parent_rel_[x]);
      x = parent_[x];
    }
    std::reverse(nodes.begin() + static_cast<std::ptrdiff_t>(node_start), nodes.end());
    std::reverse(rels.begin() + static_cast<std::ptrdiff_t>(rel_start), rels.end());
  }

  double weight(std::uint64_t e) const { return out_.weights.empty() ? 1.0 : out_.weights[e]; }

  const ProjectedGraph& graph_;
  std::uint64_t n_;
  CsrSnapshot snapshot_;
  const CsrView& out_;
  std::vector<std::uint64_t> terminals_;
  std::vector<double> distance_;
  std::vector<std::uint32_t> region_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint64_t> parent_rel_;
};

}  // namespace

TreeResult compute(const ProjectedGraph& graph, const Config& config) {
  std::vector<std::uint64_t> terminals;
  terminals.push_back(static_cast<std::uint64_t>(config.source_node_id));
  for (const std::int64_t t : config.target_node_ids) terminals.push_back(static_cast<std::uint64_t>(t));
  std::sort(terminals.begin(), terminals.end());
  terminals.erase(std::unique(terminals.begin(), terminals.end()), terminals.end());
  if (terminals.size() == 1) return {{terminals.front()}, {}};
  cypher::eval::MemoryCharge charge;
  Search search(graph, terminals, charge);
  search.grow_regions();
  std::vector<Bridge> bridges = search.bridges();
  std::stable_sort(bridges.begin(), bridges.end(), [](const Bridge& a, const Bridge& b) {
    return total_order_key(a.cost) < total_order_key(b.cost);
  });
  const std::size_t k = terminals.size();
  std::vector<std::uint32_t> parent(k);
  std::vector<std::uint8_t> rank(k, 0);
  for (std::size_t i = 0; i < k; ++i) parent[i] = static_cast<std::uint32_t>(i);
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  std::unordered_set<std::uint64_t> nodes(terminals.begin(), terminals.end());
  std::unordered_set<std::uint64_t> rels;
  std::size_t accepted = 0;
  for (const Bridge& b : bridges) {
    if (accepted + 1 >= k) break;
    const std::uint32_t low = find(b.low);
    const std::uint32_t high = find(b.high);
    if (low == high) continue;
    if (rank[low] < rank[high]) {
      parent[low] = high;
    } else if (rank[low] > rank[high]) {
      parent[high] = low;
    } else {
      parent[high] = low;
      ++rank[low];
    }
    nodes.insert(b.node_ids.begin(), b.node_ids.end());
    rels.insert(b.relationship_ids.begin(), b.relationship_ids.end());
    ++accepted;
  }
  TreeResult tree{{nodes.begin(), nodes.end()}, {rels.begin(), rels.end()}};
  std::sort(tree.node_ids.begin(), tree.node_ids.end());
  std::sort(tree.relationship_ids.begin(), tree.relationship_ids.end());
  return tree;
}

namespace {

class Run final : public TreeAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = Config::parse(config); }
  void compute(const ProjectedGraph& graph) override { tree = steiner_tree::compute(graph, config_); }

 private:
  Config config_;
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::steiner_tree
