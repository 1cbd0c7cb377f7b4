#include "cypher/operators/optional_starts.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregation.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/scan_ids.h"
#include "cypher/operators/aggregate/two_hop_counts.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/join_operators.h"
#include "cypher/operators/optional_start_walk.h"
#include "cypher/planner/plan_variables.h"
#include "cypher/planner/row_seed_leaves.h"

namespace lumivale::cypher::operators {
namespace {

using planner::LogicalPlan;
using Kind = LogicalPlan::Kind;

std::string lowered(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_row_count(const ast::Expr& e) {
  const auto* call = e.as<ast::FunctionCall>();
  return call != nullptr && lowered(call->name) == "count" && !call->distinct && call->args.empty();
}

// A name of `own`, or a property of one.
bool reads_one_of(const ast::Expr& e, const ast::NameSet& own) {
  const ast::Expr* at = &e;
  if (const auto* p = at->as<ast::Property>(); p != nullptr && p->object) at = p->object.get();
  const auto* v = at->as<ast::Variable>();
  return v != nullptr && own.contains(v->name);
}

// An aggregate whose argument is null on every row of a start the optional part does not match,
// and which such rows leave as it is.
bool ignores_unmatched_rows(const ast::Expr& item, const ast::NameSet& own) {
  const auto* call = item.as<ast::FunctionCall>();
  if (call == nullptr || call->args.size() != 1) return false;
  static const std::vector<std::string> kIgnoringNulls = {"count", "sum", "avg",
                                                          "min",   "max", "collect"};
  const std::string name = lowered(call->name);
  if (std::find(kIgnoringNulls.begin(), kIgnoringNulls.end(), name) == kIgnoringNulls.end()) {
    return false;
  }
  return reads_one_of(call->args.front(), own);
}

bool steady(const ast::Expr& e) { return !checks::calls_nondeterministic_function(e); }
bool steady(const std::optional<ast::Expr>& e) { return !e || steady(*e); }
bool steady(const std::vector<ast::ProjectionItem>& items) {
  return std::all_of(items.begin(), items.end(),
                     [](const ast::ProjectionItem& item) { return steady(item.expr); });
}

// Whether running the plan twice gives the same rows and changes nothing: scans, seeks,
// expansions, Filters and projections, with no function whose value changes between calls.
// The optional part may hold only the steps, their Filters and its seed.
bool reads_alike(const LogicalPlan& plan, bool part) {
  std::vector<const LogicalPlan*> work{&plan};
  std::size_t expansions = 0;
  while (!work.empty()) {
    const LogicalPlan* node = work.back();
    work.pop_back();
    bool ok = false;
    switch (node->kind()) {
      case Kind::ExpandAll:
      case Kind::ExpandInto:
      case Kind::ExpandBoth:
        ++expansions;
        ok = true;
        break;
      case Kind::DistinctExpand:
        ++expansions;
        ok = steady(node->as<planner::DistinctExpand>()->target_filter);
        break;
      case Kind::Filter:
        ok = steady(node->as<planner::Filter>()->predicate);
        break;
      case Kind::ContextSeed:
      case Kind::EmptyRow:
        ok = true;
        break;
      case Kind::AllNodesScan:
      case Kind::EdgeTypeScan:
        ok = !part;
        break;
      case Kind::NodeIndexScan:
        ok = !part && steady(node->as<planner::NodeIndexScan>()->value);
        break;
      case Kind::NodeIndexRangeScan:
        ok = !part && steady(node->as<planner::NodeIndexRangeScan>()->value);
        break;
      case Kind::NodeByIdSeek:
        ok = !part && steady(node->as<planner::NodeByIdSeek>()->id_expr);
        break;
      case Kind::NodeByIdRangeScan: {
        const auto* p = node->as<planner::NodeByIdRangeScan>();
        ok = !part && steady(p->lower) && steady(p->upper);
        break;
      }
      case Kind::ScanFilterProject: {
        const auto* p = node->as<planner::ScanFilterProject>();
        ok = !part && steady(p->filter) && steady(p->columns);
        break;
      }
      case Kind::Projection: {
        const auto* p = node->as<planner::Projection>();
        ok = !part && steady(p->filter) && steady(p->columns);
        break;
      }
      default:
        break;
    }
    if (!ok) return false;
    const planner::PlanBox* slots[2];
    const int n = node->children(slots);
    for (int i = 0; i < n; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
  return !part || expansions >= 2;
}

bool shortcuts_enabled() {
  const auto* context = eval::current_query_context();
  return context == nullptr || (context->aggregation_shortcuts && context->optimize);
}

// The bytes grouping_values gives for the keys of an aggregation's output row, read back from
// their columns (none where a key has no slot).
bool output_key(const frame::Row& row, const std::vector<std::optional<std::size_t>>& key_slots,
                std::string& bytes) {
  bytes.clear();
  for (const auto& slot : key_slots) {
    if (!slot) return false;
    eval::append_group_key_bytes(bytes, eval::value_to_group_key(frame::slot_to_value(row[*slot])));
  }
  return true;
}

// The ids a plain scan of `variable` gives; none for another plan.
std::optional<ScanIds> scanned_starts(const LogicalPlan& plan, const std::string& variable,
                                      const core::GraphAccess& graph) {
  const auto* scan = plan.as<planner::AllNodesScan>();
  if (scan == nullptr || scan->variable != variable) return std::nullopt;
  return ScanIds::of_scan(scan->label, graph);
}

}  // namespace

std::uint64_t& optional_start_pooled_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& optional_start_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

bool optional_starts_apply(const planner::EagerAggregation& plan) {
  if (!plan.input || plan.aggregations.empty()) return false;
  const auto* optional = plan.input->as<planner::OptionalExpand>();
  if (optional == nullptr || !optional->input || !optional->inner) return false;
  if (!reads_alike(*optional->input, false) || !reads_alike(*optional->inner, true)) return false;
  std::size_t seeds = 0;
  planner::for_each_row_seed_leaf(const_cast<LogicalPlan&>(*optional->inner),
                                  [&](LogicalPlan&) { ++seeds; });
  if (seeds != 1) return false;
  ast::NameSet outer;
  planner::bound_variables(*optional->input, outer);
  ast::NameSet own;
  for (const std::string& name : optional->variables) {
    if (!outer.contains(name)) own.insert(name);
  }
  ast::NameSet keys_read;
  for (const auto& key : plan.keys) ast::expr_dependencies(key.expr, keys_read);
  if (!planner::all_names_in(keys_read, outer) || !steady(plan.keys)) return false;
  for (const auto& item : plan.aggregations) {
    if (!is_row_count(item.expr) && !ignores_unmatched_rows(item.expr, own)) return false;
  }
  return true;
}

OptionalStartsAggregation::OptionalStartsAggregation(const planner::EagerAggregation& plan,
                                                     OperatorPtr general)
    : plan_(plan), general_(std::move(general)) {
  const auto& optional = *plan.input->as<planner::OptionalExpand>();
  // The optional part started from the rows before it: the rows of the starts it matches.
  LogicalPlan part = optional.inner->clone();
  planner::for_each_row_seed_leaf(part, [&](LogicalPlan& leaf) { leaf = optional.input->clone(); });
  planner::EagerAggregation matched;
  matched.input = std::make_unique<LogicalPlan>(std::move(part));
  for (const auto& key : plan.keys) {
    matched.keys.push_back({key.expr.clone(), key.alias, key.source_text});
  }
  for (const auto& item : plan.aggregations) {
    matched.aggregations.push_back({item.expr.clone(), item.alias, item.source_text});
  }
  matched_ = std::make_unique<LogicalPlan>(std::move(matched));
  for (std::size_t i = 0; i < plan.aggregations.size(); ++i) {
    if (is_row_count(plan.aggregations[i].expr)) row_counts_.push_back(i);
  }
  // Seeded with one node where the part is a chain of single steps from it: whether the part
  // matches a start is walked over the chain's steps, stopping at the first path.
  planner::for_each_row_seed_leaf(
      const_cast<LogicalPlan&>(*optional.inner), [&](LogicalPlan& leaf) {
        if (const auto* seed = leaf.as<planner::ContextSeed>(); seed && seed->names.size() == 1) {
          start_ = seed->names.front();
        }
      });
  if (!start_.empty()) {
    fold_ = folded_chain_of(*matched_->as<planner::EagerAggregation>()->input);
    // The chain is the part alone, walked from the start at one of its ends.
    if (fold_ && !fold_->optional &&
        fold_->steps.size() == planner::expansions_in(*optional.inner)) {
      if (fold_->nodes.front().name == start_) from_top_ = false;
      if (fold_->nodes.back().name == start_) from_top_ = true;
    }
    if (!from_top_) fold_.reset();
  }
}

OptionalStartsAggregation::~OptionalStartsAggregation() = default;

std::vector<frame::Row> OptionalStartsAggregation::compute_rows(const core::GraphAccess& graph,
                                                                const frame::FrameLayout& layout) {
  bool per_start = shortcuts_enabled();
  // A parallel chunk's starts are taken once, by the plain rows.
  if (std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids()) {
    eval::place_seed_ids(std::move(*seeds));
    per_start = false;
  }
  if (per_start) {
    std::optional<std::vector<frame::Row>> rows;
    try {
      rows = per_start_rows(graph, layout);
    } catch (const CypherError& e) {
      if (eval::ends_statement(e)) throw;
      rows.reset();
    }
    if (rows) {
      ++optional_start_runs();
      return std::move(*rows);
    }
  }
  return drain_operator(*general_, graph, layout);
}

std::optional<std::vector<frame::Row>> OptionalStartsAggregation::per_start_rows(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  std::vector<std::optional<std::size_t>> key_slots, item_slots;
  for (const auto& key : plan_.keys)
    key_slots.push_back(layout.slot_of(ast::item_column_name(key)));
  for (const auto& item : plan_.aggregations) {
    item_slots.push_back(layout.slot_of(ast::item_column_name(item)));
  }
  if (std::any_of(key_slots.begin(), key_slots.end(), [](const auto& s) { return !s; })) {
    return std::nullopt;
  }
  for (const std::size_t i : row_counts_) {
    if (!item_slots[i]) return std::nullopt;
  }
  const auto& optional = *plan_.input->as<planner::OptionalExpand>();

  // The starts in order: each group where its first start meets it, with that start's keys; the
  // starts the part matches nothing for aggregated as the plain rows give them (alone, with the
  // part's names null).
  struct Group {
    std::string key;
    std::vector<CypherValue> values;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> group_index;
  GroupedAggregation unmatched(plan_.keys, plan_.aggregations);
  std::optional<StartWalk> walk;
  bool counted = false;
  std::vector<std::uint8_t> matched_ids;  // per node id: 1 where the part matches the start
  std::optional<std::vector<frame::Row>> matched_early;  // the matched rows, counted already
  {
    // Whether the part matches a start: walked over the chain where it is one, else its first
    // row asked of the part's plan.
    const std::optional<std::size_t> start_slot =
        fold_ ? layout.slot_of(start_) : std::optional<std::size_t>{};
    if (start_slot) walk.emplace(*fold_, *from_top_, graph, layout);
    // Over a plain scan the starts are walked in ranges on the pool: without grouping keys they
    // are only counted, and the ones the part matches nothing for stand as one row for all of
    // them; with keys each start's answer is kept (per node id) for its row below.
    if (walk) {
      if (std::optional<ScanIds> ids = scanned_starts(*optional.input, start_, graph)) {
        if (const core::GraphAccess* base = parallel_walk_view(graph, ids->size())) {
          if (!plan_.keys.empty()) {
            matched_ids.assign(graph.next_node_id(), 0);
            held_memory().add(matched_ids.size());
          }
          std::uint8_t* each = plan_.keys.empty() ? nullptr : matched_ids.data();
          const std::size_t chunks = walk_chunk_count(ids->size());
          std::vector<std::uint64_t> alone(chunks, 0);
          // Over two plain steps every node's last step is counted first, on the pool: the
          // starts are then answered a batch at a time from those counts.
          const bool batched = walk->answers_in_batches();
          const bool admitted =
              walk->start_admits_scan(optional.input->as<planner::AllNodesScan>()->label, graph);
          // Where the starts are every node and every relationship a step, the count of the
          // matched paths reads each node's last step too: it keeps those counts for the walk.
          const bool every_node = ids->size() == graph.node_count();
          bool counted_last = false;
          if (batched && every_node && plan_.keys.empty()) {
            const auto keep = [&](std::uint64_t node, std::uint64_t length) {
              walk->keep_last_steps(node, length);
            };
            SecondLengths lengths{keep};
            matched_early = aggregate_two_hop_counts(*matched_->as<planner::EagerAggregation>(),
                                                     graph, layout, &lengths);
            counted_last = lengths.told;
          }
          if (batched && !counted_last) {
            // The starts are every node where they are as many (listing the nodes costs more
            // than counting their steps).
            const ScanIds listed = every_node ? ScanIds{} : ScanIds::of_scan(std::nullopt, graph);
            const ScanIds& nodes = every_node ? *ids : listed;
            run_walk_chunks(base, nodes.size(), walk_chunk_count(nodes.size()),
                            [&](std::size_t, std::size_t begin, std::size_t end) {
                              StartWalk::Walker w(base);
                              std::vector<std::uint64_t> own;
                              walk->count_last_steps(nodes.range(begin, end, own), w);
                            });
          }
          run_walk_chunks(base, ids->size(), chunks,
                          [&](std::size_t chunk, std::size_t begin, std::size_t end) {
                            StartWalk::Walker w(base);
                            std::vector<std::uint64_t> own;
                            const std::span<const std::uint64_t> starts =
                                ids->range(begin, end, own);
                            if (batched) {
                              alone[chunk] = walk->unmatched(starts, admitted, w, each);
                              return;
                            }
                            for (const std::uint64_t start : starts) {
                              if (!walk->matches(start, w)) {
                                ++alone[chunk];
                              } else if (each != nullptr) {
                                each[start] = 1;
                              }
                            }
                          });
          ++optional_start_pooled_runs();
          if (plan_.keys.empty()) {
            const std::uint64_t total =
                std::accumulate(alone.begin(), alone.end(), std::uint64_t{0});
            // The aggregates read only the optional part's names, null on such rows: one row
            // standing for all of them adds their count(*).
            if (total != 0) unmatched.add(frame::acquire_row(layout.size()), graph, layout, total);
            counted = true;
          }
        }
      }
    }
  }
  if (!counted) {
    const std::optional<std::size_t> start_slot =
        fold_ ? layout.slot_of(start_) : std::optional<std::size_t>{};
    const OperatorPtr starts = build_operator(*optional.input);
    std::optional<SeededPlan> part;
    StartWalk::Walker walker;
    const auto matches = [&](const frame::Row& row) {
      if (walk) {
        const frame::SlotValue& v = row[*start_slot];
        if (v.is_null()) return false;
        if (v.tag() == frame::SlotTag::NodeRef) {
          if (v.node_id() < matched_ids.size()) return matched_ids[v.node_id()] != 0;
          return walk->matches(v.node_id(), walker);
        }
      }
      if (!part) part.emplace(*optional.inner);
      return !part->run(row, graph, layout, 1).empty();
    };
    std::string bytes;
    std::uint32_t pulled = 0;
    while (auto row = starts->next(graph, layout)) {
      std::vector<CypherValue> values = grouping_values(plan_.keys, *row, graph, layout, bytes);
      if (group_index.try_emplace(bytes, groups.size()).second) {
        held_memory().add(2 * bytes.size() + sizeof(Group) + values.size() * sizeof(CypherValue));
        groups.push_back({bytes, std::move(values)});
      }
      if (!matches(*row)) unmatched.add(*row, graph, layout);
      if ((++pulled & 1023) == 0) eval::check_query_limits();
    }
  }
  std::vector<frame::Row> unmatched_rows = unmatched.finish(graph, layout);
  std::vector<frame::Row> matched_rows;
  if (matched_early) {
    matched_rows = std::move(*matched_early);
  } else {
    const OperatorPtr matched_op =
        make_eager_aggregation(*matched_->as<planner::EagerAggregation>(), true);
    matched_rows = drain_operator(*matched_op, graph, layout);
  }

  // The unmatched starts' rows counted into the matched rows' count(*).
  const auto add_counts = [&](frame::Row& row, const frame::Row& alone) {
    for (const std::size_t i : row_counts_) {
      const std::size_t s = *item_slots[i];
      if (row[s].tag() != frame::SlotTag::Integer || alone[s].tag() != frame::SlotTag::Integer) {
        return false;
      }
      row[s] = frame::SlotValue::integer(row[s].as_int() + alone[s].as_int());
    }
    return true;
  };
  std::string bytes;
  if (plan_.keys.empty()) {
    // One row either way: the matched rows' with the unmatched starts' counts added.
    if (matched_rows.size() != 1 || unmatched_rows.size() != 1) return std::nullopt;
    if (!add_counts(matched_rows.front(), unmatched_rows.front())) return std::nullopt;
    return matched_rows;
  }
  // Each output row to its group; a group met twice or never by the starts is a fault of the
  // shape: the plain rows answer then.
  const auto by_group = [&](std::vector<frame::Row>& rows,
                            std::vector<std::optional<frame::Row>>& of) {
    of.resize(groups.size());
    for (frame::Row& row : rows) {
      if (!output_key(row, key_slots, bytes)) return false;
      const auto it = group_index.find(bytes);
      if (it == group_index.end() || of[it->second]) return false;
      of[it->second] = std::move(row);
    }
    return true;
  };
  std::vector<std::optional<frame::Row>> matched_of, unmatched_of;
  if (!by_group(matched_rows, matched_of) || !by_group(unmatched_rows, unmatched_of)) {
    return std::nullopt;
  }
  std::vector<frame::Row> out;
  out.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::optional<frame::Row>& matched = matched_of[g];
    std::optional<frame::Row>& alone = unmatched_of[g];
    if (!matched && !alone) return std::nullopt;
    frame::Row row = matched ? std::move(*matched) : std::move(*alone);
    if (matched && alone && !add_counts(row, *alone)) return std::nullopt;
    // The keys as the group's first start gives them (equal keys may differ in kind, 1 and 1.0).
    for (std::size_t k = 0; k < key_slots.size(); ++k) {
      row[*key_slots[k]] = frame::slot_from_value(groups[g].values[k]);
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
