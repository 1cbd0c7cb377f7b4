// Each source's best partners, bounded: a list keeps at most k entries (k = max(topK, 1), so 0 and
// negative settings keep one), highest score first. A full list takes a new entry only for a score
// strictly above its lowest, so among equal scores the one offered first stays: offered in
// ascending partner id, ties go to the smaller partner. Scores compare in the IEEE total order.
// Memory grows with what the lists hold, never with every scored pair.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "cypher/algorithms/framework/rows.h"

namespace lumivale::cypher::algorithms::similarity {

struct PartnerScore {
  std::uint32_t partner = 0;
  double score = 0;
};

// The bound a topK setting gives: 1 below 2 (a signed test), else the setting.
std::uint64_t top_k_bound(std::int64_t top_k);

// a before b: higher score (IEEE total order), then smaller partner id.
bool ranks_before(const PartnerScore& a, const PartnerScore& b);
// a's score above b's in the IEEE total order.
bool score_above(double a, double b);

// One source's list.
class TopKList {
 public:
  explicit TopKList(std::uint64_t k) : k_(k) {}
  void offer(std::uint32_t partner, double score);
  // Highest score first; equal scores in the order they were offered.
  std::span<const PartnerScore> entries() const { return entries_; }

 private:
  std::uint64_t k_;
  std::vector<PartnerScore> entries_;
};

// Keeps the k entries of `candidates` that ranks_before puts first, in that order: the list a
// TopKList would hold after the candidates were offered in ascending partner id. Reorders and
// shrinks `candidates` in place.
void keep_best(std::vector<PartnerScore>& candidates, std::uint64_t k);

class TopKPerSource {
 public:
  explicit TopKPerSource(std::int64_t top_k) : k_(top_k_bound(top_k)) {}
  void offer(std::uint32_t source, std::uint32_t target, double score);
  std::uint64_t k() const { return k_; }
  // Every list's entries (source < target only), sorted by score descending, then source, then
  // target ascending. Entries whose target is below their source held a place in their list but
  // are not answered.
  std::vector<ScoredPair> into_sorted_pairs() &&;

 private:
  std::uint64_t k_;
  std::unordered_map<std::uint32_t, TopKList> lists_;
};

// Pairs sorted by score descending, then source, then target ascending (a total order).
void sort_pairs_by_score(std::vector<ScoredPair>& pairs);

}  // namespace lumivale::cypher::algorithms::similarity
