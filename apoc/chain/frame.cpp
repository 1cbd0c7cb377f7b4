#include "apoc/chain/frame.h"

#include <algorithm>
#include <limits>

#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/operators/call/bind_rows.h"
#include "cypher/operators/call/procedure_args.h"
#include "cypher/values/fmt_value.h"
#include "platform/clock.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::NodeValue;
using cypher::ValueKind;

namespace {

constexpr std::size_t kRowsPerLimitCheck = 4096;
constexpr std::uint64_t kFirstVirtualId = std::uint64_t{1} << 62;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

cypher::operators::YieldBinding binding_of(const cypher::procedure::FamilyCall& call) {
  return cypher::operators::YieldBinding{call.yields, call.layout,
                                         cypher::operators::YieldMode::ByCell};
}

}  // namespace

std::vector<cypher::frame::Row> run_per_row(const cypher::procedure::FamilyCall& call,
                                            RowFunction row_function) {
  const cypher::operators::YieldBinding binding = binding_of(call);
  std::vector<cypher::frame::Row> out;
  std::size_t next_check = kRowsPerLimitCheck;
  for (const cypher::frame::Row& input : call.rows) {
    std::vector<ProcedureRow> results = row_function(input);
    std::vector<cypher::frame::Row> bound =
        cypher::operators::bind_procedure_rows(binding, {&input, 1}, std::move(results));
    if (out.empty()) {
      out = std::move(bound);
    } else {
      out.insert(out.end(), std::make_move_iterator(bound.begin()),
                 std::make_move_iterator(bound.end()));
    }
    if (out.size() >= next_check) {
      cypher::eval::check_query_limits();
      next_check = out.size() + kRowsPerLimitCheck;
    }
  }
  return out;
}

cypher::frame::Row bind_output_columns(const cypher::frame::Row& input, ProcedureRow row,
                                       const cypher::procedure::FamilyCall& call) {
  std::vector<ProcedureRow> one;
  one.push_back(std::move(row));
  std::vector<cypher::frame::Row> bound =
      cypher::operators::bind_procedure_rows(binding_of(call), {&input, 1}, std::move(one));
  return std::move(bound.front());
}

std::vector<cypher::frame::Row> emit_row_per_input_row(const cypher::procedure::FamilyCall& call,
                                                       ProcedureRow row) {
  std::vector<cypher::frame::Row> out;
  out.reserve(call.rows.size());
  for (std::size_t i = 0; i < call.rows.size(); ++i) {
    // The last input row takes the row itself; the others a copy.
    ProcedureRow cells = i + 1 == call.rows.size() ? std::move(row) : row;
    out.push_back(bind_output_columns(call.rows[i], std::move(cells), call));
  }
  return out;
}

std::optional<std::size_t> yield_slot_of(const cypher::procedure::FamilyCall& call,
                                         std::string_view column) {
  for (const auto& [item_column, variable] : call.yields) {
    if (item_column == column) return call.layout.slot_of(variable);
  }
  return call.layout.slot_of(column);
}

bool has_argument(const cypher::procedure::FamilyCall& call, std::size_t index) {
  return call.arguments && index < call.arguments->size();
}

CypherValue eval_argument(const cypher::procedure::FamilyCall& call, std::size_t index,
                          const cypher::frame::Row& row) {
  const cypher::ast::Expr& expr =
      cypher::operators::procedure_arg(call.arguments, call.name, index);
  return cypher::eval::eval_expr(expr, row, call.graph, call.layout);
}

std::optional<CypherValue> eval_optional_argument(const cypher::procedure::FamilyCall& call,
                                                  std::size_t index,
                                                  const cypher::frame::Row& row) {
  if (!has_argument(call, index)) return std::nullopt;
  return cypher::eval::eval_expr((*call.arguments)[index], row, call.graph, call.layout);
}

std::vector<cypher::frame::Row> pass_through_rows(const cypher::procedure::FamilyCall& call) {
  return cypher::operators::clone_rows(call.rows);
}

std::atomic<std::uint64_t>& virtual_id_counter() {
  static std::atomic<std::uint64_t> counter{kFirstVirtualId};
  return counter;
}

CypherValue make_virtual_node(CypherValue labels, CypherValue properties) {
  NodeValue node;
  if (labels.is(ValueKind::List)) {
    for (CypherValue& label : labels.as_list()) {
      node.labels.push_back(label.is(ValueKind::String) ? std::move(label.as_string())
                                                        : cypher::values::fmt_value(label));
    }
  } else if (labels.is(ValueKind::String)) {
    node.labels.push_back(std::move(labels.as_string()));
  }
  node.id = virtual_id_counter().fetch_add(1, std::memory_order_relaxed);
  node.properties = value_map_to_property_map(std::move(properties));
  return CypherValue::node(std::move(node));
}

core::PropertyMap value_map_to_property_map(CypherValue map) {
  core::PropertyMap out;
  if (!map.is(ValueKind::Map)) return out;
  for (auto& [key, value] : map.as_map()) {
    if (std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(value)) {
      out.insert_or_assign(key, std::move(*stored));
    }
  }
  return out;
}

CypherValue node_refs_from_ids(std::span<const std::uint64_t> ids) {
  CypherValue::List refs;
  refs.reserve(ids.size());
  for (std::uint64_t id : ids) refs.push_back(CypherValue::node_ref(id));
  return CypherValue::list(std::move(refs));
}

std::vector<std::uint64_t> relationship_ids_from_values(std::span<const CypherValue> values) {
  std::vector<std::uint64_t> ids;
  for (const CypherValue& value : values) {
    if (value.is(ValueKind::EdgeRef)) {
      ids.push_back(value.as_edge_ref().id);
    } else if (value.is(ValueKind::Edge)) {
      ids.push_back(value.as_edge().id);
    }
  }
  return ids;
}

std::optional<std::int64_t> set_query_deadline(std::int64_t seconds, std::int64_t nanoseconds) {
  cypher::eval::QueryContext* context = cypher::eval::current_query_context();
  if (context == nullptr) return std::nullopt;
  seconds += nanoseconds / kNanosPerSecond;
  nanoseconds %= kNanosPerSecond;
  const std::int64_t now = platform::monotonic_ns();
  // Saturates rather than wrapping for a duration past the clock's range.
  std::int64_t deadline = std::numeric_limits<std::int64_t>::max();
  if (seconds < (deadline - now - nanoseconds) / kNanosPerSecond) {
    deadline = now + seconds * kNanosPerSecond + nanoseconds;
  }
  if (!context->deadline_ns || deadline < *context->deadline_ns) context->deadline_ns = deadline;
  return context->deadline_ns;
}

}  // namespace lumivale::apoc
