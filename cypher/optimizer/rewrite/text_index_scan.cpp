// Text-index scans. Only the Filter's whole predicate is matched: a string test inside a
// conjunction stays a plain filter over the labelled scan.
#include "cypher/optimizer/rewrite/text_index_scan.h"

#include <optional>
#include <string>

#include "core/graph/graph_access.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;
using planner::TextPredicate;

struct TextMatch {
  std::string property;
  const ast::Expr* value;
  TextPredicate predicate;
};

std::optional<TextPredicate> text_predicate_of(ast::StringOperator op) {
  switch (op) {
    case ast::StringOperator::StartsWith:
      return TextPredicate::StartsWith;
    case ast::StringOperator::EndsWith:
      return TextPredicate::EndsWith;
    case ast::StringOperator::Contains:
      return TextPredicate::Contains;
    default:
      return std::nullopt;  // a regular expression has no text-index query
  }
}

std::optional<TextMatch> match_text_test(const ast::Expr& predicate, std::string_view v) {
  if (const auto* s = predicate.as<ast::StringOp>()) {
    const auto t = text_predicate_of(s->op);
    if (!t || !s->left || !s->right) return std::nullopt;
    // Only v.p on the left: 'Jo' STARTS WITH v.p asks something an index cannot answer.
    const auto key = property_key_of(*s->left, v);
    if (!key || ast::expr_reads_variable(*s->right, v)) return std::nullopt;
    return TextMatch{std::string(*key), s->right.get(), *t};
  }
  const auto* c = predicate.as<ast::Comparison>();
  const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
  if (pair == nullptr || pair->first != ast::ComparisonOperator::Eq) return std::nullopt;
  const ast::Expr* value = nullptr;
  std::optional<std::string_view> key = property_key_of(*c->first, v);
  if (key) {
    value = &pair->second;
  } else if ((key = property_key_of(pair->second, v))) {
    value = c->first.get();
  } else {
    return std::nullopt;
  }
  if (ast::expr_reads_variable(*value, v)) return std::nullopt;
  return TextMatch{std::string(*key), value, TextPredicate::Equals};
}

}  // namespace

LogicalPlan string_predicate_to_text_index_scan(LogicalPlan node, const core::GraphAccess& graph) {
  auto* f = node.as<planner::Filter>();
  if (f == nullptr || !f->input) return node;
  const auto* scan = f->input->as<planner::AllNodesScan>();
  if (scan == nullptr || !scan->label) return node;
  auto m = match_text_test(f->predicate, scan->variable);
  if (!m || !graph.has_text_index_on(*scan->label, m->property)) return node;
  LogicalPlan seek = planner::NodeTextIndexScan{
      scan->variable, *scan->label, std::move(m->property), m->value->clone(), m->predicate};
  return make_filter(std::move(f->predicate), std::move(seek));
}

}  // namespace lumivale::cypher::optimizer
