#include "cypher/operators/aggregate_rows.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "cypher/ast/expression_text.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::size_t kSliceReserveCap = 4096;

struct Group {
  std::vector<CypherValue> values;
  std::vector<const frame::Row*> rows;
};

// The collect call of collect(x)[a..b] when the slice can be taken while collecting.
const ast::FunctionCall* sliced_collect(const ast::Expr& expr) {
  const auto* slice = expr.as<ast::ListSlice>();
  if (slice == nullptr || !slice->subject) return nullptr;
  const auto* call = slice->subject->as<ast::FunctionCall>();
  if (call == nullptr || call->name != "collect" || call->distinct || call->args.size() != 1) {
    return nullptr;
  }
  return call;
}

// A bound the bounded collection can use: absent, or a non-negative INTEGER. Anything else (a
// negative bound counts from the end, null gives null) needs the whole list.
std::optional<std::optional<std::int64_t>> usable_bound(const ast::ExprBox& bound,
                                                        const frame::Row& row,
                                                        const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout) {
  if (!bound) return std::optional<std::int64_t>();
  CypherValue v = eval::eval_expr(*bound, row, graph, layout);
  if (!v.is(ValueKind::Integer) || v.as_int() < 0) return std::nullopt;
  return std::optional<std::int64_t>(v.as_int());
}

// collect(x)[from..to] without collecting more than the slice keeps; none when the bounds need
// the general slice.
std::optional<CypherValue> bounded_collect(const ast::Expr& expr, const ast::FunctionCall& call,
                                           eval::GroupRows rows, const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  const auto& slice = *expr.as<ast::ListSlice>();
  frame::Row empty;
  const frame::Row& first = rows.empty() ? (empty = frame::acquire_row(layout.size())) : *rows[0];
  auto from = usable_bound(slice.from, first, graph, layout);
  if (!from) return std::nullopt;
  auto to = usable_bound(slice.to, first, graph, layout);
  if (!to) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(from->value_or(0));
  const std::size_t end =
      to->has_value() ? static_cast<std::size_t>(**to) : std::numeric_limits<std::size_t>::max();
  const std::size_t wanted = end > start ? end - start : 0;
  CypherValue::List out;
  out.reserve(std::min({rows.size(), end, kSliceReserveCap}));
  std::size_t position = 0;
  for (const frame::Row* row : rows) {
    if (out.size() >= wanted) break;
    CypherValue v = eval::eval_expr(call.args[0], *row, graph, layout);
    if (v.is_null()) continue;
    if (position++ >= start) out.push_back(std::move(v));
  }
  return CypherValue::list(std::move(out));
}

CypherValue aggregate_value(const ast::Expr& expr, eval::GroupRows rows,
                            const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (const auto* call = expr.as<ast::FunctionCall>();
      call != nullptr && checks::is_aggregate_function(call->name)) {
    return eval::compute_aggregate(*call, rows, graph, layout);
  }
  if (const auto* call = sliced_collect(expr)) {
    if (auto value = bounded_collect(expr, *call, rows, graph, layout)) return std::move(*value);
  }
  return eval::eval_group_expr(expr, rows, graph, layout);
}

void store(frame::Row& row, const frame::FrameLayout& layout, const ast::ProjectionItem& item,
           CypherValue value) {
  if (auto slot = layout.slot_of(ast::item_column_name(item))) {
    row[*slot] = frame::slot_from_value(std::move(value));
  }
}

}  // namespace

std::vector<frame::Row> aggregate_rows(std::span<const frame::Row> rows,
                                       const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates,
                                       const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> index;
  std::string key;
  for (const frame::Row& row : rows) {
    std::vector<CypherValue> values;
    values.reserve(keys.size());
    key.clear();
    for (const auto& item : keys) {
      values.push_back(eval::eval_expr(item.expr, row, graph, layout));
      eval::append_group_key_bytes(key, eval::value_to_group_key(values.back()));
    }
    auto [it, inserted] = index.try_emplace(key, groups.size());
    if (inserted) groups.push_back(Group{std::move(values), {}});
    groups[it->second].rows.push_back(&row);
  }
  if (groups.empty() && keys.empty()) groups.emplace_back();

  std::vector<frame::Row> out;
  out.reserve(groups.size());
  for (Group& group : groups) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      store(row, layout, keys[i], std::move(group.values[i]));
    }
    for (const auto& item : aggregates) {
      store(row, layout, item, aggregate_value(item.expr, group.rows, graph, layout));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
