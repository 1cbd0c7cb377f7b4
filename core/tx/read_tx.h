// ReadTx: a registered read transaction. It owns one of the 64 reader slots and sees the graph
// exactly as it was at its snapshot: each read takes the store's current answer and undoes, on its
// own copy, every change the snapshot must not see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/graph/graph_store.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/read_view.h"
#include "core/tx/version_chain.h"

namespace lumivale::core {

class ReadTx final : public LockedReadView {
 public:
  ReadTx(ReadTx&& other) noexcept;
  ReadTx& operator=(ReadTx&&) = delete;
  // Frees the reader slot.
  ~ReadTx() override;

  HybridTimestamp start() const { return start_; }
  // The packed snapshot timestamp; also the value of its reader slot.
  std::uint64_t snapshot() const { return snapshot_; }
  // Keeps `companion` (what its owner holds for the read, such as a share of the slots) until the
  // transaction ends; it is released after the slot.
  void keep_until_end(std::shared_ptr<void> companion) { companion_ = std::move(companion); }

  // Its reader slot. Its reads enter the reader lock on the calling thread's stripe, so the
  // parallel workers of one read spread over the stripes instead of sharing one cache line.
  std::size_t slot() const { return slot_; }

  // Lookups and listings at the snapshot: entities created later are absent, entities deleted
  // later are found and listed with their state at the snapshot.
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
  // Names at the snapshot: labels and types carried by a node or relationship that existed then,
  // property keys less those that joined with a transaction the snapshot does not see.
  std::vector<std::string> labels() const override;
  std::vector<std::string> relationship_types() const override;
  std::vector<std::string> property_keys() const override;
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

  // Walks at the snapshot: the start node must exist at it (NodeNotFound); relationships created
  // later are skipped, relationships deleted later are walked after the current lists.
  IdList neighbor_ids(std::uint64_t node, Direction dir,
                      std::optional<std::string_view> type) const override;
  IdList incident_edge_ids(std::uint64_t node, Direction dir,
                           std::optional<std::string_view> type) const override;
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
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;
  std::uint64_t degree(std::uint64_t node, Direction dir) const override;

  // Index seeks at the snapshot, plain and composite alike: the current postings, less the
  // entities whose label, type or key at the snapshot does not match, plus the entities that
  // matched then and no longer do.
  std::optional<SeekIds> index_seek(std::string_view label, std::string_view property,
                                    const IndexKey& value) const override;
  std::optional<IntIndexGroups> int_index_groups(std::string_view label, std::string_view property,
                                                 IntIndexGroups::Detail detail) const override;
  std::optional<IdList> index_range_seek(std::string_view label, std::string_view property,
                                         IndexBound lower, IndexBound upper) const override;
  std::optional<std::uint64_t> index_range_count(std::string_view label, std::string_view property,
                                                 IndexBound lower, IndexBound upper,
                                                 std::uint64_t enough) const override;
  std::optional<IdList> edge_index_seek(std::string_view type, std::string_view property,
                                        const IndexKey& value) const override;

  // Vector, full-text, point and text searches: the index's current answer, keeping only the
  // nodes that existed at the snapshot with a label of the index and the same indexed values as
  // now (so the index's verdict and score hold for the snapshot). Point and text searches, which
  // answer exact predicates, also get back the nodes that matched at the snapshot and changed
  // since (judged on their values then), so they find exactly what the snapshot holds; vector and
  // full-text searches, ranked and approximate, may find fewer than they were asked for.
  std::optional<ScoredIds> vector_search(std::string_view name, std::span<const float> query,
                                         std::uint64_t k,
                                         std::optional<std::uint64_t> ef) const override;
  std::optional<ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                           std::size_t limit) const override;
  std::optional<IdList> point_index_within_bbox(std::string_view label, std::string_view property,
                                                Coord3 lower, Coord3 upper) const override;
  std::optional<ScoredIds> point_index_within_distance(std::string_view label,
                                                       std::string_view property, Coord3 centre,
                                                       double distance,
                                                       std::uint64_t srid) const override;
  std::optional<ScoredIds> point_index_nearest(std::string_view label, std::string_view property,
                                               Coord3 point, std::uint64_t count,
                                               std::uint64_t srid) const override;
  std::optional<IdList> text_index_search(std::string_view label, std::string_view property,
                                          TextMatchMode mode, std::string_view text) const override;

 private:
  friend class SharedGraph;
  ReadTx(SharedGraph& shared, HybridTimestamp start, std::size_t slot)
      : LockedReadView(shared, kThreadStripe), start_(start), snapshot_(start.packed()), slot_(slot) {}

  // Helpers; each expects the caller to hold the stripe.
  bool versioned() const { return store().has_versions(); }
  const VersionRecord* node_chain(std::uint64_t id) const {
    return chain_of(versioned_store().node_versions(), versioned_store().node_runs(), id);
  }
  const VersionRecord* edge_chain(std::uint64_t id) const {
    return chain_of(versioned_store().edge_versions(), versioned_store().edge_runs(), id);
  }
  // Whether the store's current record is what this snapshot sees: no chain, or a chain whose
  // newest change is visible. Chains are newest first and one writer commits at a time, so when
  // the newest change is visible every older one is too.
  bool current(const VersionRecord* chain) const {
    return chain == nullptr || !chain->hidden_from(snapshot_);
  }
  // The entity at the snapshot; none when it did not exist then.
  std::optional<NodeRecord> node_at(std::uint64_t id) const;
  std::optional<EdgeRecord> edge_at(std::uint64_t id) const;
  bool node_exists_at(std::uint64_t id) const;
  void require_node_at(std::uint64_t id) const;
  // Visits every relationship of `node` at the snapshot whose type `admit` accepts:
  // visit(edge, neighbour, source, target, type_id).
  template <class Admit, class Visit>
  void walk_at(std::uint64_t node, Direction dir, Admit&& admit, Visit&& visit) const;
  // Calls `visit` with the walk filtered by an optional type name (nothing for an unknown name).
  template <class Visit>
  void walk_named(std::uint64_t node, Direction dir, std::optional<std::string_view> type,
                  Visit&& visit) const;
  // The current postings `ids` of a node index on (label, property) corrected to the snapshot;
  // `admits` says whether a key is sought.
  std::optional<IdList> node_postings_at(std::optional<IdList> ids, std::string_view label,
                                         std::string_view property,
                                         FunctionRef<bool(const IndexKey&)> admits) const;
  // Index postings `ids` corrected to the snapshot: entities with a chain (`has_chain`) stay
  // only when `matched_then`; entities of `versions` not listed come back when `matched_then`.
  IdList postings_at(IdList ids, const VersionMap& versions,
                     FunctionRef<bool(std::uint64_t)> has_chain,
                     FunctionRef<bool(std::uint64_t)> matched_then) const;
  // Whether a node a secondary index answered with held the same entry at the snapshot: it
  // existed, carried one of `labels` and had the current values of `properties`.
  bool same_entry_at(std::uint64_t node, std::span<const std::uint32_t> labels,
                     std::span<const std::uint32_t> properties) const;
  // Drops the answers of a secondary search that fail same_entry_at.
  template <class Answer>
  std::optional<Answer> secondary_at(std::optional<Answer> found,
                                     std::span<const std::uint32_t> labels,
                                     std::span<const std::uint32_t> properties) const;
  // The same for an index named by its label and property names.
  template <class Answer>
  std::optional<Answer> secondary_at(std::optional<Answer> found, std::string_view label,
                                     std::string_view property) const;
  // Adds to `found` the nodes changed after the snapshot that are not listed in it and that, as
  // they were at the snapshot, carried `label` and a value of `key` that `entry` turns into an
  // answer (an id, or an id and a distance).
  template <class Answer, class Entry>
  void add_changed_matches(Answer& found, std::uint32_t label, std::uint32_t key,
                           Entry&& entry) const;
  // The ids of a label and a key both known to the interner; none otherwise.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> label_and_key(
      std::string_view label, std::string_view property) const;
  template <class Visit>
  void walk_set(std::uint64_t node, Direction dir, const TypeIdSet* types, Visit&& visit) const;

  HybridTimestamp start_;
  std::uint64_t snapshot_;
  std::size_t slot_;
  std::shared_ptr<void> companion_;
};

}  // namespace lumivale::core
