#include "algorithms/similarity/top_k_per_source.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <bit>

#include "algorithms/framework/limits.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::algorithms::similarity {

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

namespace {

bool pair_before(const ScoredPair& a, const ScoredPair& b) {
  const std::int64_t ka = total_order_key(a.score);
  const std::int64_t kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  if (a.source != b.source) return a.source < b.source;
  return a.target < b.target;
}

// Pieces sorted on the pool, then merged pairwise level by level; the order is total, so the
// result does not depend on how the list was split.
constexpr std::size_t kSortPiece = std::size_t{1} << 14;

}  // namespace

void sort_pairs_by_score(std::vector<ScoredPair>& pairs) {
  const std::size_t n = pairs.size();
  if (n <= kSortPiece) {
    std::sort(pairs.begin(), pairs.end(), pair_before);
    return;
  }
  const std::size_t pieces = (n + kSortPiece - 1) / kSortPiece;
  const auto at = [&](std::size_t piece) { return pairs.begin() + static_cast<std::ptrdiff_t>(std::min(n, piece * kSortPiece)); };
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p != r.end(); ++p) std::sort(at(p), at(p + 1), pair_before);
  });
  for (std::size_t width = 1; width < pieces; width *= 2) {
    const std::size_t merges = (pieces + 2 * width - 1) / (2 * width);
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, merges, 1), [&](const auto& r) {
      for (std::size_t m = r.begin(); m != r.end(); ++m) {
        const std::size_t first = m * 2 * width;
        std::inplace_merge(at(first), at(first + width), at(first + 2 * width), pair_before);
      }
    });
  }
}

void sort_pairs_by_score(std::vector<ScoredPair>& pairs, cypher::eval::MemoryCharge& charge) {
  if (pairs.size() <= kSortPiece) {
    sort_pairs_by_score(pairs);
    return;
  }
  const std::size_t buffer = checked_buffer_size(pairs.size(), sizeof(ScoredPair), charge);
  sort_pairs_by_score(pairs);
  charge.sub(buffer);
}

}  // namespace lumivale::algorithms::similarity
