// The candidate walk of the neighbour-set similarities. The common count of (u, v) is the number of
// x in N(u) whose reverse list holds v (N(x) itself when the sets are symmetric), so one walk over
// N(u) and then those lists, counting into a dense per-worker array with a list of the ids it
// touched, gives every partner's |N(u) ∩ N(v)| in time proportional to the walk and with exactly
// the integers a merge of the two sets gives, without a merge per pair. Each node gathers its
// partners on both sides in its own walk, so the per-node selection runs in parallel and the
// answer is the same whatever the number of workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/framework/rows.h"
#include "algorithms/similarity/neighbor_sets.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms::similarity {

// One worker's counters, all zero between walks.
class TwoHopCounter {
 public:
  explicit TwoHopCounter(std::uint64_t bound) : counts_(bound, 0) {}

  // visit(v, common) once per v != u that shares a neighbour with u, in the order the walk first
  // reaches it; `reverse` is the transpose of `sets` (or `sets` itself when symmetric).
  template <class Visit>
  void walk(std::uint32_t u, const NeighborSets& sets, const NeighborSets& reverse, Visit&& visit) {
    count(u, sets, reverse);
    for (const std::uint32_t v : touched_) visit(v, take(v));
  }

  // The first half of walk: counts every partner of u; touched() then lists them and take(v)
  // answers v's count, leaving it zero. Every touched partner must be taken before the next count.
  void count(std::uint32_t u, const NeighborSets& sets, const NeighborSets& reverse) {
    touched_.clear();
    std::uint32_t* const counts = counts_.data();
    for (const std::uint32_t x : sets.of(u)) {
      for (const std::uint32_t v : reverse.of(x)) {
        if (v == u) continue;
        if (counts[v]++ == 0) touched_.push_back(v);
      }
    }
  }
  // In place of count: per partner v the sum of weight[x] over the shared neighbours x, where
  // every x joining u to a partner has a positive weight (so a zero sum marks an untouched
  // partner). The walk meets x in ascending id, so each sum adds its terms in ascending x from
  // 0.0, the order a merge of the two sets gives; take_sum(v) answers it, leaving it zero.
  void sum_weights(std::uint32_t u, const NeighborSets& sets, const NeighborSets& reverse,
                   const double* weight) {
    if (sums_.size() != counts_.size()) sums_.assign(counts_.size(), 0.0);
    touched_.clear();
    double* const sums = sums_.data();
    for (const std::uint32_t x : sets.of(u)) {
      const double w = weight[x];
      for (const std::uint32_t v : reverse.of(x)) {
        if (v == u) continue;
        if (sums[v] == 0.0) touched_.push_back(v);
        sums[v] += w;
      }
    }
  }
  std::span<const std::uint32_t> touched() const { return touched_; }
  std::uint32_t take(std::uint32_t v) {
    const std::uint32_t c = counts_[v];
    counts_[v] = 0;
    return c;
  }
  double take_sum(std::uint32_t v) {
    const double s = sums_[v];
    sums_[v] = 0.0;
    return s;
  }

 private:
  std::vector<std::uint32_t> counts_;
  std::vector<double> sums_;  // only once sum_weights runs
  std::vector<std::uint32_t> touched_;
};

enum class PairScore : std::uint8_t {
  Jaccard,                 // i / (|N(u)| + |N(v)| - i)
  Cosine,                  // i / sqrt(|N(v)| * |N(u)|)
  CommonNeighbors,         // i
  TotalNeighbors,          // |N(u)| + |N(v)| - i
  PreferentialAttachment,  // |N(u)| * |N(v)|, an unsigned 64-bit product
  // The sums over the shared neighbours z, ascending, of 1 / ln |N(z)| (nothing for |N(z)| <= 1)
  // and of 1 / |N(z)|; they need symmetric sets (reverse the same as sets).
  AdamicAdar,
  ResourceAllocation,
};

enum class CutoffRule : std::uint8_t {
  DropBelow,      // a pair scoring below the cutoff is dropped, so a NaN cutoff drops none
  KeepAtOrAbove,  // only a finite score at or above the cutoff is kept, so a NaN cutoff keeps none
};

struct PartnerSearch {
  const NeighborSets& sets;
  const NeighborSets& reverse;
  PairScore score = PairScore::Jaccard;
  // What the cutoff keeps, by `cutoff_rule`.
  double cutoff = 0.0;
  CutoffRule cutoff_rule = CutoffRule::DropBelow;
  // Entries kept per node (at least 1).
  std::uint64_t k = 1;
  // Answer only the kept entries whose partner id is above the node's own.
  bool larger_partners_only = false;
};

// Per node of `nodes` (ascending), its partners sharing at least one neighbour, scored, cut by the
// cutoff and then to the k best (higher score, then smaller partner id), concatenated in node
// order as (node, partner, score). Runs on the worker pool in blocks of nodes, checking the
// statement's limits between them; counters and results charged to `charge`.
std::vector<ScoredPair> best_partners(std::span<const std::uint64_t> nodes,
                                      const PartnerSearch& search,
                                      cypher::eval::MemoryCharge& charge);

}  // namespace lumivale::algorithms::similarity
