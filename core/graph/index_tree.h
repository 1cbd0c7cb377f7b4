// IndexTree: the ordered map from IndexKey to the ids filed under it, shared by every node,
// relationship and composite property index. A B+ tree: leaves hold up to kLeafCapacity sorted
// entries and are chained in key order, so seeks touch a few nodes and range scans read runs of
// adjacent entries. A key never maps to an empty list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/function_ref.h"
#include "core/graph/graph_access.h"
#include "core/graph/index_key.h"
#include "core/graph/posting_list.h"
#include "platform/large_block.h"

namespace lumivale::core {

// The slot where a probe of the index's point table for a key's bits begins, in a table of the
// capacity (a power of two). The bits of a whole number as a double end in dozens of zeros: a
// full mix, so that their slots spread instead of piling up in long probe runs. Both slot
// widths hash the key's bits.
inline std::size_t point_place(std::uint64_t bits, std::size_t capacity) {
  std::uint64_t h = bits;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h) & (capacity - 1);
}

class IndexTree {
 public:
  IndexTree();
  ~IndexTree();
  IndexTree(const IndexTree& other);
  IndexTree& operator=(const IndexTree& other);
  IndexTree(IndexTree&& other) noexcept;
  IndexTree& operator=(IndexTree&& other) noexcept;

  // Appends the id to the key's list; a key equal to a stored one (Int 1 and Float 1.0) files
  // under the stored key, which stays as first inserted.
  void insert(IndexKey key, std::uint64_t id);
  // Drops every occurrence of the id under the key, and the key with its last id. An absent key
  // or id changes nothing.
  void remove(const IndexKey& key, std::uint64_t id);

  // The key's list, or nullptr; valid until the next change.
  const PostingList* find(const IndexKey& key) const;
  // A copy of the key's list; empty when the key is absent.
  SeekIds ids(const IndexKey& key) const;
  // ids() of every key in turn: key i's ids are appended to `ids`, then the size of `ids` to
  // `ends`. Whole numbers find their table slot without the conversions of a single seek.
  void ids_many(std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                std::vector<std::size_t>& ends) const;
  // ids_many of integer keys.
  void ids_many_int(std::span<const std::int64_t> keys, std::vector<std::uint64_t>& ids,
                    std::vector<std::size_t>& ends) const;
  // The ids of every key within the bounds, ascending by key, each list in its order. Empty when
  // lower > upper, or when the keys are equal and either side is Excluded. An Unbounded side runs
  // into the neighbouring kinds.
  IdList range(const IndexBound& lower, const IndexBound& upper) const;
  // How many ids range() would give, counted no further than `enough` (then the answer is
  // `enough`): a walk along the leaves that copies nothing.
  std::size_t range_count(const IndexBound& lower, const IndexBound& upper,
                          std::size_t enough) const;
  // Visits every (stored key, list) in ascending key order.
  void for_each(FunctionRef<void(const IndexKey&, const PostingList&)> visit) const;

  bool empty() const { return key_count_ == 0; }
  std::size_t key_count() const { return key_count_; }
  // Number of ids over every list.
  std::size_t entry_count() const;
  // The same, kept as the tree changes.
  std::size_t id_count() const { return id_count_; }
  // Bytes of heap the tree holds: nodes, entry arrays, spilled id lists, long texts and the
  // table of point keys.
  std::size_t heap_bytes() const;
  // Keys held by the table of point keys as well.
  std::size_t point_key_count() const { return points_.keys(); }
  // Whether that table keeps its narrow 8-byte slots.
  bool point_keys_narrow() const { return points_.narrow(); }

  static constexpr std::size_t kLeafCapacity = 64;
  static constexpr std::size_t kInnerCapacity = 64;

 private:
  struct Node;
  struct Leaf;
  struct Inner;
  struct Split;

  // Equality seeks of Bools and of numbers below 2^53 in magnitude (the commonest keys: ids) go
  // to an open-addressing table beside the tree, one probe where the tree takes a cache miss per
  // level. It holds every such key of the tree with its id, or kMany when the key has several
  // ids and the tree must answer; a key of that kind it lacks is in no list.
  class PointTable {
   public:
    PointTable() = default;
    PointTable(const PointTable& other);
    PointTable& operator=(const PointTable& other);
    PointTable(PointTable&& other) noexcept;
    PointTable& operator=(PointTable&& other) noexcept;

    static constexpr std::uint64_t kMany = ~std::uint64_t{0};
    // The key's place in the table's key space; none for a key the table does not hold.
    static std::optional<std::uint64_t> bits_of(const IndexKey& key);
    // The key's id or kMany; none when the key is absent.
    std::optional<std::uint64_t> find(std::uint64_t bits) const;
    // find(bits_of(Int i)) for |i| < 2^53, reading the integer as it is.
    std::optional<std::uint64_t> find_int(std::int64_t i) const;
    // Starts loading the slot where a probe for the key begins. (Always inlined, as every
    // function that only issues prefetches: see IdMap::prefetch.)
    [[gnu::always_inline]] void prefetch(std::uint64_t bits) const {
      if (capacity_ == 0) return;
      __builtin_prefetch(static_cast<const char*>(slots_) +
                         point_place(bits, capacity_) * slot_bytes());
    }
    // Files the id under the key, present or not.
    void set(std::uint64_t bits, std::uint64_t id);
    void erase(std::uint64_t bits);
    std::size_t heap_bytes() const { return capacity_ * slot_bytes(); }
    std::size_t keys() const { return keys_; }
    // Whether the table keeps 8-byte slots: while every key is a whole number that fits 32 bits
    // (or a Bool) and every id is below 2^32 - 1. The first key or id beyond that widens it to
    // 16-byte slots for good.
    bool narrow() const { return narrow_; }

   private:
    std::size_t slot_bytes() const { return narrow_ ? 8 : 16; }
    void rehash(std::size_t capacity, bool narrow);

    platform::LargeBlock block_;
    void* slots_ = nullptr;
    std::size_t capacity_ = 0;  // a power of two, or 0
    std::size_t used_ = 0;      // keys and tombstones
    std::size_t keys_ = 0;
    bool narrow_ = true;
  };

  // Keeps the table in step with the tree after the key's list changed.
  void note_list(const IndexKey& key, const PostingList* ids);

  Split insert_into(Node& node, IndexKey&& key, std::uint64_t id);
  // Visits each list within the bounds in key order while `visit` returns true.
  template <class Visit>
  void visit_range(const IndexBound& lower, const IndexBound& upper, Visit&& visit) const;
  // The leaf holding the first key not below (`strict`: above) `key`'s position.
  const Leaf* leaf_for(const IndexKey& key) const;
  const Leaf* first_leaf() const;

  std::unique_ptr<Node> root_;
  std::size_t key_count_ = 0;
  std::size_t id_count_ = 0;
  PointTable points_;
};

}  // namespace lumivale::core
