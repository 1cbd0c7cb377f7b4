// What the shortest-path searches share: the (cost, node id) min-heap with lazy deletion, ordered
// by cost in IEEE total order and then by the smaller id; the negative-weight error with the
// weight's shortest round-trip decimal text; and one walk over a node's outgoing relationships
// that reads the stored list where the projection hands it out.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/projected_graph.h"

namespace lumivale::algorithms {

// IEEE-754 total order: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double d) {
  const std::int64_t bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}
inline bool cost_before(double a, std::uint64_t a_id, double b, std::uint64_t b_id) {
  const std::int64_t ka = total_order_key(a);
  const std::int64_t kb = total_order_key(b);
  return ka != kb ? ka < kb : a_id < b_id;
}

struct HeapEntry {
  double cost;
  std::uint64_t node;
};

// Binary min-heap; entries are never removed early, outdated ones are skipped by the caller.
class CostHeap {
 public:
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  void push(double cost, std::uint64_t node);
  HeapEntry pop();

 private:
  static bool before(const HeapEntry& a, const HeapEntry& b) {
    return cost_before(a.cost, a.node, b.cost, b.node);
  }
  std::vector<HeapEntry> entries_;
};

// "<name> requires non-negative edge weights; saw <w>", w in plain decimal with the fewest digits
// that read back to it (-1, -0.5, -inf).
AlgorithmError negative_weight_error(std::string_view name, double weight);
// The shortest round-trip text of `value` without an exponent.
std::string plain_decimal(double value);

// Calls visit(neighbour, relationship id, weight) for every outgoing relationship of `node`: the
// stored list (weight 1.0) when `raw` and the projection hands it out, the projection's visitor
// otherwise.
template <class Visit>
void for_each_out(const ProjectedGraph& graph, std::uint64_t node, bool raw, const Visit& visit) {
  if (raw) {
    if (const auto list = graph.raw_out_adjacency(node)) {
      for (const core::AdjEntry& e : *list) visit(std::uint64_t{e.neighbor_id}, std::uint64_t{e.edge_id}, 1.0);
      return;
    }
  }
  graph.for_each_out_edge(node, [&](std::uint64_t neighbour, std::uint64_t rel, double w) {
    visit(neighbour, rel, w);
  });
}

}  // namespace lumivale::algorithms
