#include "cypher/operators/end_bits.h"

#include <algorithm>
#include <bit>

namespace lumivale::cypher::operators {

void EndBits::build(std::span<const folded::Transition> ends) {
  words_.clear();
  by_rel_.clear();
  by_node_.clear();
  first_word_ = 0;
  if (ends.empty()) return;
  std::uint64_t least = ends.front().neighbour, greatest = least;
  for (const folded::Transition& t : ends) {
    least = std::min(least, t.neighbour);
    greatest = std::max(greatest, t.neighbour);
    by_rel_.emplace_back(t.rel, t.neighbour);
    by_node_.push_back(t.neighbour);
  }
  first_word_ = static_cast<std::size_t>(least >> 6);
  words_.assign(static_cast<std::size_t>(greatest >> 6) - first_word_ + 1, 0);
  for (const folded::Transition& t : ends) {
    words_[(t.neighbour >> 6) - first_word_] |= std::uint64_t{1} << (t.neighbour & 63);
  }
  std::sort(by_rel_.begin(), by_rel_.end());
  std::sort(by_node_.begin(), by_node_.end());
  by_rel_.shrink_to_fit();
  by_node_.shrink_to_fit();
}

std::uint64_t EndBits::footprint() const {
  return words_.capacity() * 8 + by_rel_.capacity() * 16 + by_node_.capacity() * 8;
}

bool EndBits::merge_into(std::span<std::uint64_t> seen, std::span<const std::uint64_t> path_rels,
                         std::vector<std::pair<std::uint64_t, std::uint64_t>>& over_path,
                         std::vector<std::uint64_t>& kept_out) const {
  const auto met = [&](std::uint64_t v) { return (seen[v >> 6] >> (v & 63) & 1) != 0; };
  const std::size_t from = over_path.size();
  for (const std::uint64_t rel : path_rels) {
    auto it = std::lower_bound(by_rel_.begin(), by_rel_.end(), std::pair{rel, std::uint64_t{0}});
    for (; it != by_rel_.end() && it->first == rel; ++it) over_path.push_back(*it);
  }
  // The ends over the path's relationships, each once, that no other way reaches and the group
  // has not met: taken out again once the words are in. A path has few relationships, and each
  // of them meets a node at most twice (a self-loop): the list is short.
  kept_out.clear();
  for (std::size_t i = from; i < over_path.size(); ++i) {
    const std::uint64_t y = over_path[i].second;
    if (met(y) || std::find(kept_out.begin(), kept_out.end(), y) != kept_out.end()) continue;
    const auto ways = std::equal_range(by_node_.begin(), by_node_.end(), y);
    const auto taken = std::count_if(over_path.begin() + static_cast<std::ptrdiff_t>(from),
                                     over_path.end(), [&](const auto& e) { return e.second == y; });
    if (ways.second - ways.first == taken) kept_out.push_back(y);
  }
  // Set first, they are not taken for new ones.
  for (const std::uint64_t y : kept_out) seen[y >> 6] |= std::uint64_t{1} << (y & 63);
  std::uint64_t* into = seen.data() + first_word_;
  std::uint64_t fresh = 0;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    fresh |= words_[i] & ~into[i];
    into[i] |= words_[i];
  }
  for (const std::uint64_t y : kept_out) seen[y >> 6] &= ~(std::uint64_t{1} << (y & 63));
  return fresh != 0;
}

void list_set_bits(std::span<const std::uint64_t> seen, std::vector<std::uint64_t>& out) {
  for (std::size_t w = 0; w < seen.size(); ++w) {
    for (std::uint64_t bits = seen[w]; bits != 0; bits &= bits - 1) {
      out.push_back(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
  }
}

}  // namespace lumivale::cypher::operators
