// One lowering row per plan kind that has an operator.
#include "cypher/operators/build_operator.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/aggregate/two_hop_distinct.h"
#include "cypher/operators/bind_path.h"
#include "cypher/operators/call/procedure_call.h"
#include "cypher/operators/call_subquery.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/expand_chain_limit.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/filter_operators.h"
#include "cypher/operators/join_operators.h"
#include "cypher/operators/load_csv.h"
#include "cypher/operators/projection_operators.h"
#include "cypher/operators/scan_operators.h"
#include "cypher/operators/schema/schema_command.h"
#include "cypher/operators/schema/show_operators.h"
#include "cypher/operators/seek_operators.h"
#include "cypher/operators/shortest_path.h"
#include "cypher/operators/sort_operator.h"
#include "cypher/operators/vector_search.h"
#include "cypher/operators/weighted_shortest_path.h"
#include "cypher/operators/write_lowering.h"
#include "cypher/procedure/procedure_effects.h"

namespace lumivale::cypher::operators {
namespace {

using planner::LogicalPlan;
using Kind = LogicalPlan::Kind;

// The operator of WHERE false: no rows, and its input is never built.
class NoRows final : public PhysicalOperator {
 public:
  std::optional<frame::Row> next(const core::GraphAccess&, const frame::FrameLayout&) override {
    return std::nullopt;
  }
};

// Stands in for a plan kind whose operator has not been built: building never fails, so the
// error surfaces where every query failure does, on the first pull, and names the kind.
class MissingOperator final : public PhysicalOperator {
 public:
  explicit MissingOperator(std::string_view variant) : variant_(variant) {}
  std::optional<frame::Row> next(const core::GraphAccess&, const frame::FrameLayout&) override {
    throw CypherError::not_built(
        CypherError::Kind::Runtime,
        "internal error: " + std::string(variant_) + " is not supported yet");
  }

 private:
  std::string_view variant_;
};

bool is_literal_false(const ast::Expr& e) {
  const auto* lit = e.as<ast::Literal>();
  return lit != nullptr && lit->kind() == ast::Literal::Kind::Bool && !std::get<bool>(lit->value);
}

// Procedures change the graph or its schema by name, whatever their CALL looks like.
bool is_writing_call(const LogicalPlan& node) {
  const auto* call = node.as<planner::ProcedureCall>();
  if (call == nullptr) return false;
  const procedure::ProcedureEffect effect = procedure::procedure_effect(call->procedure);
  return effect == procedure::ProcedureEffect::Write ||
         effect == procedure::ProcedureEffect::Schema ||
         effect == procedure::ProcedureEffect::Admin;
}

bool shortcuts_enabled() {
  const auto* context = eval::current_query_context();
  return context == nullptr || context->aggregation_shortcuts;
}

// Filters fused into the step below them and limits into a chain of steps are the general path's
// own forms; unoptimized statements keep the plain operators as the reference.
bool fusions_enabled() {
  const auto* context = eval::current_query_context();
  return context == nullptr || context->optimize;
}

// The expansion `input` is, any kind, with its direction; none for another plan.
const planner::ExpandFields* expand_of(const planner::PlanBox& input, core::Direction& direction) {
  if (!input) return nullptr;
  if (const auto* p = input->as<planner::ExpandAll>()) {
    direction = core::kOutgoing;
    return p;
  }
  if (const auto* p = input->as<planner::ExpandInto>()) {
    direction = core::kIncoming;
    return p;
  }
  if (const auto* p = input->as<planner::ExpandBoth>()) {
    direction = core::kBoth;
    return p;
  }
  return nullptr;
}

// The expansion below a Filter, when it is a single step the Filter can be fused into.
const planner::ExpandFields* single_step_expand(const planner::PlanBox& input,
                                                core::Direction& direction) {
  const planner::ExpandFields* e = expand_of(input, direction);
  return e != nullptr && !e->range ? e : nullptr;
}

// The variable-length expansion below a Filter whose predicates read neither its relationship
// list nor its per-hop names: they test each path's end node before the path's row is built.
const planner::ExpandFields* end_tested_range_expand(const planner::PlanBox& input,
                                                     std::span<const ast::Expr* const> predicates,
                                                     core::Direction& direction) {
  const planner::ExpandFields* e = expand_of(input, direction);
  if (e == nullptr || !e->range) return nullptr;
  for (const ast::Expr* p : predicates) {
    if (ast::expr_reads_variable(*p, e->rel)) return nullptr;
  }
  return e;
}

// The single steps of a chain of at least two directly below a Limit, nearest the input first;
// empty for any other shape. `below` is the plan under the chain.
std::vector<ExpandStep> expand_chain(const planner::PlanBox& top, const LogicalPlan*& below) {
  std::vector<ExpandStep> steps;
  const planner::PlanBox* at = &top;
  core::Direction direction = core::kOutgoing;
  while (const planner::ExpandFields* e = single_step_expand(*at, direction)) {
    steps.push_back(ExpandStep{e->from, e->rel, e->to, e->types, e->exclude_rels, direction});
    at = &e->input;
  }
  if (steps.size() < 2) return {};
  below = at->get();
  std::reverse(steps.begin(), steps.end());
  return steps;
}

OperatorPtr build_expand(const planner::ExpandFields& e, core::Direction direction) {
  const ExpandStep step{e.from, e.rel, e.to, e.types, e.exclude_rels, direction};
  if (e.range) return std::make_unique<RangeExpand>(build_operator(*e.input), step, *e.range);
  return std::make_unique<StreamingExpand>(build_operator(*e.input), step);
}

}  // namespace

bool is_writing_kind(planner::LogicalPlan::Kind k) {
  switch (k) {
    case Kind::CreateNode:
    case Kind::CreateRelationship:
    case Kind::SetProperty:
    case Kind::Remove:
    case Kind::Delete:
    case Kind::Merge:
    case Kind::CreateIndex:
    case Kind::CreateVectorIndex:
    case Kind::CreateFulltextIndex:
    case Kind::CreatePointIndex:
    case Kind::CreateTextIndex:
    case Kind::DropIndex:
    case Kind::CreateConstraint:
    case Kind::DropConstraint:
    case Kind::CreateEdgeIndex:
    case Kind::DropEdgeIndex:
      return true;
    default:
      return false;
  }
}

bool plan_has_writes(const LogicalPlan& plan) {
  std::vector<const LogicalPlan*> stack = {&plan};
  while (!stack.empty()) {
    const LogicalPlan* node = stack.back();
    stack.pop_back();
    if (is_writing_kind(node->kind()) || is_writing_call(*node)) return true;
    const planner::PlanBox* children[2];
    const int n = node->children(children);
    for (int i = 0; i < n; ++i) {
      if (*children[i]) stack.push_back(children[i]->get());
    }
  }
  return false;
}

bool plan_needs_admin(const LogicalPlan& plan) {
  std::vector<const LogicalPlan*> stack = {&plan};
  while (!stack.empty()) {
    const LogicalPlan* node = stack.back();
    stack.pop_back();
    if (const auto* call = node->as<planner::ProcedureCall>()) {
      if (procedure::procedure_effect(call->procedure) == procedure::ProcedureEffect::Admin) {
        return true;
      }
    }
    const planner::PlanBox* children[2];
    const int n = node->children(children);
    for (int i = 0; i < n; ++i) {
      if (*children[i]) stack.push_back(children[i]->get());
    }
  }
  return false;
}

namespace {

// A UNION chain nests to the left; its branches, leftmost first, become one operator.
OperatorPtr build_union(const planner::Union& top) {
  std::vector<const LogicalPlan*> rights;
  const planner::Union* u = &top;
  while (true) {
    rights.push_back(u->right.get());
    const auto* left = u->left->as<planner::Union>();
    if (left == nullptr || left->all != top.all) break;
    u = left;
  }
  std::vector<OperatorPtr> branches;
  branches.reserve(rights.size() + 1);
  branches.push_back(build_operator(*u->left));
  for (auto it = rights.rbegin(); it != rights.rend(); ++it)
    branches.push_back(build_operator(**it));
  return std::make_unique<Union>(std::move(branches), top.all);
}

// Whether the sort orders by every grouping key's column of the aggregation under it: the groups
// then come out sorted whatever order the aggregation gives them in.
bool sorts_every_key(const planner::Sort& sort, const planner::EagerAggregation& agg) {
  if (agg.keys.empty()) return false;
  return std::all_of(agg.keys.begin(), agg.keys.end(), [&](const ast::ProjectionItem& key) {
    const std::string column = ast::item_column_name(key);
    return std::any_of(sort.items.begin(), sort.items.end(), [&](const ast::SortItem& item) {
      const auto* v = item.expr.as<ast::Variable>();
      return v != nullptr && v->name == column;
    });
  });
}

}  // namespace

OperatorPtr build_operator(const LogicalPlan& plan) {
  if (const auto* p = plan.as<planner::AllNodesScan>()) {
    return std::make_unique<AllNodesScan>(
        p->variable, p->label ? std::optional<std::string_view>(*p->label) : std::nullopt);
  }
  if (const auto* p = plan.as<planner::ScanFilterProject>()) {
    operators::ScanFilterProjectSpec spec;
    spec.variable = p->variable;
    if (p->label) spec.label = *p->label;
    spec.filter = p->filter ? &*p->filter : nullptr;
    spec.items = p->columns;
    spec.distinct = p->distinct;
    spec.limit = p->limit;
    return std::make_unique<ScanFilterProject>(spec);
  }
  if (plan.as<planner::EmptyRow>() != nullptr) return std::make_unique<EmptyRow>();
  if (const auto* p = plan.as<planner::Filter>()) {
    if (is_literal_false(p->predicate)) {
      if (plan_has_writes(*p->input)) return build_draining_false_filter(*p->input, build_operator);
      return std::make_unique<NoRows>();
    }
    if (fusions_enabled()) {
      // Up to two more Filters between this one and a single step fuse with it.
      std::vector<const ast::Expr*> predicates = {&p->predicate};
      const planner::PlanBox* below = &p->input;
      while (predicates.size() < 3 && *below != nullptr) {
        const auto* f = (*below)->as<planner::Filter>();
        if (f == nullptr) break;
        predicates.push_back(&f->predicate);
        below = &f->input;
      }
      core::Direction direction = core::kOutgoing;
      if (const auto* e = single_step_expand(*below, direction)) {
        std::reverse(predicates.begin(), predicates.end());
        const ExpandStep step{e->from, e->rel, e->to, e->types, e->exclude_rels, direction};
        return std::make_unique<StreamingExpand>(
            build_operator(*e->input), step,
            std::make_unique<ExpandCandidateTests>(std::move(predicates), e->rel, e->to, e->types,
                                                   !plan_has_writes(*e->input)));
      }
      if (const auto* e = end_tested_range_expand(*below, predicates, direction)) {
        std::reverse(predicates.begin(), predicates.end());
        const ExpandStep step{e->from, e->rel, e->to, e->types, e->exclude_rels, direction};
        return std::make_unique<RangeExpand>(build_operator(*e->input), step, *e->range,
                                             std::move(predicates));
      }
    }
    return std::make_unique<Filter>(build_operator(*p->input), p->predicate);
  }
  if (const auto* p = plan.as<planner::Limit>()) {
    const LogicalPlan* below = nullptr;
    if (fusions_enabled()) {
      if (std::vector<ExpandStep> steps = expand_chain(p->input, below); !steps.empty()) {
        return std::make_unique<ExpandChainLimit>(build_operator(*below), std::move(steps),
                                                  p->count);
      }
    }
    if (plan_has_writes(*p->input)) {
      const LogicalPlan* input = p->input.get();
      return std::make_unique<EagerLimit>([input] { return build_operator(*input); }, p->count);
    }
    return std::make_unique<StreamingLimit>(build_operator(*p->input), p->count);
  }
  if (const auto* p = plan.as<planner::Skip>()) {
    return std::make_unique<Skip>(build_operator(*p->input), p->count);
  }
  if (const auto* p = plan.as<planner::Projection>()) {
    OperatorPtr input;
    if (shortcuts_enabled()) input = two_hop_distinct_input(*p);
    if (!input && p->distinct && p->input && !p->columns.empty()) {
      // DISTINCT keeps first rows only: one row per end node, in the order first met, does.
      ast::NameSet read;
      for (const auto& item : p->columns) ast::expr_dependencies(item.expr, read);
      if (const auto* d = p->input->as<planner::DistinctExpand>()) {
        if (read.size() == 1 && *read.begin() == d->to)
          input = counted_distinct_expand(*d, build_operator);
      } else {
        input = counted_input(*p->input, read, CountedOrder::FirstMet, build_operator);
      }
    }
    if (!input) input = build_operator(*p->input);
    return std::make_unique<Projection>(std::move(input), p->columns,
                                        p->filter ? &*p->filter : nullptr, p->distinct);
  }
  if (const auto* p = plan.as<planner::Unwind>()) {
    return std::make_unique<Unwind>(build_operator(*p->input), p->list, p->alias, p->consume);
  }
  if (const auto* p = plan.as<planner::Union>()) return build_union(*p);
  if (const auto* p = plan.as<planner::Sort>()) {
    if (const auto* agg = p->input->as<planner::EagerAggregation>();
        agg != nullptr && sorts_every_key(*p, *agg)) {
      return std::make_unique<Sort>(make_eager_aggregation(*agg, true), p->items);
    }
    return std::make_unique<Sort>(build_operator(*p->input), p->items);
  }
  if (const auto* p = plan.as<planner::ExpandAll>()) return build_expand(*p, core::kOutgoing);
  if (const auto* p = plan.as<planner::ExpandInto>()) return build_expand(*p, core::kIncoming);
  if (const auto* p = plan.as<planner::ExpandBoth>()) return build_expand(*p, core::kBoth);
  if (const auto* p = plan.as<planner::DistinctExpand>()) {
    DistinctExpandSpec spec;
    spec.from = p->from;
    spec.to = p->to;
    spec.min_hops = p->min_hops;
    spec.max_hops = p->max_hops;
    spec.direction = static_cast<core::Direction>(p->direction);
    spec.types = p->types;
    if (p->target_label) spec.target_label = *p->target_label;
    spec.target_filter = p->target_filter ? &*p->target_filter : nullptr;
    spec.global_dedup = p->global_dedup;
    spec.trail = p->trail;
    return std::make_unique<DistinctExpand>(build_operator(*p->input), spec);
  }
  if (const auto* p = plan.as<planner::NodeByIdSeek>()) {
    return std::make_unique<NodeByIdSeekOperator>(*p);
  }
  if (const auto* p = plan.as<planner::NodeByIdRangeScan>()) {
    return std::make_unique<NodeByIdRangeScanOperator>(*p);
  }
  if (const auto* p = plan.as<planner::NodeIndexScan>()) {
    return std::make_unique<NodeIndexScanOperator>(*p);
  }
  if (const auto* p = plan.as<planner::NodeIndexRangeScan>()) {
    return std::make_unique<NodeIndexRangeScanOperator>(*p);
  }
  if (const auto* p = plan.as<planner::NodeTextIndexScan>()) {
    return std::make_unique<NodeTextIndexScanOperator>(*p);
  }
  if (const auto* p = plan.as<planner::NodePointIndexScan>()) {
    return std::make_unique<NodePointIndexScanOperator>(*p);
  }
  if (const auto* p = plan.as<planner::WeightedShortestPath>()) {
    return std::make_unique<WeightedShortestPathOperator>(*p);
  }
  if (const auto* p = plan.as<planner::ShortestPath>()) {
    return std::make_unique<ShortestPathOperator>(*p);
  }
  if (const auto* p = plan.as<planner::VectorSearch>()) {
    return std::make_unique<VectorSearchOperator>(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::NodeIndexLookupJoin>()) {
    return std::make_unique<NodeIndexLookupJoinOperator>(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::CartesianProduct>()) {
    return std::make_unique<CartesianProductOperator>(*p);
  }
  if (const auto* p = plan.as<planner::HashJoin>()) return std::make_unique<HashJoinOperator>(*p);
  if (const auto* p = plan.as<planner::OptionalExpand>()) {
    return std::make_unique<OptionalExpandOperator>(*p);
  }
  if (const auto* p = plan.as<planner::BindPath>()) {
    return make_bind_path(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::BindVarLists>()) {
    return make_bind_var_lists(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::BindQppGroups>()) {
    return make_bind_qpp_groups(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::BindPathEndpoints>()) {
    return std::make_unique<BindPathEndpointsOperator>(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::BindEdgeEndpoints>()) {
    return std::make_unique<BindEdgeEndpointsOperator>(*p);
  }
  if (const auto* p = plan.as<planner::CallSubquery>()) {
    return std::make_unique<CallSubqueryOperator>(build_operator(*p->input), *p);
  }
  if (const auto* p = plan.as<planner::CallInTransactions>()) {
    return std::make_unique<CallInTransactionsOperator>(*p);
  }
  if (OperatorPtr op = build_write_operator(plan, build_operator)) return op;
  if (OperatorPtr op = schema::make_schema_command(plan)) return op;
  if (OperatorPtr op = schema::make_show_operator(plan)) return op;
  if (const auto* p = plan.as<planner::ProcedureCall>()) {
    return std::make_unique<ProcedureCallOperator>(*p);
  }
  if (const auto* p = plan.as<planner::LoadCsv>()) {
    return std::make_unique<LoadCsvOperator>(*p, p->input ? build_operator(*p->input) : nullptr);
  }
  return std::make_unique<MissingOperator>(planner::plan_variant_name(plan));
}

}  // namespace lumivale::cypher::operators
