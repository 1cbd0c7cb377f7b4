#include "cypher/algorithms/similarity/top_k_per_source.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>

namespace lumivale::cypher::algorithms::similarity {


std::uint64_t top_k_bound(std::int64_t top_k) {
  return top_k >= 2 ? static_cast<std::uint64_t>(top_k) : 1;
}

void TopKList::offer(std::uint32_t partner, double score) {
  if (entries_.size() >= k_) {
    if (!score_above(score, entries_.back().score)) return;
    entries_.pop_back();
  }
  // After every entry of an equal or higher score.
  const auto at = std::upper_bound(
      entries_.begin(), entries_.end(), score,
      [](double s, const PartnerScore& entry) { return score_above(s, entry.score); });
  entries_.insert(at, PartnerScore{partner, score});
}

void TopKPerSource::offer(std::uint32_t source, std::uint32_t target, double score) {
  lists_.try_emplace(source, k_).first->second.offer(target, score);
}

std::vector<ScoredPair> TopKPerSource::into_sorted_pairs() && {
  std::vector<ScoredPair> pairs;
  for (const auto& [source, list] : lists_)
    for (const PartnerScore& entry : list.entries())
      if (source < entry.partner) pairs.push_back({source, entry.partner, entry.score});
  lists_.clear();
  sort_pairs_by_score(pairs);
  return pairs;
}

void sort_pairs_by_score(std::vector<ScoredPair>& pairs) {
  tbb::parallel_sort(pairs.begin(), pairs.end(), [](const ScoredPair& a, const ScoredPair& b) {
    const std::int64_t ka = total_order_key(a.score);
    const std::int64_t kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    if (a.source != b.source) return a.source < b.source;
    return a.target < b.target;
  });
}

}  // namespace lumivale::cypher::algorithms::similarity
