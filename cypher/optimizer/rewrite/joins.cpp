// Index lookup joins and hash joins. The lookup join answers the matched equality itself (its
// operator compares keys the index cannot hold), so the Filter above keeps only the rest.
#include "cypher/optimizer/rewrite/joins.h"

#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"
#include "cypher/planner/generated_names.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::CartesianProduct;
using planner::Filter;
using planner::LogicalPlan;

ast::NameSet dependencies(const ast::Expr& e) {
  ast::NameSet deps;
  ast::expr_dependencies(e, deps);
  return deps;
}

ast::NameSet bound_by(const LogicalPlan& plan) {
  ast::NameSet bound;
  planner::bound_variables(plan, bound);
  return bound;
}

// An OR of more disjuncts than this is filtered, not sought: each branch tests the disjuncts
// before its own, so the plan grows with the square of their number.
constexpr std::size_t kMostSoughtDisjuncts = 1024;

// The outer row a body starts from, seen through the projections and filters over it: a plan
// that yields at most that row, which costs nothing to run once per branch.
bool repeats_cheaply(const LogicalPlan& plan) {
  const LogicalPlan* at = &plan;
  while (true) {
    if (at->as<planner::ContextSeed>() != nullptr) return true;
    const planner::PlanBox* input = nullptr;
    if (const auto* p = at->as<planner::Projection>(); p != nullptr && !p->distinct) {
      input = &p->input;
    } else if (const auto* f = at->as<Filter>()) {
      input = &f->input;
    }
    if (input == nullptr || !*input) return false;
    at = input->get();
  }
}

// NOT coalesce(e, false): the rows where `e` does not hold.
ast::Expr not_true(const ast::Expr& e) {
  std::vector<ast::Expr> args;
  args.push_back(e.clone());
  args.push_back(ast::Literal::boolean(false));
  return ast::UnaryOp{ast::UnaryOperator::Not,
                      ast::box(ast::Expr(ast::FunctionCall{"coalesce", false, std::move(args)}))};
}

}  // namespace

std::optional<std::pair<std::string, ast::Expr>> property_equality(const ast::Expr& predicate,
                                                                   std::string_view variable) {
  const auto* c = predicate.as<ast::Comparison>();
  const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
  if (pair == nullptr || pair->first != ast::ComparisonOperator::Eq) return std::nullopt;
  if (auto key = property_key_of(*c->first, variable)) {
    return std::make_pair(std::string(*key), pair->second.clone());
  }
  if (auto key = property_key_of(pair->second, variable)) {
    return std::make_pair(std::string(*key), c->first->clone());
  }
  return std::nullopt;
}

LogicalPlan with_expand_input(LogicalPlan expand, LogicalPlan new_input) {
  planner::ExpandFields* e = expand_fields(expand);
  if (e == nullptr) return expand;
  e->input = planner::box(std::move(new_input));
  return expand;
}

LogicalPlan reverse_expand(LogicalPlan expand, LogicalPlan new_input) {
  planner::ExpandFields* e = expand_fields(expand);
  if (e == nullptr) return expand;
  planner::ExpandFields fields{planner::box(std::move(new_input)),
                               std::move(e->to),
                               std::move(e->rel),
                               std::move(e->from),
                               std::move(e->types),
                               std::move(e->range),
                               std::move(e->exclude_rels)};
  return make_expand(reversed_expand_kind(expand.kind()), std::move(fields));
}

LogicalPlan introduce_index_lookup_join(LogicalPlan node, const RuleContext& context) {
  const planner::LabelPropertySet& hints = context.hints;
  auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return node;
  auto* product = f->input->as<CartesianProduct>();
  if (product == nullptr || !product->left || !product->right) return node;
  // A labelled scan, under the filters already pushed onto it (tests of its node alone, which
  // the join's rows meet as well as the scan's).
  const auto labelled = [](const LogicalPlan& p) -> const planner::AllNodesScan* {
    const LogicalPlan* at = &p;
    while (const auto* f = at->as<Filter>()) {
      if (!f->input) return nullptr;
      at = f->input.get();
    }
    const auto* s = at->as<planner::AllNodesScan>();
    return s != nullptr && s->label ? s : nullptr;
  };
  const planner::AllNodesScan* scan = labelled(*product->right);
  planner::PlanBox* driving = &product->left;
  planner::PlanBox* scanned = &product->right;
  if (scan == nullptr) {
    scan = labelled(*product->left);
    driving = &product->right;
    scanned = &product->left;
  }
  if (scan == nullptr) return node;
  const ast::NameSet bound = bound_by(**driving);
  const std::vector<const ast::Expr*> refs = ast::and_conjunct_refs(f->predicate);
  // `joined` under what the seeks leave to test: every conjunct but the `answered` one, and the
  // scan's own filters, which test each joined node instead.
  const auto with_rest = [&](LogicalPlan joined, std::optional<std::size_t> answered) {
    std::vector<ast::Expr> conjuncts;
    take_conjunctions(std::move(f->predicate), conjuncts);
    // Both split the same ANDs; should they ever differ, the whole predicate stays.
    if (answered && conjuncts.size() == refs.size()) {
      conjuncts.erase(conjuncts.begin() + static_cast<std::ptrdiff_t>(*answered));
    }
    for (LogicalPlan* side = scanned->get(); auto* below = side->as<Filter>();
         side = below->input.get()) {
      take_conjunctions(std::move(below->predicate), conjuncts);
    }
    if (conjuncts.empty()) return joined;
    return make_filter(join_conjuncts(std::move(conjuncts)), std::move(joined));
  };
  for (std::size_t at = 0; at < refs.size(); ++at) {
    auto m = property_equality(*refs[at], scan->variable);
    if (!m || hints.count({*scan->label, m->first}) == 0) continue;
    const ast::NameSet deps = dependencies(m->second);
    if (deps.empty() || deps.count(scan->variable) != 0 || !planner::all_names_in(deps, bound))
      continue;
    // The join keeps only the nodes whose property equals the key: the other conjuncts remain.
    return with_rest(
        planner::NodeIndexLookupJoin{planner::box(std::move(**driving)), scan->variable,
                                     *scan->label, std::move(m->first), std::move(m->second)},
        at);
  }
  // Failing that, an IN list or an OR of indexed equalities to the outer row: one seek per
  // element or disjunct. Where that row costs nothing to start again the seeks start from copies
  // of it; where the outer rows cost more, they run once per outer row as a CALL body does, from
  // a seed of that row, and a label too small to pay for that stays scanned.
  const bool cheap = repeats_cheaply(**driving);
  if (!cheap && context.graph.node_count_with_label(*scan->label) < kApplyMinLabelNodes) {
    return node;
  }
  const std::vector<std::string> seed_names = ordered_names(bound);
  const auto start = [&] {
    return cheap ? (*driving)->clone() : LogicalPlan(planner::ContextSeed{seed_names});
  };
  const auto per_row = [&](LogicalPlan seeks) {
    if (cheap) return seeks;
    return LogicalPlan(planner::CallSubquery{planner::box(std::move(**driving)),
                                             std::nullopt,
                                             planner::box(std::move(seeks)),
                                             {scan->variable}});
  };
  // `v.key IN list` with the list computed from the other side: a node two equal elements find
  // comes once. The IN stays above for its errors (a list that is no list).
  for (const ast::Expr* ref : refs) {
    const auto* in = ref->as<ast::In>();
    if (in == nullptr || !in->element || !in->list) continue;
    const auto key = property_key_of(*in->element, scan->variable);
    if (!key || hints.count({*scan->label, std::string(*key)}) == 0) continue;
    const ast::NameSet deps = dependencies(*in->list);
    if (deps.empty() || deps.count(scan->variable) != 0 || !planner::all_names_in(deps, bound))
      continue;
    const std::string element = planner::generate_name("in_key_");
    LogicalPlan unwound = planner::Unwind{planner::box(start()), in->list->clone(), element};
    planner::Projection once;
    once.input = planner::box(
        planner::NodeIndexLookupJoin{planner::box(std::move(unwound)), scan->variable, *scan->label,
                                     std::string(*key), ast::Variable{element}});
    once.distinct = true;
    std::vector<std::string> kept = cheap ? seed_names : std::vector<std::string>{};
    kept.push_back(scan->variable);
    for (const std::string& name : kept) {
      once.columns.push_back(ast::ProjectionItem{ast::Variable{name}, name, std::nullopt});
    }
    return with_rest(per_row(std::move(once)), std::nullopt);
  }
  // An OR: each branch leaves out the nodes an earlier one found, so every node comes once, as
  // the filter gives it.
  for (std::size_t at = 0; at < refs.size(); ++at) {
    const std::vector<const ast::Expr*> disjuncts = ast::or_disjunct_refs(*refs[at]);
    if (disjuncts.size() < 2 || disjuncts.size() > kMostSoughtDisjuncts) continue;
    std::vector<std::pair<std::string, ast::Expr>> keys;
    for (const ast::Expr* d : disjuncts) {
      auto m = property_equality(*d, scan->variable);
      if (!m || hints.count({*scan->label, m->first}) == 0) break;
      const ast::NameSet deps = dependencies(m->second);
      if (deps.count(scan->variable) != 0 || !planner::all_names_in(deps, bound)) break;
      keys.push_back(std::move(*m));
    }
    if (keys.size() != disjuncts.size()) continue;
    std::optional<LogicalPlan> branches;
    for (std::size_t i = keys.size(); i-- > 0;) {
      LogicalPlan branch =
          planner::NodeIndexLookupJoin{planner::box(start()), scan->variable, *scan->label,
                                       std::move(keys[i].first), std::move(keys[i].second)};
      std::vector<ast::Expr> earlier;
      for (std::size_t j = 0; j < i; ++j) earlier.push_back(not_true(*disjuncts[j]));
      if (!earlier.empty()) {
        branch = make_filter(join_conjuncts(std::move(earlier)), std::move(branch));
      }
      branches = branches ? LogicalPlan(planner::Union{planner::box(std::move(branch)),
                                                       planner::box(std::move(*branches)), true})
                          : std::move(branch);
    }
    return with_rest(per_row(std::move(*branches)), at);
  }
  return node;
}

LogicalPlan product_to_hash_join(LogicalPlan node) {
  auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return node;
  auto* product = f->input->as<CartesianProduct>();
  if (product == nullptr || !product->left || !product->right) return node;
  const ast::NameSet left_vars = bound_by(*product->left);
  const ast::NameSet right_vars = bound_by(*product->right);
  std::vector<ast::Expr> conjuncts;
  take_conjunctions(std::move(f->predicate), conjuncts);
  std::vector<ast::Expr> left_keys;
  std::vector<ast::Expr> right_keys;
  std::vector<ast::Expr> residuals;
  for (ast::Expr& conjunct : conjuncts) {
    auto* c = conjunct.as<ast::Comparison>();
    auto* pair = c != nullptr && c->first && c->chain.size() == 1 ? &c->chain.front() : nullptr;
    if (pair != nullptr && pair->first == ast::ComparisonOperator::Eq) {
      const ast::NameSet da = dependencies(*c->first);
      const ast::NameSet db = dependencies(pair->second);
      if (!da.empty() && !db.empty()) {
        if (planner::all_names_in(da, left_vars) && planner::all_names_in(db, right_vars)) {
          left_keys.push_back(std::move(*c->first));
          right_keys.push_back(std::move(pair->second));
          continue;
        }
        if (planner::all_names_in(da, right_vars) && planner::all_names_in(db, left_vars)) {
          left_keys.push_back(std::move(pair->second));
          right_keys.push_back(std::move(*c->first));
          continue;
        }
      }
    }
    residuals.push_back(std::move(conjunct));
  }
  LogicalPlan plan =
      left_keys.empty()
          ? LogicalPlan(CartesianProduct{std::move(product->left), std::move(product->right)})
          : LogicalPlan(planner::HashJoin{std::move(product->left), std::move(product->right),
                                          std::move(left_keys), std::move(right_keys)});
  for (ast::Expr& r : residuals) plan = make_filter(std::move(r), std::move(plan));
  return plan;
}

}  // namespace lumivale::cypher::optimizer
