// The ids a node scan gives, for routes that only count over them: where they are every id below
// the graph's next one they are not listed, and each range of them is made where it is walked.
#pragma once

#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"

namespace lumivale::cypher::operators {

struct ScanIds {
  core::IdList listed;
  std::uint64_t every_below = 0;  // where not 0: the ids are those below it, not listed

  // The ids of a scan of `label` (none: every node), in the scan's order where listed; unlisted
  // where every id below the graph's next is one of them (their order then does not matter).
  static ScanIds of_scan(const std::optional<std::string>& label, const core::GraphAccess& graph) {
    ScanIds ids;
    const std::uint64_t next = graph.next_node_id();
    const std::uint64_t count = label ? graph.node_count_with_label(*label) : graph.node_count();
    if (count == next && next != 0) {
      ids.every_below = next;
    } else {
      ids.listed = label ? graph.nodes_with_label(*label) : graph.all_node_ids();
    }
    return ids;
  }

  std::size_t size() const { return every_below != 0 ? every_below : listed.size(); }

  // The ids [begin, end), in `own` where they are not listed.
  std::span<const std::uint64_t> range(std::size_t begin, std::size_t end,
                                       std::vector<std::uint64_t>& own) const {
    if (every_below == 0) return std::span<const std::uint64_t>(listed).subspan(begin, end - begin);
    own.resize(end - begin);
    std::iota(own.begin(), own.end(), std::uint64_t{begin});
    return own;
  }

  // Every id, listed.
  core::IdList take_listed() && {
    if (every_below != 0) {
      listed.resize(every_below);
      std::iota(listed.begin(), listed.end(), std::uint64_t{0});
      every_below = 0;
    }
    return std::move(listed);
  }
};

}  // namespace lumivale::cypher::operators
