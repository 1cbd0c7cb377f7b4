// Read views over a SharedGraph. LockedReadView answers every read with the store's own answer on
// the current state, inside a read stripe, and hands records and adjacency out as owned copies so
// nothing lent outlives the stripe. UnregisteredReadView is that view for preparing statements
// (no reader slot, no snapshot); ReadTx (read_tx.h) applies a snapshot on top.
#pragma once

#include <cstddef>

#include "core/graph/read_only_access.h"
#include "core/sync/striped_lock.h"

namespace lumivale::core {

class GraphStore;
class SharedGraph;

class LockedReadView : public ReadOnlyGraphAccess {
 public:
  // Keeps this view's stripe entered for this thread until the guard goes: the view's calls from
  // this thread then cost no stripe entry each. The holder calls give_way() between units of its
  // work and waits for other threads only inside a ReadHoldPause (StripedLock::hold).
  StripeReadGuard hold() const { return lock_->hold(stripe()); }
  void give_way() const { lock_->give_way(); }

  GraphAccess* base_access() override { return this; }
  NodeRef get_node(std::uint64_t id) const override;
  EdgeRef get_edge(std::uint64_t id) const override;
  EdgeEnds edge_ends(std::uint64_t id) const override;
  void edge_ends_batch(std::span<const std::uint64_t> ids,
                       std::span<std::optional<EdgeEnds>> out) const override;
  bool has_label(std::uint64_t node, std::uint32_t label_id) const override;
  bool has_node(std::uint64_t id) const override;
  std::uint64_t node_count() const override;
  std::uint64_t edge_count() const override;
  IdList all_node_ids() const override;
  IdList all_edge_ids() const override;
  IdList nodes_with_label(std::string_view label) const override;
  IdList edges_with_type(std::string_view type) const override;
  std::uint64_t node_count_with_label(std::string_view label) const override;
  std::uint64_t edge_count_with_type(std::string_view type) const override;
  std::vector<std::string> labels() const override;
  std::vector<std::string> relationship_types() const override;
  std::vector<std::string> property_keys() const override;
  IdList neighbor_ids(std::uint64_t node, Direction dir,
                      std::optional<std::string_view> type) const override;
  IdList incident_edge_ids(std::uint64_t node, Direction dir,
                           std::optional<std::string_view> type) const override;
  std::optional<PropertyValue> node_property(std::uint64_t node,
                                             std::string_view key) const override;
  std::optional<PropertyValue> node_property_by_key(std::uint64_t node,
                                                    std::uint32_t key_id) const override;
  std::optional<PropertyValue> edge_property(std::uint64_t edge,
                                             std::string_view key) const override;
  std::optional<PropertyValue> edge_property_by_key(std::uint64_t edge,
                                                    std::uint32_t key_id) const override;
  void edge_property_batch(std::span<const std::uint64_t> edges, std::string_view key,
                           std::span<std::optional<PropertyValue>> out,
                           std::span<std::uint8_t> found) const override;
  void edge_number_batch(std::span<const std::uint32_t> edges, std::uint32_t key_id,
                         double fallback, std::span<double> out) const override;
  void node_properties_batch(std::span<const std::uint64_t> nodes,
                             std::span<const std::uint32_t> key_ids,
                             std::span<std::optional<PropertyValue>> out) const override;
  void node_property_columns(std::span<const std::uint64_t> nodes,
                             std::span<const std::uint32_t> key_ids, std::span<std::int64_t> ints,
                             std::span<std::uint8_t> present) const override;
  std::shared_ptr<const NodeIntColumn> node_int_column(std::uint32_t key_id) const override;

  AdjacencyRef out_adjacency(std::uint64_t node) const override;
  AdjacencyRef in_adjacency(std::uint64_t node) const override;
  bool has_versions() const override;
  std::uint64_t next_node_id() const override;
  std::uint64_t next_edge_id() const override;
  std::vector<AdjacentEdge> adjacent_pairs(std::uint64_t node, Direction dir,
                                           std::optional<std::string_view> type) const override;
  void append_adjacent_pairs(std::uint64_t node, Direction dir,
                             std::optional<std::uint32_t> type_id,
                             std::vector<AdjacentEdge>& out) const override;
  void visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                      AdjacencyVisit visit) const override;
  IdList neighbor_ids_filtered(std::uint64_t node, Direction dir,
                               const TypeIdSet* types) const override;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> adjacent_pairs_filtered(
      std::uint64_t node, Direction dir, const TypeIdSet* types) const override;
  IdList edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                       const TypeIdSet* types) const override;
  void for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                         FunctionRef<void(std::uint64_t)> visit) const override;
  // NodeNotFound at the first id that is not a node; earlier ids' neighbours stay in `out`.
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;
  std::uint64_t degree(std::uint64_t node, Direction dir) const override;
  const Interner& interner() const override;
  std::shared_ptr<const GraphStatistics> statistics() const override;

  std::optional<SeekIds> index_seek(std::string_view label, std::string_view property,
                                    const IndexKey& value) const override;
  std::optional<IntIndexGroups> int_index_groups(std::string_view label, std::string_view property,
                                                 IntIndexGroups::Detail detail) const override;
  std::optional<IdList> index_range_seek(std::string_view label, std::string_view property,
                                         IndexBound lower, IndexBound upper) const override;
  std::optional<std::uint64_t> index_range_count(std::string_view label, std::string_view property,
                                                 IndexBound lower, IndexBound upper,
                                                 std::uint64_t enough) const override;
  std::shared_ptr<const NodeIndexRegistry> indexes() const override;
  bool has_vector_index(std::string_view name) const override;
  std::optional<ScoredIds> vector_search(std::string_view name, std::span<const float> query,
                                         std::uint64_t k,
                                         std::optional<std::uint64_t> ef) const override;
  std::vector<VectorIndexInfo> vector_indexes() const override;
  bool has_fulltext_index(std::string_view name) const override;
  std::optional<ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                           std::size_t limit) const override;
  std::vector<FulltextIndexInfo> fulltext_indexes() const override;
  bool has_point_index(std::string_view name) const override;
  bool has_point_index_on(std::string_view label, std::string_view property) const override;
  std::optional<IdList> point_index_within_bbox(std::string_view label, std::string_view property,
                                                Coord3 lower, Coord3 upper) const override;
  std::optional<ScoredIds> point_index_within_distance(std::string_view label,
                                                       std::string_view property, Coord3 centre,
                                                       double distance,
                                                       std::uint64_t srid) const override;
  std::optional<ScoredIds> point_index_nearest(std::string_view label, std::string_view property,
                                               Coord3 point, std::uint64_t count,
                                               std::uint64_t srid) const override;
  std::vector<PointIndexInfo> point_indexes() const override;
  bool has_text_index(std::string_view name) const override;
  bool has_text_index_on(std::string_view label, std::string_view property) const override;
  std::optional<IdList> text_index_search(std::string_view label, std::string_view property,
                                          TextMatchMode mode, std::string_view text) const override;
  std::vector<TextIndexInfo> text_indexes() const override;
  std::shared_ptr<const ConstraintRegistry> constraints() const override;
  std::optional<IdList> edge_index_seek(std::string_view type, std::string_view property,
                                        const IndexKey& value) const override;
  std::shared_ptr<const EdgeIndexRegistry> edge_indexes() const override;

 protected:
  // Calls hold stripe `stripe`, or the calling thread's stripe when it is kThreadStripe.
  static constexpr std::size_t kThreadStripe = kStripeCount;
  LockedReadView(SharedGraph& shared, std::size_t stripe);
  LockedReadView(LockedReadView&& other) noexcept
      : shared_(other.shared_), lock_(other.lock_), graph_(other.graph_), stripe_(other.stripe_) {
    other.shared_ = nullptr;
  }
  LockedReadView& operator=(LockedReadView&&) = delete;

  StripeReadGuard enter() const { return lock_->read(stripe()); }
  std::size_t stripe() const { return stripe_ == kThreadStripe ? this_thread_stripe() : stripe_; }
  // The store; it stays at one address for the SharedGraph's life, replacements included.
  const GraphStore& store() const { return *graph_; }
  // The same, for the version maps (read only, inside a stripe).
  GraphStore& versioned_store() const { return *graph_; }

  SharedGraph* shared_;  // none once moved from

 private:
  StripedLock* lock_;
  GraphStore* graph_;
  std::size_t stripe_;
};

// The current state of a SharedGraph, without reader slot or snapshot: for preparing statements.
// Each call holds the calling thread's stripe, so it never sees a writer operation half done.
class UnregisteredReadView final : public LockedReadView {
 public:
  // `shared` must outlive the view.
  explicit UnregisteredReadView(SharedGraph& shared) : LockedReadView(shared, kThreadStripe) {}

  GraphAccess* base_access() override { return nullptr; }
};

// Keeps the stripe of the read view under `view` (itself or a view it is built on) entered on this
// thread until the guard goes, so that a run of many small reads through `view` pays for the
// stripe once; nothing when no locked view lies under it. The holder owes the writer side what
// LockedReadView::hold says: give_way() (or the periodic statement checks) between reads, and a
// ReadHoldPause around every wait for another thread.
StripeReadGuard hold_reads(GraphAccess& view);
inline StripeReadGuard hold_reads(const GraphAccess& view) {
  return hold_reads(const_cast<GraphAccess&>(view));
}

}  // namespace lumivale::core
