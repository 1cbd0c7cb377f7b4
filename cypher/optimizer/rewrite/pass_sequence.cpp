// The pass table and the two paths through it (read-only plans, plans that write).
#include "cypher/optimizer/rewrite/pass_sequence.h"

#include <vector>

#include "cypher/optimizer/join_order/join_ordering_step.h"
#include "cypher/optimizer/rewrite/aggregation_pushdown.h"
#include "cypher/optimizer/rewrite/constant_folding.h"
#include "cypher/optimizer/rewrite/distinct_expand.h"
#include "cypher/optimizer/rewrite/edge_type_scan.h"
#include "cypher/optimizer/rewrite/expand_types.h"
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
#include "cypher/planner/plan_variables.h"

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
    pass("type_filter_to_expand", 'A', no_context<type_filter_to_expand>, kFilter),
    pass("introduce_index_lookup_join", 'A', introduce_index_lookup_join, kFilter),
    pass("or_equalities_to_index_union", 'A', with_hints<or_equalities_to_index_union>, kFilter),
    pass("id_equality_to_seek", 'A', no_context<id_equality_to_seek>, kFilter),
    pass("id_range_to_scan", 'A', no_context<id_range_to_scan>, kFilter),
    pass("reverse_expand_chain", 'A', reverse_expand_chain, kFilter),
    step("join_ordering", with_graph<join_ordering_step>),
    pass("split_filter_conjunctions", 'B', no_context<split_filter_conjunctions>, kFilter),
    pass("push_down_filter", 'B', no_context<push_down_filter>, kFilter),
    pass("merge_filters", 'B', no_context<merge_filters>, kFilter),
    pass("id_equality_to_seek", 'B', no_context<id_equality_to_seek>, kFilter),
    pass("id_range_to_scan", 'B', no_context<id_range_to_scan>, kFilter),
    pass("product_to_hash_join", 'B', no_context<product_to_hash_join>, kFilter),
    pass("reverse_expand_chain", 'B', reverse_expand_chain, kFilter),
    pass("introduce_index_seek", 'B', introduce_index_seek, kFilter),
    pass("point_predicate_to_index_scan", 'B', with_graph<point_predicate_to_index_scan>,
         kFilterOrLimit),
    pass("string_predicate_to_text_index_scan", 'B',
         with_graph<string_predicate_to_text_index_scan>, kFilter),
    step("distinct_expansion", no_context<introduce_distinct_expand>),
    pass("expand_to_edge_type_scan", 'C', no_context<expand_to_edge_type_scan>, kExpand),
    pass("push_aggregation_into_product", 'C', no_context<push_aggregation_into_product>,
         kAggregation),
    pass("unread_relationship_lists", 'C', no_context<mark_unread_relationship_lists>,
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

// Writes with one input, which they drain whole before the first change: every read below them
// runs before any write of theirs, every read above them after all of them.
bool eager_write(const LogicalPlan& plan) {
  switch (plan.kind()) {
    case K::CreateNode:
    case K::CreateRelationship:
    case K::SetProperty:
    case K::Remove:
    case K::Delete:
    case K::Merge:
    case K::ForEach:
      return true;
    default:
      return false;
  }
}

// Nodes that only read and hand rows on, through which a segment of reads between writes runs.
bool segment_node(const LogicalPlan& plan) {
  switch (plan.kind()) {
    case K::Filter:
    case K::Projection:
    case K::Sort:
    case K::Limit:
    case K::Skip:
    case K::EagerAggregation:
    case K::Unwind:
    case K::LoadCsv:
    case K::CartesianProduct:
    case K::HashJoin:
    case K::ExpandAll:
    case K::ExpandInto:
    case K::ExpandBoth:
    case K::DistinctExpand:
    case K::NodeIndexLookupJoin:
    case K::OptionalExpand:
    case K::BindPath:
    case K::BindVarLists:
    case K::BindQppGroups:
    case K::BindPathEndpoints:
    case K::BindEdgeEndpoints:
    case K::ShortestPath:
    case K::WeightedShortestPath:
      return true;
    default:
      return false;
  }
}

// Whether a segment node reads nothing of the graph before its child `slot` has handed over its
// last row: the first input of every segment node (the two-input ones drain their left input
// before they build their right one; the others pull their input before reading for a row).
bool runs_after(const LogicalPlan& parent, int slot) {
  return slot == 0 && segment_node(parent);
}

// Stands in for a subtree that writes while the reads above it are optimized: it binds what the
// subtree binds, reads nothing, and is a single row to the cost model.
LogicalPlan write_stand_in(const LogicalPlan& writes) {
  ast::NameSet names;
  planner::bound_variables(writes, names);
  planner::Projection stand_in;
  stand_in.input = planner::box(planner::ContextSeed{});
  for (const std::string& name : names) {
    stand_in.columns.push_back(ast::ProjectionItem{ast::Variable{name}, name, std::nullopt});
  }
  return stand_in;
}

bool is_stand_in(const LogicalPlan& plan, const LogicalPlan* input) {
  const auto* p = plan.as<planner::Projection>();
  return p != nullptr && !p->distinct && !p->filter && p->input && p->input.get() == input;
}

// The slots holding a ContextSeed, with whether every node above it reads only after it.
struct SeedSlot {
  planner::PlanBox* slot;
  planner::PlanBox* parent;  // the slot of the node holding `slot`, null at the top
  bool after;
};
void find_seeds(planner::PlanBox& box, planner::PlanBox* parent, bool after,
                std::vector<SeedSlot>& out) {
  if (!box) return;
  if (box->kind() == K::ContextSeed) {
    out.push_back({&box, parent, after});
    return;
  }
  planner::PlanBox* slots[2];
  const int count = box->children(slots);
  for (int i = 0; i < count; ++i) find_seeds(*slots[i], &box, after && runs_after(*box, i), out);
}

// Puts `writes` back where the stand-in's seed is, the stand-in itself dropped when nothing moved
// under it. With `checked`, refuses (false, the plan untouched) unless there is exactly one seed
// and every node above it reads only after it: the optimized segment then reads after the writes
// as the planned one did.
bool restore_writes(planner::PlanBox& top, LogicalPlan& writes, bool checked) {
  std::vector<SeedSlot> seeds;
  find_seeds(top, nullptr, true, seeds);
  if (seeds.size() != 1 || (checked && !seeds.front().after)) return false;
  const SeedSlot& seed = seeds.front();
  planner::PlanBox* target = seed.slot;
  if (seed.parent != nullptr && is_stand_in(**seed.parent, seed.slot->get())) target = seed.parent;
  *target = planner::box(std::move(writes));
  return true;
}

// The slots below `plan`, through segment nodes, whose subtree writes and is not a segment node.
void find_write_tops(LogicalPlan& plan, std::vector<planner::PlanBox*>& out) {
  planner::PlanBox* slots[2];
  const int count = plan.children(slots);
  for (int i = 0; i < count; ++i) {
    if (!*slots[i] || !planner::plan_has_write_operator(**slots[i])) continue;
    if (segment_node(**slots[i])) {
      find_write_tops(**slots[i], out);
    } else {
      out.push_back(slots[i]);
    }
  }
}

LogicalPlan optimize_writing(LogicalPlan plan, const RuleContext& context);

// A segment of reads over one subtree that writes: the subtree is optimized on its own, the
// segment as a plan that reads around a stand-in for it. The segment's reads see the writes
// because they run after them; a rewrite that would read beside or before the stand-in is
// dropped and the segment stays as planned.
LogicalPlan optimize_segment(LogicalPlan plan, const RuleContext& context) {
  std::vector<planner::PlanBox*> tops;
  find_write_tops(plan, tops);
  if (tops.size() != 1) return plan;  // reads beside several writes stay as planned
  LogicalPlan writes = optimize_writing(std::move(**tops.front()), context);
  *tops.front() = planner::box(write_stand_in(writes));
  planner::PlanBox planned = planner::box(std::move(plan));
  planner::PlanBox optimized = planner::box(run_read_sequence(planned->clone(), context));
  if (restore_writes(optimized, writes, true)) return std::move(*optimized);
  restore_writes(planned, writes, false);
  return std::move(*planned);
}

// Each read part of a plan that writes is optimized within its own segment: the part below the
// lowest writes sees none of them, and a part above a write reads after every row of it.
LogicalPlan optimize_writing(LogicalPlan plan, const RuleContext& context) {
  if (!planner::plan_has_write_operator(plan)) return run_read_sequence(std::move(plan), context);
  if (eager_write(plan)) {
    // Only the input, which runs first; a FOREACH body or a MERGE pattern stays as planned.
    planner::PlanBox* slots[2];
    if (plan.children(slots) >= 1 && *slots[0]) {
      *slots[0] = planner::box(optimize_writing(std::move(**slots[0]), context));
    }
    return plan;
  }
  if (segment_node(plan)) return optimize_segment(std::move(plan), context);
  // A write under a union, a subquery call or a procedure: everything stays as planned.
  return plan;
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
  return optimize_writing(std::move(plan), context);
}

}  // namespace lumivale::cypher::optimizer
