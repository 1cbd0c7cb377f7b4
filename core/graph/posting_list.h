// PostingList: the ids filed under one key of a property index, in insertion order, duplicates
// kept. One id lives inline, so a unique key costs no allocation and 16 bytes in its leaf. A long
// list (a low-cardinality property such as a status flag or a community id) also keeps a table from
// id to place, and a removed id leaves a hole that the next compaction closes: taking ids out one
// by one stays linear overall instead of scanning the whole list per id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/graph/id_map.h"

namespace lumivale::core {

class PostingList {
 public:
  using Storage = std::vector<std::uint64_t>;

  // Walks the ids in order, stepping over holes.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::uint64_t;
    using pointer = const std::uint64_t*;
    using reference = const std::uint64_t&;
    const_iterator() = default;
    const_iterator(pointer p, pointer end) : p_(p), end_(end) { skip(); }
    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    const_iterator& operator++() {
      ++p_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && *p_ == kHole) ++p_;
    }
    pointer p_ = nullptr;
    pointer end_ = nullptr;
  };

  PostingList() = default;
  PostingList(std::initializer_list<std::uint64_t> ids);
  PostingList(const PostingList& other);
  PostingList& operator=(const PostingList& other);
  PostingList(PostingList&& other) noexcept
      : one_(std::exchange(other.one_, kHole)), heap_(std::move(other.heap_)) {}
  PostingList& operator=(PostingList&& other) noexcept {
    one_ = std::exchange(other.one_, kHole);
    heap_ = std::move(other.heap_);
    return *this;
  }
  ~PostingList();

  std::size_t size() const {
    return heap_ ? heap_->ids.size() - holes() : static_cast<std::size_t>(one_ != kHole);
  }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return {data(), data() + stored()}; }
  const_iterator end() const {
    const std::uint64_t* stop = data() + stored();
    return {stop, stop};
  }
  // The first id; the list must not be empty.
  std::uint64_t front() const { return *begin(); }
  // The smallest id; the list must not be empty. The first one while the ids were filed in
  // ascending order, as a load or an index build files them.
  std::uint64_t min_id() const;

  void push_back(std::uint64_t id);
  // Takes out every occurrence of the id, keeping the order of the others; answers how many.
  std::size_t remove(std::uint64_t id);

  // The raw storage (holes included), for memory accounting.
  std::size_t capacity() const { return heap_ ? heap_->ids.capacity() : 1; }
  const std::uint64_t* data() const { return heap_ ? heap_->ids.data() : &one_; }
  // Heap bytes beyond the object itself.
  std::size_t heap_bytes() const;

  // Removing from a list of this length or more makes the id-to-place table.
  static constexpr std::size_t kPlacesFrom = 32;

 private:
  // Never a stored id: the id tables use it as their empty slot.
  static constexpr std::uint64_t kHole = ~std::uint64_t{0};

  struct Places {
    IdMap<std::uint32_t> at;  // an id's place; with repeats, one of them
    std::size_t holes = 0;
    bool repeats = false;  // some id occurs twice: removal scans
  };

  // Two or more ids, or a list that has made its table of places.
  struct Heap {
    Storage ids;
    std::unique_ptr<Places> places;
    bool ascending = true;  // every id filed is larger than the one filed before it
  };

  std::size_t holes() const { return heap_ && heap_->places ? heap_->places->holes : 0; }
  // Slots of data(), holes (and an empty inline slot) included.
  std::size_t stored() const { return heap_ ? heap_->ids.size() : 1; }
  void build_places();
  void compact();

  std::uint64_t one_ = kHole;  // the only id while there is no heap part; kHole when empty
  std::unique_ptr<Heap> heap_;
};

}  // namespace lumivale::core
