#include "algorithms/paths/spanning_tree.h"

#include <algorithm>
#include <unordered_set>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::spanning_tree {

using cypher::CypherValue;
using cypher::ValueKind;

Config Config::parse(const ConfigMap& config) {
  Config parsed;
  if (const CypherValue* objective = config_find(config, "objective")) {
    if (!objective->is(ValueKind::String))
      throw ConfigError::wrong_type("objective", "string", objective->type_name());
    const std::string& text = objective->as_string();
    if (text == "min" || text == "minimum") {
      parsed.objective = Objective::Minimum;
    } else if (text == "max" || text == "maximum") {
      parsed.objective = Objective::Maximum;
    } else {
      throw AlgorithmError::invalid_config("objective must be 'minimum' or 'maximum', got '" +
                                           text + "'");
    }
  }
  if (const CypherValue* source = config_find(config, "sourceNodeId")) {
    if (source->is(ValueKind::Integer)) {
      parsed.source_node_id = source->as_int();
    } else if (!source->is_null()) {
      throw ConfigError::wrong_type("sourceNodeId", "integer", source->type_name());
    }
  }
  return parsed;
}

namespace {

// Breadth-first forest from [source] or from every node, along outgoing relationships.
TreeResult bfs_forest(const ProjectedGraph& graph, const std::vector<std::uint64_t>& ids,
                      std::optional<std::uint64_t> source, cypher::eval::MemoryCharge& charge) {
  const std::uint64_t n = graph.node_id_bound();
  std::vector<char> visited = checked_buffer<char>(n, 0, charge);
  // The stored lists are used when the first node's is handed out.
  const bool raw = graph.raw_out_adjacency(ids.front()).has_value();
  TreeResult tree;
  std::vector<std::uint64_t> frontier;
  std::vector<std::uint64_t> next;
  const auto grow = [&](std::uint64_t start) {
    if (start >= n || visited[start] != 0) return;
    visited[start] = 1;
    tree.node_ids.push_back(start);
    frontier.assign(1, start);
    while (!frontier.empty()) {
      check_algorithm_limits();
      next.clear();
      for (const std::uint64_t u : frontier) {
        for_each_out(graph, u, raw, [&](std::uint64_t v, std::uint64_t rel, double) {
          if (v >= n || visited[v] != 0) return;
          visited[v] = 1;
          tree.node_ids.push_back(v);
          tree.relationship_ids.push_back(rel);
          next.push_back(v);
        });
      }
      frontier.swap(next);
    }
  };
  if (source) {
    grow(*source);
  } else {
    for (const std::uint64_t id : ids) grow(id);
  }
  return tree;
}

struct WeightedRelationship {
  double weight;
  std::uint64_t id;
  std::uint64_t start;
  std::uint64_t end;
};

class UnionFind {
 public:
  UnionFind(std::uint64_t n, cypher::eval::MemoryCharge& charge)
      : parent_(checked_buffer<std::uint32_t>(n, 0, charge)),
        rank_(checked_buffer<std::uint8_t>(n, 0, charge)) {
    for (std::uint64_t i = 0; i < n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint64_t x) {
    auto at = static_cast<std::uint32_t>(x);
    while (parent_[at] != at) {
      parent_[at] = parent_[parent_[at]];
      at = parent_[at];
    }
    return at;
  }
  // Joins the two roots; on equal ranks `second` goes under `first`.
  void join(std::uint32_t first, std::uint32_t second) {
    if (rank_[first] < rank_[second]) {
      parent_[first] = second;
    } else if (rank_[first] > rank_[second]) {
      parent_[second] = first;
    } else {
      parent_[second] = first;
      ++rank_[first];
    }
  }

 private:
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> rank_;
};

TreeResult kruskal(const ProjectedGraph& graph, const std::vector<std::uint64_t>& ids,
                   const Config& config, cypher::eval::MemoryCharge& charge) {
  const std::uint64_t n = graph.node_id_bound();
  // Every visit read once, weights included, on the worker pool; the passes below walk the copy.
  const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = true});
  const CsrView& out = *snapshot.out();
  const auto weight = [&](std::uint64_t e) { return out.weights.empty() ? 1.0 : out.weights[e]; };
  std::vector<WeightedRelationship> rels;
  checked_buffer_size(out.neighbours.size(), sizeof(WeightedRelationship), charge);
  rels.reserve(out.neighbours.size());
  // An undirected view reports a relationship from both ends: the first report counts. A directed
  // one reports each relationship once, from one end.
  const bool twice = graph.is_undirected();
  std::unordered_set<std::uint64_t> collected;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i % 1024 == 0) check_algorithm_limits();
    const std::uint64_t u = ids[i];
    for (std::uint64_t e = out.offsets[u]; e < out.offsets[u + 1]; ++e) {
      const std::uint64_t rel = out.relationship_ids[e];
      if (twice && !collected.insert(rel).second) continue;
      rels.push_back({weight(e), rel, u, out.neighbours[e]});
    }
  }
  const bool ascending = config.objective == Objective::Minimum;
  std::stable_sort(rels.begin(), rels.end(), [&](const auto& a, const auto& b) {
    const std::int64_t ka = total_order_key(a.weight);
    const std::int64_t kb = total_order_key(b.weight);
    return ascending ? ka < kb : ka > kb;
  });
  UnionFind sets(n, charge);
  std::vector<char> in_tree = checked_buffer<char>(n, 0, charge);
  std::vector<std::uint64_t> chosen;
  for (std::size_t i = 0; i < rels.size(); ++i) {
    if (i % 1024 == 0) check_algorithm_limits();
    const WeightedRelationship& r = rels[i];
    if (r.start >= n || r.end >= n) continue;
    const std::uint32_t a = sets.find(r.start);
    const std::uint32_t b = sets.find(r.end);
    if (a == b) continue;
    sets.join(a, b);
    chosen.push_back(r.id);
    in_tree[r.start] = 1;
    in_tree[r.end] = 1;
  }
  TreeResult tree;
  if (!config.source_node_id) {
    for (const std::uint64_t id : ids)
      if (in_tree[id] != 0) tree.node_ids.push_back(id);
    tree.relationship_ids = std::move(chosen);
    return tree;
  }
  const std::uint32_t root = sets.find(static_cast<std::uint64_t>(*config.source_node_id));
  for (const std::uint64_t id : ids)
    if (sets.find(id) == root) tree.node_ids.push_back(id);
  std::unordered_set<std::uint64_t> in_chosen(chosen.begin(), chosen.end());
  std::unordered_set<std::uint64_t> appended;
  for (const std::uint64_t u : tree.node_ids) {
    for (std::uint64_t e = out.offsets[u]; e < out.offsets[u + 1]; ++e) {
      const std::uint64_t v = out.neighbours[e];
      const std::uint64_t rel = out.relationship_ids[e];
      if (v >= n || !in_chosen.contains(rel) || sets.find(v) != root) continue;
      if (appended.insert(rel).second) tree.relationship_ids.push_back(rel);
    }
  }
  return tree;
}

}  // namespace

TreeResult compute(const ProjectedGraph& graph, const Config& config) {
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return {};
  const std::uint64_t n = graph.node_id_bound();
  std::optional<std::uint64_t> source;
  if (config.source_node_id) {
    source = static_cast<std::uint64_t>(*config.source_node_id);
    if (*source >= n) return {};
  }
  cypher::eval::MemoryCharge charge;
  if (graph.is_unweighted()) return bfs_forest(graph, ids, source, charge);
  return kruskal(graph, ids, config, charge);
}

namespace {

class Run final : public TreeAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = Config::parse(config); }
  void compute(const ProjectedGraph& graph) override { tree = spanning_tree::compute(graph, config_); }

 private:
  Config config_;
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::spanning_tree
