// Projection of a batch of rows: integer columns, grouped and direct property reads, evaluation.
#include "cypher/operators/project_rows.h"

#include <optional>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"

namespace lumivale::cypher::operators {

std::optional<VariableProperty> variable_property(const ast::Expr& expr,
                                                  const core::GraphAccess& graph,
                                                  const frame::FrameLayout& layout) {
  const auto* prop = expr.as<ast::Property>();
  if (prop == nullptr) return std::nullopt;
  const auto* var = prop->object->as<ast::Variable>();
  if (var == nullptr) return std::nullopt;
  auto slot = layout.slot_of(var->name);
  auto key = graph.interner().lookup(prop->key);
  if (!slot || !key) return std::nullopt;
  return VariableProperty{*slot, *key};
}

std::vector<std::uint64_t> collect_node_ids_in_slot(std::span<const frame::Row> rows,
                                                    std::size_t slot) {
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const frame::Row& row : rows) {
    if (row[slot].tag() == frame::SlotTag::NodeRef) ids.push_back(row[slot].node_id());
  }
  return ids;
}

namespace {

using PropertyItem = VariableProperty;

// The integer property `key` of the node in `slot` of every row; none when a row holds anything
// but a node id there or a node lacks an integer under the key.
std::optional<std::vector<std::int64_t>> integer_column(std::span<const frame::Row> rows,
                                                        const PropertyItem& item,
                                                        const core::GraphAccess& graph,
                                                        NodeIntegerMemo* memo) {
  std::vector<std::uint64_t> ids = collect_node_ids_in_slot(rows, item.slot);
  if (ids.size() != rows.size()) return std::nullopt;
  std::vector<std::int64_t> values(rows.size(), 0);
  if (memo != nullptr) {
    if (const std::optional<bool> all = memo->read(graph, ids, item.key_id, values)) {
      if (!*all) return std::nullopt;
      return values;
    }
  }
  std::vector<std::uint8_t> present(rows.size(), 0);
  try {
    graph.node_property_columns(ids, std::span<const std::uint32_t>(&item.key_id, 1), values,
                                present);
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  for (std::uint8_t p : present) {
    if (p != 1) return std::nullopt;
  }
  return values;
}

bool first_row_holds_node(std::span<const frame::Row> rows, const std::optional<PropertyItem>& p) {
  return p && !rows.empty() && rows.front()[p->slot].tag() == frame::SlotTag::NodeRef;
}

// DISTINCT of one integer property: one row per value, in order of first occurrence, deduplicated
// on the integers themselves. None when the item or the rows do not allow it.
std::optional<std::vector<frame::Row>> distinct_integer_rows(
    std::span<const frame::Row> rows, const std::vector<std::optional<PropertyItem>>& props,
    const std::vector<std::optional<std::size_t>>& column_slots, const frame::FrameLayout& layout,
    const core::GraphAccess& graph) {
  if (props.size() != 1 || !column_slots[0] || !first_row_holds_node(rows, props[0])) {
    return std::nullopt;
  }
  auto column = integer_column(rows, *props[0], graph, nullptr);
  if (!column) return std::nullopt;
  std::unordered_set<std::int64_t> seen;
  std::vector<frame::Row> out;
  for (std::int64_t v : *column) {
    if (!seen.insert(v).second) continue;
    frame::Row row = frame::acquire_row(layout.size());
    row[*column_slots[0]] = frame::SlotValue::integer(v);
    out.push_back(std::move(row));
  }
  return out;
}

// Every item a property of a node id slot holding an integer on every row: the rows built from
// integer columns, one read per distinct (slot, key). None when that does not hold.
std::optional<std::vector<frame::Row>> integer_column_rows(
    std::span<const frame::Row> rows, const std::vector<std::optional<PropertyItem>>& props,
    const std::vector<std::optional<std::size_t>>& column_slots, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, NodeIntegerMemo* memo, std::vector<frame::Row>* reusable) {
  if (props.empty()) return std::nullopt;
  for (const auto& p : props) {
    if (!first_row_holds_node(rows, p)) return std::nullopt;
  }
  std::vector<std::vector<std::int64_t>> columns(props.size());
  for (std::size_t i = 0; i < props.size(); ++i) {
    std::size_t shared = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (props[j]->slot == props[i]->slot && props[j]->key_id == props[i]->key_id) shared = j;
    }
    if (shared != i) {
      columns[i] = columns[shared];
      continue;
    }
    auto column = integer_column(rows, *props[i], graph, memo);
    if (!column) return std::nullopt;
    columns[i] = std::move(*column);
  }
  if (reusable != nullptr && reusable->size() == rows.size()) {
    // The input rows, read to the end above, become the output rows: no row is made or freed.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      frame::Row& row = (*reusable)[r];
      if (row.size() != layout.size()) {
        row = frame::acquire_row(layout.size());
      } else {
        for (std::size_t s = 0; s < row.size(); ++s) {
          if (!row[s].is_null()) row[s] = frame::SlotValue();
        }
      }
      for (std::size_t i = 0; i < props.size(); ++i) {
        if (column_slots[i]) row[*column_slots[i]] = frame::SlotValue::integer(columns[i][r]);
      }
    }
    return std::move(*reusable);
  }
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
      if (column_slots[i]) row[*column_slots[i]] = frame::SlotValue::integer(columns[i][r]);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Two or more property items on one variable slot: the entity is read once per row for all.
struct PropertyGroup {
  std::size_t slot;
  std::vector<std::pair<std::size_t, std::uint32_t>> items;  // (item position, key id)
};

// The node or relationship a slot refers to: inline references and boxed references only. A
// materialised node or relationship carries its own properties, which evaluation reads.
struct EntityId {
  bool edge = false;
  std::uint64_t id = 0;
  friend bool operator==(const EntityId&, const EntityId&) = default;
};
std::optional<EntityId> referenced_entity(const frame::SlotValue& slot) {
  switch (slot.tag()) {
    case frame::SlotTag::NodeRef:
      return EntityId{false, slot.node_id()};
    case frame::SlotTag::EdgeRef:
      return EntityId{true, slot.edge_ref().id};
    case frame::SlotTag::Boxed: {
      const CypherValue& v = slot.boxed_value();
      if (v.is(ValueKind::NodeRef)) return EntityId{false, v.as_node_ref().id};
      if (v.is(ValueKind::EdgeRef)) return EntityId{true, v.as_edge_ref().id};
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// The stored properties of the entity, none when it cannot be read.
template <typename Use>
bool with_properties(const core::GraphAccess& graph, EntityId entity, Use use) {
  try {
    if (entity.edge) {
      const core::EdgeRef record = graph.get_edge(entity.id);
      use(record->properties);
    } else {
      const core::NodeRef record = graph.get_node(entity.id);
      use(record->properties);
    }
    return true;
  } catch (const core::GraphError&) {
    return false;
  }
}

CypherValue stored_value(std::optional<core::PropertyValue> stored) {
  return stored ? property_into_value(std::move(*stored)) : CypherValue::null();
}

// The value a direct item read last, with the entity it came from; consecutive rows that carry
// the same entity (typical behind an expansion) read the store once. Keyed by kind and id, as a
// node and a relationship may share an id.
struct DirectRead {
  std::optional<EntityId> entity;
  frame::SlotValue value;
};

}  // namespace

std::vector<frame::Row> project_rows(std::span<const frame::Row> rows,
                                     std::span<const ast::ProjectionItem> items, bool distinct,
                                     const ast::Expr* where, const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout, NodeIntegerMemo* memo,
                                     std::vector<frame::Row>* reusable) {
  std::vector<std::optional<std::size_t>> column_slots;
  column_slots.reserve(items.size());
  for (const ast::ProjectionItem& item : items) {
    column_slots.push_back(layout.slot_of(ast::item_column_name(item)));
  }
  std::vector<std::optional<PropertyItem>> props;
  props.reserve(items.size());
  for (const ast::ProjectionItem& item : items) {
    props.push_back(variable_property(item.expr, graph, layout));
  }
  if (rows.empty()) return {};
  if (where == nullptr) {
    if (distinct) {
      if (auto built = distinct_integer_rows(rows, props, column_slots, layout, graph)) {
        return std::move(*built);
      }
    }
    if (auto built = integer_column_rows(rows, props, column_slots, graph, layout, memo,
                                         distinct ? nullptr : reusable)) {
      return distinct ? eval::distinct_rows(std::move(*built)) : std::move(*built);
    }
  }

  // Property items on a slot shared with another property item form a group; the rest are direct.
  std::vector<PropertyGroup> groups;
  std::vector<bool> grouped(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!props[i] || grouped[i]) continue;
    PropertyGroup group{props[i]->slot, {}};
    for (std::size_t j = i; j < items.size(); ++j) {
      if (props[j] && props[j]->slot == group.slot) group.items.emplace_back(j, props[j]->key_id);
    }
    if (group.items.size() < 2) continue;
    for (const auto& [j, key] : group.items) grouped[j] = true;
    groups.push_back(std::move(group));
  }
  std::vector<DirectRead> cache(items.size());
  std::vector<std::optional<CypherValue>> group_values(items.size());

  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (const frame::Row& input : rows) {
    frame::Row row = frame::acquire_row(layout.size());
    for (const PropertyGroup& group : groups) {
      const auto entity = referenced_entity(input[group.slot]);
      if (!entity) continue;
      with_properties(graph, *entity, [&](const core::CompactProps& stored) {
        for (const auto& [item, key] : group.items)
          group_values[item] = stored_value(stored.get(key));
      });
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!column_slots[i]) continue;
      frame::SlotValue& target = row[*column_slots[i]];
      if (group_values[i]) {
        target = frame::slot_from_value(std::move(*group_values[i]));
        continue;
      }
      const frame::SlotTag tag = props[i] ? input[props[i]->slot].tag() : frame::SlotTag::Null;
      if (!grouped[i] && (tag == frame::SlotTag::NodeRef || tag == frame::SlotTag::EdgeRef)) {
        // Read by key id straight from the store: no entity is materialised.
        const EntityId entity = *referenced_entity(input[props[i]->slot]);
        DirectRead& last = cache[i];
        if (last.entity != entity) {
          std::optional<core::PropertyValue> stored;
          try {
            stored = entity.edge ? graph.get_edge(entity.id)->properties.get(props[i]->key_id)
                                 : graph.node_property_by_key(entity.id, props[i]->key_id);
          } catch (const core::GraphError&) {
            throw CypherError::semantic("deleted entity access");
          }
          last.entity = entity;
          last.value = frame::slot_from_value(stored_value(std::move(stored)));
        }
        target = last.value.clone();
        continue;
      }
      target = frame::slot_from_value(eval::eval_expr(items[i].expr, input, graph, layout));
    }
    for (auto& v : group_values) v.reset();
    if (where != nullptr) {
      frame::Row overlay = frame::clone_row(input.slots());
      for (std::size_t s = 0; s < row.size() && s < overlay.size(); ++s) {
        if (!row[s].is_null()) overlay[s] = row[s].clone();
      }
      if (!eval::condition_truth(eval::eval_expr(*where, overlay, graph, layout)).value_or(false))
        continue;
    }
    out.push_back(std::move(row));
  }
  if (distinct) out = eval::distinct_rows(std::move(out));
  return out;
}

}  // namespace lumivale::cypher::operators
