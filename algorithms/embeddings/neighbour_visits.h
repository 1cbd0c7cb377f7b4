// A node's neighbours as the embedding algorithms hear them: its outgoing visits, then its incoming
// visits, each with the relationship's weight, from one compressed copy of the projection. The copy
// keeps the order of the projection's own visits, which on an unfiltered natural view is the order
// of the stored lists, so one path serves every projection.
#pragma once

#include <cstdint>
#include <span>

#include "algorithms/framework/csr_snapshot.h"

namespace lumivale::algorithms::embeddings {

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

  // The same visits, calling ahead(neighbour) for the neighbour a few visits later in the same
  // direction first, so a visitor that reads a row per neighbour can have it fetched early.
  template <class Visit, class Ahead>
  void for_each(std::uint64_t node, const Visit& visit, const Ahead& ahead) const {
    walk_ahead(out_, node, visit, ahead);
    walk_ahead(in_, node, visit, ahead);
  }

  // One direction's visits of a node: the neighbours, and their weights (empty when unweighted).
  struct List {
    std::span<const std::uint32_t> neighbours;
    std::span<const double> weights;
  };
  List out_list(std::uint64_t node) const { return list(out_, node); }
  List in_list(std::uint64_t node) const { return list(in_, node); }

  std::uint64_t visit_count(std::uint64_t node) const {
    return (out_.offsets[node + 1] - out_.offsets[node]) + (in_.offsets[node + 1] - in_.offsets[node]);
  }

 private:
  static List list(const CsrView& view, std::uint64_t node) {
    const std::uint64_t begin = view.offsets[node];
    const std::uint64_t count = view.offsets[node + 1] - begin;
    return {view.neighbours.subspan(begin, count),
            view.weights.empty() ? std::span<const double>() : view.weights.subspan(begin, count)};
  }

  template <class Visit>
  static void walk(const CsrView& view, std::uint64_t node, const Visit& visit) {
    const std::uint64_t begin = view.offsets[node];
    const std::uint64_t end = view.offsets[node + 1];
    const bool weighted = !view.weights.empty();
    for (std::uint64_t e = begin; e < end; ++e)
      visit(static_cast<std::uint64_t>(view.neighbours[e]), weighted ? view.weights[e] : 1.0);
  }

  static constexpr std::uint64_t kAhead = 3;

  template <class Visit, class Ahead>
  static void walk_ahead(const CsrView& view, std::uint64_t node, const Visit& visit,
                         const Ahead& ahead) {
    const std::uint64_t begin = view.offsets[node];
    const std::uint64_t end = view.offsets[node + 1];
    const bool weighted = !view.weights.empty();
    for (std::uint64_t e = begin; e < end; ++e) {
      if (e + kAhead < end) ahead(static_cast<std::uint64_t>(view.neighbours[e + kAhead]));
      visit(static_cast<std::uint64_t>(view.neighbours[e]), weighted ? view.weights[e] : 1.0);
    }
  }

  CsrSnapshot csr_;
  CsrView out_;
  CsrView in_;
};

}  // namespace lumivale::algorithms::embeddings
