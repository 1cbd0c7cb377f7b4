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
#include "cypher/eval/eval_in_env.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::size_t kSliceReserveCap = 4096;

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

// collect(x)[from..to] collecting no more than the slice keeps: the bounds are read from the
// group's first row, and rows past the slice's end are not evaluated.
struct BoundedCollect {
  std::size_t start = 0;
  std::size_t wanted = 0;
  std::size_t position = 0;
  CypherValue::List out;
};

std::optional<BoundedCollect> bounded_collect(const ast::ListSlice& slice, const frame::Row& first,
                                              const core::GraphAccess& graph,
                                              const frame::FrameLayout& layout) {
  auto from = usable_bound(slice.from, first, graph, layout);
  if (!from) return std::nullopt;
  auto to = usable_bound(slice.to, first, graph, layout);
  if (!to) return std::nullopt;
  BoundedCollect bounded;
  bounded.start = static_cast<std::size_t>(from->value_or(0));
  const std::size_t end =
      to->has_value() ? static_cast<std::size_t>(**to) : std::numeric_limits<std::size_t>::max();
  bounded.wanted = end > bounded.start ? end - bounded.start : 0;
  bounded.out.reserve(std::min(end, kSliceReserveCap));
  return bounded;
}

void store(frame::Row& row, const frame::FrameLayout& layout, const ast::ProjectionItem& item,
           CypherValue value) {
  if (auto slot = layout.slot_of(ast::item_column_name(item))) {
    row[*slot] = frame::slot_from_value(std::move(value));
  }
}

}  // namespace

// How one aggregate item is computed: a call at the top, collect(x)[a..b], or any expression with
// its reachable calls replaced by aggregate placeholder variables.
struct GroupedAggregation::ItemPlan {
  const ast::FunctionCall* call = nullptr;
  const ast::FunctionCall* sliced = nullptr;
  std::optional<ast::Expr> rewritten;
  std::vector<const ast::FunctionCall*> calls;
};

struct GroupedAggregation::ItemState {
  std::vector<eval::AggregateState> states;  // one per call of the plan
  std::optional<BoundedCollect> bounded;
};

struct GroupedAggregation::Group {
  std::vector<CypherValue> values;
  std::optional<frame::Row> first;
  std::vector<ItemState> items;
};

GroupedAggregation::GroupedAggregation(const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates)
    : keys_(keys), aggregates_(aggregates) {
  for (const auto& item : aggregates) {
    ItemPlan plan;
    if (const auto* call = item.expr.as<ast::FunctionCall>();
        call != nullptr && checks::is_aggregate_function(call->name)) {
      plan.call = call;
    } else {
      plan.sliced = sliced_collect(item.expr);
      std::size_t counter = 0;
      eval::BindingMap unused;
      const eval::AggregateValue note = [&](const ast::FunctionCall& call) {
        plan.calls.push_back(&call);
        return CypherValue::null();
      };
      plan.rewritten = eval::substitute_aggregate_calls(item.expr, note, counter, unused);
    }
    plans_.push_back(std::move(plan));
  }
}

GroupedAggregation::~GroupedAggregation() = default;
GroupedAggregation::GroupedAggregation(GroupedAggregation&&) noexcept = default;

void GroupedAggregation::start_items(Group& group, const frame::Row* first,
                                     const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) {
  frame::Row empty;
  const frame::Row& bounds_row =
      first != nullptr ? *first : (empty = frame::acquire_row(layout.size()));
  group.items.reserve(plans_.size());
  for (const ItemPlan& plan : plans_) {
    ItemState state;
    if (plan.call != nullptr) {
      state.states.emplace_back(*plan.call);
      if (partial_) state.states.back().keep_first_met();
    } else {
      if (plan.sliced != nullptr) {
        state.bounded = bounded_collect(*aggregates_[group.items.size()].expr.as<ast::ListSlice>(),
                                        bounds_row, graph, layout);
      }
      if (!state.bounded) {
        for (const ast::FunctionCall* call : plan.calls) {
          state.states.emplace_back(*call);
          if (partial_) state.states.back().keep_first_met();
        }
      }
    }
    group.items.push_back(std::move(state));
  }
}

namespace {

void fill_grouping_values(const std::vector<ast::ProjectionItem>& keys, const frame::Row& row,
                          const core::GraphAccess& graph, const frame::FrameLayout& layout,
                          std::string& key, std::vector<CypherValue>& values) {
  values.clear();
  values.reserve(keys.size());
  key.clear();
  for (const auto& item : keys) {
    values.push_back(eval::eval_expr(item.expr, row, graph, layout));
    eval::append_group_key_bytes(key, eval::value_to_group_key(values.back()));
  }
}

}  // namespace

std::vector<CypherValue> grouping_values(const std::vector<ast::ProjectionItem>& keys,
                                         const frame::Row& row, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout, std::string& key) {
  std::vector<CypherValue> values;
  fill_grouping_values(keys, row, graph, layout, key, values);
  return values;
}

void GroupedAggregation::add(const frame::Row& row, const core::GraphAccess& graph,
                             const frame::FrameLayout& layout, std::uint64_t weight) {
  const eval::RowReadMemo::RowScope reads(memo_);
  // Without grouping keys every row joins the one group: no key to build or look up.
  const bool global = keys_.empty();
  // The values of a row that joins an existing group are dropped: their vector is kept.
  std::vector<CypherValue>& values = scratch_;
  bool inserted = global && groups_.empty();
  std::size_t index = 0;
  if (keys_.size() == 1) {
    // One key: an integer finds its group by value, without building its key bytes.
    values.clear();
    values.push_back(eval::eval_expr(keys_[0].expr, row, graph, layout));
    const bool integer = values[0].is(ValueKind::Integer);
    const auto known = integer ? int_index_.find(values[0].as_int()) : int_index_.end();
    if (known != int_index_.end()) {
      index = known->second;
    } else {
      key_.clear();
      eval::append_group_key_bytes(key_, eval::value_to_group_key(values[0]));
      const auto [it, added] = index_.try_emplace(key_, groups_.size());
      inserted = added;
      index = it->second;
      if (integer) int_index_.emplace(values[0].as_int(), index);
    }
  } else if (!global) {
    fill_grouping_values(keys_, row, graph, layout, key_, values);
    const auto [it, added] = index_.try_emplace(key_, groups_.size());
    inserted = added;
    index = it->second;
  }
  if (inserted) {
    std::uint64_t bytes = eval::kHashEntryBytes + sizeof(std::string) + key_.size() +
                          sizeof(Group) + eval::row_bytes(row) +
                          plans_.size() * (sizeof(ItemState) + sizeof(eval::AggregateState));
    for (const CypherValue& v : values) bytes += sizeof(CypherValue) + eval::value_heap_bytes(v);
    held_.add(bytes);
    Group group{std::move(values), frame::clone_row(row.slots()), {}};
    start_items(group, &*group.first, graph, layout);
    groups_.push_back(std::move(group));
  }
  Group& group = groups_[index];
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    ItemState& state = group.items[i];
    if (state.bounded) {
      BoundedCollect& b = *state.bounded;
      if (b.out.size() >= b.wanted) continue;
      CypherValue v = eval::eval_expr(plans_[i].sliced->args[0], row, graph, layout);
      if (v.is_null()) continue;
      if (b.position++ >= b.start) {
        eval::check_nestable(v, "collect");
        held_.add(sizeof(CypherValue) + eval::value_heap_bytes(v));
        b.out.push_back(std::move(v));
      }
      continue;
    }
    if (weight == 1) {
      for (eval::AggregateState& s : state.states) s.add(row, graph, layout);
    } else {
      for (eval::AggregateState& s : state.states) s.add_weighted(row, graph, layout, weight);
    }
  }
}

std::vector<frame::Row> GroupedAggregation::finish(const core::GraphAccess& graph,
                                                   const frame::FrameLayout& layout) {
  if (groups_.empty() && keys_.empty()) {
    Group group;
    start_items(group, nullptr, graph, layout);
    groups_.push_back(std::move(group));
  }
  std::vector<frame::Row> out;
  out.reserve(groups_.size());
  for (Group& group : groups_) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      store(row, layout, keys_[i], std::move(group.values[i]));
    }
    const frame::Row* first = group.first ? &*group.first : nullptr;
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      store(row, layout, aggregates_[i],
            item_value(plans_[i], group.items[i], first, graph, layout));
    }
    out.push_back(std::move(row));
  }
  groups_.clear();
  index_.clear();
  int_index_.clear();
  return out;
}

std::size_t GroupedAggregation::group_count() const { return groups_.size(); }

bool GroupedAggregation::mergeable() const {
  return std::none_of(plans_.begin(), plans_.end(),
                      [](const ItemPlan& plan) { return plan.sliced != nullptr; });
}

bool GroupedAggregation::merge(GroupedAggregation&& later) {
  if (!mergeable() || later.plans_.size() != plans_.size()) return false;
  if (later.groups_.empty()) return true;
  // The later groups' keys, by group.
  std::vector<const std::string*> later_keys(later.groups_.size(), nullptr);
  if (!keys_.empty()) {
    for (const auto& [key, index] : later.index_) later_keys[index] = &key;
  }
  for (std::size_t g = 0; g < later.groups_.size(); ++g) {
    if ((g & 4095) == 4095) eval::check_query_limits();
    Group& theirs = later.groups_[g];
    std::size_t index = 0;
    bool known = !groups_.empty();
    if (!keys_.empty()) {
      if (later_keys[g] == nullptr) return false;
      const auto it = index_.find(*later_keys[g]);
      known = it != index_.end();
      if (known) index = it->second;
    }
    if (!known) {
      // First met in the later rows: after every group met here.
      index = groups_.size();
      if (!keys_.empty()) index_.emplace(*later_keys[g], index);
      if (keys_.size() == 1 && theirs.values[0].is(ValueKind::Integer)) {
        int_index_.emplace(theirs.values[0].as_int(), index);
      }
      groups_.push_back(std::move(theirs));
      continue;
    }
    Group& mine = groups_[index];
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      ItemState& to = mine.items[i];
      ItemState& from = theirs.items[i];
      if (to.bounded || from.bounded || to.states.size() != from.states.size()) return false;
      for (std::size_t c = 0; c < to.states.size(); ++c) {
        if (!to.states[c].merge(std::move(from.states[c]))) return false;
      }
    }
  }
  // The later groups' bytes are held here now.
  held_.add(later.held_.bytes());
  later.held_.reset();
  later.groups_.clear();
  later.index_.clear();
  later.int_index_.clear();
  return true;
}

bool GroupedAggregation::ungrouped_float_total() const {
  if (!keys_.empty() || groups_.empty()) return false;
  for (const ItemState& item : groups_.front().items) {
    for (const eval::AggregateState& state : item.states) {
      if (state.float_total()) return true;
    }
  }
  return false;
}

CypherValue GroupedAggregation::item_value(const ItemPlan& plan, ItemState& state,
                                           const frame::Row* first, const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  if (state.bounded) return CypherValue::list(std::move(state.bounded->out));
  if (plan.call != nullptr) return state.states[0].finish(first, graph, layout);
  if (plan.calls.empty()) {
    if (first == nullptr) return CypherValue::null();
    return eval::eval_expr(aggregates_[&plan - plans_.data()].expr, *first, graph, layout);
  }
  eval::BindingMap env;
  if (first != nullptr) env = frame::row_to_value_map(*first, layout.names());
  for (std::size_t c = 0; c < plan.calls.size(); ++c) {
    env[eval::aggregate_placeholder(c)] = state.states[c].finish(first, graph, layout);
  }
  return eval::eval_expr_in_env(*plan.rewritten, env, graph);
}

std::vector<frame::Row> aggregate_rows(std::span<const frame::Row> rows,
                                       const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates,
                                       const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  GroupedAggregation aggregation(keys, aggregates);
  for (const frame::Row& row : rows) aggregation.add(row, graph, layout);
  return aggregation.finish(graph, layout);
}

}  // namespace lumivale::cypher::operators
