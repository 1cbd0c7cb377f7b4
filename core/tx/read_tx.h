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
  // later are found and listed with their state at the snapshot. Names at the snapshot: labels
  // and types carried by a node or relationship that existed then, property keys less those that
  // joined with a transaction the snapshot does not see.
  NodeRef get_node(std::uint64_t id) const override;
  EdgeRef get_edge(std::uint64_t id) const override;
  LUMIVALE_GRAPH_LOOKUP_READS(LUMIVALE_GRAPH_READ_OVERRIDE)

  // The stored record of a node or relationship as the snapshot sees it, for whoever writes the
  // snapshot out (a checkpoint); none when it did not exist then. A relationship without
  // properties comes with an empty property list.
  std::optional<NodeRecord> node_record(std::uint64_t id) const;
  std::optional<EdgeRecord> edge_record(std::uint64_t id) const;

  // Walks at the snapshot: the start node must exist at it (NodeNotFound); relationships created
  // later are skipped, relationships deleted later are walked after the current lists.
  LUMIVALE_GRAPH_WALK_READS(LUMIVALE_GRAPH_READ_OVERRIDE)
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;

  // Index seeks at the snapshot, plain and composite alike: the current postings, less the
  // entities whose label, type or key at the snapshot does not match, plus the entities that
  // matched then and no longer do.
  LUMIVALE_GRAPH_SEEK_READS(LUMIVALE_GRAPH_READ_OVERRIDE)

  // Vector, full-text, point and text searches: the index's current answer, keeping only the
  // nodes that existed at the snapshot with a label of the index and the same indexed values as
  // now (so the index's verdict and score hold for the snapshot). Point and text searches, which
  // answer exact predicates, also get back the nodes that matched at the snapshot and changed
  // since (judged on their values then), so they find exactly what the snapshot holds; vector and
  // full-text searches, ranked and approximate, may find fewer than they were asked for.
  LUMIVALE_GRAPH_SEARCH_READS(LUMIVALE_GRAPH_READ_OVERRIDE)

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
