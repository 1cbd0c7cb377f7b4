// Row-by-row projection.
#include "cypher/executor/project_rows.h"

#include <optional>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/distinct_rows.h"
#include "cypher/executor/eval_expr.h"
#include "cypher/executor/expression_text.h"

namespace lumivale::cypher::executor {

std::string item_column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.source_text) return *item.source_text;
  return expression_text(item.expr);
}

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

namespace {

using PropertyItem = VariableProperty;

// Every item a property of a node id slot holding an integer on every row: the rows built from
// integer columns, one read per distinct (slot, key). None when that does not hold.
std::optional<std::vector<frame::Row>> integer_column_rows(
    std::span<const frame::Row> rows, const std::vector<std::optional<PropertyItem>>& props,
    const std::vector<std::optional<std::size_t>>& column_slots, const core::GraphAccess& graph,
    const frame::FrameLayout& layout) {
  if (rows.empty() || props.empty()) return std::nullopt;
  for (const auto& p : props) {
    if (!p || rows.front()[p->slot].tag() != frame::SlotTag::NodeRef) return std::nullopt;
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
    std::vector<std::uint64_t> ids;
    ids.reserve(rows.size());
    for (const frame::Row& row : rows) {
      if (row[props[i]->slot].tag() != frame::SlotTag::NodeRef) return std::nullopt;
      ids.push_back(row[props[i]->slot].node_id());
    }
    std::vector<std::int64_t> values(rows.size(), 0);
    std::vector<std::uint8_t> present(rows.size(), 0);
    const std::uint32_t key = props[i]->key_id;
    try {
      graph.node_property_columns(ids, std::span<const std::uint32_t>(&key, 1), values, present);
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
    for (std::uint8_t p : present) {
      if (p != 1) return std::nullopt;
    }
    columns[i] = std::move(values);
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

}  // namespace

std::vector<frame::Row> project_rows(std::span<const frame::Row> rows,
                                     std::span<const ast::ProjectionItem> items, bool distinct,
                                     const ast::Expr* where, const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) {
  std::vector<std::optional<std::size_t>> column_slots;
  column_slots.reserve(items.size());
  for (const ast::ProjectionItem& item : items) {
    column_slots.push_back(layout.slot_of(item_column_name(item)));
  }
  std::vector<std::optional<PropertyItem>> props;
  for (const ast::ProjectionItem& item : items)
    props.push_back(variable_property(item.expr, graph, layout));
  if (where == nullptr) {
    if (auto built = integer_column_rows(rows, props, column_slots, graph, layout)) {
      return distinct ? distinct_rows(std::move(*built)) : std::move(*built);
    }
  }
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (const frame::Row& input : rows) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!column_slots[i]) continue;
      if (props[i] && input[props[i]->slot].tag() == frame::SlotTag::NodeRef) {
        // Read by key id straight from the store: no entity is materialised.
        std::optional<core::PropertyValue> stored;
        try {
          stored = graph.node_property_by_key(input[props[i]->slot].node_id(), props[i]->key_id);
        } catch (const core::GraphError&) {
          throw CypherError::semantic("deleted entity access");
        }
        row[*column_slots[i]] =
            stored ? frame::slot_from_value(property_into_value(std::move(*stored)))
                   : frame::SlotValue::null();
        continue;
      }
      row[*column_slots[i]] =
          frame::slot_from_value(eval_expr(items[i].expr, input, graph, layout));
    }
    if (where != nullptr) {
      frame::Row overlay = frame::clone_row(input.slots());
      for (std::size_t s = 0; s < row.size() && s < overlay.size(); ++s) {
        if (!row[s].is_null()) overlay[s] = row[s].clone();
      }
      if (!condition_truth(eval_expr(*where, overlay, graph, layout)).value_or(false)) continue;
    }
    out.push_back(std::move(row));
  }
  if (distinct) out = distinct_rows(std::move(out));
  return out;
}

}  // namespace lumivale::cypher::executor
