// Conjunct splitting.
#include "cypher/ast/split_conjunctions.h"

namespace lumivale::cypher::ast {

void split_conjunctions(const ast::Expr& expr, std::vector<ast::Expr>& out) {
  if (const auto* c = expr.as<ast::BinaryChain>()) {
    bool all_and = true;
    for (const auto& link : c->rest) all_and = all_and && link.first == ast::BinaryOperator::And;
    if (all_and) {
      split_conjunctions(*c->first, out);
      for (const auto& link : c->rest) split_conjunctions(link.second, out);
      return;
    }
  }
  const ast::Expr* current = &expr;
  while (const auto* op = current->as<ast::BinaryOp>()) {
    if (op->op != ast::BinaryOperator::And) break;
    split_conjunctions(*op->left, out);
    current = op->right.get();
  }
  out.push_back(current->clone());
}

}  // namespace lumivale::cypher::ast
