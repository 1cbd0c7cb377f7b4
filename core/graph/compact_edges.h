// Relationships without properties keep no record: the store remembers only each one's source
// node, and its target and type are the entry of the source's outgoing list. Sources sit in pages
// of 16,384 ids allocated where ids live, 4 bytes per id, so a graph of dense relationship ids
// pays 4 bytes per relationship on top of its two adjacency entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "core/graph/adjacency.h"
#include "core/graph/id_bits.h"
#include "core/graph/records.h"

namespace lumivale::core {

class CompactEdgeSources {
  using Sources = std::array<std::uint32_t, PagedIdBits<char>::kPageIds>;

 public:
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  bool contains(std::uint64_t id) const { return ids_.contains(id); }
  std::optional<std::uint32_t> source(std::uint64_t id) const {
    const Sources* sources = ids_.payload_of(id);
    if (sources == nullptr) return std::nullopt;
    return (*sources)[id & (Ids::kPageIds - 1)];
  }
  // Ids must be below 2^32 (the store checks); true when the id was new.
  bool insert_or_assign(std::uint64_t id, std::uint32_t source) {
    const auto [fresh, sources] = ids_.insert_with_payload(id);
    (*sources)[id & (Ids::kPageIds - 1)] = source;
    return fresh;
  }
  // False when absent; a page left empty is given back.
  bool erase(std::uint64_t id) { return ids_.erase(id); }
  void clear() { ids_.clear(); }
  // The first id at or above `from`, none past the last.
  std::optional<std::uint64_t> next_from(std::uint64_t from) const {
    const std::uint64_t id = ids_.next_from(from);
    if (id == Ids::kEnd) return std::nullopt;
    return id;
  }
  std::size_t heap_bytes() const { return ids_.heap_bytes(); }

 private:
  using Ids = PagedIdBits<Sources>;
  Ids ids_;
};

// The relationships without properties as records, rebuilt from the sources and the outgoing
// lists: (id, record) pairs in ascending id order. Valid until the next write.
class CompactEdgeView {
 public:
  CompactEdgeView(const CompactEdgeSources& sources, const Adjacency& outgoing)
      : sources_(&sources), outgoing_(&outgoing) {}

  // The record of `id`, none when it is not a relationship without properties.
  std::optional<CompactEdgeRecord> find(std::uint64_t id) const {
    const std::optional<std::uint32_t> source = sources_->source(id);
    if (!source) return std::nullopt;
    for (const AdjEntry& e : outgoing_->slice(*source)) {
      if (e.edge_id == static_cast<std::uint32_t>(id)) {
        return CompactEdgeRecord{*source, e.neighbor_id, e.type_id};
      }
    }
    return std::nullopt;
  }
  bool contains(std::uint64_t id) const { return sources_->contains(id); }
  // The first id at or above `from`, none past the last.
  std::optional<std::uint64_t> next_from(std::uint64_t from) const {
    return sources_->next_from(from);
  }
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
