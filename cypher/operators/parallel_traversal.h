// Breadth-first reachability behind DistinctExpand: the nodes a walk from one start node reaches
// within a hop range, with frontiers of more than 63 nodes expanded in chunks of 32 on the
// data-parallel worker pool. Sequential and parallel expansion reach the same nodes in the same
// order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/graph/graph_access.h"

namespace lumivale::cypher::operators {

// A frontier is expanded on the pool when it holds more than this many nodes.
inline constexpr std::size_t kParallelFrontierMin = 64;
// Node ids per pool task.
inline constexpr std::size_t kFrontierChunk = 32;

struct ReachRequest {
  core::Direction direction = core::kOutgoing;
  const core::TypeIdSet* types = nullptr;  // null: every type
  std::uint64_t min_hops = 1;
  std::uint64_t max_hops = 1;
  bool parallel = true;  // off: every frontier is expanded on the calling thread
};

// The neighbours of every id in `ids` into `out`. With `parallel` and more than 63 ids, chunks of
// 32 run on the worker pool, each under a copy of the calling thread's query context, isolated so
// a waiting thread never picks up another statement's task; one chunk's error is thrown after all
// have finished. The graph must allow concurrent reads.
void expand_frontier_chunks(const core::GraphAccess& graph, std::span<const std::uint64_t> ids,
                            core::Direction direction, const core::TypeIdSet* types, bool parallel,
                            core::NodeIdSet& out);

// Every node that a walk of min_hops to max_hops relationships from `start` ends at (the start
// itself when min_hops is 0), once each: nodes of an earlier depth first, ascending ids within a
// depth. Relationships may repeat within a walk. Checks the query's deadline and memory limit at
// every depth; graph errors pass through.
std::vector<std::uint64_t> reachable_nodes(const core::GraphAccess& graph, std::uint64_t start,
                                           const ReachRequest& request);

}  // namespace lumivale::cypher::operators
