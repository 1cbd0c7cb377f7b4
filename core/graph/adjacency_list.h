// A read-only view of one node's adjacency list as the store hands it out. The list comes in one
// of two forms: the compacted form, where a node's entries are grouped by relationship type and
// each entry keeps only the relationship and neighbour ids (the type is held once per run of
// entries), and the wide form, a plain array of full entries (changed lists, copies, lists built
// by a read at a snapshot). Either way iteration yields full entries by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace lumivale::core {

// One adjacency entry: the neighbour is the target in an outgoing list, the source in an incoming
// list. Ids are the 64-bit ids, which the store keeps below 2^32.
struct AdjEntry {
  std::uint32_t edge_id;
  std::uint32_t neighbor_id;
  std::uint32_t type_id;

  friend bool operator==(const AdjEntry&, const AdjEntry&) = default;
};
static_assert(sizeof(AdjEntry) == 12);

// A compacted entry, or the header of a run of them: (type id, length of the run).
struct AdjPair {
  std::uint32_t first;
  std::uint32_t second;
};
static_assert(sizeof(AdjPair) == 8);

// The type word of a compacted list: the type id of every entry, or kAdjRunsBit | number of runs
// when the list holds more than one type (the run headers then sit just before the entries).
inline constexpr std::uint32_t kAdjRunsBit = 0x80000000u;
// The largest relationship type id a compacted list can hold.
inline constexpr std::uint32_t kMaxAdjTypeId = 0x7FFFFFFEu;

class AdjList {
  static constexpr std::uint32_t kWide = 0xFFFFFFFFu;

 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = AdjEntry;
    using difference_type = std::ptrdiff_t;
    using reference = AdjEntry;
    using pointer = void;

    iterator() = default;
    AdjEntry operator*() const {
      return AdjEntry{p_[0], p_[1], stride_ == 3 ? p_[2] : type_};
    }
    iterator& operator++() {
      p_ += stride_;
      if (p_ == run_end_) [[unlikely]]
        next_run();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.p_ == b.p_; }

   private:
    friend class AdjList;
    void next_run() {
      if (runs_left_ == 0) return;
      --runs_left_;
      type_ = header_[0];
      run_end_ = p_ + 2 * std::size_t{header_[1]};
      header_ += 2;
    }
    const std::uint32_t* p_ = nullptr;
    const std::uint32_t* run_end_ = nullptr;  // where the type changes next (compacted runs)
    const std::uint32_t* header_ = nullptr;   // the next run's header
    std::uint32_t runs_left_ = 0;
    std::uint32_t type_ = 0;
    std::uint32_t stride_ = 3;
  };
  using const_iterator = iterator;
  using value_type = AdjEntry;
  using size_type = std::size_t;

  AdjList() = default;
  AdjList(std::span<const AdjEntry> wide)  // NOLINT: lists of full entries convert implicitly
      : data_(reinterpret_cast<const std::uint32_t*>(wide.data())),
        count_(static_cast<std::uint32_t>(wide.size())),
        type_(kWide) {}
  AdjList(const std::vector<AdjEntry>& wide)  // NOLINT
      : AdjList(std::span<const AdjEntry>(wide)) {}
  // Compacted entries: `count` pairs at `pairs`, with the type word described above.
  static AdjList compacted(const AdjPair* pairs, std::uint32_t count, std::uint32_t type_word) {
    AdjList l;
    l.data_ = reinterpret_cast<const std::uint32_t*>(pairs);
    l.count_ = count;
    l.type_ = type_word;
    return l;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Where the entries start in memory (for prefetching).
  const void* data() const { return data_; }
  bool is_compacted() const { return type_ != kWide; }
  // The number of type runs of a compacted list (1 for a list of one type); 0 for an empty or a
  // wide list.
  std::uint32_t runs() const {
    if (type_ == kWide || count_ == 0) return 0;
    return (type_ & kAdjRunsBit) ? type_ & ~kAdjRunsBit : 1;
  }

  iterator begin() const {
    iterator it;
    it.p_ = data_;
    if (type_ == kWide) {
      it.stride_ = 3;
      return it;
    }
    it.stride_ = 2;
    if (!(type_ & kAdjRunsBit)) {
      it.type_ = type_;
      return it;
    }
    const std::uint32_t runs = type_ & ~kAdjRunsBit;
    it.header_ = data_ - 2 * std::size_t{runs};
    it.runs_left_ = runs;
    it.next_run();
    return it;
  }
  iterator end() const {
    iterator it;
    it.p_ = data_ + std::size_t{count_} * (type_ == kWide ? 3 : 2);
    return it;
  }
  AdjEntry operator[](std::size_t i) const {
    if (type_ == kWide) {
      const std::uint32_t* p = data_ + 3 * i;
      return {p[0], p[1], p[2]};
    }
    const std::uint32_t* p = data_ + 2 * i;
    if (!(type_ & kAdjRunsBit)) return {p[0], p[1], type_};
    const std::uint32_t runs = type_ & ~kAdjRunsBit;
    const std::uint32_t* h = data_ - 2 * std::size_t{runs};
    std::size_t at = i;
    for (std::uint32_t r = 0; r < runs; ++r, h += 2) {
      if (at < h[1]) break;
      at -= h[1];
    }
    return {p[0], p[1], h[0]};
  }
  AdjEntry front() const { return (*this)[0]; }
  AdjEntry back() const { return (*this)[count_ - 1]; }

  // The part of the list that can hold entries of `type`: in a compacted list exactly that type's
  // run (empty when there is none); a wide list comes back whole, so callers still test each
  // entry's type.
  AdjList of_type(std::uint32_t type) const {
    if (type_ == kWide) return *this;
    if (!(type_ & kAdjRunsBit)) return type_ == type ? *this : AdjList{};
    const std::uint32_t runs = type_ & ~kAdjRunsBit;
    const std::uint32_t* h = data_ - 2 * std::size_t{runs};
    std::size_t skip = 0;
    for (std::uint32_t r = 0; r < runs; ++r, h += 2) {
      if (h[0] == type) {
        return compacted(reinterpret_cast<const AdjPair*>(data_ + 2 * skip), h[1], type);
      }
      skip += h[1];
    }
    return {};
  }

  // The runs of a compacted list as (type id, entries of that type) to `visit(type, AdjList)`;
  // a wide list is handed over whole with the type kMaxAdjTypeId + 1 (callers test each entry).
  template <class Visit>
  void for_each_run(Visit&& visit) const {
    if (type_ == kWide) {
      if (count_ != 0) visit(kMaxAdjTypeId + 1, *this);
      return;
    }
    if (!(type_ & kAdjRunsBit)) {
      if (count_ != 0) visit(type_, *this);
      return;
    }
    const std::uint32_t runs = type_ & ~kAdjRunsBit;
    const std::uint32_t* h = data_ - 2 * std::size_t{runs};
    const std::uint32_t* p = data_;
    for (std::uint32_t r = 0; r < runs; ++r, h += 2) {
      visit(h[0], compacted(reinterpret_cast<const AdjPair*>(p), h[1], h[0]));
      p += 2 * std::size_t{h[1]};
    }
  }

 private:
  const std::uint32_t* data_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t type_ = kWide;
};

}  // namespace lumivale::core
