// IndexTree: the ordered map from IndexKey to the ids filed under it, shared by every node,
// relationship and composite property index. A key never maps to an empty list.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/index_key.h"

namespace lumivale::core {

// The ids under one key in insertion order; one id lives inline, so a unique key costs no
// allocation beyond its tree node. Duplicates are kept.
using PostingList = boost::container::small_vector<std::uint64_t, 1>;

class IndexTree {
 public:
  using Map = std::map<IndexKey, PostingList, std::less<>>;

  // Appends the id to the key's list; a key equal to a stored one (Int 1 and Float 1.0) files
  // under the stored key, which stays as first inserted.
  void insert(IndexKey key, std::uint64_t id);
  // Drops every occurrence of the id under the key, and the key with its last id. An absent key
  // or id changes nothing.
  void remove(const IndexKey& key, std::uint64_t id);

  // The key's list, or nullptr.
  const PostingList* find(const IndexKey& key) const;
  // The ids of every key within the bounds, ascending by key, each list in its order. Empty when
  // lower > upper, or when the keys are equal and either side is Excluded. An Unbounded side runs
  // into the neighbouring kinds.
  IdList range(const IndexBound& lower, const IndexBound& upper) const;

  bool empty() const { return map_.empty(); }
  std::size_t key_count() const { return map_.size(); }
  // Number of ids over every list.
  std::size_t entry_count() const;
  const Map& map() const { return map_; }

  friend bool operator==(const IndexTree&, const IndexTree&) = default;

 private:
  Map map_;
};

}  // namespace lumivale::core
