// Where a community computation reads a node's neighbour ids in its hot loops, never through a
// per-relationship callback: the store's own lists in place when the projection lends them without
// copying (no filter, NATURAL, the current lists), else a compressed copy of the projection's
// visits built once per run. Both give spans, read from many workers at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/graph/adjacency.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/masked_view.h"

namespace lumivale::algorithms::community {

inline std::uint64_t neighbour_of(std::uint32_t id) { return id; }
inline std::uint64_t neighbour_of(const core::AdjEntry& entry) { return entry.neighbor_id; }

// The store's lists of an unfiltered NATURAL view over the current lists, borrowed.
class StoredLists {
 public:
  explicit StoredLists(const ProjectedGraph& graph) : graph_(graph) {}
  core::AdjList out(std::uint64_t node) const {
    return graph_.raw_out_adjacency(node)->entries();
  }
  core::AdjList in(std::uint64_t node) const {
    return graph_.raw_in_adjacency(node)->entries();
  }
  // Whether `graph` lends its lists in place (a snapshot's lists would be copied per call).
  static bool lends(const ProjectedGraph& graph) {
    const auto* view = dynamic_cast<const MaskedGraphView*>(&graph);
    return view != nullptr && !view->reads_snapshot() && graph.raw_out_adjacency(0).has_value();
  }

 private:
  const ProjectedGraph& graph_;
};

// The projection's visits as compressed arrays: out() what for_each_out_edge visits, in() what
// for_each_in_edge visits (the same arrays under UNDIRECTED).
class CompressedLists {
 public:
  CompressedLists(const ProjectedGraph& graph, bool with_in)
      : csr_(CsrSnapshot::of(graph, {.out = true, .in = with_in})) {}
  std::span<const std::uint32_t> out(std::uint64_t node) const { return slice(*csr_.out(), node); }
  std::span<const std::uint32_t> in(std::uint64_t node) const { return slice(*csr_.in(), node); }

 private:
  static std::span<const std::uint32_t> slice(const CsrView& view, std::uint64_t node) {
    const std::uint64_t begin = view.offsets[node];
    return view.neighbours.subspan(begin, view.offsets[node + 1] - begin);
  }
  CsrSnapshot csr_;
};

// Calls `run(lists)` with the cheapest source `graph` offers.
template <class Run>
auto with_neighbour_lists(const ProjectedGraph& graph, bool with_in, const Run& run) {
  if (StoredLists::lends(graph)) return run(StoredLists(graph));
  return run(CompressedLists(graph, with_in));
}

}  // namespace lumivale::algorithms::community
