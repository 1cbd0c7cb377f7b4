// Filter splitting, push-down and merging. Push-down recurses only into the filters it moves,
// one level per expansion or product passed, which the plan depth limit bounds.
#include "cypher/optimizer/rewrite/filter_placement.h"

#include <vector>

#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {

using planner::Filter;
using planner::LogicalPlan;

namespace {
constexpr std::size_t kMostSplitConjuncts = 1024;
}  // namespace

LogicalPlan split_filter_conjunctions(LogicalPlan node) {
  auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return node;
  const auto* b = f->predicate.as<ast::BinaryOp>();
  const auto* chain = f->predicate.as<ast::BinaryChain>();
  if (chain != nullptr) {
    // A long run of conjuncts is split as a short one is, up to a number of filters one above
    // the other that every walk over a plan takes in its stride; past it the run stays one
    // predicate.
    if (!ast::is_and_chain(*chain) || chain->rest.size() >= kMostSplitConjuncts) return node;
  } else if (b == nullptr || b->op != ast::BinaryOperator::And) {
    return node;
  }
  std::vector<ast::Expr> conjuncts;
  take_conjunctions(std::move(f->predicate), conjuncts);
  LogicalPlan plan = std::move(*f->input);
  for (ast::Expr& c : conjuncts) plan = make_filter(std::move(c), std::move(plan));
  return plan;
}

namespace {

// Whether push_down_filter would move a Filter on `predicate` over `plan` below something.
bool moves_below(const ast::Expr& predicate, const LogicalPlan& plan) {
  if (const planner::ExpandFields* expand = expand_fields(plan)) {
    return expand->input && expr_within_plan(predicate, *expand->input);
  }
  if (const auto* p = plan.as<planner::CartesianProduct>()) {
    return p->left && p->right &&
           (expr_within_plan(predicate, *p->left) || expr_within_plan(predicate, *p->right));
  }
  if (const auto* f = plan.as<Filter>()) return f->input && moves_below(predicate, *f->input);
  return false;
}

// One step of push_down_filter, for a predicate known not to raise.
LogicalPlan push_below(LogicalPlan node) {
  auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return node;
  LogicalPlan& child = *f->input;
  // Past other filters (label tests, conjuncts on other variables): a conjunction holds
  // whichever of its parts is tested first, so this one goes below the whole run of them when
  // it goes lower than the run's end. The run is walked once: a statement with many conjuncts
  // stacks many filters.
  if (child.as<Filter>() != nullptr) {
    planner::PlanBox* end = &child.as<Filter>()->input;
    while (*end) {
      auto* below = (*end)->as<Filter>();
      if (below == nullptr) break;
      end = &below->input;
    }
    if (!*end || !moves_below(f->predicate, **end)) return node;
    *end = planner::box(push_below(make_filter(std::move(f->predicate), std::move(**end))));
    return std::move(child);
  }
  if (planner::ExpandFields* expand = expand_fields(child)) {
    planner::PlanBox* slot = &expand->input;
    if (!*slot || !expr_within_plan(f->predicate, **slot)) return node;
    *slot = planner::box(push_below(make_filter(std::move(f->predicate), std::move(**slot))));
    return std::move(child);
  }
  if (auto* p = child.as<planner::CartesianProduct>()) {
    if (!p->left || !p->right) return node;
    planner::PlanBox* side = nullptr;
    if (expr_within_plan(f->predicate, *p->left)) {
      side = &p->left;
    } else if (expr_within_plan(f->predicate, *p->right)) {
      side = &p->right;
    } else {
      return node;
    }
    *side = planner::box(push_below(make_filter(std::move(f->predicate), std::move(**side))));
    return std::move(child);
  }
  return node;
}

}  // namespace

LogicalPlan push_down_filter(LogicalPlan node) {
  const auto* f = node.as<Filter>();
  if (f == nullptr || !f->input || !moves_below(f->predicate, *f->input)) return node;
  // Lower, a predicate that may raise would meet candidates its own rows leave out.
  if (may_raise(f->predicate, *f->input)) return node;
  return push_below(std::move(node));
}

LogicalPlan merge_filters(LogicalPlan node) {
  auto* outer = node.as<Filter>();
  if (outer == nullptr || !outer->input) return node;
  auto* inner = outer->input->as<Filter>();
  if (inner == nullptr) return node;
  inner->predicate = make_and(std::move(inner->predicate), std::move(outer->predicate));
  return std::move(*outer->input);
}

}  // namespace lumivale::cypher::optimizer
