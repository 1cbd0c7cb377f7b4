// Every node's neighbour set in one compressed array: per node id the distinct neighbour ids the
// projection reaches over the chosen direction, ascending, without the node itself, so parallel
// relationships count once and self-loops not at all. Ids outside the projection have empty sets.
// The similarity algorithms score pairs by how these sets overlap; each set is read by many
// workers at once and never changes after it is built.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::similarity {

enum class NeighborDirection : std::uint8_t { Outgoing, Incoming, Both };

class NeighborSets {
 public:
  NeighborSets() = default;
  // The sets given as lists per node id (for tests and small callers); each list is taken as it
  // is, so it must already be ascending and free of repeats.
  static NeighborSets from_lists(const std::vector<std::vector<std::uint32_t>>& lists);

  std::uint64_t bound() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  std::span<const std::uint32_t> of(std::uint64_t node) const {
    return {ends_.data() + offsets_[node], static_cast<std::size_t>(offsets_[node + 1] - offsets_[node])};
  }
  std::uint32_t size(std::uint64_t node) const { return sizes_[node]; }
  std::uint64_t total_entries() const { return ends_.size(); }

 private:
  friend NeighborSets build_neighbor_sets(const ProjectedGraph&, NeighborDirection,
                                          cypher::eval::MemoryCharge&);
  friend NeighborSets reverse_lists(const NeighborSets&, cypher::eval::MemoryCharge&);
  // The set sizes from the offsets, read on every scored pair.
  void count_sizes();
  std::vector<std::uint64_t> offsets_;  // bound + 1
  std::vector<std::uint32_t> ends_;
  std::vector<std::uint32_t> sizes_;
};

// The sets of every node of `graph` over its outgoing visits, its incoming visits or both, built on
// the worker pool. Bytes charged to `charge`; over the memory limit: Cancelled "memory limit
// exceeded".
NeighborSets build_neighbor_sets(const ProjectedGraph& graph, NeighborDirection direction,
                                 cypher::eval::MemoryCharge& charge);

// Per node id x the ids y whose set holds x, ascending: who reaches x, where `sets` says whom each
// node reaches.
NeighborSets reverse_lists(const NeighborSets& sets, cypher::eval::MemoryCharge& charge);

}  // namespace lumivale::algorithms::similarity
