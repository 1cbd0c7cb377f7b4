// Kahn's ordering pass shared by the DAG algorithms: counters from the projection's in-degrees,
// a first-in first-out queue seeded in ascending id, relationships crossed in adjacency order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms {

// Calls place(u) for every node in topological order; the nodes left out lie on or behind a cycle.
template <class Place>
void kahn_order(const ProjectedGraph& graph, std::span<const std::uint64_t> nodes,
                cypher::eval::MemoryCharge& charge, bool raw, const Place& place) {
  const std::uint64_t n = graph.node_id_bound();
  std::vector<std::uint32_t> remaining = checked_buffer<std::uint32_t>(n, 0, charge);
  for (const std::uint64_t u : nodes) remaining[u] = graph.in_degree(u);
  std::vector<std::uint64_t> queue = checked_buffer<std::uint64_t>(nodes.size(), 0, charge);
  std::size_t head = 0;
  std::size_t tail = 0;
  for (const std::uint64_t u : nodes) {
    if (remaining[u] == 0) queue[tail++] = u;
  }
  while (head < tail) {
    const std::uint64_t u = queue[head++];
    place(u);
    for_each_out(graph, u, raw, [&](std::uint64_t w, std::uint64_t, double) {
      if (w >= n || remaining[w] == 0) return;
      if (--remaining[w] == 0 && tail < queue.size()) queue[tail++] = w;
    });
  }
}

inline AlgorithmError cycle_error(std::string_view name, std::uint64_t ordered, std::uint64_t total) {
  return AlgorithmError::other(std::string(name) + " requires a DAG; cycle detected (" +
                               std::to_string(ordered) + " of " + std::to_string(total) +
                               " nodes ordered)");
}

}  // namespace lumivale::algorithms
