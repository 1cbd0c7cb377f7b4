#include "cypher/subquery/body_index_seek.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/joins.h"
#include "cypher/planner/match_planner.h"

namespace lumivale::cypher::subquery {
namespace {

using planner::LogicalPlan;
using K = LogicalPlan::Kind;

bool constant_value(const ast::Expr& e) {
  return e.as<ast::Literal>() != nullptr || e.as<ast::Parameter>() != nullptr;
}

struct Leaf {
  LogicalPlan* scan = nullptr;
  // The product of the outer row and the scan, when the scan sits beside the outer row.
  LogicalPlan* product = nullptr;
  std::vector<const ast::Expr*> conjuncts;  // of the Filters above the scan, top first
};

Leaf find_leaf(LogicalPlan& plan) {
  Leaf leaf;
  LogicalPlan* node = &plan;
  while (true) {
    switch (node->kind()) {
      case K::Filter: {
        const auto& f = *node->as<planner::Filter>();
        for (const ast::Expr* c : ast::and_conjunct_refs(f.predicate)) leaf.conjuncts.push_back(c);
        break;
      }
      case K::ExpandAll:
      case K::ExpandInto:
      case K::ExpandBoth:
      case K::DistinctExpand:
      case K::BindPath:
        break;
      case K::CartesianProduct: {
        auto& p = *node->as<planner::CartesianProduct>();
        if (leaf.product != nullptr || !p.left || !p.right || p.left->kind() != K::EmptyRow) {
          return Leaf{};
        }
        leaf.product = node;
        node = p.right.get();
        continue;
      }
      case K::AllNodesScan:
        leaf.scan = node;
        return leaf;
      default:
        return Leaf{};
    }
    planner::PlanBox* input = planner::single_input(*node);
    if (input == nullptr || !*input) return Leaf{};
    node = input->get();
  }
}

// The value reads nothing but the outer row (or nothing at all).
bool pinning_value(const ast::Expr& e, const planner::BoundSet& outer) {
  ast::NameSet deps;
  ast::expr_dependencies(e, deps);
  for (const std::string& name : deps) {
    if (!outer.contains(name)) return false;
  }
  return true;
}

// An OR of more disjuncts than this is filtered, not sought.
constexpr std::size_t kMostSoughtDisjuncts = 1024;

// One seek per disjunct of an OR: each disjunct (an equality, or a conjunction holding one) pins
// the scanned node by an indexed equality whose value is a literal or a parameter, or, when
// `outer_ok`, a value computed from the outer row alone.
struct DisjunctSeek {
  std::string key;
  ast::Expr value;
  bool constant = false;
};

std::optional<std::vector<DisjunctSeek>> disjunct_seeks(
    const ast::Expr& conjunct, const std::string& variable, const std::string& label,
    const planner::LabelPropertySet& hints, const planner::BoundSet& outer, bool outer_ok) {
  const std::vector<const ast::Expr*> disjuncts = ast::or_disjunct_refs(conjunct);
  if (disjuncts.size() < 2 || disjuncts.size() > kMostSoughtDisjuncts) return std::nullopt;
  std::vector<DisjunctSeek> seeks;
  for (const ast::Expr* e : disjuncts) {
    // The disjunct's best pin: a constant value before a computed one.
    std::optional<DisjunctSeek> best;
    for (const ast::Expr* part : ast::and_conjunct_refs(*e)) {
      auto m = optimizer::property_equality(*part, variable);
      if (!m || !hints.contains({label, m->first})) continue;
      if (constant_value(m->second)) {
        best = DisjunctSeek{std::move(m->first), std::move(m->second), true};
        break;
      }
      if (!best && outer_ok && pinning_value(m->second, outer)) {
        best = DisjunctSeek{std::move(m->first), std::move(m->second), false};
      }
    }
    if (!best) return std::nullopt;
    seeks.push_back(std::move(*best));
  }
  return seeks;
}

// Whether a WHERE conjunct pins the node: an indexed equality of the node with a value the seek
// can read, or an OR each of whose disjuncts holds one among its ANDs.
bool pins(const ast::NodePattern& node, const ast::Expr& e, const planner::BoundSet& outer,
          const planner::LabelPropertySet& hints) {
  if (const std::vector<const ast::Expr*> disjuncts = ast::or_disjunct_refs(e);
      disjuncts.size() > 1) {
    return disjuncts.size() <= kMostSoughtDisjuncts &&
           std::all_of(disjuncts.begin(), disjuncts.end(),
                       [&](const ast::Expr* d) { return pins(node, *d, outer, hints); });
  }
  for (const ast::Expr* part : ast::and_conjunct_refs(e)) {
    auto m = optimizer::property_equality(*part, *node.variable);
    if (!m || !pinning_value(m->second, outer)) continue;
    for (const std::string& label : node.labels) {
      if (hints.contains({label, m->first})) return true;
    }
  }
  return false;
}

bool pinned(const ast::NodePattern& node, const std::vector<const ast::Expr*>& conjuncts,
            const planner::BoundSet& outer, const planner::LabelPropertySet& hints) {
  if (!node.variable || outer.contains(*node.variable)) return false;
  for (const ast::Expr* conjunct : conjuncts) {
    if (pins(node, *conjunct, outer, hints)) return true;
  }
  return false;
}

bool names_bound(const ast::NodePattern& node, const planner::BoundSet& outer) {
  return node.variable && outer.contains(*node.variable);
}

}  // namespace

std::optional<ast::MatchClause> pin_body_pattern(const ast::MatchClause& clause,
                                                 const planner::BoundSet& outer,
                                                 const planner::LabelPropertySet& hints) {
  if (hints.empty() || !clause.where_clause || !clause.hints.empty() || clause.search) {
    return std::nullopt;
  }
  const std::vector<const ast::Expr*> conjuncts = ast::and_conjunct_refs(*clause.where_clause);
  planner::BoundSet anchors;
  for (const ast::PatternPart& part : clause.pattern.parts) {
    const ast::NodePattern& start = part.element.node;
    if (part.element.chain.empty() || names_bound(start, outer) ||
        pinned(start, conjuncts, outer, hints)) {
      continue;
    }
    bool any_bound = false;
    for (const ast::PatternChain& step : part.element.chain) {
      any_bound = any_bound || names_bound(step.node, outer);
    }
    if (any_bound) continue;
    for (const ast::PatternChain& step : part.element.chain) {
      if (pinned(step.node, conjuncts, outer, hints)) {
        anchors.insert(*step.node.variable);
        break;
      }
    }
  }
  if (anchors.empty()) return std::nullopt;
  // Re-anchoring at a name treats it as known where the part starts; the outer names stay
  // known too, so a part that meets one is turned as the planner would turn it anyway.
  planner::BoundSet known = outer;
  known.insert(anchors.begin(), anchors.end());
  ast::MatchClause out = ast::clone(clause);
  out.pattern.parts = planner::reanchor_pattern_parts(clause.pattern.parts, known);
  return out;
}

bool seek_body_leaf(LogicalPlan& plan, const planner::BoundSet& outer,
                    const planner::LabelPropertySet& hints) {
  if (hints.empty()) return false;
  Leaf leaf = find_leaf(plan);
  if (leaf.scan == nullptr) return false;
  const auto& scan = *leaf.scan->as<planner::AllNodesScan>();
  if (!scan.label) return false;
  const std::string variable = scan.variable;
  const std::string label = *scan.label;
  for (const ast::Expr* conjunct : leaf.conjuncts) {
    auto m = optimizer::property_equality(*conjunct, variable);
    if (!m || !hints.contains({label, m->first})) continue;
    if (constant_value(m->second)) {
      *leaf.scan =
          planner::NodeIndexScan{variable, label, std::move(m->first), std::move(m->second)};
      return true;
    }
    if (leaf.product != nullptr && pinning_value(m->second, outer)) {
      // The seek reads the outer row, so the outer row drives it: the product goes, and the
      // scan's side starts from the join over the outer row.
      *leaf.scan = planner::NodeIndexLookupJoin{planner::box(planner::EmptyRow{}), variable, label,
                                                std::move(m->first), std::move(m->second)};
      LogicalPlan driven = std::move(*leaf.product->as<planner::CartesianProduct>()->right);
      *leaf.product = std::move(driven);
      return true;
    }
  }
  for (const ast::Expr* conjunct : leaf.conjuncts) {
    auto found = disjunct_seeks(*conjunct, variable, label, hints, outer, leaf.product != nullptr);
    if (!found) continue;
    // A disjunct pinned from the outer row makes the outer row drive every seek (the product
    // goes, as for one equality); constants alone seek beside it.
    bool driven = false;
    for (const DisjunctSeek& seek : *found) driven = driven || !seek.constant;
    std::optional<LogicalPlan> seeks;
    for (DisjunctSeek& d : *found) {
      LogicalPlan seek = driven ? LogicalPlan(planner::NodeIndexLookupJoin{
                                      planner::box(planner::EmptyRow{}), variable, label,
                                      std::move(d.key), std::move(d.value)})
                                : LogicalPlan(planner::NodeIndexScan{
                                      variable, label, std::move(d.key), std::move(d.value)});
      // Without ALL: a node two disjuncts pin comes once, as from the scan.
      seeks.emplace(seeks ? LogicalPlan(planner::Union{planner::box(std::move(*seeks)),
                                                       planner::box(std::move(seek)), false})
                          : std::move(seek));
    }
    *leaf.scan = std::move(*seeks);
    if (driven) {
      LogicalPlan right = std::move(*leaf.product->as<planner::CartesianProduct>()->right);
      *leaf.product = std::move(right);
    }
    return true;
  }
  return false;
}

bool plan_seeks_index(const LogicalPlan& plan) {
  std::vector<const LogicalPlan*> stack{&plan};
  while (!stack.empty()) {
    const LogicalPlan* node = stack.back();
    stack.pop_back();
    switch (node->kind()) {
      case K::NodeIndexScan:
      case K::NodeIndexLookupJoin:
      case K::NodeIndexRangeScan:
        return true;
      default:
        break;
    }
    const planner::PlanBox* children[2];
    const int n = node->children(children);
    for (int i = 0; i < n; ++i) {
      if (*children[i]) stack.push_back(children[i]->get());
    }
  }
  return false;
}

}  // namespace lumivale::cypher::subquery
