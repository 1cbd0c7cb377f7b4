// The live graph as one algorithm run sees it: a label mask over the node ids, a relationship-type
// filter, an orientation and an optional weight property, all from the run's projection settings.
// Over a read transaction every read is answered at its snapshot; over the store (or a write
// transaction's store) the view reads the current lists and refuses to start while uncommitted
// changes are present. Built once per run, read from many workers at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"

namespace lumivale::algorithms {

// One bit per node id below a bound.
class NodeMask {
 public:
  explicit NodeMask(std::uint64_t bound) : bound_(bound), words_((bound + 63) / 64, 0) {}
  void set(std::uint64_t id) {
    if (id < bound_) words_[id >> 6] |= std::uint64_t{1} << (id & 63);
  }
  bool test(std::uint64_t id) const {
    return id < bound_ && ((words_[id >> 6] >> (id & 63)) & 1) != 0;
  }
  std::uint64_t count() const;
  std::uint64_t bound() const { return bound_; }
  // The set ids, ascending.
  std::vector<std::uint64_t> ids() const;

 private:
  std::uint64_t bound_;
  std::vector<std::uint64_t> words_;
};

class MaskedGraphView final : public ProjectedGraph {
 public:
  // In this order: the stable-state test (current-state reads only), the id bound, the labels,
  // the relationship types, the weight property; the first failure throws its AlgorithmError.
  MaskedGraphView(const core::GraphAccess& graph, const ProjectionConfig& config);
  MaskedGraphView(const MaskedGraphView&) = delete;
  MaskedGraphView& operator=(const MaskedGraphView&) = delete;

  std::uint64_t node_count() const override;
  // Relationships whose both ends are in the projection and whose type passes; under UNDIRECTED
  // too (each relationship once).
  std::uint64_t edge_count() const override;
  std::uint64_t node_id_bound() const override { return bound_; }
  bool contains_node(std::uint64_t node) const override;
  std::uint32_t out_degree(std::uint64_t node) const override;
  std::uint32_t in_degree(std::uint64_t node) const override;
  void for_each_out_edge(std::uint64_t node, EdgeVisitor visit) const override;
  void for_each_in_edge(std::uint64_t node, EdgeVisitor visit) const override;
  std::optional<core::AdjacencyRef> raw_out_adjacency(std::uint64_t node) const override;
  std::optional<core::AdjacencyRef> raw_in_adjacency(std::uint64_t node) const override;
  bool is_unweighted() const override { return !weight_key_; }
  bool is_undirected() const override { return orientation_ == Orientation::Undirected; }
  std::vector<std::uint64_t> node_ids() const override;
  const core::GraphAccess& graph_access() const override { return graph_; }
  std::optional<core::PropertyValue> node_property(std::uint64_t node,
                                                   std::string_view key) const override;

  // Whether the view answers at a read transaction's snapshot (else the current lists).
  bool reads_snapshot() const { return snapshot_; }
  Orientation orientation() const { return orientation_; }
  // The weight of one relationship: the weight property as a number, 1.0 where it is missing,
  // not a number or unreadable; 1.0 without a weight property.
  double weight_of(std::uint64_t relationship) const;
  // weight_of of every relationship of `relationships` into `out` (as long), read as one batch
  // (at the snapshot over a read transaction). Reads the graph: not from inside a bulk walk's
  // visitor.
  void weights_of(std::span<const std::uint32_t> relationships, std::span<double> out) const;
  // Whether a stored entry passes the type filter and its neighbour the label mask.
  bool admits(const core::AdjEntry& entry) const {
    if (types_ && (entry.type_id >= types_->size() || !(*types_)[entry.type_id])) return false;
    if (mask_ && !mask_->test(entry.neighbor_id)) return false;
    return true;
  }
  // Whether every stored entry passes (no label mask, no type filter).
  bool admits_all() const { return !mask_ && !types_; }
  // The node's stored lists as the view reads them (the snapshot's over a read transaction);
  // empty for a node that is not there.
  core::AdjacencyRef stored_list(std::uint64_t node, bool outgoing) const;

 private:
  template <class Visit>
  void visit_oriented(std::uint64_t node, bool out, Visit&& visit) const;
  const NodeMask& existing() const;

  const core::GraphAccess& graph_;
  bool snapshot_;
  std::uint64_t bound_;
  std::optional<NodeMask> mask_;
  std::optional<std::vector<bool>> types_;  // indexed by type id; present: a filter
  std::optional<std::uint32_t> weight_key_;
  std::string weight_property_;
  Orientation orientation_;

  mutable std::once_flag edge_count_once_;
  mutable std::uint64_t edge_count_ = 0;
  mutable std::once_flag existing_once_;
  mutable std::unique_ptr<NodeMask> existing_;
};

}  // namespace lumivale::algorithms
