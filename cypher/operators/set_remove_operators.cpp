#include "cypher/operators/set_remove_operators.h"

#include "cypher/frame/value_map.h"
#include "cypher/operators/apply_set_item.h"

namespace lumivale::cypher::operators {
namespace {

template <class Items, class Apply>
std::vector<frame::Row> apply_to_rows(std::vector<frame::Row> rows, const Items& items,
                                      const frame::FrameLayout& layout, Apply&& apply) {
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (frame::Row& row : rows) {
    eval::BindingMap env = row_environment(row, layout);
    for (const auto& item : items) apply(item, env);
    row.recycle();
    out.push_back(frame::row_from_value_map_draining(env, layout));
  }
  return out;
}

}  // namespace

std::vector<frame::Row> SetPropertyOperator::write_rows(std::vector<frame::Row> rows,
                                                        core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout) {
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (frame::Row& row : rows) {
    eval::BindingMap env = row_environment(row, layout);
    operators::apply_set_items(plan_.items, env, graph);
    row.recycle();
    out.push_back(frame::row_from_value_map_draining(env, layout));
  }
  return out;
}

std::vector<frame::Row> RemoveOperator::write_rows(std::vector<frame::Row> rows,
                                                   core::GraphAccess& graph,
                                                   const frame::FrameLayout& layout) {
  return apply_to_rows(std::move(rows), plan_.items, layout,
                       [&](const ast::RemoveItem& item, eval::BindingMap& env) {
                         operators::apply_remove_item(item, env, graph);
                       });
}

}  // namespace lumivale::cypher::operators
