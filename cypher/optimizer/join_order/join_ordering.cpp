// Join ordering. Results must not depend on hash order or timing: leaves and predicates are
// numbered in collection order, subsets are visited in increasing mask order, splits keep the
// smaller mask on the left, and a candidate replaces the best only when strictly cheaper.
#include "cypher/optimizer/join_order/join_ordering.h"

#include <bit>
#include <limits>
#include <optional>
#include <unordered_map>

#include "cypher/ast/variable_analysis.h"
#include "cypher/eval/query_limits.h"
#include "cypher/optimizer/join_order/cost_model.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::CartesianProduct;
using planner::Filter;
using planner::LogicalPlan;
using K = LogicalPlan::Kind;

struct Block {
  std::vector<LogicalPlan> leaves;
  std::vector<ast::Expr> predicates;
  std::vector<ast::NameSet> leaf_vars;
  std::vector<ast::NameSet> pred_deps;
  // Per predicate (exhaustive search only): for each name it reads, the mask of the leaves
  // that bind it. A subset covers the predicate when it meets every one of these masks.
  std::vector<std::vector<std::uint64_t>> pred_needs;
  // Per predicate: whether it may raise, and so stays above the whole block, where it was
  // written: placed at a part, it would be tested on rows the other parts may never join.
  std::vector<bool> pred_on_top;
};

void compute_needs(Block& block) {
  for (const ast::NameSet& deps : block.pred_deps) {
    std::vector<std::uint64_t> needs;
    for (const std::string& name : deps) {
      std::uint64_t mask = 0;
      for (std::size_t i = 0; i < block.leaves.size(); ++i) {
        if (block.leaf_vars[i].count(name) != 0) mask |= std::uint64_t{1} << i;
      }
      needs.push_back(mask);
    }
    block.pred_needs.push_back(std::move(needs));
  }
}

bool covers(const Block& block, std::size_t k, std::uint64_t subset) {
  if (block.pred_on_top[k]) return false;
  for (std::uint64_t need : block.pred_needs[k]) {
    if ((need & subset) == 0) return false;
  }
  return true;
}

// The predicates (in list order, below 64) that `subset` covers and `placed` lacks, added to
// `placed`; with `figures`, each Filter's figures are applied as it would be built.
std::vector<std::size_t> covered_predicates(const Block& block, std::uint64_t subset,
                                            std::uint64_t& placed, PlanFigures* figures) {
  std::vector<std::size_t> added;
  const std::size_t n = std::min(block.predicates.size(), kMaxExhaustivePredicates);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t bit = std::uint64_t{1} << k;
    if ((placed & bit) != 0 || !covers(block, k, subset)) continue;
    placed |= bit;
    added.push_back(k);
    if (figures != nullptr) *figures = filter_figures(*figures, block.predicates[k]);
  }
  return added;
}

LogicalPlan with_filters(LogicalPlan plan, const Block& block, const std::vector<std::size_t>& ks) {
  for (std::size_t k : ks) plan = make_filter(block.predicates[k].clone(), std::move(plan));
  return plan;
}

struct Entry {
  LogicalPlan plan;
  PlanFigures figures;
  std::uint64_t placed;
};

// Candidates are costed from their parts' figures first (the same numbers the cost walk gives
// the built tree); only the best split of each subset is built.
LogicalPlan exhaustive(const Block& block, const core::GraphAccess& graph) {
  const std::size_t n = block.leaves.size();
  const std::uint64_t full = (std::uint64_t{1} << n) - 1;
  std::unordered_map<std::uint64_t, Entry> table;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t subset = std::uint64_t{1} << i;
    std::uint64_t placed = 0;
    const auto ks = covered_predicates(block, subset, placed, nullptr);
    LogicalPlan p = with_filters(block.leaves[i].clone(), block, ks);
    const PlanFigures figures = plan_figures(p, graph);
    table.emplace(subset, Entry{std::move(p), figures, placed});
  }
  for (std::size_t size = 2; size <= n; ++size) {
    eval::check_query_limits();
    for (std::uint64_t subset = 1; subset <= full; ++subset) {
      if (static_cast<std::size_t>(std::popcount(subset)) != size) continue;
      struct Best {
        const Entry* left;
        const Entry* right;
        PlanFigures figures;
        std::uint64_t placed;
        std::vector<std::size_t> filters;
      };
      std::optional<Best> best;
      for (std::uint64_t q = (subset - 1) & subset; q != 0; q = (q - 1) & subset) {
        const std::uint64_t r = subset - q;
        if (q >= r) continue;
        const auto lq = table.find(q);
        const auto lr = table.find(r);
        if (lq == table.end() || lr == table.end()) continue;
        std::uint64_t placed = lq->second.placed | lr->second.placed;
        PlanFigures figures = product_figures(lq->second.figures, lr->second.figures);
        auto ks = covered_predicates(block, subset, placed, &figures);
        if (!best || figures.cost < best->figures.cost) {
          best = Best{&lq->second, &lr->second, figures, placed, std::move(ks)};
        }
      }
      if (!best) continue;
      const auto existing = table.find(subset);
      if (existing != table.end() && existing->second.figures.cost <= best->figures.cost) continue;
      LogicalPlan built = CartesianProduct{planner::box(best->left->plan.clone()),
                                           planner::box(best->right->plan.clone())};
      built = with_filters(std::move(built), block, best->filters);
      table.insert_or_assign(subset, Entry{std::move(built), best->figures, best->placed});
    }
  }
  Entry& top = table.at(full);
  LogicalPlan plan = std::move(top.plan);
  for (std::size_t k = 0; k < block.predicates.size(); ++k) {
    if (k < kMaxExhaustivePredicates && ((top.placed >> k) & 1U)) continue;
    plan = make_filter(block.predicates[k].clone(), std::move(plan));
  }
  return plan;
}

// One step per leaf: the leaf whose product with the plan so far costs least joins it. The
// running figures are those of the plan so far and each leaf's are computed once, so a step
// costs one product estimate per unused leaf and nothing is copied.
LogicalPlan greedy(const Block& block, const core::GraphAccess& graph) {
  const std::size_t n = block.leaves.size();
  std::vector<PlanFigures> leaf_figures;
  leaf_figures.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 64 == 0) eval::check_query_limits();
    leaf_figures.push_back(plan_figures(block.leaves[i], graph));
  }
  std::size_t first = 0;
  double best_cost = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    if (leaf_figures[i].cost < best_cost) {
      best_cost = leaf_figures[i].cost;
      first = i;
    }
  }
  std::vector<bool> used(n, false);
  std::vector<bool> placed(block.predicates.size(), false);
  std::size_t unplaced = block.predicates.size();
  used[first] = true;
  ast::NameSet bound = block.leaf_vars[first];
  LogicalPlan current = block.leaves[first].clone();
  PlanFigures figures = leaf_figures[first];
  const auto place_covered = [&] {
    if (unplaced == 0) return;
    for (std::size_t k = 0; k < block.predicates.size(); ++k) {
      if (placed[k] || block.pred_on_top[k] ||
          !planner::all_names_in(block.pred_deps[k], bound)) {
        continue;
      }
      current = make_filter(block.predicates[k].clone(), std::move(current));
      figures = filter_figures(figures, block.predicates[k]);
      placed[k] = true;
      --unplaced;
    }
  };
  place_covered();
  for (std::size_t step = 1; step < n; ++step) {
    if (step % 16 == 0) eval::check_query_limits();
    std::optional<std::size_t> chosen;
    PlanFigures chosen_figures;
    for (std::size_t j = 0; j < n; ++j) {
      if (used[j]) continue;
      const PlanFigures candidate = product_figures(figures, leaf_figures[j]);
      if (!chosen || candidate.cost < chosen_figures.cost) {
        chosen = j;
        chosen_figures = candidate;
      }
    }
    used[*chosen] = true;
    current = CartesianProduct{planner::box(std::move(current)),
                               planner::box(block.leaves[*chosen].clone())};
    figures = chosen_figures;
    bound.insert(block.leaf_vars[*chosen].begin(), block.leaf_vars[*chosen].end());
    place_covered();
  }
  for (std::size_t k = 0; k < block.predicates.size(); ++k) {
    if (!placed[k]) current = make_filter(block.predicates[k].clone(), std::move(current));
  }
  return current;
}

}  // namespace

bool plan_contains_cartesian_product(const LogicalPlan& plan) {
  std::vector<const LogicalPlan*> pending{&plan};
  while (!pending.empty()) {
    const LogicalPlan* cur = pending.back();
    pending.pop_back();
    if (cur->kind() == K::CartesianProduct) return true;
    const planner::PlanBox* slots[2];
    const int count = cur->children(slots);
    for (int i = 0; i < count; ++i) {
      if (*slots[i]) pending.push_back(slots[i]->get());
    }
  }
  return false;
}

bool collect_join_inputs(const LogicalPlan& plan, std::vector<LogicalPlan>& leaves,
                         std::vector<ast::Expr>& predicates) {
  if (const auto* p = plan.as<CartesianProduct>()) {
    collect_join_inputs(*p->left, leaves, predicates);
    const LogicalPlan* right = p->right.get();
    while (const auto* inner = right->as<CartesianProduct>()) {
      collect_join_inputs(*inner->left, leaves, predicates);
      right = inner->right.get();
    }
    collect_join_inputs(*right, leaves, predicates);
    return true;
  }
  if (const auto* f = plan.as<Filter>()) {
    const std::size_t leaf_mark = leaves.size();
    const std::size_t pred_mark = predicates.size();
    if (f->input && collect_join_inputs(*f->input, leaves, predicates)) {
      predicates.push_back(f->predicate.clone());
      return true;
    }
    leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(leaf_mark), leaves.end());
    predicates.erase(predicates.begin() + static_cast<std::ptrdiff_t>(pred_mark), predicates.end());
  }
  leaves.push_back(plan.clone());
  return false;
}

// Whether a Filter of the block reads a name its own input does not bind but a part of the block
// does: only a subquery body does that (its own pattern names), and moved above that part the body
// would take the name for the outer one.
bool reads_later_names(const LogicalPlan& plan, const ast::NameSet& block_vars) {
  if (const auto* p = plan.as<CartesianProduct>()) {
    return reads_later_names(*p->left, block_vars) || reads_later_names(*p->right, block_vars);
  }
  const auto* f = plan.as<Filter>();
  if (f == nullptr || !f->input) return false;
  ast::NameSet deps;
  ast::expr_dependencies(f->predicate, deps);
  ast::NameSet scope;
  planner::bound_variables(*f->input, scope);
  for (const std::string& name : deps) {
    if (block_vars.count(name) != 0 && scope.count(name) == 0) return true;
  }
  return reads_later_names(*f->input, block_vars);
}

LogicalPlan order_joins(LogicalPlan block, const core::GraphAccess& graph) {
  Block b;
  if (!collect_join_inputs(block, b.leaves, b.predicates) || b.leaves.size() < 2) return block;
  ast::NameSet block_vars;
  for (LogicalPlan& leaf : b.leaves) {
    leaf = order_cartesian_products(std::move(leaf), graph);
    b.leaf_vars.emplace_back();
    planner::bound_variables(leaf, b.leaf_vars.back());
    block_vars.insert(b.leaf_vars.back().begin(), b.leaf_vars.back().end());
  }
  if (reads_later_names(block, block_vars)) return block;
  for (const ast::Expr& p : b.predicates) {
    b.pred_deps.emplace_back();
    ast::expr_dependencies(p, b.pred_deps.back());
    b.pred_on_top.push_back(may_raise(p, block));
  }
  if (b.leaves.size() <= kMaxExhaustiveLeaves && b.predicates.size() <= kMaxExhaustivePredicates) {
    compute_needs(b);
    return exhaustive(b, graph);
  }
  return greedy(b, graph);
}

LogicalPlan order_cartesian_products(LogicalPlan plan, const core::GraphAccess& graph) {
  switch (plan.kind()) {
    case K::CartesianProduct:
      return order_joins(std::move(plan), graph);
    case K::Filter: {
      const LogicalPlan* below = plan.as<Filter>()->input.get();
      while (below != nullptr && below->kind() == K::Filter)
        below = below->as<Filter>()->input.get();
      if (below != nullptr && below->kind() == K::CartesianProduct) {
        return order_joins(std::move(plan), graph);
      }
      break;
    }
    case K::ExpandAll:
    case K::ExpandInto:
    case K::ExpandBoth:
    case K::DistinctExpand:
    case K::Projection:
    case K::Sort:
    case K::Limit:
    case K::Skip:
    case K::EagerAggregation:
    case K::Union:
    case K::OptionalExpand:
    case K::HashJoin:
      break;
    default:
      return plan;
  }
  planner::PlanBox* slots[2];
  const int count = plan.children(slots);
  for (int i = 0; i < count; ++i) {
    if (*slots[i]) **slots[i] = order_cartesian_products(std::move(**slots[i]), graph);
  }
  return plan;
}

LogicalPlan join_ordering_step(LogicalPlan plan, const core::GraphAccess& graph) {
  if (!plan_contains_cartesian_product(plan)) return plan;
  return order_cartesian_products(std::move(plan), graph);
}

}  // namespace lumivale::cypher::optimizer
