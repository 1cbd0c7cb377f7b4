// Index and id seeks. Index answers are not trusted to match the view: every id an index hands
// over is kept only when the view can read the node.
#include "cypher/operators/seek_operators.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/composite_seek.h"
#include "cypher/operators/id_bounds.h"

namespace lumivale::cypher::operators {
namespace {

// The value of an expression that reads no row: only parameters and constants give it a value.
CypherValue eval_rowless(const ast::Expr& expr, const core::GraphAccess& graph,
                         const frame::FrameLayout& layout) {
  const frame::Row row = frame::acquire_row(layout.size());
  return eval::eval_expr(expr, row, graph, layout);
}

std::optional<core::NodeRecord> visible_node(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    return graph.get_node(id).to_owned();
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

bool node_is_visible(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    (void)graph.get_node(id);
    return true;
  } catch (const core::GraphError&) {
    return false;
  }
}

std::vector<std::uint64_t> visible_ids(const core::GraphAccess& graph,
                                       std::optional<core::IdList> ids) {
  if (!ids) return {};
  std::erase_if(*ids, [&](std::uint64_t id) { return !node_is_visible(graph, id); });
  return std::move(*ids);
}

bool has_label_id(const core::NodeRecord& node, std::uint32_t label_id) {
  return std::find(node.labels.begin(), node.labels.end(), label_id) != node.labels.end();
}

frame::Row row_with_node(const frame::FrameLayout& layout, std::string_view variable,
                         std::uint64_t id) {
  frame::Row row = frame::acquire_row(layout.size());
  row[required_slot(layout, variable)] = frame::SlotValue::node_ref(id);
  return row;
}

// The index orders booleans, then numbers, then strings in one sequence, but a comparison holds
// only between values of one kind (and never with NaN): the open side of the range stops at the
// edges of the key's own kind.
std::pair<core::IndexBound, core::IndexBound> same_kind_range(const core::IndexKey& key) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (key.data().index()) {
    case 0:  // boolean
      return {core::IndexBound::unbounded(), core::IndexBound::included(core::IndexKey(true))};
    case 1:
    case 2:  // integer or float
      return {core::IndexBound::included(core::IndexKey(-kInf)),
              core::IndexBound::included(core::IndexKey(kInf))};
    default:  // string
      return {core::IndexBound::included(core::IndexKey(std::string())),
              core::IndexBound::unbounded()};
  }
}

}  // namespace

std::optional<core::IndexKey> index_key_from_value(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
      return core::IndexKey(value.as_bool());
    case ValueKind::Integer:
      return core::IndexKey(value.as_int());
    case ValueKind::Float:
      // NaN is neither equal to nor ordered against anything, so no key answers it.
      if (std::isnan(value.as_float())) return std::nullopt;
      return core::IndexKey(value.as_float());
    case ValueKind::String:
      return core::IndexKey(value.as_string());
    default:
      return std::nullopt;
  }
}

std::optional<frame::Row> NodeIdListSource::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (!ids_) ids_ = compute_ids(graph, layout);
  if (position_ >= ids_->size()) return std::nullopt;
  return row_with_node(layout, variable(), (*ids_)[position_++]);
}

std::vector<std::uint64_t> NodeIndexScanOperator::compute_ids(const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout) {
  if (const auto* call = plan_.value.as<ast::FunctionCall>();
      call != nullptr && call->name == "__composite_key") {
    return composite_ids(*call, graph, layout);
  }
  const auto key = index_key_from_value(eval_rowless(plan_.value, graph, layout));
  if (!key) return {};
  return visible_ids(graph, graph.index_seek(plan_.label, plan_.property, *key));
}

std::vector<std::uint64_t> NodeIndexScanOperator::composite_ids(const ast::FunctionCall& call,
                                                                const core::GraphAccess& graph,
                                                                const frame::FrameLayout& layout) {
  std::vector<CypherValue> values;
  for (const ast::Expr& arg : call.args) values.push_back(eval_rowless(arg, graph, layout));
  std::vector<std::uint64_t> ids;
  for (const core::IndexKey& key : composite_seek_keys(values)) {
    const auto found = graph.index_seek(plan_.label, plan_.property, key);
    if (found) ids.insert(ids.end(), found->begin(), found->end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return visible_ids(graph, std::move(ids));
}

std::vector<std::uint64_t> NodeIndexRangeScanOperator::compute_ids(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  // A parallel pipeline already chose this chunk from the index.
  if (auto seeded = eval::take_seed_ids()) return std::move(*seeded);
  return index_range_ids(plan_, graph, layout);
}

std::vector<std::uint64_t> index_range_ids(const planner::NodeIndexRangeScan& plan,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  auto key = index_key_from_value(eval_rowless(plan.value, graph, layout));
  if (!key) return {};
  auto [lower, upper] = same_kind_range(*key);
  switch (plan.op) {
    case planner::ComparisonOperator::Lt:
      upper = core::IndexBound::excluded(std::move(*key));
      break;
    case planner::ComparisonOperator::Lte:
      upper = core::IndexBound::included(std::move(*key));
      break;
    case planner::ComparisonOperator::Gt:
      lower = core::IndexBound::excluded(std::move(*key));
      break;
    case planner::ComparisonOperator::Gte:
      lower = core::IndexBound::included(std::move(*key));
      break;
    default:
      throw CypherError::runtime("index range scan without a range comparison");
  }
  return visible_ids(
      graph, graph.index_range_seek(plan.label, plan.property, std::move(lower), std::move(upper)));
}

std::optional<frame::Row> NodeByIdSeekOperator::next(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  if (done_) return std::nullopt;
  done_ = true;
  const CypherValue value = eval_rowless(plan_.id_expr, graph, layout);
  const auto found = id_equal_to(value);
  if (!found) return std::nullopt;
  const std::uint64_t id = *found;
  const auto node = visible_node(graph, id);
  if (!node) return std::nullopt;
  if (plan_.label) {
    const auto label_id = graph.interner().lookup(*plan_.label);
    if (!label_id || !has_label_id(*node, *label_id)) return std::nullopt;
  }
  return row_with_node(layout, plan_.variable, id);
}

void NodeByIdRangeScanOperator::initialize(const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  // Ids are never reused, so after deletions live nodes can sit at or above the node count; the
  // next id to be handed out bounds every id the view can see.
  const std::uint64_t bound = graph.next_node_id();
  const IdInterval ids =
      id_interval(plan_.lower ? &*plan_.lower : nullptr, plan_.upper ? &*plan_.upper : nullptr,
                  [&](const ast::Expr& e) { return eval_rowless(e, graph, layout); });
  end_ = std::min(bound, ids.end);
  cursor_ = std::min(ids.begin, end_);
  if (plan_.label) {
    label_id_ = graph.interner().lookup(*plan_.label);
    if (!label_id_) cursor_ = end_;
  }
  initialized_ = true;
}

std::optional<frame::Row> NodeByIdRangeScanOperator::next(const core::GraphAccess& graph,
                                                          const frame::FrameLayout& layout) {
  if (!initialized_) initialize(graph, layout);
  while (cursor_ < end_) {
    const std::uint64_t id = cursor_++;
    const auto node = visible_node(graph, id);
    if (!node) continue;
    if (label_id_ && !has_label_id(*node, *label_id_)) continue;
    return row_with_node(layout, plan_.variable, id);
  }
  return std::nullopt;
}

std::optional<frame::Row> NodeIndexLookupJoinOperator::next(const core::GraphAccess& graph,
                                                            const frame::FrameLayout& layout) {
  while (true) {
    if (current_ && position_ < matches_.size()) {
      frame::Row row = frame::clone_row(current_->slots());
      row[required_slot(layout, plan_.variable)] =
          frame::SlotValue::node_ref(matches_[position_++]);
      return row;
    }
    current_.reset();
    matches_.clear();
    auto row = input_->next(graph, layout);
    if (!row) return std::nullopt;
    const auto key = index_key_from_value(eval::eval_expr(plan_.key, *row, graph, layout));
    if (key) matches_ = visible_ids(graph, graph.index_seek(plan_.label, plan_.property, *key));
    current_ = std::move(row);
    position_ = 0;
  }
}

}  // namespace lumivale::cypher::operators
