// The nodes a walk marks for one group at a time (those it walked on from at some depth, say): a
// bit per node id, small enough to stay in the core's cache where a word per node (a stamp of the
// group) would not: a walk over many groups asks about a node at every step it takes. The nodes
// set are listed while they are few, and cleared one by one for the next group; once they are
// many (a group reaching a good part of the graph), the list stops and the whole set is cleared,
// which then costs less than the nodes one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivale::cypher::operators {

class GroupNodeSet {
 public:
  // Empty, for the node ids below `node_limit`.
  void size_for(std::uint64_t node_limit) {
    words_.assign(static_cast<std::size_t>((node_limit + 63) / 64), 0);
    listed_.clear();
    listed_.reserve(listed_limit());
    whole_ = false;
  }
  bool has(std::uint64_t v) const { return (words_[v >> 6] >> (v & 63) & 1) != 0; }
  void add(std::uint64_t v) {
    std::uint64_t& word = words_[v >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if ((word & bit) != 0) return;
    word |= bit;
    if (whole_) return;
    if (listed_.size() < listed_limit()) {
      listed_.push_back(v);
    } else {
      whole_ = true;
    }
  }
  void clear() {
    if (whole_) {
      std::fill(words_.begin(), words_.end(), 0);
    } else {
      for (const std::uint64_t v : listed_) words_[v >> 6] = 0;
    }
    listed_.clear();
    whole_ = false;
  }
  // Whether the next clear goes over the whole set (for tests).
  bool cleared_whole() const { return whole_; }
  std::uint64_t footprint() const { return words_.capacity() * 8 + listed_.capacity() * 8; }

 private:
  // Past a node per four words, clearing every word costs less than finding the nodes' words.
  std::size_t listed_limit() const { return words_.size() / 4 + 1; }

  std::vector<std::uint64_t> words_;
  std::vector<std::uint64_t> listed_;
  bool whole_ = false;
};

}  // namespace lumivale::cypher::operators
