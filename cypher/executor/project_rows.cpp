// Row-by-row projection.
#include "cypher/executor/project_rows.h"

#include <optional>

#include "cypher/executor/distinct_rows.h"
#include "cypher/executor/eval_expr.h"
#include "cypher/executor/expression_text.h"

namespace lumivale::cypher::executor {

std::string item_column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.source_text) return *item.source_text;
  return expression_text(item.expr);
}

std::vector<frame::Row> project_rows(std::span<const frame::Row> rows,
                                     std::span<const ast::ProjectionItem> items, bool distinct,
                                     const ast::Expr* where, const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) {
  std::vector<std::optional<std::size_t>> column_slots;
  column_slots.reserve(items.size());
  for (const ast::ProjectionItem& item : items) {
    column_slots.push_back(layout.slot_of(item_column_name(item)));
  }
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (const frame::Row& input : rows) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!column_slots[i]) continue;
      row[*column_slots[i]] = frame::slot_from_value(eval_expr(items[i].expr, input, graph, layout));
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
