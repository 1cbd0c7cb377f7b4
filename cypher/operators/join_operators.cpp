// Products and hash joins, both computed whole on the first pull.
#include "cypher/operators/join_operators.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/load_csv.h"

namespace lumivale::cypher::operators {
namespace {

using KeyList = std::vector<eval::GroupKey>;

struct KeyListHash {
  std::size_t operator()(const KeyList& keys) const {
    std::uint64_t h = keys.size();
    for (const eval::GroupKey& k : keys) {
      h ^= eval::hash_group_key(k) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};

std::vector<frame::Row> drain_plan(const planner::LogicalPlan& plan, const core::GraphAccess& graph,
                                   const frame::FrameLayout& layout) {
  OperatorPtr op = build_operator(plan);
  return drain_operator(*op, graph, layout);
}

// Whether `=` can never be true for the value: it is null, NaN or a byte array, or holds one at
// any depth.
// Grouping keys call such values equal (one NaN group), the join's equality does not.
bool never_equal(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Bytes:
      return true;
    case ValueKind::Float:
      return std::isnan(v.as_float());
    case ValueKind::List:
      return std::any_of(v.as_list().begin(), v.as_list().end(), never_equal);
    case ValueKind::Map:
      return std::any_of(v.as_map().begin(), v.as_map().end(),
                         [](const auto& entry) { return never_equal(entry.second); });
    default:
      return false;
  }
}

// The row's key list, or none when a key can equal nothing (such a row joins with nothing).
std::optional<KeyList> join_keys(const std::vector<ast::Expr>& exprs, const frame::Row& row,
                                 const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  KeyList keys;
  keys.reserve(exprs.size());
  bool unmatched = false;
  for (const ast::Expr& e : exprs) {
    const CypherValue value = eval::eval_expr(e, row, graph, layout);
    // Every key is still evaluated so that an error of a later key surfaces.
    if (never_equal(value)) unmatched = true;
    keys.push_back(eval::value_to_equality_key(value));
  }
  if (unmatched) return std::nullopt;
  return keys;
}

// Replaces the plan's empty-row leaves by seeded-row leaves and collects them; the plans of nested
// optional matches are left alone, as they are seeded with their own rows when they run.
void collect_seed_leaves(planner::LogicalPlan& plan, std::vector<planner::SeededRows*>& leaves) {
  if (plan.as<planner::EmptyRow>() != nullptr) {
    plan = planner::LogicalPlan(planner::SeededRows{});
    leaves.push_back(plan.as<planner::SeededRows>());
    return;
  }
  // Nested plans that seed their own bodies: only their inputs start from this row.
  planner::PlanBox* input = nullptr;
  if (auto* p = plan.as<planner::OptionalExpand>()) input = &p->input;
  if (auto* p = plan.as<planner::ForEach>()) input = &p->input;
  if (auto* p = plan.as<planner::CallSubquery>()) input = &p->input;
  if (auto* p = plan.as<planner::CallInTransactions>()) input = &p->input;
  if (input != nullptr) {
    if (*input) collect_seed_leaves(**input, leaves);
    return;
  }
  planner::PlanBox* children[2];
  const int n = plan.children(children);
  for (int i = 0; i < n; ++i) {
    if (*children[i]) collect_seed_leaves(**children[i], leaves);
  }
}

}  // namespace

SeededPlan::SeededPlan(const planner::LogicalPlan& plan) : plan_(plan.clone()) {
  collect_seed_leaves(plan_, leaves_);
}

std::vector<frame::Row> SeededPlan::run(const frame::Row& row, const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout, std::size_t max_rows) {
  const CsvRowContextOff body_rows;
  for (planner::SeededRows* leaf : leaves_) {
    leaf->rows.clear();
    leaf->rows.push_back(frame::clone_row(row.slots()));
  }
  if (max_rows == kAllRows) return drain_plan(plan_, graph, layout);
  OperatorPtr op = build_operator(plan_);
  op->set_limit_hint(max_rows);
  std::vector<frame::Row> out;
  while (out.size() < max_rows) {
    std::optional<frame::Row> next = op->next(graph, layout);
    if (!next) break;
    out.push_back(std::move(*next));
  }
  return out;
}

std::vector<frame::Row> OptionalExpandOperator::compute_rows(const core::GraphAccess& graph,
                                                             const frame::FrameLayout& layout) {
  std::vector<frame::Row> input = drain_plan(*plan_.input, graph, layout);
  std::vector<frame::Row> out;
  std::size_t processed = 0;
  // One copy of the optional plan serves every input row.
  SeededPlan inner(*plan_.inner);
  for (frame::Row& row : input) {
    std::vector<frame::Row> found = inner.run(row, graph, layout);
    if (found.empty()) {
      out.push_back(std::move(row));
    } else {
      for (frame::Row& r : found) out.push_back(std::move(r));
    }
    if (++processed % 4096 == 0) eval::check_query_limits();
  }
  return out;
}

frame::Row overlay_rows(const frame::Row& base, const frame::Row& over) {
  frame::Row out = frame::clone_row(base.slots());
  for (std::size_t i = 0; i < over.size() && i < out.size(); ++i) {
    if (!over[i].is_null()) out[i] = over[i].clone();
  }
  return out;
}

std::optional<frame::Row> CartesianProductOperator::next(const core::GraphAccess& graph,
                                                         const frame::FrameLayout& layout) {
  if (!left_) {
    std::vector<frame::Row> left = drain_plan(*plan_.left, graph, layout);
    right_ = drain_plan(*plan_.right, graph, layout);
    left_ = std::move(left);
  }
  if (right_.empty()) return std::nullopt;
  while (left_pos_ < left_->size()) {
    if (right_pos_ < right_.size()) {
      frame::Row out = overlay_rows((*left_)[left_pos_], right_[right_pos_++]);
      return out;
    }
    // This left row has met every right row: give it back to the pool now.
    (*left_)[left_pos_] = frame::Row();
    ++left_pos_;
    right_pos_ = 0;
  }
  return std::nullopt;
}

std::vector<frame::Row> HashJoinOperator::compute_rows(const core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout) {
  std::vector<frame::Row> left = drain_plan(*plan_.left, graph, layout);
  const std::vector<frame::Row> right = drain_plan(*plan_.right, graph, layout);
  // Left rows stay in `left`; the table holds their positions, in left input order.
  std::unordered_map<KeyList, std::vector<std::size_t>, KeyListHash> table;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (auto keys = join_keys(plan_.left_keys, left[i], graph, layout)) {
      table[std::move(*keys)].push_back(i);
    }
  }
  std::vector<frame::Row> out;
  for (const frame::Row& r : right) {
    const auto keys = join_keys(plan_.right_keys, r, graph, layout);
    if (!keys) continue;
    const auto found = table.find(*keys);
    if (found == table.end()) continue;
    for (std::size_t i : found->second) {
      out.push_back(overlay_rows(left[i], r));
      if (out.size() % 4096 == 0) eval::check_query_limits();
    }
  }
  return out;
}

}  // namespace lumivale::cypher::operators
