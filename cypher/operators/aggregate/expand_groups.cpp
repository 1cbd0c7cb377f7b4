#include "cypher/operators/aggregate/expand_groups.h"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/cypher_error.h"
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

std::optional<std::size_t> column_slot(const frame::FrameLayout& layout,
                                       const ast::ProjectionItem& item) {
  return layout.slot_of(ast::item_column_name(item));
}

void store(frame::Row& row, std::optional<std::size_t> slot, CypherValue value) {
  if (slot) row[*slot] = frame::slot_from_value(std::move(value));
}

// The value as sum() or avg() takes it; a value of another kind fails as the general
// aggregation's state fails for it.
void add_integer(ExpandAccumulator& acc, std::int64_t v) {
  if (__builtin_add_overflow(acc.int_total, v, &acc.int_total)) acc.wraps += v > 0 ? 1 : -1;
  acc.float_total += static_cast<double>(v);
  ++acc.count;
}

void add_number(ExpandAccumulator& acc, const ExpandSpec& spec, CypherValue v) {
  if (v.is_null()) return;
  if (v.is(ValueKind::Integer)) {
    add_integer(acc, v.as_int());
    return;
  }
  if (v.is(ValueKind::Float)) {
    acc.float_total += v.as_float();
    acc.saw_float = true;
  } else {
    eval::AggregateState(*spec.call).add_value(std::move(v));
  }
  ++acc.count;
}

}  // namespace

void new_group_state(std::span<ExpandAccumulator> state, const std::vector<ExpandSpec>& specs) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].kind == ExpandSpecKind::Value) {
      state[i].state = std::make_unique<eval::AggregateState>(*specs[i].call);
    } else if (specs[i].kind == ExpandSpecKind::CountDistinctEnd) {
      state[i].ends = std::make_unique<std::unordered_set<std::uint64_t>>();
    }
  }
}

CypherValue finalize_simple_aggregate(ExpandAccumulator& accumulator, const ExpandSpec& spec,
                                      const core::GraphAccess& graph,
                                      const frame::FrameLayout& layout) {
  switch (spec.kind) {
    case ExpandSpecKind::CountExpansions:
      return CypherValue::integer(static_cast<std::int64_t>(accumulator.count));
    case ExpandSpecKind::CountDistinctEnd:
      return CypherValue::integer(static_cast<std::int64_t>(accumulator.ends->size()));
    case ExpandSpecKind::Sum:
      if (accumulator.saw_float) return CypherValue::floating(accumulator.float_total);
      return CypherValue::integer(eval::checked_integer_total(
          static_cast<__int128>(accumulator.int_total) +
          static_cast<__int128>(accumulator.wraps) * (static_cast<__int128>(1) << 64)));
    case ExpandSpecKind::Avg:
      if (accumulator.count == 0) return CypherValue::null();
      if (accumulator.saw_float) {
        return CypherValue::floating(accumulator.float_total /
                                     static_cast<double>(accumulator.count));
      }
      // Integers alone: their exact total divided, as the general aggregation does.
      return CypherValue::floating(
          static_cast<double>(static_cast<__int128>(accumulator.int_total) +
                              static_cast<__int128>(accumulator.wraps) *
                                  (static_cast<__int128>(1) << 64)) /
          static_cast<double>(accumulator.count));
    case ExpandSpecKind::Value:
      break;
  }
  // Only the percentiles read the group's first row, and they are never recognised.
  return accumulator.state->finish(nullptr, graph, layout);
}

ExpandGroups::ExpandGroups(const std::vector<ast::ProjectionItem>& keys,
                           const std::vector<ExpandSpec>& specs, const core::GraphAccess& graph,
                           bool snapshot)
    : keys_(keys), specs_(specs), end_values_(specs.size()), table_(64, 0) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].source != ExpandSource::End || specs[i].property == nullptr) continue;
    if (specs[i].kind == ExpandSpecKind::CountExpansions ||
        specs[i].kind == ExpandSpecKind::CountDistinctEnd) {
      continue;
    }
    // A key first interned by a write below the step is looked up by name on every read.
    if (snapshot) end_values_[i].key_id = graph.interner().lookup(*specs[i].property);
    if (!end_values_[i].key_id) continue;
    end_values_[i].reads_left = graph.next_node_id() / 64 + 1;
    kept_specs_.push_back(i);
  }
}

CypherValue ExpandGroups::end_value(std::size_t spec, std::uint64_t node,
                                    const core::GraphAccess& graph) {
  EndValues& kept = end_values_[spec];
  if (!kept.key_id) return eval::referenced_node_property(graph, node, *specs_[spec].property);
  if (node < kept.entries.size()) {
    const EndValues::Entry& entry = kept.entries[node];
    if (entry.kind == 1) return CypherValue::integer(entry.value);
    if (entry.kind == 2) return CypherValue::null();
  } else if (kept.reads_left > 0 && --kept.reads_left == 0) {
    fill_end_values(kept, graph);
    if (node < kept.entries.size()) return end_value(spec, node, graph);
  }
  std::optional<core::PropertyValue> stored;
  try {
    stored = graph.node_property_by_key(node, *kept.key_id);
  } catch (const core::GraphError&) {
    throw CypherError::semantic("deleted entity access");
  }
  CypherValue value = stored ? property_into_value(std::move(*stored)) : CypherValue::null();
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

void ExpandGroups::fill_end_values(EndValues& kept, const core::GraphAccess& graph) {
  kept.entries.assign(graph.next_node_id(), {});
  // Every node's INTEGER value, or its lack of one, in one pass in the store's own order, far
  // cheaper per node than a read each; values of other kinds are read when first met.
  const core::IdList ids = graph.all_node_ids();
  constexpr std::size_t kChunk = 4096;
  std::vector<std::int64_t> ints(kChunk);
  std::vector<std::uint8_t> present(kChunk);
  const std::uint32_t key_id = *kept.key_id;
  for (std::size_t at = 0; at < ids.size(); at += kChunk) {
    const std::span<const std::uint64_t> chunk(ids.data() + at, std::min(kChunk, ids.size() - at));
    graph.node_property_columns(chunk, std::span<const std::uint32_t>(&key_id, 1), ints, present);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (chunk[i] >= kept.entries.size()) continue;
      if (present[i] == core::kPresentInt) {
        kept.entries[chunk[i]] = {ints[i], 1};
      } else if (present[i] == 0) {
        kept.entries[chunk[i]].kind = 2;
      }
    }
  }
}

void ExpandGroups::prefetch(std::uint64_t end) const {
  for (std::size_t spec : kept_specs_) {
    const EndValues& kept = end_values_[spec];
    if (end < kept.entries.size()) __builtin_prefetch(&kept.entries[end]);
  }
}

std::size_t ExpandGroups::add_group(std::vector<CypherValue> values, std::uint64_t hash) {
  const std::size_t group = group_count_++;
  for (CypherValue& v : values) values_.push_back(std::move(v));
  accumulators_.resize(accumulators_.size() + specs_.size());
  new_group_state(std::span(accumulators_).subspan(group * specs_.size()), specs_);
  key_bytes_.push_back(key_);
  hashes_.push_back(hash);
  if (2 * group_count_ > table_.size()) {
    // Grow and place every group again.
    table_.assign(table_.size() * 2, 0);
    for (std::size_t g = 0; g < group_count_; ++g) place(g);
  } else {
    place(group);
  }
  return group;
}

void ExpandGroups::place(std::size_t group) {
  const std::size_t mask = table_.size() - 1;
  std::size_t at = hashes_[group] & mask;
  while (table_[at] != 0) at = (at + 1) & mask;
  table_[at] = (hashes_[group] & kTagMask) | (group + 1);
}

std::size_t ExpandGroups::group_entry(const frame::Row& row, const core::GraphAccess& graph,
                                      const frame::FrameLayout& layout) {
  std::vector<CypherValue> values = grouping_values(keys_, row, graph, layout, key_);
  // Spread the hash's high bits too: the table index takes the low ones, the tag the high ones.
  std::uint64_t hash = std::hash<std::string_view>{}(key_);
  hash ^= hash >> 29;
  hash *= 0x9E3779B97F4A7C15ull;
  hash ^= hash >> 32;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash & mask; table_[at] != 0; at = (at + 1) & mask) {
    if ((table_[at] & kTagMask) != (hash & kTagMask)) continue;
    const std::size_t g = (table_[at] & ~kTagMask) - 1;
    if (key_bytes_[g] == key_) return g;
  }
  return add_group(std::move(values), hash);
}

void ExpandGroups::update(std::size_t group, const frame::Row& row, std::size_t start_slot,
                          const core::AdjacentEdge& step, const core::GraphAccess& graph,
                          std::string_view rel_key, const CypherValue* rel_value) {
  ExpandAccumulator* accs = accumulators_.data() + group * specs_.size();
  for (std::size_t i = 0; i < specs_.size(); ++i) {
    ExpandAccumulator& acc = accs[i];
    const ExpandSpec& spec = specs_[i];
    switch (spec.kind) {
      case ExpandSpecKind::CountExpansions:
        ++acc.count;
        break;
      case ExpandSpecKind::CountDistinctEnd:
        acc.ends->insert(step.neighbor_id);
        break;
      case ExpandSpecKind::Sum:
      case ExpandSpecKind::Avg:
        // A listed INTEGER or absent value is added without building a value.
        if (step.neighbor_id < end_values_[i].entries.size() && spec.source == ExpandSource::End) {
          const EndValues::Entry entry = end_values_[i].entries[step.neighbor_id];
          if (entry.kind == 2) break;
          if (entry.kind == 1) {
            add_integer(acc, entry.value);
            break;
          }
        }
        [[fallthrough]];
      case ExpandSpecKind::Value: {
        CypherValue v;
        if (spec.source == ExpandSource::End && spec.property != nullptr) {
          v = end_value(i, step.neighbor_id, graph);
        } else if (spec.source == ExpandSource::Rel && rel_value != nullptr &&
                   *spec.property == rel_key) {
          v = *rel_value;
        } else {
          v = operand_value(spec, row, start_slot, step, graph);
        }
        if (spec.kind == ExpandSpecKind::Value) {
          acc.state->add_value(std::move(v));
        } else {
          add_number(acc, spec, std::move(v));
        }
        break;
      }
    }
  }
}

std::vector<frame::Row> ExpandGroups::finish(const std::vector<ExpandItem>& items,
                                             const planner::EagerAggregation& plan,
                                             const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout) {
  if (group_count_ == 0 && keys_.empty()) {
    key_.clear();
    add_group({}, 0);
  }
  std::vector<std::optional<std::size_t>> key_slots, item_slots;
  for (const ast::ProjectionItem& key : keys_) key_slots.push_back(column_slot(layout, key));
  for (const ast::ProjectionItem& item : plan.aggregations) {
    item_slots.push_back(column_slot(layout, item));
  }
  std::vector<frame::Row> out;
  out.reserve(group_count_);
  for (std::size_t g = 0; g < group_count_; ++g) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      store(row, key_slots[k], std::move(values_[g * keys_.size() + k]));
    }
    ExpandAccumulator* accs = accumulators_.data() + g * specs_.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ExpandItem& item = items[i];
      if (!item.combined) {
        store(row, item_slots[i],
              finalize_simple_aggregate(accs[item.first_spec], specs_[item.first_spec], graph,
                                        layout));
        continue;
      }
      eval::BindingMap env;
      for (std::size_t c = 0; c < item.spec_count; ++c) {
        const std::size_t s = item.first_spec + c;
        env[eval::aggregate_placeholder(c)] =
            finalize_simple_aggregate(accs[s], specs_[s], graph, layout);
      }
      store(row, item_slots[i], eval::eval_expr_in_env(*item.combined, env, graph));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
