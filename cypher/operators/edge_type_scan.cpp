#include "cypher/operators/edge_type_scan.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"

namespace lumivale::cypher::operators {

std::vector<std::string_view> distinct_edge_types(const planner::EdgeTypeScan& plan) {
  std::vector<std::string_view> out;
  for (const std::string& t : plan.edge_types) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

std::optional<frame::Row> EdgeTypeScanOperator::next(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  if (!ids_) {
    from_slot_ = layout.slot_of(plan_.from);
    if (!plan_.rel.empty()) rel_slot_ = layout.slot_of(plan_.rel);
    to_slot_ = layout.slot_of(plan_.to);
    ids_.emplace();
    for (std::string_view type : distinct_edge_types(plan_)) {
      auto ids = graph.edges_with_type(type);
      ids_->insert(ids_->end(), ids.begin(), ids.end());
    }
  }
  while (position_ < ids_->size()) {
    const std::uint64_t id = (*ids_)[position_];
    // The ends and type only: a relationship's properties are not copied to make its row.
    std::optional<core::EdgeEnds> edge;
    try {
      edge = graph.edge_ends(id);
    } catch (const core::GraphError&) {
      ++position_;
      second_half_ = false;
      continue;
    }
    std::uint64_t from = edge->source;
    std::uint64_t to = edge->target;
    switch (plan_.direction) {
      case planner::Direction::Outgoing:
        ++position_;
        break;
      case planner::Direction::Incoming:
        std::swap(from, to);
        ++position_;
        break;
      case planner::Direction::Both:
        if (!second_half_ && from != to) {
          second_half_ = true;
        } else {
          if (second_half_) std::swap(from, to);
          second_half_ = false;
          ++position_;
        }
        break;
    }
    frame::Row row = frame::acquire_row(layout.size());
    if (from_slot_) row[*from_slot_] = frame::SlotValue::node_ref(from);
    if (rel_slot_) {
      row[*rel_slot_] = frame::SlotValue::edge_ref({id, edge->type_id, edge->source, edge->target});
    }
    if (to_slot_) row[*to_slot_] = frame::SlotValue::node_ref(to);
    return row;
  }
  return std::nullopt;
}

}  // namespace lumivale::cypher::operators
