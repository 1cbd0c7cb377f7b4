#include "cypher/operators/aggregate/expand_walk.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/expand_rows.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

ExpandWalk::ExpandWalk(const planner::ExpandFields& e, core::Direction dir,
                       const frame::FrameLayout& layout, bool snapshot)
    : dir_(dir),
      snapshot_(snapshot),
      slots_(ExpandStep{e.from, e.rel, e.to, e.types, e.exclude_rels, dir}, layout) {}

bool ExpandWalk::load(const core::GraphAccess& graph, const frame::Row& row,
                      std::vector<core::AdjacentEdge>& out) {
  const std::size_t first = out.size();
  const std::optional<StepSlots::Ends> ends = slots_.ends(row, bound_rel_ids_);
  if (!ends) return false;
  if (ends->end) {
    load_into(graph, ends->start, *ends->end, out);
  } else {
    append_steps_by_type(graph, ends->start, dir_, slots_.types, slots_.type_ids, out);
  }
  if (bound_rel_ids_.empty() && dir_ != core::kBoth) return true;
  // With distinct types a relationship is listed twice only as a self-loop walked both ways.
  seen_loops_.clear();
  out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                           [&](const core::AdjacentEdge& pair) {
                             if (pair.source_id == pair.target_id &&
                                 !seen_loops_.insert(pair.edge_id).second) {
                               return true;
                             }
                             return !bound_rel_ids_.empty() &&
                                    bound_rel_ids_.count(pair.edge_id) != 0;
                           }),
            out.end());
  return true;
}

void ExpandWalk::load_into(const core::GraphAccess& graph, std::uint64_t start, std::uint64_t end,
                           std::vector<core::AdjacentEdge>& out) {
  // A self-loop, or a graph that may change between rows, is asked directly.
  const ByNeighbour* lists = snapshot_ && start != end ? bound_end_lists(graph, end) : nullptr;
  if (lists != nullptr) {
    auto found = lists->find(start);
    if (found != lists->end()) out.insert(out.end(), found->second.begin(), found->second.end());
    return;
  }
  try {
    for (std::uint64_t id : edges_connecting(graph, start, end, dir_, slots_.types)) {
      const core::EdgeRef edge = graph.get_edge(id);
      out.push_back({id, end, edge->source, edge->target, edge->type_id});
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

const ExpandWalk::ByNeighbour* ExpandWalk::bound_end_lists(const core::GraphAccess& graph,
                                                           std::uint64_t end) {
  auto found = bound_end_cache_.find(end);
  if (found != bound_end_cache_.end()) return &found->second;
  if (bound_end_cache_.size() >= kBoundEndKeys) return nullptr;
  // The end's relationships seen from the other side, grouped by that side's node, in the order
  // the start would list them: its outgoing ones (the end's incoming) before its incoming ones.
  const auto filter = type_id_filter(graph, slots_.types);
  std::vector<core::AdjacentEdge> listed;
  try {
    if (core::reads_outgoing(dir_)) graph.append_adjacent_pairs(end, core::kIncoming, {}, listed);
    if (core::reads_incoming(dir_)) graph.append_adjacent_pairs(end, core::kOutgoing, {}, listed);
  } catch (const core::GraphError&) {
    listed.clear();  // a missing end node is reached by no relationship
  }
  ByNeighbour& lists = bound_end_cache_[end];
  for (const core::AdjacentEdge& pair : listed) {
    if (filter && filter->count(pair.type_id) == 0) continue;
    lists[pair.neighbor_id].push_back(
        {pair.edge_id, end, pair.source_id, pair.target_id, pair.type_id});
  }
  return &lists;
}

}  // namespace lumivale::cypher::operators
