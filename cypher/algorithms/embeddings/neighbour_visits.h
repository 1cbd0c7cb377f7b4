// A node's neighbours as the embedding algorithms hear them: its outgoing visits, then its incoming
// visits, each with the relationship's weight, from one compressed copy of the projection. The copy
// keeps the order of the projection's own visits, which on an unfiltered natural view is the order
// of the stored lists, so one path serves every projection.
#pragma once

#include <cstdint>

#include "cypher/algorithms/framework/csr_snapshot.h"

namespace lumivale::cypher::algorithms::embeddings {

class NeighbourVisits {
 public:
  // Checks the statement's limits while it builds; Cancelled when it cannot.
  NeighbourVisits(const ProjectedGraph& graph, bool weights)
      : csr_(CsrSnapshot::of(graph, {.out = true, .in = true, .ids = false, .weights = weights})),
        out_(*csr_.out()),
        in_(*csr_.in()) {}

  // visit(neighbour, weight) for every out-visit of `node`, then every in-visit; weight 1.0 on an
  // unweighted projection.
  template <class Visit>
  void for_each(std::uint64_t node, const Visit& visit) const {
    walk(out_, node, visit);
    walk(in_, node, visit);
  }

  std::uint64_t visit_count(std::uint64_t node) const {
    return (out_.offsets[node + 1] - out_.offsets[node]) + (in_.offsets[node + 1] - in_.offsets[node]);
  }

 private:
  template <class Visit>
  static void walk(const CsrView& view, std::uint64_t node, const Visit& visit) {
    const std::uint64_t begin = view.offsets[node];
    const std::uint64_t end = view.offsets[node + 1];
    const bool weighted = !view.weights.empty();
    for (std::uint64_t e = begin; e < end; ++e)
      visit(static_cast<std::uint64_t>(view.neighbours[e]), weighted ? view.weights[e] : 1.0);
  }

  CsrSnapshot csr_;
  CsrView out_;
  CsrView in_;
};

}  // namespace lumivale::cypher::algorithms::embeddings
