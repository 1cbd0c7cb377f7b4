// Label scans from `has_label conjuncts. Only a literal label name counts: a dynamic label
// cannot pick a scan before the query runs.
#include "cypher/optimizer/rewrite/label_scan.h"

#include <algorithm>
#include <optional>

#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::AllNodesScan;
using planner::Filter;
using planner::LogicalPlan;

std::optional<std::string> label_test(const ast::Expr& e, std::string_view variable) {
  auto parts = label_test_parts(e);
  if (!parts || parts->first != variable) return std::nullopt;
  return std::move(parts->second);
}

}  // namespace

bool collect_label_disjunction(const ast::Expr& expr, std::string_view variable,
                               std::vector<std::string>& labels) {
  const ast::Expr* e = &expr;
  while (const auto* b = e->as<ast::BinaryOp>()) {
    if (b->op != ast::BinaryOperator::Or || !b->left || !b->right) return false;
    if (!collect_label_disjunction(*b->left, variable, labels)) return false;
    e = b->right.get();
  }
  auto label = label_test(*e, variable);
  if (!label) return false;
  labels.push_back(std::move(*label));
  return true;
}

LogicalPlan label_filter_to_scan(LogicalPlan node) {
  auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return node;
  auto* scan = f->input->as<AllNodesScan>();
  if (scan == nullptr || scan->label) return node;
  const std::string& v = scan->variable;
  const auto conjuncts = ast::and_conjunct_refs(f->predicate);
  for (const ast::Expr* c : conjuncts) {
    if (auto label = label_test(*c, v)) {
      scan->label = std::move(*label);
      return node;
    }
  }
  for (const ast::Expr* c : conjuncts) {
    std::vector<std::string> labels;
    if (!collect_label_disjunction(*c, v, labels) || labels.size() < 2) continue;
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    LogicalPlan plan = AllNodesScan{v, labels.front()};
    for (std::size_t i = 1; i < labels.size(); ++i) {
      plan = planner::Union{planner::box(std::move(plan)), planner::box(AllNodesScan{v, labels[i]}),
                            false};
    }
    *f->input = std::move(plan);
    return node;
  }
  return node;
}

}  // namespace lumivale::cypher::optimizer
