// Per-node sums of a value over each node's neighbours in a compressed adjacency, the inner step
// of pull iterations (rank and score sums). Each node's sum is taken in list order starting from
// +0.0, exactly as the plain loop
//
//   double sum = 0; for (e = offsets[v]; e < offsets[v + 1]; ++e) sum += values[neighbours[e]];
//
// so the bits are the same. The plain loop waits on each addition of a node before the next one
// and mispredicts the end of nearly every list. Here the nodes of each fixed block of ids are
// grouped by list length once; nodes of one length are summed eight (then four) at a time, whose
// additions overlap and whose loop ends repeat; lists longer than the grouped lengths are summed
// four at a time in length order, over their shared length together and then each one's rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/projected_graph.h"

namespace lumivale::algorithms {

class NeighbourSums {
 public:
  // Node ids per block: blocks are summed independently (on the pool by the caller).
  static constexpr std::uint64_t kBlock = 4096;
  // List lengths grouped by exact length; longer lists go four at a time.
  static constexpr std::uint32_t kGrouped = 64;

  // The schedule of `csr`'s nodes [0, bound); borrows the view, which must outlive this.
  explicit NeighbourSums(const CsrView& csr);

  std::uint64_t node_id_bound() const { return bound_; }
  std::size_t blocks() const { return static_cast<std::size_t>((bound_ + kBlock - 1) / kBlock); }
  // out[v] = the sum of values[neighbours[e]] over node v's entries, for every v of block `b`.
  void sum_block(std::size_t b, const double* values, double* out) const;

 private:
  static constexpr std::size_t kClasses = kGrouped + 2;  // empty, 1 .. kGrouped, longer

  const std::uint64_t* offsets_;
  const std::uint32_t* neighbours_;
  std::uint64_t bound_;
  // Per block, its node ids by list length class; class c of block b is order_[starts_[b * (kClasses
  // + 1) + c] .. starts_[b * (kClasses + 1) + c + 1]).
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace lumivale::algorithms
