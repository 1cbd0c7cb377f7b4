// Each source's best partners, bounded: a list keeps at most k entries (k = max(topK, 1), so 0 and
// negative settings keep one), highest score first. A full list takes a new entry only for a score
// strictly above its lowest, so among equal scores the one offered first stays: offered in
// ascending partner id, ties go to the smaller partner. Scores compare in the IEEE total order.
// Memory grows with what the lists hold, never with every scored pair.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "algorithms/framework/rows.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms::similarity {

struct PartnerScore {
  std::uint32_t partner = 0;
  double score = 0;
};

// The bound a topK setting gives: 1 below 2 (a signed test), else the setting.
std::uint64_t top_k_bound(std::int64_t top_k);

// The IEEE total order as a signed integer order: negative values have their magnitude bits
// flipped, so -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// a's score above b's in the IEEE total order.
inline bool score_above(double a, double b) { return total_order_key(a) > total_order_key(b); }

// a before b: higher score (IEEE total order), then smaller partner id.
inline bool ranks_before(const PartnerScore& a, const PartnerScore& b) {
  const std::int64_t ka = total_order_key(a.score);
  const std::int64_t kb = total_order_key(b.score);
  return ka != kb ? ka > kb : a.partner < b.partner;
}

struct RanksBefore {
  bool operator()(const PartnerScore& a, const PartnerScore& b) const { return ranks_before(a, b); }
};

// The k best entries offered so far by ranks_before, whatever the order they come in: the list a
// TopKList holds after the same entries were offered in ascending partner id.
class BestOf {
 public:
  explicit BestOf(std::uint64_t k = 1) : k_(k) {}
  void reset(std::uint64_t k) {
    k_ = k;
    heap_.clear();
  }
  void offer(PartnerScore entry) {
    if (heap_.size() < k_) {
      heap_.push_back(entry);
      std::push_heap(heap_.begin(), heap_.end(), RanksBefore{});
      if (heap_.size() == k_) worst_ = heap_.front();
    } else if (ranks_before(entry, worst_)) {
      std::pop_heap(heap_.begin(), heap_.end(), RanksBefore{});
      heap_.back() = entry;
      std::push_heap(heap_.begin(), heap_.end(), RanksBefore{});
      worst_ = heap_.front();
    }
  }
  // The kept entries in ranks_before order; the heap is spent.
  std::span<const PartnerScore> sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), RanksBefore{});
    return heap_;
  }

 private:
  std::uint64_t k_;
  // The worst kept entry in front, and a copy of it once the heap is full.
  std::vector<PartnerScore> heap_;
  PartnerScore worst_;
};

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
// The same, with the merge buffer a long list needs charged to `charge` before it is taken (and
// given back after); over the memory limit: Cancelled "memory limit exceeded", the list unsorted.
void sort_pairs_by_score(std::vector<ScoredPair>& pairs, cypher::eval::MemoryCharge& charge);

}  // namespace lumivale::algorithms::similarity
