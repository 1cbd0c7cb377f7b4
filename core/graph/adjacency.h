// One direction's adjacency lists: compacted arrays built when a store is rebuilt from a saved
// graph or when changes are folded in, plus a copy-on-write overlay that takes the later changes
// a compacted list cannot take in place. A list folded in again after a change gets spare room
// behind it, so that later appends of its last type go in place: a list of d entries moves
// O(log d) times however many commits append to it.
// A compacted list is grouped by relationship type: its entries keep only 32-bit relationship and
// neighbour ids (8 bytes), the type is kept once for the node (or once per run when the node has
// relationships of several types), so walks read a dense run in place.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/adjacency_list.h"
#include "core/graph/id_map.h"

namespace lumivale::core {

class ErasedPlaces;

// Which lists a neighbourhood read visits. Only 0 and 1 are tested: the outgoing list is read
// unless the value is 1, the incoming list unless it is 0, so 2 and every other byte read both.
using Direction = std::uint8_t;
inline constexpr Direction kOutgoing = 0;
inline constexpr Direction kIncoming = 1;
inline constexpr Direction kBoth = 2;

inline constexpr bool reads_outgoing(Direction d) { return d != kIncoming; }
// The way back along a step: both ways stays both ways.
inline constexpr Direction reversed(Direction d) {
  return d == kOutgoing ? kIncoming : d == kIncoming ? kOutgoing : d;
}
inline constexpr bool reads_incoming(Direction d) { return d != kOutgoing; }

// Ids above this bound do not fit an adjacency entry; the store refuses them before any change.
inline constexpr std::uint64_t kMaxAdjacencyId = 0xFFFFFFFFull;

// A changed node's list in the overlay, in a buffer of its own that grows by about half when full
// (a load holds every node's list here until its commit). While every entry has one type the
// buffer holds compacted entries and the type once; an entry of another type turns it into full
// entries. The entries may start past the buffer's front: an erasure near either end moves the
// shorter side of the list, so taking entries from either end moves none, and an insertion near
// the front uses the places there. The front places are given back once they pass the entries in
// number. An erasure deeper inside a long list only marks its place (ErasedPlaces): the marked
// places are moved out in one pass when the list is read (view), when its writer finishes
// (Adjacency::settle) or when appends fill the buffer while they are a quarter of it, so erasing
// many entries of one list in any order costs about what the list holds, not that times the
// erasures, and undoing the erasures fills the places again. Reads (view, heap_bytes, copies) may
// come from many readers at once: the first to meet marked places moves them out under a lock,
// the others wait for it.
class OverlayList {
 public:
  OverlayList() = default;
  OverlayList(const OverlayList& other);
  OverlayList& operator=(const OverlayList& other);
  OverlayList(OverlayList&& other) noexcept
      : data_(other.data_),
        erased_(other.erased_.exchange(nullptr, std::memory_order_relaxed)),
        size_(other.size_),
        type_(other.type_),
        head_(other.head_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.head_ = 0;
  }
  OverlayList& operator=(OverlayList&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      erased_.store(other.erased_.exchange(nullptr, std::memory_order_relaxed),
                    std::memory_order_relaxed);
      size_ = other.size_;
      type_ = other.type_;
      head_ = other.head_;
      other.data_ = nullptr;
      other.size_ = 0;
      other.head_ = 0;
    }
    return *this;
  }
  ~OverlayList() { release(); }

  AdjList view() const {
    if (erased_.load(std::memory_order_acquire) != nullptr) [[unlikely]]
      settle();
    if (type_ == kWideList) {
      return std::span<const AdjEntry>(static_cast<const AdjEntry*>(data_) + head_, size_);
    }
    return AdjList::compacted(static_cast<const AdjPair*>(data_) + head_, size_, type_);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes of the buffer.
  std::size_t heap_bytes() const;

  // Replaces the entries with `list`'s.
  void assign(AdjList list);
  void push_back(AdjEntry entry);
  // Inserts at position `at` (at the end when `at` is past it).
  void insert(std::size_t at, AdjEntry entry);
  // Removes every entry of the relationship, keeping the order of the rest; returns how many.
  std::size_t erase_edge(std::uint32_t edge_id);
  // The position of the relationship's entry, or none; marked places stay where they are.
  std::optional<std::size_t> position(std::uint32_t edge_id) const;
  // The relationship's entry, or none; marked places stay where they are.
  std::optional<AdjEntry> find(std::uint32_t edge_id) const;
  // Empties the list and gives its buffer back.
  void clear() {
    release();
    size_ = 0;
    head_ = 0;
  }
  // Whether erased places wait to be moved out (they do not count in size()).
  bool has_erased_places() const { return erased_.load(std::memory_order_acquire) != nullptr; }
  // Lists shorter than this move their entries at each erasure.
  static constexpr std::uint32_t kMarkFrom = 256;

 private:
  static constexpr std::uint32_t kWideList = 0xFFFFFFFFu;
  // Erasures this close to either end move the entries on that side instead of marking a place.
  static constexpr std::uint32_t kNearEnd = 32;
  void release() noexcept;
  // Moves the marked places out for a reader, under the lock readers share.
  void settle() const;
  // Moves the marked places out: the entries go to the buffer's front, which shrinks to them.
  void close_places();
  // Starts marking erasures: the places so far, none erased, with their ascending runs.
  void open_places();
  // The place (from head_) of the relationship's entry, or none: by halving each ascending run
  // when places are marked, else by the ends, halving and (short lists) a scan.
  std::optional<std::uint32_t> find_place(std::uint32_t edge_id, bool& searched_all) const;
  // Fills a marked place between the entries at positions at - 1 and at with `entry` when it
  // held that relationship before (undoing an erasure); false when there is none.
  bool refill(std::size_t at, AdjEntry entry);
  // Places from head_ in use, marked ones included.
  std::uint32_t used_places() const;
  // Turns compacted entries into full ones, with room for one more.
  void widen();
  // Makes room for one more entry at the back.
  void grow_for_one();
  // Erases position `at` of the entries `p` (of head_ + size_ places) by moving its shorter side.
  template <class Entry>
  void erase_at(Entry* p, std::uint32_t at);
  // Inserts at position `at` of `p` through the front places, which the caller saw there are.
  template <class Entry>
  void insert_in_front(Entry* p, std::size_t at, Entry entry);

  void* data_ = nullptr;
  // Owned; present while erased places are marked rather than moved out.
  mutable std::atomic<ErasedPlaces*> erased_{nullptr};
  std::uint32_t size_ = 0;  // the entries, marked places not counted
  std::uint32_t type_ = 0;  // the entries' type while compacted, else kWideList
  std::uint32_t head_ = 0;  // unused places before the first entry
};

class Adjacency {
 public:
  // A node's slice of a list of full entries handed to the constructor.
  struct Offset {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
  };
  // A node's slice of the compacted entries: `count` entries from `start`, `type` the type word
  // of AdjList (a run table of `runs` pairs sits just before `start` when the list has several
  // types); `room` places from `start` belong to the list (room >= count), the ones past its
  // entries free for appends of the last run's type.
  struct Slot {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    std::uint32_t type = 0;
    std::uint32_t room = 0;
  };
  using Overlay = IdMap<OverlayList>;

  Adjacency() = default;
  // Takes the lists as a rebuild lays them down (each node's slice of `entries`, which must lie
  // inside it) and compacts them, each list grouped by type in the order its types first appear.
  Adjacency(const std::vector<Offset>& offsets, const std::vector<AdjEntry>& entries);
  Adjacency(const Adjacency& other);
  Adjacency& operator=(const Adjacency& other);
  Adjacency(Adjacency&&) noexcept = default;
  Adjacency& operator=(Adjacency&&) noexcept = default;

  // The node's list: its overlay array when present, else its compacted slice (empty beyond the
  // offsets). Valid until the next change of this node's list.
  AdjList slice(std::uint64_t node) const {
    if (overlay_) {
      if (const OverlayList* list = overlay_->find(node)) return list->view();
    }
    if (node < offsets_.size()) {
      const Slot& o = offsets_[node];
      return AdjList::compacted(entries_.data() + o.start, o.count, o.type);
    }
    return {};
  }

  // Hints the cache to load where the node's list is found (bulk walks issue it a few nodes ahead).
  // (Always inlined, as every function that only issues prefetches: see IdMap::prefetch.)
  [[gnu::always_inline]] void prefetch(std::uint64_t node) const {
    if (overlay_) overlay_->prefetch(node);
    if (node < offsets_.size()) __builtin_prefetch(&offsets_[node]);
  }

  // Length of the node's list without visiting any entry.
  std::size_t count(std::uint64_t node) const {
    if (overlay_) {
      if (const OverlayList* list = overlay_->find(node)) return list->size();
    }
    return node < offsets_.size() ? offsets_[node].count : 0;
  }

  // Gives the node an overlay list, copying its compacted slice the first time (the slot's spare
  // room then counts as unused: a slot with room never has an overlay list); returns it.
  OverlayList& ensure_overlay(std::uint64_t node);
  // Appends an entry at the end of the node's list: in place when its compacted slice has room
  // and ends with the entry's type, else in its overlay list. A slot with room has no overlay
  // list (moving a list into the overlay takes its room away), so the in-place append needs no
  // look at the overlay, and the other cases look it up once.
  void push(std::uint64_t node, AdjEntry entry) {
    check_type(entry.type_id);
    if (node < offsets_.size()) {
      Slot& slot = offsets_[node];
      if (slot.count < slot.room && append_in_place(slot, entry)) return;
    }
    ensure_overlay(node).push_back(entry);
    ++overlay_entries_;
  }
  // Two stages of loading what push(node, ...) touches, for a batch of appends that issues them
  // some appends ahead: first the node's slot, then, the slot loaded, the place an append in
  // place writes or, without room there, the node's place in the overlay's table.
  [[gnu::always_inline]] void prefetch_slot(std::uint64_t node) const {
    if (node < offsets_.size()) __builtin_prefetch(&offsets_[node]);
  }
  [[gnu::always_inline]] void prefetch_push(std::uint64_t node) const {
    if (node < offsets_.size()) {
      const Slot& slot = offsets_[node];
      if (slot.count < slot.room) {
        __builtin_prefetch(entries_.data() + slot.start + slot.count, 1);
        return;
      }
    }
    if (overlay_) overlay_->prefetch(node);
  }
  // Inserts at position `at` of the node's list (at the end when `at` is past it).
  void insert(std::uint64_t node, std::size_t at, AdjEntry entry) {
    check_type(entry.type_id);
    ensure_overlay(node).insert(at, entry);
    ++overlay_entries_;
  }
  // The position of the relationship in the node's list, or none: O(log n) for lists laid down
  // in id order (each type's run ascending), however many of their entries were erased.
  std::optional<std::size_t> position(std::uint64_t node, std::uint64_t edge_id) const;
  // The relationship's entry in the node's list, or none, found as position finds it.
  std::optional<AdjEntry> find_entry(std::uint64_t node, std::uint64_t edge_id) const;
  // Removes every entry of the relationship from the node's list, keeping the order of the rest.
  void remove_edge(std::uint64_t node, std::uint64_t edge_id);
  // Moves out the places erasures marked in lists since the last call (a writer that finished:
  // its lists shrink to their entries before readers have to); readers may read meanwhile.
  void settle();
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
  // Folds the overlay into new compacted arrays without spare room (every list keeps its order,
  // so positions stay valid) and drops it. Nothing happens when the entries would not fit 32-bit
  // offsets.
  void compact() { compact_lists(false); }
  // Folds the overlay in at a cost in proportion to what it holds: its lists are appended after
  // the compacted entries and their nodes' offsets point there (a list that had a slice before
  // gets spare room, see grown_room); the slices they replace stay behind as unused entries.
  // Once those would pass a quarter of the places lists use (or the entries would not fit
  // 32-bit offsets) it compacts instead, keeping each list's room, so that unused places stay a
  // small share of the arrays however many commits a load takes.
  void fold_overlay();
  // Folds the overlays of both directions of a store (fold_overlay on each).
  static void fold_overlays(Adjacency& outgoing, Adjacency& incoming);
  // Whether so many places of the arrays lie out of a dense layout in node order (the unused
  // places folds leave, the spare room behind lists folded again, and the lists folds appended
  // since the last compaction, in the order the folds met them) that laying every list out afresh
  // pays: more than 1 / kTidyShare of the arrays. Then compact() puts the lists densely in node
  // order, as walks over many lists read them best. For a writer that stopped appending (a load
  // that ended): a load still running needs the room.
  bool worth_tidying() const;
  static constexpr std::size_t kTidyShare = 8;
  // Places of the compacted arrays that no node's slot covers any more (folds leave them).
  std::size_t unused_entries() const { return unused_entries_; }
  // Places inside slots past their entries: the room lists folded again keep for appends.
  std::size_t spare_entries() const { return spare_entries_; }
  // Places folds appended after the lists the last compaction (or the constructor) laid out.
  std::size_t appended_entries() const { return appended_entries_; }
  static constexpr std::size_t kCompactMinEntries = 1 << 16;
  // The room a list of `count` entries gets when it is folded in again after a change: at least
  // a quarter more and four more, rounded up to a room size (6, 8, 12, 16, 24, 32, ...: each a
  // third or a half above the one before), so that the places a list leaves when it outgrows its
  // room fit the next list that needs a room of that size exactly.
  static std::uint32_t grown_room(std::uint32_t count);
  // Places freed lists left that later folds reuse, by room size (see grown_room).
  std::size_t free_places() const;
  const std::vector<Slot>& offsets() const { return offsets_; }
  // The compacted entries with the run tables of lists of several types among them.
  const std::vector<AdjPair>& entries() const { return entries_; }
  // Bytes held by the arrays and the overlay (capacity, not just size).
  std::size_t heap_bytes() const;

 private:
  std::vector<Slot> offsets_;
  std::vector<AdjPair> entries_;
  // Makes overlay_ present, reusing the table a fold left.
  void open_overlay();
  static void check_type(std::uint32_t type) {
    if (type > kMaxAdjTypeId) [[unlikely]]
      refuse_type(type);
  }
  [[noreturn]] static void refuse_type(std::uint32_t type);
  // Appends `list` to `out` in compacted form (grouped by type) followed by room for
  // `room - size` more entries (none when `room` is smaller), and returns its slot.
  static Slot append_compacted(AdjList list, std::vector<AdjPair>& out, std::uint32_t room = 0);
  static Slot append_exact(AdjList list, std::vector<AdjPair>& out);
  // Appends `entry` in the slot's spare room (the caller saw count < room) when its type is that
  // of the slot's last run.
  bool append_in_place(Slot& slot, AdjEntry entry) {
    AdjPair* const at = entries_.data() + slot.start;
    if (slot.type & kAdjRunsBit) {
      AdjPair& last = at[-1];  // the last run's header
      if (last.first != entry.type_id) return false;
      ++last.second;
    } else if (slot.type != entry.type_id) {
      return false;
    }
    at[slot.count++] = AdjPair{entry.edge_id, entry.neighbor_id};
    --spare_entries_;
    return true;
  }
  void compact_lists(bool keep_room);
  // Turns the slot's places past its entries into unused ones (its list moves to the overlay),
  // and keeps the slot's places for reuse when they make a room size: nobody reads them again.
  void give_up_room(Slot& slot);
  // Takes freed places that make a room of `room` places, or none.
  std::optional<std::uint32_t> take_free(std::uint32_t room);
  // The places a list takes in compacted form: its entries and, with several types, its runs.
  static std::uint64_t compacted_places(AdjList list);

  std::unique_ptr<Overlay> overlay_;  // absent until the first change
  std::vector<std::uint64_t> marked_;       // nodes whose lists started marking erased places
  std::unique_ptr<Overlay> spare_overlay_;  // emptied by the last fold, kept for the next changes
  std::size_t overlay_entries_ = 0;
  std::size_t unused_entries_ = 0;
  std::size_t spare_entries_ = 0;
  std::size_t appended_entries_ = 0;
  // The starts of freed places, by room size (index kRoomSizes of grown_room's sizes); emptied by
  // each compaction.
  static constexpr std::size_t kRoomSizes = 64;
  std::vector<std::vector<std::uint32_t>> free_;
};

}  // namespace lumivale::core
