// The places of a changed adjacency list whose entries were erased but not yet moved out: a bit
// per place and a Fenwick tree of the bits' counts per 64 places, so that turning a place into
// a list position and back costs O(log n) however many places are erased. Also the starts of the
// runs of ascending relationship ids among the places, which let an entry be found by halving
// even in a list of several types (grouped by type, each group ascending).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lumivale::core {

class ErasedPlaces {
 public:
  // Covers `places` places, none erased; `runs` the starts of the ascending runs (0 first).
  ErasedPlaces(std::uint32_t places, std::vector<std::uint32_t> runs)
      : runs_(std::move(runs)), places_(places) {
    cover(places);
  }

  std::uint32_t places() const { return places_; }
  std::uint32_t erased() const { return erased_; }
  const std::vector<std::uint32_t>& runs() const { return runs_; }
  std::size_t heap_bytes() const {
    return bits_.capacity() * sizeof(std::uint64_t) + tree_.capacity() * sizeof(std::uint32_t) +
           runs_.capacity() * sizeof(std::uint32_t);
  }

  bool is_erased(std::uint32_t place) const { return (bits_[place / 64] >> (place % 64)) & 1; }
  void erase(std::uint32_t place) {
    bits_[place / 64] |= std::uint64_t{1} << (place % 64);
    add(place / 64, 1);
    ++erased_;
  }
  void restore(std::uint32_t place) {
    bits_[place / 64] &= ~(std::uint64_t{1} << (place % 64));
    add(place / 64, -1);
    --erased_;
  }
  // One more place at the end, not erased; `ascending` whether its id is above the last place's.
  void append(bool ascending) {
    if (!ascending) runs_.push_back(places_);
    ++places_;
    if (places_ > 64 * bits_.size()) cover(places_);
  }

  // Erased places before `place`.
  std::uint32_t erased_before(std::uint32_t place) const {
    std::uint32_t n = std::popcount(bits_[place / 64] & ((std::uint64_t{1} << (place % 64)) - 1));
    for (std::size_t i = place / 64; i > 0; i -= i & (~i + 1)) n += tree_[i];
    return n;
  }
  // The place of the entry at list position `pos` (pos below the entries' number), found by
  // descending the tree through the words' counts of kept places.
  std::uint32_t place_of(std::uint32_t pos) const {
    std::size_t word = 0;
    std::uint32_t left = pos;
    for (std::size_t step = std::bit_floor(tree_.size() - 1); step != 0; step /= 2) {
      const std::size_t next = word + step;
      if (next < tree_.size()) {
        const std::uint32_t kept = static_cast<std::uint32_t>(64 * step) - tree_[next];
        if (kept <= left) {
          word = next;
          left -= kept;
        }
      }
    }
    // `word` whole words lie before the place; find the left-th kept bit of the next.
    std::uint64_t kept = ~bits_[word];
    for (; left > 0; --left) kept &= kept - 1;
    return static_cast<std::uint32_t>(64 * word + std::countr_zero(kept));
  }

 private:
  // Sizes the bits for at least `places` places (a quarter more, for appends) and builds the
  // tree afresh from them.
  void cover(std::uint32_t places) {
    const std::size_t words = (std::size_t{places} + places / 4 + 64) / 64;
    bits_.resize(words, 0);
    tree_.assign(words + 1, 0);
    for (std::size_t i = 1; i <= words; ++i) {
      tree_[i] += static_cast<std::uint32_t>(std::popcount(bits_[i - 1]));
      const std::size_t up = i + (i & (~i + 1));
      if (up <= words) tree_[up] += tree_[i];
    }
  }
  // The tree is 1-based: tree_[i] sums the counts of words (i - lowbit(i), i].
  void add(std::size_t word, int delta) {
    for (std::size_t i = word + 1; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] = static_cast<std::uint32_t>(static_cast<int>(tree_[i]) + delta);
    }
  }

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> tree_;
  std::vector<std::uint32_t> runs_;  // where each ascending run of ids starts
  std::uint32_t places_ = 0;
  std::uint32_t erased_ = 0;
};

}  // namespace lumivale::core
