#include "cypher/operators/eager_aggregation.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/sync/striped_lock.h"
#include "core/tx/read_view.h"
#include "cypher/ast/expression_text.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/expand_engine.h"
#include "cypher/operators/aggregate/index_keys_route.h"
#include "cypher/operators/aggregate/node_groups.h"
#include "cypher/operators/aggregate/node_scan_route.h"
#include "cypher/operators/aggregate/two_hop_counts.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/edge_type_scan.h"
#include "cypher/operators/folded_group_classes.h"
#include "cypher/operators/folded_groups.h"
#include "cypher/operators/one_step_groups.h"
#include "cypher/operators/optional_starts.h"
#include "cypher/operators/parallel_aggregation.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {
namespace {

void count_route(AggregationRoute route) {
  ++aggregation_route_counts()[static_cast<std::size_t>(route)];
}

// The route's rows, counted when it answers (an error counts too: only a route that has taken
// the statement fails it).
template <class Compute>
std::optional<std::vector<frame::Row>> answered_by(AggregationRoute route, Compute&& compute) {
  std::optional<std::vector<frame::Row>> rows;
  try {
    rows = compute();
  } catch (...) {
    count_route(route);
    throw;
  }
  if (rows) count_route(route);
  return rows;
}

bool shortcuts_enabled() {
  const auto* context = eval::current_query_context();
  return context == nullptr || context->aggregation_shortcuts;
}

// Unoptimized statements keep the rows as the reference the batched forms are compared with.
bool batched_scan_allowed() {
  const auto* context = eval::current_query_context();
  return context == nullptr || context->optimize;
}

bool is_scan_count(const ast::Expr& expr, const planner::EdgeTypeScan& scan) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || call->name != "count" || call->distinct) return false;
  if (call->args.empty()) return true;
  if (call->args.size() != 1) return false;
  const auto* v = call->args[0].as<ast::Variable>();
  if (v == nullptr) return false;
  return v->name == scan.from || v->name == scan.to || (!scan.rel.empty() && v->name == scan.rel);
}

// Whether every item is count(*) or a plain count of the end node of counted steps, which every
// path binds.
bool counts_every_path(const planner::EagerAggregation& plan, const CountedChain& chain) {
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || call->distinct || !(call->name == "count" || call->name == "COUNT")) {
      return false;
    }
    if (call->args.empty()) continue;
    const auto* v = call->args.size() == 1 ? call->args[0].as<ast::Variable>() : nullptr;
    if (v == nullptr || v->name != chain.end) return false;
  }
  return true;
}

// A chain of three steps or more, or with an OPTIONAL step, folded per node counts each level
// once where counted steps or the expansion route take each path: it goes before them.
// Over one step whose Filter compares its two nodes the fold asks each relationship in turn,
// where the plain rows in chunks on the pool ask them sooner: the fold answers after them. With
// an OPTIONAL step the rows are as many as the relationships times the OPTIONAL matches: the fold
// goes first.
bool chunks_before_fold(const FoldedChain& chain) {
  return chain.steps.size() == 1 && !chain.steps[0].ends[0].empty() && !chain.optional;
}
bool folds_first(const FoldedChain& chain) {
  return !chunks_before_fold(chain) && (chain.steps.size() >= 3 || chain.optional);
}

}  // namespace

std::array<std::uint64_t, 7>& aggregation_route_counts() {
  thread_local std::array<std::uint64_t, 7> counts{};
  return counts;
}

std::optional<std::int64_t> relationship_count_shortcut(const planner::EagerAggregation& plan,
                                                        const core::GraphAccess& graph) {
  if (!plan.keys.empty() || plan.aggregations.empty() || !plan.input) return std::nullopt;
  const auto* scan = plan.input->as<planner::EdgeTypeScan>();
  if (scan == nullptr) return std::nullopt;
  for (const auto& item : plan.aggregations) {
    if (!is_scan_count(item.expr, *scan)) return std::nullopt;
  }
  std::int64_t total = 0;
  for (std::string_view type : distinct_edge_types(*scan)) {
    if (scan->direction != planner::Direction::Both) {
      // A directed count needs no relationship read: the type's size is the answer.
      total += static_cast<std::int64_t>(graph.edge_count_with_type(type));
      continue;
    }
    // Undirected, every relationship matches twice except a self-loop, which matches once.
    const auto ids = graph.edges_with_type(type);
    total += 2 * static_cast<std::int64_t>(ids.size());
    for (std::uint64_t id : ids) {
      if (const auto edge = graph.get_edge(id); edge->source == edge->target) --total;
    }
  }
  return total;
}

EagerAggregationOperator::EagerAggregationOperator(const planner::EagerAggregation& plan,
                                                   std::unique_ptr<CountedExpand> input)
    : plan_(plan), weights_(input.get()) {
  input_ = std::move(input);
}

OperatorPtr make_eager_aggregation(const planner::EagerAggregation& plan, bool groups_ordered) {
  // Over an OPTIONAL MATCH of a chain, the starts it matches are aggregated as the plain chain
  // and the others one row each; the aggregation over the plain OPTIONAL rows answers where that
  // form does not.
  if (optional_starts_apply(plan)) {
    return std::make_unique<OptionalStartsAggregation>(plan,
                                                       make_row_aggregation(plan, groups_ordered));
  }
  return make_row_aggregation(plan, groups_ordered);
}

OperatorPtr make_row_aggregation(const planner::EagerAggregation& plan, bool groups_ordered) {
  if (!plan.input) return std::make_unique<EagerAggregationOperator>(plan, OperatorPtr{});
  bool neutral = true;
  bool counts_only = plan.keys.empty();
  ast::NameSet read;
  for (const auto& item : plan.keys) ast::expr_dependencies(item.expr, read);
  for (const auto& item : plan.aggregations) {
    ast::expr_dependencies(item.expr, read);
    neutral = neutral && weight_neutral_aggregate(item.expr);
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !(call->name == "count" || call->name == "COUNT")) counts_only = false;
  }
  // A chain the fold goes first for: the counted steps answer where the fold does not.
  const auto fold_first = [&](EagerAggregationOperator& op) {
    if (!folded_before_counted()) return;
    if (auto fold = folded_chain_of(*plan.input);
        fold && (folds_first(*fold) || folded_groups_apply(plan, *fold) ||
                 one_step_groups_apply(plan, *fold))) {
      op.fold_ = std::move(fold);
    }
  };
  if (neutral) {
    // Only counts of a single group may take the end nodes in any order; the others take them
    // tagged with where the plain steps meet them, and put what they make back in that order.
    const CountedOrder order = counts_only ? CountedOrder::Any : CountedOrder::Tagged;
    if (auto counted = counted_input(*plan.input, read, order, build_operator)) {
      const bool any_order = order == CountedOrder::Tagged &&
                             counted->feed() == CountedFeed::Ends &&
                             ungrouped_column_items(plan, counted->chain().end);
      if (any_order) counted = counted_input(*plan.input, read, CountedOrder::Any, build_operator);
      const bool grouped_ends = order == CountedOrder::Tagged && !any_order && !plan.keys.empty() &&
                                counted->feed() == CountedFeed::Ends &&
                                counted->chain().plain == nullptr &&
                                weighted_items(plan, counted->chain().end);
      auto op = std::make_unique<EagerAggregationOperator>(plan, std::move(counted));
      op->any_order_ = any_order;
      if (grouped_ends)
        op->unordered_ = counted_input(*plan.input, read, CountedOrder::Any, build_operator);
      op->groups_ordered_ = groups_ordered;
      fold_first(*op);
      return op;
    }
    if (order == CountedOrder::Tagged) {
      // A chain the plan starts in its middle is counted in any order only.
      if (auto counted = counted_input(*plan.input, read, CountedOrder::Any, build_operator);
          counted != nullptr && ungrouped_column_items(plan, counted->chain().end)) {
        auto op = std::make_unique<EagerAggregationOperator>(plan, std::move(counted));
        op->any_order_ = true;
        op->groups_ordered_ = groups_ordered;
        fold_first(*op);
        return op;
      }
    }
  }
  auto op = std::make_unique<EagerAggregationOperator>(plan, build_operator(*plan.input));
  if (neutral && counted_expansion_allowed()) {
    op->fold_ = folded_chain_of(*plan.input);
    // An order across a step going either way (a.x < b.x over -[]-): the folds read it per way
    // round each relationship is walked.
    if (!op->fold_ && folded_oriented_steps_allowed()) {
      op->fold_ = folded_chain_of(*plan.input, nullptr, true);
    }
    op->groups_ordered_ = groups_ordered;
    // Over two steps or more: one step's rows are about as many as its relationships, which
    // the pool's chunks take sooner.
    if (auto walk = walked_chain_of(*plan.input); walk && walk->chain.steps.size() >= 2) {
      op->walk_ = std::move(walk);
    }
  }
  return op;
}

void EagerAggregationOperator::first_met_order(std::vector<frame::Row>& rows,
                                               const std::vector<std::string>& keys,
                                               const core::GraphAccess& graph,
                                               const frame::FrameLayout& layout) {
  if (rows.size() != keys.size()) {
    throw CypherError::runtime("internal error: a folded chain's groups have no keys");
  }
  if (rows.size() < 2 || !input_) return;
  // Over counted steps the plain rows are walked anew.
  OperatorPtr input = weights_ != nullptr ? build_operator(*plan_.input) : std::move(input_);
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
  // The plain rows up to the one meeting the last group first.
  std::vector<std::size_t> order;
  std::vector<bool> met(rows.size(), false);
  std::string bytes;
  std::uint32_t pulled = 0;
  while (order.size() < rows.size()) {
    auto row = input->next(graph, layout);
    if (!row) break;
    (void)grouping_values(plan_.keys, *row, graph, layout, bytes);
    const auto it = index.find(bytes);
    if (it != index.end() && !met[it->second]) {
      met[it->second] = true;
      order.push_back(it->second);
    }
    if ((++pulled & 4095) == 0) eval::check_query_limits();
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!met[i]) order.push_back(i);
  }
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  for (std::size_t i : order) out.push_back(std::move(rows[i]));
  rows = std::move(out);
}

namespace {

// The most plain rows walked to find the first-met order of groups made from ends in any order.
constexpr std::uint32_t kFirstRows = 1 << 16;

// From about this many groups on, ends are grouped one by one sooner than from the columns on the
// pool.
constexpr std::size_t kManyGroups = 4096;

// Whether the keys of `ends` (each binding `end`) likely make more than `most` groups: the
// distinct keys of an even sample of them, scaled to all. False where a key raises an error
// (the routes asking them raise it where the plain rows would).
bool many_groups(const std::vector<ast::ProjectionItem>& keys, const std::string& end,
                 std::span<const std::uint64_t> ends, const core::GraphAccess& graph,
                 const frame::FrameLayout& layout, std::size_t most) {
  const auto slot = layout.slot_of(end);
  if (!slot || ends.empty()) return false;
  constexpr std::size_t kSample = 2048;
  const std::size_t step = std::max<std::size_t>(1, ends.size() / kSample);
  std::unordered_set<std::string> seen;
  std::size_t asked = 0;
  std::string bytes;
  frame::Row row = frame::acquire_row(layout.size());
  try {
    for (std::size_t i = 0; i < ends.size(); i += step, ++asked) {
      row[*slot] = frame::SlotValue::node_ref(ends[i]);
      (void)grouping_values(keys, row, graph, layout, bytes);
      seen.insert(bytes);
    }
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return false;
  }
  return seen.size() * ends.size() > most * asked;
}

}  // namespace

std::optional<std::vector<frame::Row>> EagerAggregationOperator::unordered_groups(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const std::unique_ptr<CountedExpand> counted = std::move(unordered_);
  // A parallel pipeline's chunk of starts is taken once, by the walk in the plain order.
  if (std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids()) {
    eval::place_seed_ids(std::move(*seeds));
    return std::nullopt;
  }
  std::vector<std::uint64_t> ends;
  std::vector<std::uint64_t> weights;
  counted->take_ends(graph, layout, ends, weights);
  const std::string& end = counted->chain().end;
  // The groups' first-met order is looked for among the first plain rows, which meet one group
  // each at most: where the ends' keys look as many as the ends (one group per node), there are
  // more groups than those rows could meet, and the ends tagged with the plain order answer.
  if (!groups_ordered_ && ends.size() > kFirstRows &&
      many_groups(plan_.keys, end, ends, graph, layout, kFirstRows)) {
    return std::nullopt;
  }
  bool order_matters = false;
  auto rows =
      weighted_nodes_aggregation(plan_, end, ends, weights, graph, layout, {}, &order_matters);
  if (!rows && !order_matters) {
    rows = weighted_keys_aggregation(plan_, end, ends, weights, graph, layout, {}, &order_matters);
  }
  if (!rows || rows->size() < 2) return rows;
  // The key values shown are those of each group's first row met: the same for every row of the
  // group where equal keys are equal values (no 1 beside 1.0).
  std::vector<std::string> keys(rows->size());
  for (std::size_t r = 0; r < rows->size(); ++r) {
    for (const auto& item : plan_.keys) {
      const auto slot = layout.slot_of(ast::item_column_name(item));
      if (!slot) return std::nullopt;
      const CypherValue v = frame::slot_to_value((*rows)[r][*slot]);
      if (!(v.is_null() || v.is(ValueKind::Integer) || v.is(ValueKind::String) ||
            v.is(ValueKind::Bool))) {
        return std::nullopt;
      }
      eval::append_group_key_bytes(keys[r], eval::value_to_group_key(v));
    }
  }
  // Under an ORDER BY of every key such keys never tie: the groups' own order does not show.
  if (groups_ordered_) return rows;
  // The plain rows in order until each group is met; too many rows before that, and the walk in
  // the plain order answers instead. A row meets one group at most: more groups than that many
  // rows are never all met in time.
  if (rows->size() > kFirstRows) return std::nullopt;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
  std::vector<std::size_t> order;
  std::vector<bool> met(rows->size(), false);
  std::string bytes;
  try {
    const OperatorPtr input = build_operator(*plan_.input);
    for (std::uint32_t pulled = 1; order.size() < rows->size(); ++pulled) {
      if (pulled > kFirstRows) return std::nullopt;
      auto row = input->next(graph, layout);
      if (!row) return std::nullopt;
      (void)grouping_values(plan_.keys, *row, graph, layout, bytes);
      const auto it = index.find(bytes);
      if (it != index.end() && !met[it->second]) {
        met[it->second] = true;
        order.push_back(it->second);
      }
      if ((pulled & 4095) == 0) eval::check_query_limits();
    }
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return std::nullopt;
  }
  std::vector<frame::Row> out;
  out.reserve(rows->size());
  for (std::size_t i : order) out.push_back(std::move((*rows)[i]));
  return out;
}

std::optional<std::vector<frame::Row>> EagerAggregationOperator::folded_rows(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (!fold_ || fold_tried_) return std::nullopt;
  fold_tried_ = true;
  // Beside counted steps, a scan of a label few of the graph's nodes carry is left to them: they
  // walk from those nodes only, where the fold's tables span every node id.
  bool few_starts = false;
  if (weights_ != nullptr) {
    const auto& labels = fold_->nodes[fold_->scanned].labels;
    few_starts =
        !labels.empty() && graph.node_count_with_label(labels.front()) * 64 < graph.next_node_id();
  }
  std::vector<std::string> keys;
  const bool ordered = groups_ordered_ || plan_.keys.empty();
  std::optional<std::vector<frame::Row>> rows;
  // Aggregates showing only which values of one node's property a group reaches: by classes.
  try {
    rows = folded_class_aggregation(plan_, *fold_, graph, layout, ordered ? nullptr : &keys);
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    rows.reset();
  }
  if (!rows) keys.clear();
  // Where the fold would count the chain once per group, or has too many groups to, each
  // group's starts are walked on their own.
  const bool by_groups = folded_groups_apply(plan_, *fold_);
  const bool groups_first = by_groups && folded_groups_first(plan_, *fold_);
  // A Filter raised on a node the plain steps may never test: their rows answer, raising it
  // where they meet it.
  for (const bool walk_groups : {groups_first, !groups_first}) {
    if (rows) break;
    keys.clear();
    try {
      if (walk_groups && by_groups) {
        rows = folded_group_aggregation(plan_, *fold_, graph, layout, ordered ? nullptr : &keys);
      } else if (!walk_groups && !few_starts) {
        rows = folded_chain_aggregation(plan_, *fold_, graph, layout, ordered ? nullptr : &keys);
      }
    } catch (const CypherError& e) {
      if (eval::ends_statement(e)) throw;
      rows.reset();
    }
  }
  if (rows && !ordered && !keys.empty()) first_met_order(*rows, keys, graph, layout);
  return rows;
}

std::optional<std::vector<frame::Row>> EagerAggregationOperator::one_step_rows(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (!fold_ || one_step_tried_ || !one_step_groups_allowed() || !batched_scan_allowed() ||
      !one_step_groups_apply(plan_, *fold_)) {
    return std::nullopt;
  }
  one_step_tried_ = true;
  auto rows = one_step_group_aggregation(plan_, *fold_, graph, layout, groups_ordered_);
  if (rows) ++folded_chain_runs();
  return rows;
}

std::optional<std::vector<frame::Row>> EagerAggregationOperator::walked_rows(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  walk_tried_ = true;
  // A Filter or key raised on a path: the plain rows answer, raising it where they meet it.
  try {
    return chain_walk_aggregation(plan_, *walk_, graph, layout,
                                  groups_ordered_ || plan_.keys.empty());
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return std::nullopt;
  }
}

std::vector<frame::Row> EagerAggregationOperator::compute_rows(const core::GraphAccess& graph,
                                                               const frame::FrameLayout& layout) {
  fold_tried_ = false;
  walk_tried_ = false;
  one_step_tried_ = false;
  // The rows' charges where the pool measured them as it finished them.
  std::vector<std::uint64_t> bytes;
  if (shortcuts_enabled()) {
    if (auto count = relationship_count_shortcut(plan_, graph)) {
      frame::Row row = frame::acquire_row(layout.size());
      for (const auto& item : plan_.aggregations) {
        if (auto slot = layout.slot_of(ast::item_column_name(item))) {
          row[*slot] = frame::SlotValue::integer(*count);
        }
      }
      std::vector<frame::Row> out;
      out.push_back(std::move(row));
      count_route(AggregationRoute::RelationshipCount);
      return out;
    }
    if (auto rows = answered_by(AggregationRoute::IndexKeys,
                                [&] { return index_keys_aggregation(plan_, graph, layout); })) {
      return std::move(*rows);
    }
    if (auto rows = answered_by(AggregationRoute::NodeScan,
                                [&] { return node_scan_aggregation(plan_, graph, layout); })) {
      return std::move(*rows);
    }
    if (auto rows = answered_by(AggregationRoute::TwoHopCount,
                                [&] { return aggregate_two_hop_counts(plan_, graph, layout); })) {
      return std::move(*rows);
    }
    // One step grouped by one of its nodes: each node's ends folded into its group, where the
    // other routes make a row per relationship (or per end and group).
    if (auto rows = one_step_rows(graph, layout)) {
      count_route(AggregationRoute::General);
      return std::move(*rows);
    }
    // Over two steps or more, counted steps walk each node once per level where the expansion
    // route walks every path.
    // The same for a chain folded per node.
    const bool folded = fold_ && folds_first(*fold_);
    // Grouped by the chain's first node, the fold goes first too: it walks each group's starts
    // where the expansion route would make a row per path.
    if (fold_ && !folded && batched_scan_allowed() && folded_groups_apply(plan_, *fold_)) {
      if (auto rows = folded_rows(graph, layout)) {
        count_route(AggregationRoute::General);
        return std::move(*rows);
      }
    }
    if (fold_ && !folded && fold_->steps.size() == 2 && batched_scan_allowed() &&
        (weights_ == nullptr || weights_->chain().steps.size() < 2)) {
      // Two steps folded where the fold answers, walked path by path where it does not.
      if (auto rows = folded_rows(graph, layout)) {
        count_route(AggregationRoute::General);
        return std::move(*rows);
      }
    }
    // Counts of every path over counted steps take the number of paths from the steps' counts
    // per node; walking each relationship instead is slower.
    const bool counted_total =
        weights_ != nullptr && plan_.keys.empty() && counts_every_path(plan_, weights_->chain());
    // Keys and aggregates reading only the counted step's start, or only its end: each start row
    // or end node is aggregated once with its number of paths, where the expansion route would
    // take every relationship.
    const bool counted_nodes =
        weights_ != nullptr && batched_scan_allowed() &&
        (weights_->feed() == CountedFeed::Starts || weighted_items(plan_, weights_->chain().end));
    if ((weights_ == nullptr || weights_->chain().steps.size() < 2) && !folded && !counted_total &&
        !counted_nodes) {
      // Over one hop, chunks on the pool answer sooner than the expansion route's one thread,
      // however many the groups (the chunks' groups are merged by partitions on the pool).
      // Counted steps are left to their own forms, which make no row per relationship.
      if (weights_ == nullptr && input_ && batched_scan_allowed() &&
          parallel_aggregation_goes_first(plan_)) {
        if (auto rows = answered_by(AggregationRoute::General, [&] {
              return parallel_grouped_aggregation(plan_, graph, layout, &bytes);
            })) {
          known_row_bytes(std::move(bytes));
          return std::move(*rows);
        }
      }
      // A chain the fold did not take (or cannot: its Filters compare nodes apart) is walked
      // path by path without a row each, where the expansion route makes one per path.
      if (walk_ && (!fold_ || fold_tried_) && batched_scan_allowed()) {
        if (auto rows = walked_rows(graph, layout)) {
          count_route(AggregationRoute::General);
          return std::move(*rows);
        }
      }
      // Over two steps or more the expansion route walks the last step of rows made on one
      // thread, where chunks of the scan on the pool make them all: the chunks go first.
      if (weights_ == nullptr && input_ && batched_scan_allowed() &&
          !parallel_aggregation_goes_first(plan_) && parallel_aggregation_source(*plan_.input)) {
        if (auto rows = answered_by(AggregationRoute::General, [&] {
              return parallel_grouped_aggregation(plan_, graph, layout, &bytes);
            })) {
          known_row_bytes(std::move(bytes));
          return std::move(*rows);
        }
      }
      if (auto rows = answered_by(AggregationRoute::Expansion,
                                  [&] { return aggregate_expand(plan_, graph, layout); })) {
        return std::move(*rows);
      }
    }
  }
  count_route(AggregationRoute::General);
  if (batched_scan_allowed()) {
    // Over a node source with filters the nodes are aggregated in batches, without their rows.
    if (auto rows = filtered_node_scan_aggregation(plan_, graph, layout)) return std::move(*rows);
    if (auto rows = one_step_rows(graph, layout)) return std::move(*rows);
    // Over one hop the rows are about as many as the relationships the fold walks: in chunks on
    // the pool they come sooner. Deeper chains make a row per path, which the fold does not.
    if (input_ && (weights_ == nullptr || fold_) && parallel_aggregation_goes_first(plan_)) {
      if (auto rows = parallel_grouped_aggregation(plan_, graph, layout, &bytes)) {
        known_row_bytes(std::move(bytes));
        return std::move(*rows);
      }
    }
    if (!(fold_ && chunks_before_fold(*fold_))) {
      if (auto rows = folded_rows(graph, layout)) return std::move(*rows);
    }
    if (walk_ && shortcuts_enabled() && !walk_tried_) {
      if (auto rows = walked_rows(graph, layout)) return std::move(*rows);
    }
  }
  if (weights_ != nullptr && plan_.keys.empty() && counts_every_path(plan_, weights_->chain())) {
    // Every item counts the paths: their number is the answer, no row needed.
    const auto total = static_cast<std::int64_t>(weights_->total_paths(graph, layout));
    frame::Row row = frame::acquire_row(layout.size());
    for (const auto& item : plan_.aggregations) {
      if (auto slot = layout.slot_of(ast::item_column_name(item))) {
        row[*slot] = frame::SlotValue::integer(total);
      }
    }
    std::vector<frame::Row> out;
    out.push_back(std::move(row));
    return out;
  }
  if (weights_ != nullptr && weights_->feed() == CountedFeed::Ends && batched_scan_allowed()) {
    if (unordered_ != nullptr) {
      if (auto rows = unordered_groups(graph, layout)) return std::move(*rows);
    }
    // The end nodes' properties read as columns in batches, each node standing for its paths.
    std::optional<CountedExpand> ordered;
    CountedExpand* counted = weights_;
    if (any_order_) {
      // A parallel pipeline's chunk of starts is taken once: such a walk keeps the plain order.
      std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids();
      if (seeds) {
        eval::place_seed_ids(std::move(*seeds));
        counted = &ordered.emplace(weights_->chain(), CountedOrder::FirstMet, CountedFeed::Ends,
                                   build_operator);
      }
    }
    std::vector<std::uint64_t> ends;
    std::vector<std::uint64_t> weights;
    std::vector<CountedMet> met;
    const bool tagged = counted->order() == CountedOrder::Tagged;
    const bool unordered = tagged || counted->order() == CountedOrder::Any;
    counted->take_ends(graph, layout, ends, weights, tagged ? &met : nullptr);
    bool order_matters = false;
    const std::string& end = counted->chain().end;
    // Grouped, with the ends in the plain order or tagged with it: each end's group found once.
    // (Few groups come sooner from the columns on the pool.)
    const bool in_plain_order = tagged || counted->order() == CountedOrder::FirstMet;
    bool grouped_tried = false;
    if (in_plain_order && !plan_.keys.empty() &&
        node_groups_items(plan_.keys, plan_.aggregations, end) &&
        many_groups(plan_.keys, end, ends, graph, layout, kManyGroups)) {
      grouped_tried = true;
      if (auto rows = node_groups_aggregation(plan_.keys, plan_.aggregations, end, ends, weights,
                                              graph, layout, met)) {
        return std::move(*rows);
      }
    }
    if (auto rows = weighted_nodes_aggregation(plan_, end, ends, weights, graph, layout, met,
                                               unordered ? &order_matters : nullptr)) {
      return std::move(*rows);
    }
    if (!order_matters) {
      if (auto rows = weighted_keys_aggregation(plan_, end, ends, weights, graph, layout, met,
                                                unordered ? &order_matters : nullptr)) {
        return std::move(*rows);
      }
    }
    if (tagged) {
      // The rows in the order the plain steps meet them.
      std::vector<std::size_t> by_met(ends.size());
      for (std::size_t i = 0; i < by_met.size(); ++i) by_met[i] = i;
      std::sort(by_met.begin(), by_met.end(),
                [&](std::size_t a, std::size_t b) { return met[a] < met[b]; });
      std::vector<std::uint64_t> in_order(ends.size()), their_weights(ends.size());
      for (std::size_t i = 0; i < by_met.size(); ++i) {
        in_order[i] = ends[by_met[i]];
        their_weights[i] = weights[by_met[i]];
      }
      ends = std::move(in_order);
      weights = std::move(their_weights);
    } else if (counted == weights_ && any_order_) {
      counted = &ordered.emplace(weights_->chain(), CountedOrder::FirstMet, CountedFeed::Ends,
                                 build_operator);
      counted->take_ends(graph, layout, ends, weights);
    }
    const bool plain_order = tagged || counted->order() == CountedOrder::FirstMet;
    if (order_matters) {
      // In order now, the columns may answer after all.
      if (auto rows = weighted_nodes_aggregation(plan_, end, ends, weights, graph, layout)) {
        return std::move(*rows);
      }
      if (auto rows = weighted_keys_aggregation(plan_, end, ends, weights, graph, layout)) {
        return std::move(*rows);
      }
    }
    // Each end's group found once where the values allow it.
    if (plain_order && !grouped_tried) {
      if (auto rows = node_groups_aggregation(plan_.keys, plan_.aggregations, end, ends, weights,
                                              graph, layout)) {
        return std::move(*rows);
      }
    }
    // Another kind met: the weighted rows answer, with their values and errors.
    GroupedAggregation aggregation(plan_.keys, plan_.aggregations);
    const auto end_slot = layout.slot_of(weights_->chain().end);
    for (std::size_t i = 0; i < ends.size(); ++i) {
      frame::Row row = frame::acquire_row(layout.size());
      if (end_slot) row[*end_slot] = frame::SlotValue::node_ref(ends[i]);
      aggregation.add(row, graph, layout, weights[i]);
      if ((i & 4095) == 4095) eval::check_query_limits();
    }
    return aggregation.finish(graph, layout);
  }
  // A large chain of plain rows is aggregated in chunks on the pool, merged in chunk order.
  if (input_ && weights_ == nullptr && batched_scan_allowed() &&
      !parallel_aggregation_goes_first(plan_)) {
    if (auto rows = parallel_grouped_aggregation(plan_, graph, layout, &bytes)) {
      known_row_bytes(std::move(bytes));
      return std::move(*rows);
    }
  }
  if (fold_ && chunks_before_fold(*fold_) && batched_scan_allowed()) {
    if (auto rows = folded_rows(graph, layout)) return std::move(*rows);
  }
  // Counted starts whose items read only the start: each start's group found once. Their rows
  // are held by the counted steps already; where the values are left to the weighted rows, they
  // answer from the rows taken.
  const std::string* start = weights_ != nullptr ? &weights_->chain().start : nullptr;
  if (start != nullptr && weights_->feed() == CountedFeed::Starts && batched_scan_allowed() &&
      !plan_.keys.empty() && node_groups_items(plan_.keys, plan_.aggregations, *start)) {
    if (const auto slot = layout.slot_of(*start)) {
      OperatorPtr input = std::move(input_);
      // As below: the view's stripe entered across the rows' reads.
      const core::StripeReadGuard held =
          plan_has_writes(*plan_.input) ? core::StripeReadGuard{} : core::hold_reads(graph);
      std::vector<frame::Row> rows;
      std::vector<std::uint64_t> nodes, weights;
      bool bound = true;
      while (auto row = input->next(graph, layout)) {
        const frame::SlotValue& cell = (*row)[*slot];
        bound = bound && cell.tag() == frame::SlotTag::NodeRef;
        if (bound) nodes.push_back(cell.node_id());
        weights.push_back(weights_->weight());
        rows.push_back(std::move(*row));
        if ((rows.size() & 4095) == 0) eval::check_query_limits();
      }
      if (bound) {
        if (auto grouped = node_groups_aggregation(plan_.keys, plan_.aggregations, *start, nodes,
                                                   weights, graph, layout)) {
          return std::move(*grouped);
        }
      }
      GroupedAggregation aggregation(plan_.keys, plan_.aggregations);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        aggregation.add(rows[i], graph, layout, weights[i]);
        if ((i & 4095) == 4095) eval::check_query_limits();
      }
      return aggregation.finish(graph, layout);
    }
  }
  // Rows are aggregated as they are pulled: only the groups stay.
  GroupedAggregation aggregation(plan_.keys, plan_.aggregations);
  if (input_) {
    OperatorPtr input = std::move(input_);
    // A reading input keeps the view's stripe entered across its rows, not once per read (the
    // periodic checks give way to writers; pool work steps out of it while it waits).
    const core::StripeReadGuard held =
        plan_has_writes(*plan_.input) ? core::StripeReadGuard{} : core::hold_reads(graph);
    std::uint32_t pulled = 0;
    while (auto row = input->next(graph, layout)) {
      aggregation.add(*row, graph, layout, weights_ != nullptr ? weights_->weight() : 1);
      if ((++pulled & 4095) == 0) eval::check_query_limits();
    }
  }
  return aggregation.finish(graph, layout);
}

}  // namespace lumivale::cypher::operators
