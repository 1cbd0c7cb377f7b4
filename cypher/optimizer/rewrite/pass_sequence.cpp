// The pass table and the two paths through it (read-only plans, plans that write).
#include "cypher/optimizer/rewrite/pass_sequence.h"

#include <vector>

#include "cypher/optimizer/join_order/join_ordering_step.h"
#include "cypher/optimizer/rewrite/aggregation_pushdown.h"
#include "cypher/optimizer/rewrite/constant_folding.h"
#include "cypher/optimizer/rewrite/distinct_expand.h"
#include "cypher/optimizer/rewrite/edge_type_scan.h"
#include "cypher/optimizer/rewrite/filter_placement.h"
#include "cypher/optimizer/rewrite/fuse_scan.h"
#include "cypher/optimizer/rewrite/id_seek.h"
#include "cypher/optimizer/rewrite/index_seek.h"
#include "cypher/optimizer/rewrite/index_union.h"
#include "cypher/optimizer/rewrite/joins.h"
#include "cypher/optimizer/rewrite/label_scan.h"
#include "cypher/optimizer/rewrite/point_index_scan.h"
#include "cypher/optimizer/rewrite/reverse_chain.h"
#include "cypher/optimizer/rewrite/text_index_scan.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;
using Kind = SequenceEntry::Kind;

// Adapters giving every rule the one signature of the table; each reads only its own context.
template <LogicalPlan (*Rule)(LogicalPlan)>
LogicalPlan no_context(LogicalPlan node, const RuleContext&) {
  return Rule(std::move(node));
}
template <LogicalPlan (*Rule)(LogicalPlan, const planner::LabelPropertySet&)>
LogicalPlan with_hints(LogicalPlan node, const RuleContext& context) {
  return Rule(std::move(node), context.hints);
}
template <LogicalPlan (*Rule)(LogicalPlan, const core::GraphAccess&)>
LogicalPlan with_graph(LogicalPlan node, const RuleContext& context) {
  return Rule(std::move(node), context.graph);
}

using K = LogicalPlan::Kind;
constexpr KindMask kFilter = kind_bit(K::Filter);
constexpr KindMask kExpand =
    kind_bit(K::ExpandAll) | kind_bit(K::ExpandInto) | kind_bit(K::ExpandBoth);
constexpr KindMask kAggregation = kind_bit(K::EagerAggregation);
constexpr KindMask kFilterOrLimit = kind_bit(K::Filter) | kind_bit(K::Limit);
constexpr KindMask kProjection = kind_bit(K::Projection);

constexpr SequenceEntry pass(std::string_view name, char group, RuleFn apply, KindMask roots) {
  return SequenceEntry{name, group, Kind::Pass, apply, roots};
}
constexpr SequenceEntry step(std::string_view name, RuleFn apply) {
  return SequenceEntry{name, '-', Kind::WholePlanStep, apply};
}

const std::array<SequenceEntry, kSequenceLength> kSequence = {
    pass("fold_filter_predicate", 'A', no_context<fold_filter_predicate>, kFilter),
    pass("introduce_index_seek", 'A', introduce_index_seek, kFilter),
    pass("split_filter_conjunctions", 'A', no_context<split_filter_conjunctions>, kFilter),
    pass("push_down_filter", 'A', no_context<push_down_filter>, kFilter),
    pass("merge_filters", 'A', no_context<merge_filters>, kFilter),
    pass("label_filter_to_scan", 'A', no_context<label_filter_to_scan>, kFilter),
    pass("introduce_index_lookup_join", 'A', with_hints<introduce_index_lookup_join>, kFilter),
    pass("or_equalities_to_index_union", 'A', with_hints<or_equalities_to_index_union>, kFilter),
    pass("id_equality_to_seek", 'A', no_context<id_equality_to_seek>, kFilter),
    pass("id_range_to_scan", 'A', no_context<id_range_to_scan>, kFilter),
    pass("reverse_expand_chain", 'A', with_graph<reverse_expand_chain>, kFilter),
    step("join_ordering", with_graph<join_ordering_step>),
    pass("split_filter_conjunctions", 'B', no_context<split_filter_conjunctions>, kFilter),
    pass("push_down_filter", 'B', no_context<push_down_filter>, kFilter),
    pass("merge_filters", 'B', no_context<merge_filters>, kFilter),
    pass("id_equality_to_seek", 'B', no_context<id_equality_to_seek>, kFilter),
    pass("id_range_to_scan", 'B', no_context<id_range_to_scan>, kFilter),
    pass("product_to_hash_join", 'B', no_context<product_to_hash_join>, kFilter),
    pass("reverse_expand_chain", 'B', with_graph<reverse_expand_chain>, kFilter),
    pass("introduce_index_seek", 'B', introduce_index_seek, kFilter),
    pass("point_predicate_to_index_scan", 'B', with_graph<point_predicate_to_index_scan>,
         kFilterOrLimit),
    pass("string_predicate_to_text_index_scan", 'B',
         with_graph<string_predicate_to_text_index_scan>, kFilter),
    step("distinct_expansion", no_context<introduce_distinct_expand>),
    pass("expand_to_edge_type_scan", 'C', no_context<expand_to_edge_type_scan>, kExpand),
    pass("push_aggregation_into_product", 'C', no_context<push_aggregation_into_product>,
         kAggregation),
    pass("fuse_scan_filter_project", 'C', with_graph<fuse_scan_filter_project>, kProjection),
};

// The pass applied to every node by the mapper: a const function object over shared context.
struct NodePass {
  RuleFn rule;
  const RuleContext* context;
  KindMask roots;
  bool accepts(const LogicalPlan& node) const { return (roots & kind_bit(node.kind())) != 0; }
  LogicalPlan operator()(LogicalPlan node) const { return rule(std::move(node), *context); }
};

// The input slot a write plan's parent is detached from, for the single-input kinds the write
// path walks through; null for every other kind.
planner::PlanBox* write_path_input(LogicalPlan& plan) {
  using K = LogicalPlan::Kind;
  switch (plan.kind()) {
    case K::Filter:
    case K::Limit:
    case K::Skip:
    case K::Merge:
    case K::Projection:
    case K::Unwind:
    case K::LoadCsv:
    case K::ForEach:
    case K::Sort:
    case K::SetProperty:
    case K::Remove:
    case K::Delete:
    case K::EagerAggregation:
    case K::CreateNode:
    case K::CreateRelationship:
      return planner::single_input(plan);
    default:
      return nullptr;
  }
}

// Puts each detached parent back over the plan below it, innermost parent first.
LogicalPlan reattach(std::vector<LogicalPlan> parents, LogicalPlan current) {
  while (!parents.empty()) {
    LogicalPlan parent = std::move(parents.back());
    parents.pop_back();
    *write_path_input(parent) = planner::box(std::move(current));
    current = std::move(parent);
  }
  return current;
}

}  // namespace

const std::array<SequenceEntry, kSequenceLength>& pass_sequence() { return kSequence; }

RuleFn rule_named(std::string_view name) {
  for (const SequenceEntry& entry : kSequence) {
    if (entry.kind == Kind::Pass && entry.name == name) return entry.apply;
  }
  return nullptr;
}

LogicalPlan run_pass(LogicalPlan plan, RuleFn rule, const RuleContext& context, KindMask roots) {
  return LogicalPlan::rewrite_bottom_up_with(std::move(plan), NodePass{rule, &context, roots});
}

LogicalPlan run_read_sequence(LogicalPlan plan, const RuleContext& context) {
  for (const SequenceEntry& entry : kSequence) {
    plan = entry.kind == Kind::Pass ? run_pass(std::move(plan), entry.apply, context, entry.roots)
                                    : entry.apply(std::move(plan), context);
  }
  return plan;
}

LogicalPlan run_write_path(LogicalPlan plan, const RuleContext& context) {
  // Parents are detached top-down and kept in order; each leaves an EmptyRow in its input slot.
  std::vector<LogicalPlan> parents;
  LogicalPlan current = std::move(plan);
  while (planner::plan_has_write_operator(current)) {
    planner::PlanBox* input = write_path_input(current);
    // A write under a union, a join, a subquery or a scan: everything stays as planned.
    if (input == nullptr || !*input) return reattach(std::move(parents), std::move(current));
    LogicalPlan detached = std::move(**input);
    *input = planner::box(planner::EmptyRow{});
    parents.push_back(std::move(current));
    current = std::move(detached);
  }
  for (std::size_t i = 0; i < kWritePathPasses; ++i) {
    current = run_pass(std::move(current), kSequence[i].apply, context, kSequence[i].roots);
  }
  return reattach(std::move(parents), std::move(current));
}

}  // namespace lumivale::cypher::optimizer
