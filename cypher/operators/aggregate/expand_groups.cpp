#include "cypher/operators/aggregate/expand_groups.h"

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/eval_in_env.h"
#include "cypher/operators/aggregate_rows.h"

namespace lumivale::cypher::operators {
namespace {

CypherValue operand_value(const ExpandSpec& spec, const frame::Row& row, std::size_t start_slot,
                          const core::AdjacentEdge& step, const core::GraphAccess& graph) {
  switch (spec.source) {
    case ExpandSource::End:
      if (spec.property != nullptr) {
        return eval::referenced_node_property(graph, step.neighbor_id, *spec.property);
      }
      return frame::slot_to_value(frame::SlotValue::node_ref(step.neighbor_id));
    case ExpandSource::Start: {
      CypherValue node = frame::slot_to_value(row[start_slot]);
      if (spec.property == nullptr) return node;
      return eval::read_property(node, *spec.property, graph);
    }
    case ExpandSource::Rel:
      return eval::referenced_edge_property(graph, step.edge_id, *spec.property);
  }
  return CypherValue::null();
}

void store(frame::Row& row, const frame::FrameLayout& layout, const ast::ProjectionItem& item,
           CypherValue value) {
  if (auto slot = layout.slot_of(ast::item_column_name(item))) {
    row[*slot] = frame::slot_from_value(std::move(value));
  }
}

}  // namespace

ExpandGroupState new_group_state(const std::vector<ExpandSpec>& specs) {
  ExpandGroupState state;
  state.accumulators.resize(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].kind == ExpandSpecKind::Value) state.accumulators[i].state.emplace(*specs[i].call);
  }
  return state;
}

CypherValue finalize_simple_aggregate(ExpandAccumulator& accumulator, const ExpandSpec& spec,
                                      const core::GraphAccess& graph,
                                      const frame::FrameLayout& layout) {
  switch (spec.kind) {
    case ExpandSpecKind::CountExpansions:
      return CypherValue::integer(static_cast<std::int64_t>(accumulator.count));
    case ExpandSpecKind::CountDistinctEnd:
      return CypherValue::integer(static_cast<std::int64_t>(accumulator.ends.size()));
    case ExpandSpecKind::Value:
      break;
  }
  // Only the percentiles read the group's first row, and they are never recognised.
  return accumulator.state->finish(nullptr, graph, layout);
}

ExpandGroups::ExpandGroups(const std::vector<ast::ProjectionItem>& keys,
                           const std::vector<ExpandSpec>& specs, const core::GraphAccess& graph,
                           bool snapshot)
    : keys_(keys), specs_(specs), end_values_(specs.size()) {
  if (!snapshot) return;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].source == ExpandSource::End && specs[i].property != nullptr) {
      end_values_[i].reads_left = graph.next_node_id() / 4 + 1;
    }
  }
}

CypherValue ExpandGroups::end_value(std::size_t spec, std::uint64_t node,
                                    const core::GraphAccess& graph) {
  EndValues& kept = end_values_[spec];
  if (node < kept.entries.size()) {
    const EndValues::Entry& entry = kept.entries[node];
    if (entry.kind == 1) return CypherValue::integer(entry.value);
    if (entry.kind == 2) return CypherValue::null();
  } else if (kept.reads_left > 0 && --kept.reads_left == 0) {
    kept.entries.assign(graph.next_node_id(), {});
  }
  CypherValue value = eval::referenced_node_property(graph, node, *specs_[spec].property);
  if (node < kept.entries.size() && kept.entries[node].kind == 0) {
    EndValues::Entry& entry = kept.entries[node];
    if (value.is(ValueKind::Integer)) {
      entry = {value.as_int(), 1};
    } else {
      entry.kind = value.is_null() ? 2 : 3;
    }
  }
  return value;
}

ExpandGroupState& ExpandGroups::group_entry(const frame::Row& row, const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  std::vector<CypherValue> values = grouping_values(keys_, row, graph, layout, key_);
  auto [it, inserted] = index_.try_emplace(key_, groups_.size());
  if (inserted) {
    groups_.push_back(new_group_state(specs_));
    groups_.back().values = std::move(values);
  }
  return groups_[it->second];
}

void ExpandGroups::update(ExpandGroupState& group, const frame::Row& row, std::size_t start_slot,
                          const core::AdjacentEdge& step, const core::GraphAccess& graph) {
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    ExpandAccumulator& acc = group.accumulators[i];
    switch (specs_[i].kind) {
      case ExpandSpecKind::CountExpansions:
        ++acc.count;
        break;
      case ExpandSpecKind::CountDistinctEnd:
        acc.ends.insert(step.neighbor_id);
        break;
      case ExpandSpecKind::Value:
        if (specs_[i].source == ExpandSource::End && specs_[i].property != nullptr) {
          acc.state->add_value(end_value(i, step.neighbor_id, graph));
        } else {
          acc.state->add_value(operand_value(specs_[i], row, start_slot, step, graph));
        }
        break;
    }
  }
}

std::vector<frame::Row> ExpandGroups::finish(const std::vector<ExpandItem>& items,
                                             const planner::EagerAggregation& plan,
                                             const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout) {
  if (groups_.empty() && keys_.empty()) groups_.push_back(new_group_state(specs_));
  std::vector<frame::Row> out;
  out.reserve(groups_.size());
  for (ExpandGroupState& group : groups_) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      store(row, layout, keys_[k], std::move(group.values[k]));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ExpandItem& item = items[i];
      if (!item.combined) {
        store(row, layout, plan.aggregations[i],
              finalize_simple_aggregate(group.accumulators[item.first_spec],
                                        specs_[item.first_spec], graph, layout));
        continue;
      }
      eval::BindingMap env;
      for (std::size_t c = 0; c < item.spec_count; ++c) {
        const std::size_t s = item.first_spec + c;
        env[eval::aggregate_placeholder(c)] =
            finalize_simple_aggregate(group.accumulators[s], specs_[s], graph, layout);
      }
      store(row, layout, plan.aggregations[i], eval::eval_expr_in_env(*item.combined, env, graph));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
