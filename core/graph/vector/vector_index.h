// One vector index: the HNSW graph over the vectors of one label's property, and the mapping
// between graph slots and node ids. Re-entering a node with a bitwise-equal vector keeps (or
// revives) its slot, and the graph is rebuilt from the live vectors once tombstoned slots
// outnumber live ones, so repeated updates of other properties never grow the index.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"

namespace lumivale::core {

class VectorIndex {
 public:
  static constexpr std::uint64_t kNoNode = std::numeric_limits<std::uint64_t>::max();

  VectorIndex(std::string name, std::uint32_t label, std::uint32_t property,
              std::uint64_t dimension, VectorSimilarity similarity, const HnswConfig& config);

  // Enters or re-enters a node. A vector of another length than `dimension` changes nothing.
  void insert_node(std::uint64_t node, std::span<const float> vector);
  // Takes the node out; a node that is not indexed is left alone.
  void remove_node(std::uint64_t node);

  // Up to k (node id, score) pairs, best first; empty for a wrong-length query, k = 0 or an
  // empty index. Memory follows the index size, never k or ef.
  std::vector<std::pair<std::uint64_t, double>> search(std::span<const float> query,
                                                       std::uint64_t k,
                                                       std::optional<std::uint64_t> ef) const;

  bool contains(std::uint64_t node) const { return node_slots_.contains(node); }
  std::size_t size() const { return node_slots_.size(); }

  const std::string& name() const { return name_; }
  std::uint32_t label() const { return label_; }
  std::uint32_t property() const { return property_; }
  std::uint64_t dimension() const { return dimension_; }
  VectorSimilarity similarity() const { return similarity_; }
  const HnswConfig& config() const { return config_; }
  const HnswGraph& graph() const { return graph_; }
  const std::vector<std::uint64_t>& slot_nodes() const { return slot_nodes_; }
  // Live node → its slot.
  const std::unordered_map<std::uint64_t, std::uint32_t>& node_slots() const { return node_slots_; }

 private:
  std::uint32_t append_slot(std::uint64_t node, std::span<const float> vector);
  bool same_vector(std::uint32_t slot, std::span<const float> vector) const;
  // Rebuilds the graph from the live vectors (ascending node id) when tombstones dominate.
  void compact_if_needed();
  void rebuild();

  std::string name_;
  std::uint32_t label_;
  std::uint32_t property_;
  std::uint64_t dimension_;
  VectorSimilarity similarity_;
  HnswConfig config_;
  HnswGraph graph_;
  std::vector<std::uint64_t> slot_nodes_;  // slot → node id, kNoNode when never assigned
  std::unordered_map<std::uint64_t, std::uint32_t> node_slots_;  // live node → its slot
  // Node → the tombstoned slot it left last; a re-entry with the same vector revives it.
  std::unordered_map<std::uint64_t, std::uint32_t> retired_slots_;
};

}  // namespace lumivale::core
