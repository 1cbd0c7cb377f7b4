// Relationships without properties keep no record: the store remembers only each one's source
// node, and its target and type are the entry of the source's outgoing list. Sources sit in pages
// of 16,384 ids allocated where ids live, 4 bytes per id, so a graph of dense relationship ids
// pays 4 bytes per relationship on top of its two adjacency entries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/records.h"

namespace lumivale::core {

class CompactEdgeSources {
  static constexpr unsigned kPageBits = 14;
  static constexpr std::uint64_t kPageIds = std::uint64_t{1} << kPageBits;
  struct Page {
    std::uint32_t count = 0;
    std::uint64_t present[kPageIds / 64] = {};
    std::uint32_t source[kPageIds];
  };

 public:
  CompactEdgeSources() = default;
  CompactEdgeSources(const CompactEdgeSources& other) : size_(other.size_) {
    pages_.resize(other.pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (other.pages_[i]) pages_[i] = std::make_unique<Page>(*other.pages_[i]);
    }
  }
  CompactEdgeSources& operator=(const CompactEdgeSources& other) {
    if (this != &other) {
      CompactEdgeSources copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  CompactEdgeSources(CompactEdgeSources&& other) noexcept
      : pages_(std::move(other.pages_)), size_(std::exchange(other.size_, 0)) {
    other.pages_.clear();
  }
  CompactEdgeSources& operator=(CompactEdgeSources&& other) noexcept {
    pages_ = std::move(other.pages_);
    other.pages_.clear();
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(std::uint64_t id) const { return source(id).has_value(); }
  std::optional<std::uint32_t> source(std::uint64_t id) const {
    const std::uint64_t p = id >> kPageBits;
    if (p >= pages_.size() || !pages_[p]) return std::nullopt;
    const Page& page = *pages_[p];
    const std::uint64_t slot = id & (kPageIds - 1);
    if (!((page.present[slot >> 6] >> (slot & 63)) & 1)) return std::nullopt;
    return page.source[slot];
  }
  // Ids must be below 2^32 (the store checks); true when the id was new.
  bool insert_or_assign(std::uint64_t id, std::uint32_t source) {
    const std::uint64_t p = id >> kPageBits;
    if (p >= pages_.size()) pages_.resize(p + 1);
    if (!pages_[p]) pages_[p] = std::make_unique<Page>();
    Page& page = *pages_[p];
    const std::uint64_t slot = id & (kPageIds - 1);
    page.source[slot] = source;
    std::uint64_t& word = page.present[slot >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
    if (word & bit) return false;
    word |= bit;
    ++page.count;
    ++size_;
    return true;
  }
  // False when absent; a page left empty is given back.
  bool erase(std::uint64_t id) {
    const std::uint64_t p = id >> kPageBits;
    if (p >= pages_.size() || !pages_[p]) return false;
    Page& page = *pages_[p];
    const std::uint64_t slot = id & (kPageIds - 1);
    std::uint64_t& word = page.present[slot >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
    if (!(word & bit)) return false;
    word &= ~bit;
    --size_;
    if (--page.count == 0) {
      pages_[p].reset();
      while (!pages_.empty() && !pages_.back()) pages_.pop_back();
      if (pages_.empty()) std::vector<std::unique_ptr<Page>>().swap(pages_);
    }
    return true;
  }
  void clear() {
    std::vector<std::unique_ptr<Page>>().swap(pages_);
    size_ = 0;
  }
  // The first id at or above `from`, none past the last.
  std::optional<std::uint64_t> next_from(std::uint64_t from) const {
    std::uint64_t p = from >> kPageBits;
    std::uint64_t slot = from & (kPageIds - 1);
    for (; p < pages_.size(); ++p, slot = 0) {
      const Page* page = pages_[p].get();
      if (page == nullptr) continue;
      std::uint64_t mask = ~std::uint64_t{0} << (slot & 63);
      for (std::uint64_t w = slot >> 6; w < kPageIds / 64; ++w, mask = ~std::uint64_t{0}) {
        const std::uint64_t bits = page->present[w] & mask;
        if (bits != 0) return (p << kPageBits) | (w << 6) | std::countr_zero(bits);
      }
    }
    return std::nullopt;
  }
  std::size_t heap_bytes() const {
    std::size_t bytes = pages_.capacity() * sizeof(std::unique_ptr<Page>);
    for (const auto& page : pages_) {
      if (page) bytes += sizeof(Page);
    }
    return bytes;
  }

 private:
  std::vector<std::unique_ptr<Page>> pages_;
  std::size_t size_ = 0;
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
