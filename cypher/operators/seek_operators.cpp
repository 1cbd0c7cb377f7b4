// Index and id seeks. Index answers are not trusted to match the view: every id an index hands
// over is kept only when the view can read the node (index_seek_many checks that itself).
#include "cypher/operators/seek_operators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/spatial/point_index.h"
#include "core/graph/stored_text.h"
#include "core/graph/text/text_index.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/value_ops.h"
#include "cypher/functions/conversion.h"
#include "cypher/operators/aggregate/two_step_walk.h"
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

std::vector<std::uint64_t> visible_ids(const core::GraphAccess& graph,
                                       std::optional<core::IdList> ids) {
  if (!ids) return {};
  const core::GraphAccess* view = parallel_walk_view(graph, ids->size());
  if (view == nullptr) {
    std::erase_if(*ids, [&](std::uint64_t id) { return !graph.has_node(id); });
    return std::move(*ids);
  }
  // A long answer is checked on the pool, a range of it per worker, the ids kept in order.
  std::vector<std::uint8_t> seen(ids->size());
  run_walk_chunks(view, ids->size(), walk_chunk_count(ids->size()),
                  [&](std::size_t, std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) seen[i] = view->has_node((*ids)[i]);
                  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    if (seen[i] != 0) (*ids)[kept++] = (*ids)[i];
  }
  ids->resize(kept);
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

// The value an index key was made from (index_key_from_value loses nothing).
CypherValue value_of_key(const core::IndexKey& key) {
  return std::visit(
      [](const auto& v) -> CypherValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return CypherValue::boolean(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return CypherValue::integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return CypherValue::floating(v);
        } else {
          return CypherValue::string(std::string(core::read_stored_text(v).text));
        }
      },
      key.data());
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
      // Keys are made from stored values, so a text is looked up in its stored form.
      return core::IndexKey(core::stored_user_text(value.as_string()));
    default:
      return std::nullopt;
  }
}

void NodeIdListSource::list_ids(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  // In a parallel chunk, the chunk's own share of the ids, placed for the scan.
  if (auto seeded = eval::take_seed_ids()) {
    ids_ = std::move(*seeded);
    return;
  }
  ids_ = compute_ids(graph, layout);
}

std::optional<frame::Row> NodeIdListSource::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (!ids_) list_ids(graph, layout);
  if (position_ >= ids_->size()) return std::nullopt;
  return row_with_node(layout, variable(), (*ids_)[position_++]);
}

std::size_t NodeIdListSource::next_block(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout,
                                         std::vector<frame::Row>& out, std::size_t max) {
  if (!ids_) list_ids(graph, layout);
  const std::size_t slot = required_slot(layout, variable());
  const std::size_t n = std::min(max, ids_->size() - std::min(position_, ids_->size()));
  append_node_rows(graph, layout, slot, std::span(*ids_).subspan(position_, n), out);
  position_ += n;
  return n;
}

std::vector<std::uint64_t> NodeIndexScanOperator::compute_ids(const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout) {
  if (const auto* call = plan_.value.as<ast::FunctionCall>();
      call != nullptr && call->name == ast::kCompositeKeyFunction) {
    return composite_ids(*call, graph, layout);
  }
  if (const auto* call = plan_.value.as<ast::FunctionCall>();
      call != nullptr && call->name == ast::kAnyKeyFunction && call->args.size() == 2) {
    return any_key_ids(*call, graph, layout);
  }
  const CypherValue value = eval_rowless(plan_.value, graph, layout);
  const auto key = index_key_from_value(value);
  if (!key) {
    // A value no index holds (a list, a temporal value) may still equal a stored one: it is
    // compared with every node of the label. Null and NaN equal nothing.
    if (value.is_null() || (value.is(ValueKind::Float) && std::isnan(value.as_float()))) return {};
    std::vector<std::uint64_t> ids;
    for (const std::uint64_t id : graph.nodes_with_label(plan_.label)) {
      const auto stored = graph.node_property(id, plan_.property);
      if (stored && eval::equality(property_to_value(*stored), value).value_or(false)) {
        ids.push_back(id);
      }
    }
    return ids;
  }
  return visible_ids(graph, graph.index_seek(plan_.label, plan_.property, *key));
}

std::vector<std::uint64_t> NodeIndexScanOperator::any_key_ids(const ast::FunctionCall& call,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout) {
  const CypherValue list = eval_rowless(call.args[0], graph, layout);
  // `x IN null` holds for nothing.
  if (list.is_null()) return {};
  std::vector<core::IndexKey> keys;
  bool keyed = list.is(ValueKind::List);
  if (keyed) {
    for (const CypherValue& element : list.as_list()) {
      if (auto key = index_key_from_value(element)) {
        keys.push_back(std::move(*key));
      } else if (!element.is_null() && !element.is(ValueKind::Float)) {
        keyed = false;  // a list, a map, a temporal value: equal to what no key finds
        break;
      }
      // A null or NaN element equals nothing.
    }
  }
  if (!keyed) {
    // Not a list, or elements no key stands for: the test itself over the label's nodes, which
    // also raises the test's own error for a value that is no list.
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id : graph.nodes_with_label(plan_.label)) {
      const frame::Row row = row_with_node(layout, plan_.variable, id);
      const CypherValue holds = eval::eval_expr(call.args[1], row, graph, layout);
      if (holds.is(ValueKind::Bool) && holds.as_bool()) ids.push_back(id);
    }
    return ids;
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::uint64_t> ids;
  for (const core::IndexKey& key : keys) {
    const auto found = graph.index_seek(plan_.label, plan_.property, key);
    if (found) ids.insert(ids.end(), found->begin(), found->end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return visible_ids(graph, std::move(ids));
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

std::vector<std::uint64_t> NodeTextIndexScanOperator::compute_ids(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const CypherValue value = eval_rowless(plan_.value, graph, layout);
  if (value.is(ValueKind::String)) {
    auto found = graph.text_index_search(plan_.label, plan_.property,
                                         static_cast<core::TextMatchMode>(plan_.predicate),
                                         value.as_string());
    if (found) return visible_ids(graph, std::move(found));
  }
  // The test above decides every candidate, so more candidates never give more rows.
  return graph.nodes_with_label(plan_.label);
}

std::optional<QueryPoint> query_point_from_value(const CypherValue& value) {
  if (!value.is(ValueKind::Map)) return std::nullopt;
  const CypherValue::Map& map = value.as_map();
  const auto number = [&](std::string_view key) -> std::optional<double> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    if (it->second.is(ValueKind::Integer)) return static_cast<double>(it->second.as_int());
    if (it->second.is(ValueKind::Float)) return it->second.as_float();
    return std::nullopt;
  };
  const auto x = number("x");
  const auto y = number("y");
  if (!x || !y) return std::nullopt;
  QueryPoint p{*x, *y, 0, 7203};
  if (const auto z = number("z")) {
    p.z = *z;
    p.srid = 9157;
  }
  if (auto it = map.find("srid"); it != map.end() && it->second.is(ValueKind::Integer)) {
    p.srid = it->second.as_int();
  }
  return p;
}

namespace {

// Nodes of the label whose property a point test with `srid` cannot compare (a value that is not
// a point, or a point of another reference system), and those without the property.
struct PointOutliers {
  std::vector<std::uint64_t> incomparable;
  std::vector<std::uint64_t> missing;
};

PointOutliers point_outliers(const core::GraphAccess& graph, std::string_view label,
                             std::string_view property, std::int64_t srid) {
  PointOutliers out;
  for (std::uint64_t id : graph.nodes_with_label(label)) {
    std::optional<core::PropertyValue> value;
    try {
      value = graph.node_property(id, property);
    } catch (const core::GraphError&) {
      continue;
    }
    if (!value || value->is_null()) {
      out.missing.push_back(id);
      continue;
    }
    const auto point = core::point_from_value(*value);
    if (!point || point->srid != srid) out.incomparable.push_back(id);
  }
  return out;
}

std::optional<double> number_of(const CypherValue& v) {
  if (v.is(ValueKind::Integer)) return static_cast<double>(v.as_int());
  if (v.is(ValueKind::Float)) return v.as_float();
  return std::nullopt;
}

std::vector<std::uint64_t> ids_of(const core::ScoredIds& scored) {
  std::vector<std::uint64_t> ids;
  ids.reserve(scored.size());
  for (const auto& [id, distance] : scored) ids.push_back(id);
  return ids;
}

}  // namespace

std::vector<std::uint64_t> NodePointIndexScanOperator::compute_ids(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  using Kind = planner::PointQuery::Kind;
  const planner::PointQuery& query = plan_.query;
  const auto first = query_point_from_value(eval_rowless(query.first, graph, layout));
  const CypherValue second = eval_rowless(query.second, graph, layout);
  // Whatever the index cannot answer, the test above answers over the whole label (with the
  // errors and nulls the plain plan gives).
  const auto whole_label = [&] { return graph.nodes_with_label(plan_.label); };
  if (!first || first->srid < 0) return whole_label();
  const core::Coord3 centre{first->x, first->y, first->z};
  const auto srid = static_cast<std::uint64_t>(first->srid);
  std::optional<std::vector<std::uint64_t>> found;
  bool short_of_count = false;
  switch (query.kind) {
    case Kind::Distance: {
      const auto distance = number_of(second);
      if (!distance || std::isnan(*distance)) return whole_label();
      const auto answer =
          graph.point_index_within_distance(plan_.label, plan_.property, centre, *distance, srid);
      if (answer) found = ids_of(*answer);
      break;
    }
    case Kind::WithinBBox: {
      const auto corner = query_point_from_value(second);
      if (!corner || corner->srid != first->srid) return whole_label();
      const auto answer = graph.point_index_within_bbox(
          plan_.label, plan_.property, centre, core::Coord3{corner->x, corner->y, corner->z});
      if (answer) {
        // The index answers from every reference system; the others are added below anyway.
        found.emplace();
        for (std::uint64_t id : *answer) {
          std::optional<core::PropertyValue> value;
          try {
            value = graph.node_property(id, plan_.property);
          } catch (const core::GraphError&) {
            continue;
          }
          const auto point = value ? core::point_from_value(*value) : std::nullopt;
          if (point && point->srid == first->srid) found->push_back(id);
        }
      }
      break;
    }
    case Kind::Knn: {
      const auto count = number_of(second);
      if (!count || std::isnan(*count) || *count < 0) return whole_label();
      const std::uint64_t k = *count >= 18446744073709551615.0
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(*count);
      const auto answer = graph.point_index_nearest(plan_.label, plan_.property, centre, k, srid);
      if (answer) {
        found = ids_of(*answer);
        short_of_count = found->size() < k;
      }
      break;
    }
  }
  if (!found) return whole_label();
  std::vector<std::uint64_t> ids = visible_ids(graph, std::move(found));
  PointOutliers outliers = point_outliers(graph, plan_.label, plan_.property, first->srid);
  ids.insert(ids.end(), outliers.incomparable.begin(), outliers.incomparable.end());
  if (short_of_count) ids.insert(ids.end(), outliers.missing.begin(), outliers.missing.end());
  return ids;
}

std::vector<std::uint64_t> NodeIndexRangeScanOperator::compute_ids(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  return index_range_ids(plan_, graph, layout);
}

std::vector<std::uint64_t> index_range_ids(const planner::NodeIndexRangeScan& plan,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  auto key = index_key_from_value(eval_rowless(plan.value, graph, layout));
  if (!key) return {};
  auto [lower, upper] = core::same_kind_range(*key);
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

std::vector<std::uint64_t> NodeByIdSeekOperator::list_ids(const core::GraphAccess& graph,
                                                          const frame::FrameLayout& layout) const {
  const CypherValue value = eval_rowless(plan_.id_expr, graph, layout);
  std::vector<std::uint64_t> ids;
  if (value.is_null()) return ids;
  if (value.is(ValueKind::List)) {
    for (const CypherValue& element : value.as_list()) {
      if (const auto id = id_equal_to(element)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  } else {
    ids = graph.all_node_ids();
  }
  std::optional<std::uint32_t> label_id;
  if (plan_.label) {
    label_id = graph.interner().lookup(*plan_.label);
    if (!label_id) return {};
  }
  std::erase_if(ids, [&](std::uint64_t id) {
    const auto node = visible_node(graph, id);
    return !node || (label_id && !has_label_id(*node, *label_id));
  });
  // No list: the test over the scan fails at its first node, with the same error.
  if (!value.is(ValueKind::List) && !ids.empty()) {
    (void)eval::eval_in(CypherValue::integer(static_cast<std::int64_t>(ids.front())), value);
  }
  return ids;
}

std::optional<frame::Row> NodeByIdSeekOperator::next(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  if (plan_.list) {
    if (!ids_) ids_ = list_ids(graph, layout);
    if (position_ >= ids_->size()) return std::nullopt;
    return row_with_node(layout, plan_.variable, (*ids_)[position_++]);
  }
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

void NodeIndexLookupJoinOperator::classify_key(const frame::FrameLayout& layout) {
  key_shape_ = KeyShape::Evaluated;
  const ast::Expr* key = &plan_.key;
  if (const auto* call = key->as<ast::FunctionCall>()) {
    if (call->name != "tointeger" || call->distinct || call->args.size() != 1) return;
    key_to_integer_ = true;
    key = &call->args[0];
  }
  const ast::Expr* subject = nullptr;
  if (const auto* li = key->as<ast::ListIndex>()) {
    const auto* index = li->index->as<ast::Literal>();
    const auto* n = index != nullptr ? std::get_if<std::int64_t>(&index->value) : nullptr;
    if (n == nullptr) return;
    key_index_ = *n;
    subject = li->subject.get();
    key_shape_ = KeyShape::ListElement;
  } else if (const auto* p = key->as<ast::Property>()) {
    key_entry_ = p->key;
    subject = p->object.get();
    key_shape_ = KeyShape::MapEntry;
  } else {
    return;
  }
  const auto* var = subject->as<ast::Variable>();
  const auto slot = var != nullptr ? layout.slot_of(*var) : std::nullopt;
  if (!slot) {
    key_shape_ = KeyShape::Evaluated;
    return;
  }
  key_slot_ = *slot;
}

const CypherValue* NodeIndexLookupJoinOperator::held_value(const frame::Row& row) const {
  if (key_slot_ >= row.size()) return nullptr;
  const frame::SlotValue& cell = row[key_slot_];
  if (cell.tag() != frame::SlotTag::Boxed) return nullptr;
  const CypherValue& container = cell.boxed_value();
  if (key_shape_ == KeyShape::ListElement) {
    if (!container.is(ValueKind::List)) return nullptr;
    const auto& items = container.as_list();
    const auto n = static_cast<std::int64_t>(items.size());
    const std::int64_t i = key_index_ < 0 ? key_index_ + n : key_index_;
    // Out of range gives null: left to the evaluator, like every other unusual case.
    if (i < 0 || i >= n) return nullptr;
    return &items[static_cast<std::size_t>(i)];
  }
  if (!container.is(ValueKind::Map)) return nullptr;
  const auto& entries = container.as_map();
  const auto it = entries.find(key_entry_);
  return it == entries.end() ? nullptr : &it->second;
}

void NodeIndexLookupJoinOperator::prefetch_held(const frame::Row& row) const {
  if (key_shape_ != KeyShape::ListElement || key_slot_ >= row.size()) return;
  const frame::SlotValue& cell = row[key_slot_];
  if (cell.tag() != frame::SlotTag::Boxed || !cell.boxed_value().is(ValueKind::List)) return;
  const auto& items = cell.boxed_value().as_list();
  const auto n = static_cast<std::int64_t>(items.size());
  const std::int64_t i = key_index_ < 0 ? key_index_ + n : key_index_;
  if (i >= 0 && i < n) __builtin_prefetch(&items[static_cast<std::size_t>(i)]);
}

void NodeIndexLookupJoinOperator::add_key(std::size_t i, core::IndexKey key) {
  if (const auto* n = std::get_if<std::int64_t>(&key.data())) {
    int_keys_.push_back(*n);
    int_rows_.push_back(i);
    return;
  }
  keys_.push_back(std::move(key));
  key_rows_.push_back(i);
}

bool NodeIndexLookupJoinOperator::fill(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  rows_.clear();
  spans_.clear();
  ids_.clear();
  keys_.clear();
  key_rows_.clear();
  key_ends_.clear();
  int_keys_.clear();
  int_rows_.clear();
  int_ends_.clear();
  row_ = 0;
  match_ = 0;
  // Batches start small, so that a LIMIT above is answered after a few input rows.
  if (!input_done_) {
    const std::size_t wanted = batch_;
    input_done_ = input_->next_block(graph, layout, rows_, wanted) < wanted;
  }
  batch_ = std::min(batch_ * 2, kMaxBatch);
  if (rows_.empty()) return false;
  spans_.assign(rows_.size(), {0, 0});
  // Without a node of the label no row pairs with one, and no key is computed: the key's
  // expression may fail (a division, a conversion) on a row that was never to be tested.
  if (!label_empty_) {
    label_empty_ = !graph.find_node_with_label(plan_.label, [](std::uint64_t) { return true; });
  }
  if (*label_empty_) return true;
  // Rows whose key the index cannot hold, with that key: matched by comparing values.
  std::vector<std::pair<std::size_t, CypherValue>> compared;
  if (key_shape_ == KeyShape::Unknown) classify_key(layout);
  // A list row's elements sit apart from the row (a parameter's rows, each its own list): the
  // element of a row a few places ahead starts loading while this row's key is read.
  constexpr std::size_t kRowsAhead = 8;
  for (std::size_t i = 0; i < std::min(kRowsAhead, rows_.size()); ++i) prefetch_held(rows_[i]);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i + kRowsAhead < rows_.size()) prefetch_held(rows_[i + kRowsAhead]);
    if (key_shape_ != KeyShape::Evaluated) {
      if (const CypherValue* held = held_value(rows_[i])) {
        if (held->is(ValueKind::Integer)) {
          int_keys_.push_back(held->as_int());
          int_rows_.push_back(i);
          continue;
        }
        if (!key_to_integer_) {
          if (auto key = index_key_from_value(*held)) {
            add_key(i, std::move(*key));
            continue;
          }
        } else if (held->is(ValueKind::String)) {
          // Integer text alone; a float's text, like every other value, is the evaluator's.
          if (const auto n = functions::parse_integer_text(held->as_string())) {
            int_keys_.push_back(*n);
            int_rows_.push_back(i);
            continue;
          }
        }
      }
    }
    CypherValue value = eval::eval_expr(plan_.key, rows_[i], graph, layout);
    if (auto key = index_key_from_value(value)) {
      add_key(i, std::move(*key));
    } else if (!value.is_null() && !(value.is(ValueKind::Float) && std::isnan(value.as_float()))) {
      compared.emplace_back(i, std::move(value));
    }
    // A null or NaN key equals nothing.
  }
  bool indexed = true;
  if (!int_keys_.empty()) {
    indexed = graph.index_seek_many_int(plan_.label, plan_.property, int_keys_, ids_, int_ends_);
  }
  if (indexed && !keys_.empty()) {
    indexed = graph.index_seek_many(plan_.label, plan_.property, keys_, ids_, key_ends_);
  }
  if (indexed) {
    std::size_t begin = 0;
    for (std::size_t k = 0; k < int_rows_.size(); ++k) {
      spans_[int_rows_[k]] = {begin, int_ends_[k]};
      begin = int_ends_[k];
    }
    for (std::size_t k = 0; k < key_rows_.size(); ++k) {
      spans_[key_rows_[k]] = {begin, key_ends_[k]};
      begin = key_ends_[k];
    }
  } else {
    // No index (dropped since the plan was made): the keys are compared like the others.
    ids_.clear();
    for (std::size_t k = 0; k < int_rows_.size(); ++k) {
      compared.emplace_back(int_rows_[k], CypherValue::integer(int_keys_[k]));
    }
    for (std::size_t k = 0; k < key_rows_.size(); ++k) {
      compared.emplace_back(key_rows_[k], value_of_key(keys_[k]));
    }
  }
  if (!compared.empty()) {
    const core::IdList members = graph.nodes_with_label(plan_.label);
    std::vector<std::pair<std::uint64_t, CypherValue>> values;
    for (const std::uint64_t id : members) {
      if (auto stored = graph.node_property(id, plan_.property)) {
        values.emplace_back(id, property_to_value(*stored));
      }
    }
    for (auto& [i, key] : compared) {
      const std::size_t begin = ids_.size();
      for (const auto& [id, value] : values) {
        if (eval::equality(value, key).value_or(false)) ids_.push_back(id);
      }
      spans_[i] = {begin, ids_.size()};
    }
  }
  return true;
}

std::optional<frame::Row> NodeIndexLookupJoinOperator::take_match() {
  while (row_ < rows_.size()) {
    const auto [begin, end] = spans_[row_];
    if (begin + match_ >= end) {
      ++row_;
      match_ = 0;
      continue;
    }
    const std::uint64_t id = ids_[begin + match_++];
    // The last match takes the input row itself; only the earlier ones need a copy.
    frame::Row row =
        begin + match_ == end ? std::move(rows_[row_]) : frame::clone_row(rows_[row_].slots());
    row[*slot_] = frame::SlotValue::node_ref(id);
    return row;
  }
  return std::nullopt;
}

std::optional<frame::Row> NodeIndexLookupJoinOperator::next(const core::GraphAccess& graph,
                                                            const frame::FrameLayout& layout) {
  if (!slot_) slot_ = required_slot(layout, plan_.variable);
  while (true) {
    if (auto row = take_match()) return row;
    if (!fill(graph, layout)) return std::nullopt;
  }
}

std::size_t NodeIndexLookupJoinOperator::next_block(const core::GraphAccess& graph,
                                                    const frame::FrameLayout& layout,
                                                    std::vector<frame::Row>& out, std::size_t max) {
  if (!slot_) slot_ = required_slot(layout, plan_.variable);
  const std::size_t slot = *slot_;
  std::size_t taken = 0;
  while (taken < max) {
    if (row_ >= rows_.size() && !fill(graph, layout)) break;
    reserve_more(out, std::min(max - taken, rows_.size() - row_));
    while (row_ < rows_.size() && taken < max) {
      const auto [begin, end] = spans_[row_];
      if (match_ == 0 && end == begin + 1) {
        // The commonest case, one match: the input row goes on as it is.
        frame::Row& row = rows_[row_++];
        row[slot] = frame::SlotValue::node_ref(ids_[begin]);
        out.push_back(std::move(row));
        ++taken;
        continue;
      }
      if (auto row = take_match()) {
        out.push_back(std::move(*row));
        ++taken;
      }
    }
  }
  return taken;
}

}  // namespace lumivale::cypher::operators
