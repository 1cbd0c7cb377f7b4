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

#include "cypher/algorithms/framework/rows.h"
#include "cypher/algorithms/similarity/neighbor_sets.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::cypher::algorithms::similarity {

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
  std::span<const std::uint32_t> touched() const { return touched_; }
  std::uint32_t take(std::uint32_t v) {
    const std::uint32_t c = counts_[v];
    counts_[v] = 0;
    return c;
  }

 private:
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> touched_;
};

enum class PairScore : std::uint8_t {
  Jaccard,  // i / (|N(u)| + |N(v)| - i)
  Cosine,   // i / sqrt(|N(v)| * |N(u)|)
};

struct PartnerSearch {
  const NeighborSets& sets;
  const NeighborSets& reverse;
  PairScore score = PairScore::Jaccard;
  // A pair scoring below it is dropped (a NaN cutoff drops none).
  double cutoff = 0.0;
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
                                      const PartnerSearch& search, eval::MemoryCharge& charge);

}  // namespace lumivale::cypher::algorithms::similarity
