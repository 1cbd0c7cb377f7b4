// One direction's adjacency lists: compacted arrays built when a store is rebuilt from a saved
// graph, plus a copy-on-write overlay that takes every later change. Entries keep 32-bit ids so a
// list is a dense run of 12-byte records that walks read in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/id_map.h"

namespace lumivale::core {

// Which lists a neighbourhood read visits. Only 0 and 1 are tested: the outgoing list is read
// unless the value is 1, the incoming list unless it is 0, so 2 and every other byte read both.
using Direction = std::uint8_t;
inline constexpr Direction kOutgoing = 0;
inline constexpr Direction kIncoming = 1;
inline constexpr Direction kBoth = 2;

inline constexpr bool reads_outgoing(Direction d) { return d != kIncoming; }
inline constexpr bool reads_incoming(Direction d) { return d != kOutgoing; }

// Ids above this bound do not fit an adjacency entry; the store refuses them before any change.
inline constexpr std::uint64_t kMaxAdjacencyId = 0xFFFFFFFFull;

// One adjacency entry: the neighbour is the target in an outgoing list, the source in an incoming
// list. Ids are the 64-bit ids, which the store keeps below 2^32.
struct AdjEntry {
  std::uint32_t edge_id;
  std::uint32_t neighbor_id;
  std::uint32_t type_id;

  friend bool operator==(const AdjEntry&, const AdjEntry&) = default;
};
static_assert(sizeof(AdjEntry) == 12);

class Adjacency {
 public:
  // A node's slice of the compacted entries.
  struct Offset {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
  };
  using Overlay = IdMap<std::vector<AdjEntry>>;

  Adjacency() = default;
  // Takes compacted arrays as a rebuild lays them down; every offset must lie inside `entries`.
  Adjacency(std::vector<Offset> offsets, std::vector<AdjEntry> entries);
  Adjacency(const Adjacency& other);
  Adjacency& operator=(const Adjacency& other);
  Adjacency(Adjacency&&) noexcept = default;
  Adjacency& operator=(Adjacency&&) noexcept = default;

  // The node's list: its overlay array when present, else its compacted slice (empty beyond the
  // offsets). Valid until the next change of this node's list.
  std::span<const AdjEntry> slice(std::uint64_t node) const {
    if (overlay_) {
      if (const std::vector<AdjEntry>* list = overlay_->find(node)) return *list;
    }
    if (node < offsets_.size()) {
      const Offset& o = offsets_[node];
      return {entries_.data() + o.start, o.count};
    }
    return {};
  }

  // Hints the cache to load where the node's list is found (bulk walks issue it a few nodes ahead).
  void prefetch(std::uint64_t node) const {
    if (overlay_) overlay_->prefetch(node);
    if (node < offsets_.size()) __builtin_prefetch(&offsets_[node]);
  }

  // Length of the node's list without visiting any entry.
  std::size_t count(std::uint64_t node) const {
    if (overlay_) {
      if (const std::vector<AdjEntry>* list = overlay_->find(node)) return list->size();
    }
    return node < offsets_.size() ? offsets_[node].count : 0;
  }

  // Gives the node an overlay array, copying its compacted slice the first time; returns it.
  std::vector<AdjEntry>& ensure_overlay(std::uint64_t node);
  // Appends an entry at the end of the node's list.
  void push(std::uint64_t node, AdjEntry entry) {
    ensure_overlay(node).push_back(entry);
    ++overlay_entries_;
  }
  // Inserts at position `at` of the node's list (at the end when `at` is past it).
  void insert(std::uint64_t node, std::size_t at, AdjEntry entry) {
    std::vector<AdjEntry>& list = ensure_overlay(node);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())), entry);
    ++overlay_entries_;
  }
  // The position of the relationship in the node's list, or none.
  std::optional<std::size_t> position(std::uint64_t node, std::uint64_t edge_id) const {
    const std::span<const AdjEntry> list = slice(node);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].edge_id == static_cast<std::uint32_t>(edge_id)) return i;
    }
    return std::nullopt;
  }
  // Removes every entry of the relationship from the node's list, keeping the order of the rest.
  void remove_edge(std::uint64_t node, std::uint64_t edge_id);
  // Empties the node's list: a non-empty compacted slice is hidden behind an empty overlay array,
  // otherwise the node's overlay array (if any) is dropped.
  void clear_node(std::uint64_t node);

  bool has_overlay() const { return overlay_ != nullptr; }
  // Entries held by overlay arrays, copies of compacted slices included.
  std::size_t overlay_entries() const { return overlay_entries_; }
  // Whether the overlay holds enough entries that folding it in pays: the overlay's arrays, each
  // with its own allocation and spare room, take about twice what the same entries take folded.
  // A fold costs what the overlay holds (fold_overlay), so a load in many commits stays linear.
  bool overlay_worth_compacting() const { return overlay_entries_ >= kCompactMinEntries; }
  // Room in the overlay's table for `lists` more nodes' arrays (a batch about to touch them).
  void reserve_overlay(std::size_t lists);
  // Folds the overlay into new compacted arrays (every list keeps its order, so positions stay
  // valid) and drops it. Nothing happens when the entries would not fit 32-bit offsets.
  void compact();
  // Folds the overlay in at a cost in proportion to what it holds: its lists are appended after
  // the compacted entries and their nodes' offsets point there; the slices they
  // replace stay behind as unused entries. Once those would outnumber the used ones (or the
  // entries would not fit 32-bit offsets) it compacts instead, so the arrays never hold more
  // than twice the entries in use.
  void fold_overlay();
  // Entries of the compacted arrays that no node's offset covers any more (folds leave them).
  std::size_t unused_entries() const { return unused_entries_; }
  static constexpr std::size_t kCompactMinEntries = 1 << 16;
  const std::vector<Offset>& offsets() const { return offsets_; }
  const std::vector<AdjEntry>& entries() const { return entries_; }
  // Bytes held by the arrays and the overlay (capacity, not just size).
  std::size_t heap_bytes() const;

 private:
  std::vector<Offset> offsets_;
  std::vector<AdjEntry> entries_;
  // Makes overlay_ present, reusing the table a fold left.
  void open_overlay();

  std::unique_ptr<Overlay> overlay_;  // absent until the first change
  std::unique_ptr<Overlay> spare_overlay_;  // emptied by the last fold, kept for the next changes
  std::size_t overlay_entries_ = 0;
  std::size_t unused_entries_ = 0;
};

}  // namespace lumivale::core
