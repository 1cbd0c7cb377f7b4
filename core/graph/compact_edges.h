// Relationships without properties keep no record: the store remembers only each one's source
// node, and its target and type are the entry of the source's outgoing list. Sources sit in pages
// of 16,384 ids allocated where ids live. A page keeps runs of ids sharing a source while that
// is smaller (a load that creates each node's relationships together: a few bytes per node),
// and turns to 4 bytes per id once the runs would take a quarter of that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/id_bits.h"
#include "core/graph/records.h"

namespace lumivale::core {

// The sources of one page's ids: runs (the id in the page where a run starts, its source) in
// ascending order, ids before the first run reading 0; or, once runs stop paying, a source per
// id. Ids outside the page's members may read any source.
class CompactSourcePage {
 public:
  static constexpr std::size_t kIds = PagedIdBits<char>::kPageIds;
  // More runs than this take over a quarter of the per-id form's bytes: the page turns to it.
  static constexpr std::size_t kMaxRuns = kIds / 8;

  std::uint32_t get(std::size_t slot) const {
    if (!dense_.empty()) return dense_[slot];
    // The last run starting at or before the slot.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), slot,
                                     [](std::size_t s, const Run& r) { return s < r.start; });
    return it == runs_.begin() ? 0 : std::prev(it)->source;
  }
  void set(std::size_t slot, std::uint32_t source) {
    if (!dense_.empty()) {
      dense_[slot] = source;
      return;
    }
    const auto at = static_cast<std::uint16_t>(slot);
    auto it = std::upper_bound(runs_.begin(), runs_.end(), at,
                               [](std::uint16_t s, const Run& r) { return s < r.start; });
    const std::uint32_t old = it == runs_.begin() ? 0 : std::prev(it)->source;
    if (old == source) return;
    const std::size_t next = it == runs_.end() ? kIds : it->start;
    if (it != runs_.begin() && std::prev(it)->start == at) {
      std::prev(it)->source = source;
      // Ids arrive ascending as they are created: a run that now repeats the one before it
      // joins it, so a node's relationships made together cost one run.
      if (std::prev(it) != runs_.begin() && std::prev(it, 2)->source == source) {
        it = runs_.erase(std::prev(it));
      }
    } else {
      it = std::next(runs_.insert(it, Run{at, source}));
    }
    // The ids after the slot keep the source they had.
    if (at + std::size_t{1} < next) {
      runs_.insert(it, Run{static_cast<std::uint16_t>(at + 1), old});
    }
    if (runs_.size() > kMaxRuns) to_dense();
  }
  std::size_t heap_bytes() const {
    return runs_.capacity() * sizeof(Run) + dense_.capacity() * sizeof(std::uint32_t);
  }
  // The bytes the sources take, as the store's running estimate counts them.
  std::size_t source_bytes() const {
    return runs_.size() * sizeof(Run) + dense_.size() * sizeof(std::uint32_t);
  }

 private:
  struct Run {
    std::uint16_t start;
    std::uint32_t source;
  };
  void to_dense() {
    dense_.assign(kIds, 0);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const std::size_t end = i + 1 < runs_.size() ? runs_[i + 1].start : kIds;
      std::fill(dense_.begin() + runs_[i].start, dense_.begin() + static_cast<std::ptrdiff_t>(end),
                runs_[i].source);
    }
    std::vector<Run>().swap(runs_);
  }

  std::vector<Run> runs_;
  std::vector<std::uint32_t> dense_;
};

class CompactEdgeSources {
 public:
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  bool contains(std::uint64_t id) const { return ids_.contains(id); }
  std::optional<std::uint32_t> source(std::uint64_t id) const {
    const CompactSourcePage* sources = ids_.payload_of(id);
    if (sources == nullptr) return std::nullopt;
    return sources->get(id & (Ids::kPageIds - 1));
  }
  // Ids must be below 2^32 (the store checks); true when the id was new.
  bool insert_or_assign(std::uint64_t id, std::uint32_t source) {
    const CompactSourcePage* page = ids_.page_payload(id);
    const std::size_t before = page ? page->source_bytes() : 0;
    const auto [fresh, sources] = ids_.insert_with_payload(id);
    sources->set(id & (Ids::kPageIds - 1), source);
    source_bytes_ = source_bytes_ - before + sources->source_bytes();
    return fresh;
  }
  // Adds every id of `other` with its source, as if each were inserted here in ascending order
  // after the ids already present; a page this set lacks is moved over whole. `other` is left
  // empty.
  void merge_from(CompactEdgeSources&& other) {
    for (std::size_t p = 0; p < other.ids_.page_slots(); ++p) {
      if (other.ids_.page_members(p) == 0) continue;
      if (!ids_.has_page(p)) {
        source_bytes_ += other.ids_.page_payload(p * Ids::kPageIds)->source_bytes();
        ids_.take_page(other.ids_, p);
        continue;
      }
      const std::uint64_t end = (p + 1) * Ids::kPageIds;
      for (std::uint64_t id = other.ids_.next_from(p * Ids::kPageIds, end); id != Ids::kEnd;
           id = other.ids_.next_from(id + 1, end)) {
        insert_or_assign(id, *other.source(id));
      }
    }
    other.clear();
  }
  // False when absent; a page left empty is given back.
  bool erase(std::uint64_t id) {
    const CompactSourcePage* page = ids_.page_payload(id);
    const std::size_t before = page ? page->source_bytes() : 0;
    if (!ids_.erase(id)) return false;
    if (ids_.page_payload(id) == nullptr) source_bytes_ -= before;
    return true;
  }
  void clear() {
    ids_.clear();
    source_bytes_ = 0;
  }
  // Bytes of the sources (runs or one per id) over every page, kept as ids come and go.
  std::size_t source_bytes() const { return source_bytes_; }
  // The first id at or above `from` (and below `below`), none past the last.
  std::optional<std::uint64_t> next_from(std::uint64_t from,
                                         std::uint64_t below = Ids::kEnd) const {
    const std::uint64_t id = ids_.next_from(from, below);
    if (id == Ids::kEnd) return std::nullopt;
    return id;
  }
  // Every id is below this.
  std::uint64_t id_end() const { return ids_.id_end(); }
  std::size_t heap_bytes() const { return ids_.heap_bytes(); }

 private:
  using Ids = PagedIdBits<CompactSourcePage>;
  Ids ids_;
  std::size_t source_bytes_ = 0;
};

// The relationships without properties as records, rebuilt from the sources and the outgoing
// lists: (id, record) pairs in ascending id order. Valid until the next write.
class CompactEdgeView {
 public:
  CompactEdgeView(const CompactEdgeSources& sources, const Adjacency& outgoing)
      : sources_(&sources), outgoing_(&outgoing) {}

  // The record of `id`, none when it is not a relationship without properties: the entry is
  // found by halving the source's list (Adjacency::find_entry), so a hub's list of 10^5 entries
  // costs a few probes, even while erasures wait to be moved out of it.
  std::optional<CompactEdgeRecord> find(std::uint64_t id) const {
    const std::optional<std::uint32_t> source = sources_->source(id);
    if (!source) return std::nullopt;
    const std::optional<AdjEntry> hit = outgoing_->find_entry(*source, id);
    if (!hit) return std::nullopt;
    return CompactEdgeRecord{*source, hit->neighbor_id, hit->type_id};
  }
  bool contains(std::uint64_t id) const { return sources_->contains(id); }
  // The first id at or above `from` (and below `below`), none past the last.
  std::optional<std::uint64_t> next_from(std::uint64_t from,
                                         std::uint64_t below = ~std::uint64_t{0}) const {
    return sources_->next_from(from, below);
  }
  // Every id is below this.
  std::uint64_t id_end() const { return sources_->id_end(); }
  std::size_t size() const { return sources_->size(); }
  bool empty() const { return sources_->empty(); }
  std::size_t heap_bytes() const { return sources_->heap_bytes(); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<std::uint64_t, CompactEdgeRecord>;
    using pointer = void;
    using reference = value_type;
    const_iterator() = default;
    const_iterator(const CompactEdgeView* view, std::optional<std::uint64_t> id)
        : view_(view), id_(id) {}
    value_type operator*() const { return {*id_, *view_->find(*id_)}; }
    const_iterator& operator++() {
      id_ = view_->sources_->next_from(*id_ + 1);
      return *this;
    }
    bool operator==(const const_iterator& o) const { return id_ == o.id_; }

   private:
    const CompactEdgeView* view_ = nullptr;
    std::optional<std::uint64_t> id_;
  };
  const_iterator begin() const { return const_iterator(this, sources_->next_from(0)); }
  const_iterator end() const { return const_iterator(this, std::nullopt); }

 private:
  const CompactEdgeSources* sources_;
  const Adjacency* outgoing_;
};

}  // namespace lumivale::core
